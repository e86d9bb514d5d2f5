/*
 * Checks spf_gauss_boys_derivs, whose out[j] is compared with (2 d/dx)^j of 2 pi/s e^(-d x) F_0(p
 * x), in three ways: a closed form for order 0, an extended-precision Leibniz sum for orders 0 to
 * 43, and finite differences linking neighbouring orders. Two further cases cover the zero result
 * at large d x and the stop on an order above the limit.
 */
#include "integrals/hermite/gauss_boys_series.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace talvero {
namespace gauss_boys_series_test {
namespace {

// F_m(T) = e^(-T) sum over i of (2T)^i/((2m+1)(2m+3)...(2m+2i+1)).
long double boys_reference(int m, long double T) {
  long double term = 1.0L / (2 * m + 1), sum = term;
  // All terms are positive, so the sum loses no digits to cancellation. At T = 0 the first new
  // term is 0 and the loop ends with 1/(2m+1).
  for (int i = 1; i < 2000; ++i) {
    term *= 2.0L * T / (2 * m + 2 * i + 1);
    sum += term;
    if (term < 1e-30L * sum) break;
  }
  return std::exp(-T) * sum;
}

TEST(GaussBoysSeries, DerivativesAgainstExtendedPrecision) {
  const double pi = 3.141592653589793;
  for (double x : {0.0, 0.2, 1.7, 6.0, 25.0})
    for (auto [b, c] : {std::pair{0.8, 1.3}, std::pair{2.5, 0.4}, std::pair{0.05, 3.0}}) {
      SCOPED_TRACE(::testing::Message() << "x " << x << " b " << b << " c " << c);
      constexpr int L = 43;
      double out[L + 1];
      spf_gauss_boys_derivs(out, L, x, b, c);
      const double s = b + c, d = b * c / s, p = b * b / s;
      // Value: F_0(T) = sqrt(pi/T) erf(sqrt(T))/2.
      const double T = p * x;
      // At T = 0 the erf form is 0/0, so its limit F_0(0) = 1 is used.
      const double F0 = T > 0 ? 0.5 * std::sqrt(pi / T) * std::erf(std::sqrt(T)) : 1.0;
      EXPECT_NEAR(out[0], 2 * pi / s * std::exp(-d * x) * F0, 1e-13 * out[0]);
      // Every order: the Leibniz sum of the derivatives of e^(-d x) and
      // F_0(p x), dF_m/dT = -F_m+1, in extended precision.
      long double binom[L + 1] = {1.0L};
      for (int j = 0; j <= L; ++j) {
        // Turns row j-1 of Pascal's triangle into row j in place; k must run downwards so that
        // binom[k-1] is still the old value.
        if (j > 0)
          for (int k = j; k >= 1; --k) binom[k] += binom[k - 1];
        long double ref = 0.0L;
        for (int k = 0; k <= j; ++k)
          ref += binom[k] * std::pow(-2.0L * d, k) * std::pow(-2.0L * p, j - k) *
                 boys_reference(j - k, static_cast<long double>(p) * x);
        ref *= 2.0L * pi / s * std::exp(-static_cast<long double>(d) * x);
        EXPECT_NEAR(out[j], static_cast<double>(ref), 1e-12 * std::fabs(static_cast<double>(ref)))
            << j;
      }
      // out[j+1] = 2 d out[j]/dx.
      if (x > 0.1) {
        auto at = [&](double u, int j) {
          double o[6];
          spf_gauss_boys_derivs(o, 5, u, b, c);
          return o[j];
        };
        // The step scales with x and would be zero at x = 0, which the guard above keeps out.
        const double h = 1e-3 * x;
        for (int j = 0; j < 5; ++j) {
          const double fd = test::central_difference([&](double u) { return at(u, j); }, x, h);
          EXPECT_NEAR(out[j + 1], 2 * fd, 1e-8 * (std::fabs(out[j + 1]) + std::fabs(out[j]))) << j;
        }
      }
    }
  // e^-50 is about 2e-22, far above underflow, so exact zeros show a cut-off; the ones show that
  // each order is written.
  double z[4] = {1, 1, 1, 1};
  spf_gauss_boys_derivs(z, 3, 100.0, 1.0, 1.0); // d x = 50
  for (double v : z) EXPECT_EQ(v, 0.0);
}

TEST(GaussBoysSeries, OrderOutsideTheTableStops) {
  const auto boys = test::run_in_child([] {
    // Order 44 would fit this buffer, so the stop comes from the order limit.
    double v[45];
    spf_gauss_boys_derivs(v, 44, 1.0, 0.5, 0.5);
  });
  EXPECT_EQ(boys.status, 1);
  EXPECT_NE(boys.out.find("its derivative of order 44, outside 0 to 43"), std::string::npos) << boys.out;
}

} // namespace
}  // namespace gauss_boys_series_test
} // namespace talvero
