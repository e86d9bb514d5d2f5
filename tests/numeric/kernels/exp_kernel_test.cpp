#include "numeric/kernels/exp_kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace talvero {
namespace exp_kernel_test {
namespace exp_kernel_tests {

// Error in units of the last place of the correctly rounded value, against
// the extended-precision exponential.
double ulps(double got, double x) {
  const long double exact = std::exp(static_cast<long double>(x));
  const double rounded = static_cast<double>(exact);
  const double ulp = std::nextafter(rounded, std::numeric_limits<double>::infinity()) - rounded;
  return static_cast<double>((static_cast<long double>(got) - exact) / ulp);
}

// Random arguments over the whole range and over the range of the radial
// factors of the basis functions; normal results within one unit in the
// last place, subnormal ones within one unit of the smallest subnormal.
TEST(ExpKernel, WithinOneUnitInTheLastPlace) {
  std::mt19937_64 gen(17);
  for (const auto& [lo, hi] : {std::pair{-745.0, 709.7}, std::pair{-60.0, 0.0},
                               std::pair{-1.0, 1.0}, std::pair{-745.1, -708.0}}) {
    std::uniform_real_distribution<double> pick(lo, hi);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double x = pick(gen);
      const double e = exp_kernel(x);
      if (std::exp(x) < std::numeric_limits<double>::min())
        EXPECT_LE(std::fabs(e - std::exp(x)), std::numeric_limits<double>::denorm_min()) << x;
      else
        worst = std::max(worst, std::fabs(ulps(e, x)));
    }
    EXPECT_LE(worst, 1.0) << "[" << lo << ", " << hi << "]";
  }
}

TEST(ExpKernel, EndsOfTheRangeAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(exp_kernel(0.0), 1.0);
  EXPECT_EQ(exp_kernel(-0.0), 1.0);
  EXPECT_EQ(exp_kernel(-inf), 0.0);
  EXPECT_EQ(exp_kernel(-746.0), 0.0);
  EXPECT_EQ(exp_kernel(-1e300), 0.0);
  EXPECT_EQ(exp_kernel(-745.0), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(exp_kernel(inf), inf);
  EXPECT_EQ(exp_kernel(709.79), inf);
  EXPECT_TRUE(std::isfinite(exp_kernel(709.78)));
  EXPECT_TRUE(std::isnan(exp_kernel(std::numeric_limits<double>::quiet_NaN())));
}

// The fixed-length loop gives the bits of the single call.
TEST(ExpKernel, BlockEqualsSingleCalls) {
  constexpr int N = 32;
  double x[N], y[N];
  for (int i = 0; i < N; ++i) x[i] = -40.0 + 2.5 * i + 0.001 * i * i;
  x[3] = -std::numeric_limits<double>::infinity();
  x[7] = -745.0;
  exp_kernel_fixed<N>(y, x);
  for (int i = 0; i < N; ++i) EXPECT_EQ(y[i], exp_kernel(x[i])) << i;
}

} // namespace exp_kernel_tests
}  // namespace exp_kernel_test
} // namespace talvero
