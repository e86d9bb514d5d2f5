// Symmetrised product rows.
#include "numeric/linear_algebra/sym_product_rows.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

void dm_sym_product_rows(const double* X, double* Y, const double* Rm, const double* S, int a,
                         int b, int c, int count) {
  using i64 = std::int64_t;
  std::vector<double> Xi(static_cast<std::size_t>(c) * b), W(static_cast<std::size_t>(a) * b);
  for (int i = 0; i < count; ++i) {
    for (i64 k = 0; k < i64{c} * b; ++k) Xi[k] = X[i + count * k];
    // W = S X_i, column q of W from the columns of S.
    for (int q = 0; q < b; ++q) {
      double* w = W.data() + i64{q} * a;
      for (int m = 0; m < a; ++m) w[m] = 0.0;
      for (int p = 0; p < c; ++p) {
        const double x = Xi[p + i64{c} * q];
        if (x == 0.0) continue;
        const double* s = S + i64{p} * a;
        for (int m = 0; m < a; ++m) w[m] += s[m] * x;
      }
    }
    // Packed Z(m, n), m >= n, diagonal halved.
    for (int m = 0; m < a; ++m)
      for (int n = 0; n <= m; ++n) {
        double z = 0.0;
        for (int q = 0; q < b; ++q)
          z += W[m + i64{a} * q] * Rm[n + i64{a} * q] + Rm[m + i64{a} * q] * W[n + i64{a} * q];
        if (m == n) z *= 0.5;
        Y[i + count * (i64{m} * (m + 1) / 2 + n)] = z;
      }
  }
}

} // namespace talvero
