#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
constexpr int kDensities = 5; // L, S, Z, X, Y
} // namespace

int int2e_coulomb3c_dirac_kernel(double* out, const prim_centre_rec* fit, double thr,
                                 const prim_pair_rec* pair, int count, int n) {
  // Fit-side potentials on the pair's Hermite functions, one per fit
  // component (the screening test is done there).
  double* acc = coulomb3c_fit_potentials(fit, pair, count, thr);
  if (acc == nullptr) return 1;
  const int L = pair->Lsum;
  const i64 nh = gint_ncomp(L);
  const irec_dot_fn dot = irec_dot_kernels[L];
  const i64 block = static_cast<i64>(n) * count;
  for (int s = 0; s < n; ++s)
    for (int d = 0; d < kDensities; ++d) {
      const double* e = pair->buf + (static_cast<i64>(s) * kDensities + d) * nh;
      double* o = out + d * block + static_cast<i64>(s) * count;
      for (int c = 0; c < count; ++c) o[c] = dot(acc + c * nh, e);
    }
  mem(acc, 0, -1);
  return 0;
}

int int2e_coulomb3c_dirac_prim(double* ll, double* ss, const prim_centre_rec* fit,
                               const prim_pair_rec* pair, int Lf, int LB, double thr, int L) {
  const int count = 2 * Lf + 1;
  const int n = (2 * LB + 1) * (2 * L + 1);
  const i64 block = static_cast<i64>(n) * count;
  double* raw = mem_take_doubles(kDensities * block);
  if (int2e_coulomb3c_dirac_kernel(raw, fit, thr, pair, count, n) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  int2e_spinor_blocks_from_real(ll, raw, nullptr, nullptr, nullptr, LB, L, count);
  int2e_spinor_blocks_from_real(ss, raw + block, raw + 2 * block, raw + 3 * block,
                                raw + 4 * block, LB, L, count);
  mem(raw, 0, -1);
  return 0;
}

} // namespace talvero
