// The charge-relaxation evaluator of the DM model. With J the switch
// Laplacian (zero row sums), e = e0 + J p conserves the total excess for
// every flow p; the stationary flow of
//   sum_a (chi_a e_a + eta_a e_a^2 / 2) + (ws0/2) p^T J p + (ws1/2) p^T p
// solves K p = -J g with K = J diag(eta) J + ws0 J + ws1 I and
// g = eta e0 + chi, so e = e0 - J K+ J g. K is inverted through its eigen
// decomposition with the eigenvalue magnitudes (an indefinite K is
// reported by the flag, not refused).
#include "models/dm/dm_charge_relax.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_exports.hpp"
#include "models/dm/dm_std_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

[[noreturn]] void relax_stop(const char* text) {
  std::printf("%s\n", text);
  run_abort();
}

} // namespace

void dm_eval_charge_relax(double* out, const double* R, const int* Z, int* flag,
                          const dmdata_rec* dm, int Q, int n, int print) {
  if (n <= 0) {
    if (flag) *flag = 0;
    return;
  }
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<int> tix(n), lm(2 * static_cast<std::size_t>(n)), named(n, -1), bonds(nn, 0);
  dm_require_types(tix.data(), lm.data(), Z, dm, n);
  dm_require_distinct(R, n);
  dm_require_named(named.data(), bonds.data(), tix.data(), R, Z, dm, n);

  // Integer stage.
  std::vector<double> v(n), lv(2 * static_cast<std::size_t>(n)), e0(n), chi(n), eta(n);
  dm_atom_valence(v.data(), tix.data(), dm, n);
  dm_named_type_levels(lv.data(), named.data(), dm, n);
  const int unplaced = dm_fill_levels(e0.data(), lv.data(), lm.data(), n, Q);
  if (unplaced > 0) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "DM model: %d electron(s) find no level (charge %d is too negative; the levels of an atom are"
                  " the field 'levels' of its type's 'n' record)!", unplaced, Q);
    relax_stop(text);
  }
  dm_atom_ua_uv(chi.data(), eta.data(), tix.data(), dm, n);

  // Relaxation matrix K = J diag(eta) J + ws0 J + ws1 I (packed).
  const double ws0 = dm->ws[0], ws1 = dm->ws[1];
  if (ws1 == 0)
    relax_stop("DM model: the transfer shift (record 'ws', field 'shift') is 0, which makes the charge"
               " relaxation singular!");
  std::vector<double> Jp(np);
  dm_switch_laplacian(Jp.data(), R, tix.data(), dm, n);
  std::vector<double> J(nn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double x = Jp[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
      J[static_cast<std::size_t>(i) * n + j] = J[static_cast<std::size_t>(j) * n + i] = x;
    }
  std::vector<double> K(np), EJ(nn);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
      EJ[k * n + j] = eta[k] * J[k * n + j];
  for (int i = 0; i < n; ++i) {
    const double* Ji = J.data() + static_cast<std::size_t>(i) * n;
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += Ji[k] * EJ[static_cast<std::size_t>(k) * n + j];
      K[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s + ws0 * Ji[j] + (i == j ? ws1 : 0.0);
    }
  }
  std::vector<double> W(nn), lambda(n);
  eig_sym(K.data(), W.data(), lambda.data(), n);
  if (flag) *flag = lambda[0] <= 0 ? 1 : 0;
  for (int k = 0; k < n; ++k)
    if (lambda[k] == 0 || !std::isfinite(lambda[k]))
      relax_stop("DM model: the charge-relaxation matrix is singular!");

  // e = e0 - J W diag(1/|lambda|) W^T J g.
  std::vector<double> g(n), Jg(n), y(n, 0.0), p(n, 0.0), e(n);
  for (int a = 0; a < n; ++a) g[a] = eta[a] * e0[a] + chi[a];
  for (int a = 0; a < n; ++a) {
    double s = 0;
    for (int b = 0; b < n; ++b) s += J[static_cast<std::size_t>(a) * n + b] * g[b];
    Jg[a] = s;
  }
  for (int k = 0; k < n; ++k) {
    const double* wk = W.data() + static_cast<std::size_t>(k) * n;
    double s = 0;
    for (int a = 0; a < n; ++a) s += wk[a] * Jg[a];
    y[k] = s / std::fabs(lambda[k]);
  }
  for (int k = 0; k < n; ++k) {
    const double* wk = W.data() + static_cast<std::size_t>(k) * n;
    for (int a = 0; a < n; ++a) p[a] += wk[a] * y[k];
  }
  for (int a = 0; a < n; ++a) {
    double s = 0;
    for (int b = 0; b < n; ++b) s += J[static_cast<std::size_t>(a) * n + b] * p[b];
    e[a] = e0[a] - s;
  }

  if (print)
    dm_print_atoms(nullptr, e0.data(), e.data(), nullptr, nullptr, tix.data(), named.data(), dm,
                   n);
  if (out)
    for (int a = 0; a < n; ++a) out[a] = dm->me == -17 ? -e0[a] : v[a] + e[a];
}

} // namespace talvero
