/*
 * Fills caller-owned arrays with the one-electron matrices, fit metric and three-index integrals,
 * then replaces the metric by its inverse. The inversion goes through an eigendecomposition whose
 * extreme eigenvalues are printed as a measure of conditioning. Nothing is distributed, so a run
 * with several processes is aborted first.
 */
#include "integrals/coulomb_fit/ri_small_integrals.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

using i64 = std::int64_t;

void ri_invert_metric_by_diagonalisation(double* V, int n, double* vmin, double* vmax) {
  const i64 np = i64(n) * (n + 1) / 2;
  std::vector<double> U(static_cast<std::size_t>(i64(n) * n)), w(static_cast<std::size_t>(n));
  eig_sym(V, U.data(), w.data(), n);
  *vmin = n > 0 ? w[0] : 0.0;
  *vmax = n > 0 ? w[n - 1] : 0.0;
  // Scaling each eigenvector by 1/sqrt(w) lets the inverse be summed as plain products u u^T: w =
  // 4 gives f = 0.5 and a weight of 1/4. All eigenvalues must be positive.
  for (int k = 0; k < n; ++k) {
    const double f = std::sqrt(1.0 / w[k]);
    for (int p = 0; p < n; ++p) U[i64(k) * n + p] *= f;
  }
  for (i64 k = 0; k < np; ++k) V[k] = 0.0;
  for (int k = 0; k < n; ++k) {
    const double* u = U.data() + i64(k) * n;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) V[i64(p) * (p + 1) / 2 + q] += u[p] * u[q];
  }
}

void ri_small_system_integrals(molecule_rec* mol, basis_rec* orbital, basis_rec* fit, double* enuc,
                               double* S, double* T, double* H, double* V, double* R) {
  if (run_state.nproc > 1) run_abort();
  int1e_stv_incore(mol, orbital, enuc, S, T, H, nullptr);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  int2e_coulomb3c_full_incore(orbital, fit, R, 1e-20);
  const char* diag = "Diagonalization of V-Matrix";
  timer_op(diag, '0');
  timer_op(diag, '-');
  double vmin = 0.0, vmax = 0.0;
  // V must already hold the metric here; the call overwrites it.
  ri_invert_metric_by_diagonalisation(V, fit->nf, &vmin, &vmax);
  std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", vmin, vmax, vmin / vmax);
  std::fflush(stdout);
  timer_op(diag, '+');
  timer_op(diag, 'r');
}

} // namespace talvero
