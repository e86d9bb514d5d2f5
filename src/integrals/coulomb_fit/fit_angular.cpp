// Fitted-potential angular matrices over the row-strip frame of the
// potential matrices: per atom pair the fitted potential is accumulated on
// the pair's Hermite functions (raised by one order for the moment factor)
// and contracted into the three cross-product components.
#include "integrals/coulomb_fit/fit_angular.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/one_electron/potential_strips.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
constexpr const char* kTimerAngular = "Coulomb-type Integrals";
}  // namespace

void int2e_coulomb_fit_angular(double* out, const double* c, const basis_rec* orbital,
                               const basis_rec* fit, int n, double thr) {
  if (n <= 0) return;
  timer_op(kTimerAngular, '-');
  const int natom = orbital->natom, nfit = fit->nf;
  const bool master = run_state.master != 0;
  // Broadcast coefficients, then the fitted Hermite densities of every atom.
  const i64 ncoef = static_cast<i64>(nfit) * n;
  double* coef = mem_take_doubles(ncoef + static_cast<i64>(fit->nf_max) * n + 1);
  double* rows = coef + static_cast<i64>(nfit) * n;
  if (master)
    for (i64 k = 0; k < static_cast<i64>(nfit) * n; ++k) coef[k] = c[k];
  message(coef, nfit * n, MSG_DOUBLE, 0, 'b');
  std::vector<prim_centre_rec*> fits(natom), tails(natom);
  std::vector<int> counts(natom);
  for (int k = 0; k < natom; ++k) {
    const int f0 = fit->atom_first[k], nf = fit->atom_first[k + 1] - f0;
    for (int s = 0; s < n; ++s)
      for (int f = 0; f < nf; ++f)
        rows[static_cast<i64>(s) * nf + f] = coef[static_cast<i64>(s) * nfit + f0 + f];
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], fit->coords + 3 * k, fit->sets[k], rows, n);
  }
  strip_plan plan;
  plan.raise = 1;
  plan.nblocks = n;
  plan.ncomp = 3 * n;
  plan.nwork = 3 * n;
  plan.accumulate = true;
  const double* coords = orbital->coords;
  strip_driver(
      out, orbital, plan, thr,
      [&](prim_pair_rec* pairs, int npairs, int a, int b, double* block) {
        for (int k = 0; k < natom; ++k)
          if (counts[k] > 0)
            int2e_coulomb3c_contract_kernel(pairs, fits[k], tails[k], npairs, counts[k], n, 0.0,
                                            thr, 0);
        gint_prim_2c_cross_r(pairs, coords + 3 * a, coords + 3 * b, orbital->sets[a],
                             orbital->sets[b], block, npairs, n);
      },
      [](int) { return 2; });
  mem(coef, 0, -1);
  timer_op(kTimerAngular, '+');
}

} // namespace talvero
