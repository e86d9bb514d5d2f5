// Dense row kernels of the Hermite contractions: scaled sums of rows of a
// dense couple matrix N[x ld + y] = R(x + y) and scaled vector additions,
// over four doubles at a time. Internal to the two-electron kernels; the
// callers carry [[gnu::target_clones("avx2", "default")]] so that these
// inline kernels compile to 256-bit arithmetic in their AVX2 clones.
#pragma once

#include <cstdint>

namespace talvero {

using irec_quad = double __attribute__((vector_size(32)));
using irec_quad_u = double __attribute__((vector_size(32), aligned(8), may_alias));
[[gnu::always_inline]] inline const irec_quad_u& irec_load4(const double* p) {
  return *reinterpret_cast<const irec_quad_u*>(p);
}
[[gnu::always_inline]] inline void irec_store4(double* p, const irec_quad& v) {
  *reinterpret_cast<irec_quad_u*>(p) = v;
}

// w[0..n) += sum over r < rows of scale z[r] M[r ld + 0..n) (times sg[r]
// when given).
[[gnu::always_inline]] inline void irec_rows_combine(double* w, const double* z, const double* M,
                                                     int rows, std::int64_t ld, int n,
                                                     double scale = 1.0,
                                                     const double* sg = nullptr) {
  // Two rows at a time share the loads and stores of w.
  int r = 0;
  for (; r + 2 <= rows; r += 2) {
    const double c0 = sg != nullptr ? scale * z[r] * sg[r] : scale * z[r];
    const double c1 = sg != nullptr ? scale * z[r + 1] * sg[r + 1] : scale * z[r + 1];
    const double* row0 = M + r * ld;
    const double* row1 = row0 + ld;
    const irec_quad a0 = {c0, c0, c0, c0}, a1 = {c1, c1, c1, c1};
    int t = 0;
    for (; t + 4 <= n; t += 4)
      irec_store4(w + t, irec_load4(w + t) + a0 * irec_load4(row0 + t) + a1 * irec_load4(row1 + t));
    for (; t < n; ++t) w[t] += c0 * row0[t] + c1 * row1[t];
  }
  if (r < rows) {
    const double c = sg != nullptr ? scale * z[r] * sg[r] : scale * z[r];
    const double* row = M + r * ld;
    const irec_quad cc = {c, c, c, c};
    int t = 0;
    for (; t + 4 <= n; t += 4) irec_store4(w + t, irec_load4(w + t) + cc * irec_load4(row + t));
    for (; t < n; ++t) w[t] += c * row[t];
  }
}

// y[0..n) += a x[0..n).
[[gnu::always_inline]] inline void irec_axpy(double* y, const double* x, double a, std::int64_t n) {
  const irec_quad aa = {a, a, a, a};
  std::int64_t t = 0;
  for (; t + 4 <= n; t += 4) irec_store4(y + t, irec_load4(y + t) + aa * irec_load4(x + t));
  for (; t < n; ++t) y[t] += a * x[t];
}

} // namespace talvero
