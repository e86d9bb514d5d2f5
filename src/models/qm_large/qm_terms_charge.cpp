// Charge model of the QM model: pair kernel and equilibration.
#include "models/qm_large/qm_terms_charge.hpp"

#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "models/qm_large/qm_pattern_range_step.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

// Evaluates the radial function along r once, up to the derivative order asked for, then turns it
// into Cartesian derivatives by the chain rule. The second derivatives reuse the factor h of the
// gradient.
void qm_pair_term(double* out, const double* pos_a, const double* pos_b, int entry_a, int entry_b,
                         const qmdata_rec* qmdata, int order) {
  const double d[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Orders 1 and 2 divide by r, so coincident atoms stop the run here, for order 0 as well.
  if (r == 0.0) {
    std::printf("\n QM model: two atoms of the charge model are at the same position\n");
    std::fflush(stdout);
    run_abort();
  }
  const qm_radial_rec& rec =
      qm_radials(qmdata, QS_SDB)[qm_packed(qmdata->type_of_entry[entry_a], qmdata->type_of_entry[entry_b])];
  const qm_value_pair* p = qm_pairs(qmdata, QS_ASDB);
  const double* r0 = qm_doubles(qmdata, QS_R0);
  const double rc = r0[entry_a] + r0[entry_b];
  double f[3] = {0, 0, 0};
  // An order below 0 gives the value, one above 2 the second derivatives.
  const int k = std::clamp(order, 0, 2);
  if (rec.marks == 0)
    qm_saturated_radial_term(f, rec, k, 1.0, 1.0, r, rc);
  else
    qm_saturated_radial_term(f, rec, k, qm_scale_mean(p[entry_a].a, p[entry_b].a, 1), p[entry_a].c * p[entry_b].c,
                             r, rc);
  if (k == 0) {
    out[0] = f[0];
    return;
  }
  // The gradient of r by the first position is d / r, so V' / r times d is the gradient of V: d =
  // (3, 0, 4) and V' = 10 give h = 2 and (6, 0, 8).
  const double h = f[1] / r;
  if (k == 1) {
    for (int c = 0; c < 3; ++c) out[c] = h * d[c];
    return;
  }
  // d2V/dA_a dA_b = q d_a d_b + h delta_ab with q = (V'' - h) / r^2.
  const double qd = (f[2] - h) / (r * r);
  // With d = (2, 0, 0), V' = 6 and V'' = 5, h is 3 and qd is 0.5: xx is 5, the pure radial V'',
  // while yy and zz are 3.
  out[0] = qd * d[0] * d[0] + h;
  out[1] = qd * d[0] * d[1];
  out[2] = qd * d[1] * d[1] + h;
  out[3] = qd * d[0] * d[2];
  out[4] = qd * d[1] * d[2];
  out[5] = qd * d[2] * d[2] + h;
}

namespace {

std::vector<int> atom_entries(const int* z, const qmdata_rec* q, int n) {
  std::vector<int> e(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) e[static_cast<std::size_t>(i)] = qm_terms_atom_entry(q, z[i], i);
  return e;
}

std::size_t pk(int i, int j) { return static_cast<std::size_t>(qm_packed(i, j)); }

} // namespace

void qm_pair_charge_kernel(double* L, const double* coords, const int* z, const qmdata_rec* qmdata, int n) {
  if (n < 1) return;
  const std::vector<int> e = atom_entries(z, qmdata, n);
  std::fill(L, L + static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double v = 0.0;
      qm_pair_term(&v, coords + 3 * j, coords + 3 * i, e[static_cast<std::size_t>(j)],
                          e[static_cast<std::size_t>(i)], qmdata, 0);
      // Off-diagonal entries are set once, but diagonals accumulate over pairs and rely on the
      // zero fill. V_10 = 1, V_20 = 2, V_21 = 3 give the diagonal -3, -4, -5.
      L[pk(i, j)] = v;
      L[pk(j, j)] -= v;
      L[pk(i, i)] -= v;
    }
}

void qm_pair_charge_gradient(double* gradient, const double* P, const double* coords, const int* z,
                             const qmdata_rec* qmdata, int n) {
  const std::vector<int> e = atom_entries(z, qmdata, n);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double g[3];
      qm_pair_term(g, coords + 3 * j, coords + 3 * i, e[static_cast<std::size_t>(j)],
                          e[static_cast<std::size_t>(i)], qmdata, 1);
      // V_ij enters the full sum twice off the diagonal and once, negated, in each of L_ii and
      // L_jj.
      const double w = 2.0 * P[pk(i, j)] - P[pk(j, j)] - P[pk(i, i)];
      for (int c = 0; c < 3; ++c) {
        // Atom j was passed first, so g is its derivative; V depends only on the position
        // difference, so atom i gets the opposite.
        gradient[3 * j + c] += w * g[c];
        gradient[3 * i + c] -= w * g[c];
      }
    }
}

void qm_charge_equilibration(double sd, double* out, const double* env, const double* q, const double* s,
                             const double* L, int n) {
  // Here n precedes sd; the matrix variant below takes sd first.
  qm_range_step(out, env, q, s, L, n, sd);
}

void qm_charge_equilibration_response(double sd, double* W, const double* h, const double* env, const double* q,
                                      const double* s, const double* L, int n) {
  qm_range_step_matrix(W, h, env, q, s, L, sd, n);
}

} // namespace talvero
