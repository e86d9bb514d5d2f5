// Symmetrised product rows against the explicit double sum
// Z(m, n) = sum_pq X_i(p, q) (S(m, p) Rm(n, q) + S(n, p) Rm(m, q)), diagonal
// halved, for a table of shapes; identities give X_i + X_i^T.
#include "numeric/linear_algebra/sym_product_rows.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace sym_product_rows_test {
namespace {

TEST(SymProductRows, MatchesExplicitSums) {
  struct Shape {
    int a, b, c, count;
  } shapes[] = {{4, 2, 3, 5}, {3, 3, 3, 1}, {5, 1, 4, 2}, {2, 2, 2, 0}};
  for (const Shape& sh : shapes) {
    const std::vector<double> X = test::random_vec(sh.count * sh.b * sh.c + 1, 3);
    const std::vector<double> R = test::random_vec(sh.a * sh.b, 5);
    const std::vector<double> S = test::random_vec(sh.a * sh.c, 7);
    const int np = sh.a * (sh.a + 1) / 2;
    std::vector<double> Y(sh.count * np + 1, 99.0);
    dm_sym_product_rows(X.data(), Y.data(), R.data(), S.data(), sh.a, sh.b, sh.c, sh.count);
    for (int i = 0; i < sh.count; ++i)
      for (int m = 0; m < sh.a; ++m)
        for (int n = 0; n <= m; ++n) {
          double z = 0.0;
          for (int p = 0; p < sh.c; ++p)
            for (int q = 0; q < sh.b; ++q) {
              const double x = X[i + sh.count * (p + sh.c * q)];
              z += x * (S[m + sh.a * p] * R[n + sh.a * q] + S[n + sh.a * p] * R[m + sh.a * q]);
            }
          if (m == n) z *= 0.5;
          EXPECT_NEAR(Y[i + sh.count * (m * (m + 1) / 2 + n)], z, 1e-13)
              << sh.a << " " << i << " " << m << " " << n;
        }
    EXPECT_EQ(Y.back(), 99.0); // nothing written past the rows
  }
  // Identities: Z = X_i + X_i^T with the diagonal halved.
  const std::vector<double> X = {1.0, 2.0, 3.0, 4.0}, I = {1.0, 0.0, 0.0, 1.0};
  std::vector<double> Y(3);
  dm_sym_product_rows(X.data(), Y.data(), I.data(), I.data(), 2, 2, 2, 1);
  EXPECT_DOUBLE_EQ(Y[0], 1.0);
  EXPECT_DOUBLE_EQ(Y[1], 2.0 + 3.0);
  EXPECT_DOUBLE_EQ(Y[2], 4.0);
}

} // namespace
}  // namespace sym_product_rows_test
} // namespace talvero
