// Outer-product updates of four-index blocks against their element formulas.
#include "models/qm_kernels/qm_outer_products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace qm_outer_products_test {
namespace {

// The four kernels share one signature, so a single table drives them, and each case carries the
// shapes and the element formula that tell them apart.
TEST(QmOuterProducts, ElementFormulas) {
  const int n = 2, m = 3, b = 4, a = 5;
  // The seed separates A from B, and r and c enter with different weights, so a swapped index pair
  // shows: value(1, 0, 1) is sin(-0.4) while value(1, 1, 0) is sin(1.4).
  auto value = [](int seed, int r, int c) { return std::sin(0.3 * seed + 1.1 * r - 0.7 * c); };
  auto matrix = [&](int seed, int rows, int cols) {
    std::vector<double> v(static_cast<std::size_t>(rows * cols));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) v[static_cast<std::size_t>(r * cols + c)] = value(seed, r, c);
    return v;
  };
  using Kernel = void (*)(double*, const double*, const double*, int, int, int, double, int);
  struct Case {
    Kernel kernel;
    int ar, ac, br, bc;  // shapes of A and B
    std::function<double(int, int, int, int)> product;  // A(..) B(..) at (i, j, k, l)
  };
  // The shapes follow the index pairs in each formula: the first kernel reads A at (j, k), so A is
  // m by b, and B at (i, l), so B is n by a.
  const Case cases[] = {
      {qm_outer_product_add, m, b, n, a, [&](int i, int j, int k, int l) { return value(1, j, k) * value(2, i, l); }},
      {qm_outer_product_add_rq, n, a, m, b, [&](int i, int j, int k, int l) { return value(1, i, l) * value(2, j, k); }},
      {qm_outer_product_tri_add, n, b, m, a, [&](int i, int j, int k, int l) { return value(1, i, k) * value(2, j, l); }},
      {qm_outer_product_tri_add_rq, m, a, n, b,
       [&](int i, int j, int k, int l) { return value(1, j, l) * value(2, i, k); }},
  };
  for (const Case& c : cases) {
    const std::vector<double> A = matrix(1, c.ar, c.ac), B = matrix(2, c.br, c.bc);
    std::vector<double> t(static_cast<std::size_t>(n * m * b * a), 0.5);
    c.kernel(t.data(), A.data(), B.data(), a, b, m, 0.75, n);
    c.kernel(t.data(), A.data(), B.data(), a, b, m, 0.75, n);  // the kernels add
    // T is dense with l running fastest; the last element (1, 2, 3, 4) sits at ((1*3+2)*4+3)*5+4 =
    // 119 of 120.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < b; ++k)
          for (int l = 0; l < a; ++l)
            EXPECT_NEAR(t[static_cast<std::size_t>(((i * m + j) * b + k) * a + l)], 0.5 + 1.5 * c.product(i, j, k, l),
                        1e-14);
    // Empty extents leave T as it is.
    const std::vector<double> before = t;
    // The factor 1.0 would make a stray update visible, so exact equality is asked for.
    c.kernel(t.data(), A.data(), B.data(), 0, b, m, 1.0, n);
    c.kernel(t.data(), A.data(), B.data(), a, b, 0, 1.0, n);
    EXPECT_EQ(t, before);
  }
}

} // namespace
}  // namespace qm_outer_products_test
} // namespace talvero
