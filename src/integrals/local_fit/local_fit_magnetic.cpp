// Magnetic three-centre fit records by contracted shell pairs.
#include "integrals/local_fit/local_fit_magnetic.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_pair_kernel.hpp"
#include "integrals/local_fit/local_fit_shellpair.hpp"
#include "integrals/pairs/atom_dealing.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kSets = 4; // product, then the x, y, z cross-product sets

// Packed shell-pair estimates on every process.
std::vector<double> shell_pair_estimates(const basis_rec* orbital, const char* estimateName,
                                         double thr) {
  const i64 n = i64{orbital->nshell} * (orbital->nshell + 1) / 2;
  std::vector<double> E(static_cast<std::size_t>(n), 0.0);
  gint_schwarz_estimates(orbital, run_state.master ? E.data() : nullptr, thr);
  if (run_state.master && estimateName && n > 0) rec_write(estimateName, 0, E.data(), 8 * n);
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(E.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
  return E;
}

} // namespace

void int2e_fit3c_magnetic_kernel(double* out, const prim_centre_rec* fits,
                                 const prim_pair_rec* pairs, int m1, int m2, int nP, int nPair) {
  const i64 plane = static_cast<i64>(nPair) * nP;
  std::memset(out, 0, sizeof(double) * 3 * static_cast<std::size_t>(plane));
  if (m1 <= 0 || m2 <= 0) return;
  int2e_fit3c_pair_accumulate(
      fits, pairs, m1, m2, nP,
      [&](const prim_pair_rec& p, const double* acc, int h2, irec_dot_fn dot) {
        for (int v = 0; v < nPair; ++v)
          for (int k = 0; k < 3; ++k) {
            const double* block = p.buf + (static_cast<i64>(v) * kSets + 1 + k) * h2;
            double* o = out + k * plane + static_cast<i64>(v) * nP;
            for (int u = 0; u < nP; ++u) o[u] += dot(acc + static_cast<i64>(u) * h2, block);
          }
      });
}

void int2e_fit3c_store_magnetic(const char* valuesName, const char* indexName,
                                const char* estimateName, const basis_rec* orbital,
                                const basis_rec* fit, i64* integrals, double thr, i64* blocks) {
  timer_op("Coulomb-type Integrals", '-');
  const int natom = orbital->natom, nS = orbital->nshell;

  // Estimates, the pair threshold and the dealing of the row atoms.
  const std::vector<double> E = shell_pair_estimates(orbital, estimateName, thr);
  double W = 0.0;
  for (double e : E) W = std::max(W, std::fabs(e));
  const double thr_p = W > 0.0 ? thr / (8.0 * W) : thr;
  std::vector<int> owner(static_cast<std::size_t>(natom), -1);
  gint_deal_atoms_by_estimates(E.data(), orbital->shell_first, orbital->atom_first_shell,
                               owner.data(), blocks, integrals, thr, nS, natom);

  // The values record holds the predicted count or every function of the
  // own atoms with every orbital and fit function, whichever is larger: rows
  // are kept by value, which the estimates may understate. The expansions
  // carry ((R_i - R_j) x r) times the product; the integral count grows by
  // one row function per row shell.
  int2e_fit3c_write_rows(valuesName, indexName, orbital, fit, owner.data(), integrals, thr, thr_p,
                         blocks,
                         {3, 1, kSets, gint_pairexp_shellpairs_magnetic,
                          int2e_fit3c_magnetic_kernel, false});
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
