// Outer-product updates of four-index blocks.
#include "models/qm_kernels/qm_outer_products.hpp"

#include <cstddef>

namespace talvero {

namespace {

// T[i][j][k][.] += s(i, j, k) row(i, j)[.], one contiguous run per (i, j, k).
template <class Scale, class Row>
void update(double* t, int a, int b, int m, int n, Scale&& scale, Row&& row) {
  // n or m below 1 needs no test, as the loops then do not run.
  if (a < 1 || b < 1) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < b; ++k) {
        const double s = scale(i, j, k);
        const double* r = row(i, j);
        // The cast on i makes the whole offset size_t arithmetic. With m = 2, b = 3, a = 4, the
        // run for (1, 0, 2) starts at ((1 * 2 + 0) * 3 + 2) * 4 = 32.
        double* out = t + ((static_cast<std::size_t>(i) * m + j) * b + k) * static_cast<std::size_t>(a);
        for (int l = 0; l < a; ++l) out[l] += s * r[l];
      }
}

} // namespace

void qm_outer_product_add(double* t, const double* A, const double* B, int a, int b, int m, double x, int n) {
  // A's element does not depend on l, so it is the factor for a whole run, and row i of B supplies
  // the a values.
  update(
      t, a, b, m, n, [&](int, int j, int k) { return x * A[static_cast<std::size_t>(j) * b + k]; },
      [&](int i, int) { return B + static_cast<std::size_t>(i) * a; });
}

void qm_outer_product_add_rq(double* t, const double* A, const double* B, int a, int b, int m, double x, int n) {
  // The exchange hands over the m x b matrix as the factor and the n x a matrix as the rows.
  qm_outer_product_add(t, B, A, a, b, m, x, n);
}

void qm_outer_product_tri_add(double* t, const double* A, const double* B, int a, int b, int m, double x, int n) {
  // Compared with qm_outer_product_add, i and j trade places: i selects the factor, j the row.
  update(
      t, a, b, m, n, [&](int i, int, int k) { return x * A[static_cast<std::size_t>(i) * b + k]; },
      [&](int, int j) { return B + static_cast<std::size_t>(j) * a; });
}

void qm_outer_product_tri_add_rq(double* t, const double* A, const double* B, int a, int b, int m, double x,
                                 int n) {
  qm_outer_product_tri_add(t, B, A, a, b, m, x, n);
}

} // namespace talvero
