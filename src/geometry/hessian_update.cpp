/*
 * Corrects a packed symmetric Hessian in place so that, with non-zero denominators, it maps the
 * step s onto the gradient change y. The product H s is formed first, because the rank updates
 * overwrite H. The flag then picks the formula, and either one is applied as two successive rank
 * updates.
 */
#include "geometry/hessian_update.hpp"

#include "numeric/matrix_vector.hpp"
#include "numeric/vector_kernels.hpp"

#include <vector>

namespace talvero {

namespace {

// z = H s for the packed symmetric H.
void packed_times(double* z, const double* H, const double* s, int n) {
  // Must come first, since later rows add into earlier elements of z.
  for (int i = 0; i < n; ++i) z[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* row = H + static_cast<long long>(i) * (i + 1) / 2;
    double zi = 0.0;
    for (int j = 0; j < i; ++j) {
      zi += row[j] * s[j];
      // Each stored off-diagonal element also stands for its mirror image.
      z[j] += row[j] * s[i];
    }
    z[i] += zi + row[i] * s[i];
  }
}

} // namespace

void path_hessian_update(double* H, const double* s, const double* y, int n, int flag) {
  // Also keeps a negative n from becoming a huge vector size.
  if (n < 1) return;
  std::vector<double> z(static_cast<std::size_t>(n));
  packed_times(z.data(), H, s, n);
  if (flag == 0) {
    const double sy = vec_dot(s, y, n);
    const double sz = vec_dot(s, z.data(), n);
    // With both vectors equal, the symmetric form reduces to y y^T / (s.y).
    if (sy != 0.0) mat_rank_update(H, y, y, n, n, 0, 1.0 / sy, 1.0);
    if (sz != 0.0) mat_rank_update(H, z.data(), z.data(), n, n, 0, -1.0 / sz, 1.0);
    return;
  }
  const double ss = vec_dot(s, s, n);
  if (ss == 0.0) return;
  std::vector<double> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) r[i] = y[i] - z[i];
  const double sr = vec_dot(s, r.data(), n);
  // (alpha/2)(x y^T + y x^T) with alpha = 2/(s.s) gives (s r^T + r s^T)/(s.s).
  mat_rank_update(H, s, r.data(), n, n, 0, 2.0 / ss, 1.0);
  mat_rank_update(H, s, s, n, n, 0, -sr / (ss * ss), 1.0);
}

} // namespace talvero
