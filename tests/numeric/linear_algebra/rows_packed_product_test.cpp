// Row-wise packed-symmetric times dense products against the direct sums
// over the unpacked rows; no rows or no columns leave the output as it was.
#include "numeric/linear_algebra/rows_packed_product.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace rows_packed_product_test {
namespace {

using i64 = std::int64_t;

TEST(RowsPackedProduct, EqualsTheProductOfEachUnpackedRow) {
  test::init_runtime(8, 8);
  struct Case {
    int n, m, nrow;
  };
  // Sizes across one 64-wide tile of the product kernel and past it.
  for (const Case c : {Case{5, 3, 4}, Case{1, 1, 1}, Case{9, 1, 2}, Case{70, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.m << " " << c.nrow);
    const i64 npair = static_cast<i64>(c.n) * (c.n + 1) / 2;
    const std::vector<double> Q = test::random_vec(static_cast<std::size_t>(c.nrow * npair), 3);
    const std::vector<double> R = test::random_vec(static_cast<std::size_t>(c.n) * c.m, 4);
    std::vector<double> Y(static_cast<std::size_t>(c.nrow) * c.n * c.m, 7.0);
    mcm_rows_packed_times_dense(Y.data(), Q.data(), R.data(), c.n, c.m, c.nrow);
    const auto q = [&](int i, int a, int b) {
      const i64 t = a >= b ? static_cast<i64>(a) * (a + 1) / 2 + b : static_cast<i64>(b) * (b + 1) / 2 + a;
      return Q[i + c.nrow * t];
    };
    double worst = 0.0;
    for (int i = 0; i < c.nrow; ++i)
      for (int k = 0; k < c.m; ++k)
        for (int mu = 0; mu < c.n; ++mu) {
          double ref = 0.0;
          for (int nu = 0; nu < c.n; ++nu) ref += q(i, mu, nu) * R[nu + static_cast<i64>(c.n) * k];
          worst = std::max(worst, std::fabs(ref - Y[i + c.nrow * (mu + static_cast<i64>(c.n) * k)]));
        }
    EXPECT_LT(worst, 1e-13 * c.n);
  }
  // No rows or no columns: nothing written.
  std::vector<double> Y(12, 7.0);
  const std::vector<double> Q = test::random_vec(30, 5), R = test::random_vec(12, 6);
  mcm_rows_packed_times_dense(Y.data(), Q.data(), R.data(), 4, 3, 0);
  mcm_rows_packed_times_dense(Y.data(), Q.data(), R.data(), 4, 0, 3);
  for (double y : Y) EXPECT_EQ(y, 7.0);
}

} // namespace
}  // namespace rows_packed_product_test
} // namespace talvero
