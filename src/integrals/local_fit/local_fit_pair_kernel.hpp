// Common frame of the contracted shell-pair kernels of the stored local-fit
// records: the Hermite Coulomb sums of every primitive orbital pair against
// one contracted fit shell, handed to a contraction over the pair functions.
#pragma once

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

// For each primitive pair p of pairs[0..m2): acc[u h2 + t] (t over the
// Hermite components of the pair, h2 of them) = sum over the m1 fit records
// of the Coulomb sum with fit function u < nP; then contract(p, acc, h2,
// dot) with dot the Hermite dot kernel of the pair's total angular momentum.
// Requires m1 > 0 and m2 > 0.
template <class Contract>
inline void int2e_fit3c_pair_accumulate(const prim_centre_rec* fits, const prim_pair_rec* pairs,
                                        int m1, int m2, int nP, Contract&& contract) {
  constexpr double kInv2Pi52 = 0.028582178201868143; // 1/(2 pi^(5/2))
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const int L1 = fits[0].Lsum, h1 = gint_ncomp(L1);
  const int L2 = pairs[0].Lsum, h2 = gint_ncomp(L2);
  double* acc = mem_take_doubles(static_cast<std::int64_t>(nP) * h2 + HERMITE_WORK_DOUBLES + h1);
  double* seq = acc + static_cast<std::int64_t>(nP) * h2;
  double* table = seq + 41;
  double* ket = seq + HERMITE_WORK_DOUBLES;
  const irec_dot_fn dot = irec_dot_kernels[L2];
  for (int r = 0; r < m2; ++r) {
    const prim_pair_rec& p = pairs[r];
    std::memset(acc, 0, sizeof(double) * static_cast<std::size_t>(nP) * h2);
    for (int q = 0; q < m1; ++q) {
      const prim_centre_rec& f = fits[q];
      const double PQ[3] = {p.P[0] - f.P[0], p.P[1] - f.P[1], p.P[2] - f.P[2]};
      const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
      const double mu = p.p * f.p / (p.p + f.p);
      gint_boys(seq, L1 + L2, R2, mu, p.K * f.K * kInv2Pi52);
      irec_hermite_r(table, seq, PQ, L1 + L2);
      for (int u = 0; u < nP; ++u) {
        std::memcpy(ket, f.buf + static_cast<std::int64_t>(u) * h1, sizeof(double) * h1);
        irec_negate_odd(ket, L1);
        irec_gather_dot(acc + static_cast<std::int64_t>(u) * h2, table, ket, codes, h2, h1);
      }
    }
    contract(p, static_cast<const double*>(acc), h2, dot);
  }
  mem(acc, 0, -1);
}

} // namespace talvero
