/*
 * Sums Z_i Z_j / R_ij over the distinct pairs of points and, in the same pass, adds each pair's
 * closed-form first and second derivatives to the caller's gradient and packed Hessian. A separate
 * routine sums weighted first and second moments about the coordinate origin. Neither keeps state
 * between calls.
 */
#include "integrals/nuclear/nuclear_repulsion.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/run.hpp"

#include <cmath>

namespace talvero {

double gint_nuclear_repulsion(double* grad, double* hess, const double* positions,
                              const double* charges, int N) {
  if (!run_state.master) return 0.0;
  const i64 n3 = 3 * static_cast<i64>(N > 0 ? N : 0);
  // Cleared before the early return, so a single point leaves zero derivatives rather than old
  // contents.
  if (grad) vec_fill(grad, n3, 0.0);
  if (hess) vec_fill(hess, n3 * (n3 + 1) / 2, 0.0);
  if (N <= 1) return 0.0;

  // Packed position of (p, q), p >= q.
  const auto at = [](i64 p, i64 q) { return p * (p + 1) / 2 + q; };
  double E = 0.0;
  for (int i = 1; i < N; ++i) {
    const double* ri = positions + 3 * i;
    for (int j = 0; j < i; ++j) {
      const double* rj = positions + 3 * j;
      const double d[3] = {rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
      const double R2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const double R = std::sqrt(R2);
      const double ZZ = charges[i] * charges[j];
      E += ZZ / R;
      if (grad) {
        const double A = ZZ / (R2 * R);
        for (int a = 0; a < 3; ++a) {
          // d runs from i to j, so the two atoms get opposite terms. Charges 1 and 2 with d = (2,
          // 0, 0) give A = 2/8, and j's x element changes by -0.5.
          grad[3 * j + a] -= A * d[a];
          grad[3 * i + a] += A * d[a];
        }
      }
      if (hess) {
        const double B = ZZ / (R2 * R2 * R);
        double H[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) H[a][b] = B * (3.0 * d[a] * d[b] - (a == b ? R2 : 0.0));
        const i64 I = 3 * static_cast<i64>(i), J = 3 * static_cast<i64>(j);
        for (int a = 0; a < 3; ++a) {
          for (int b = 0; b <= a; ++b) {
            hess[at(J + a, J + b)] += H[a][b];
            hess[at(I + a, I + b)] += H[a][b];
          }
          // Since i > j, row I + a always exceeds column J + b, so all nine elements lie in the
          // stored triangle.
          for (int b = 0; b < 3; ++b) hess[at(I + a, J + b)] -= H[a][b];
        }
      }
    }
  }
  return E;
}

void gint_point_moments(double* out, const double* positions, const double* weights, int n) {
  vec_fill(out, 9, 0.0);
  for (int k = 0; k < n; ++k) {
    const double x = positions[3 * k], y = positions[3 * k + 1], z = positions[3 * k + 2];
    const double w = weights[k];
    out[0] += w * x;
    out[1] += w * y;
    out[2] += w * z;
    out[3] += w * x * x;
    out[4] += w * y * y;
    out[5] += w * z * z;
    out[6] += w * x * y;
    out[7] += w * x * z;
    out[8] += w * y * z;
  }
}

} // namespace talvero
