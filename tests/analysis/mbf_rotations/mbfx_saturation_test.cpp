// The saturating term: derivatives against central differences for both
// forms, the values at a = 0, the small-c limit, saturation at b/c, the
// partial orders, and the printed self-check at rounding level.
#include "analysis/mbf_rotations/mbfx_saturation.hpp"

#include "finite_difference.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvero {
namespace mbfx_saturation_test {
namespace {

struct Args {
  double a, b, c, d;
};

TEST(MbfxSaturation, DerivativesMatchCentralDifferences) {
  for (const Args p : {Args{0.7, 1.3, 0.9, 0.4}, Args{2.5, 0.6, 0.0, 1.1}, Args{0.05, 2.0, -0.8, 0.3},
                       Args{1.2, 1.0, 1e-9, 0.5}}) {
    SCOPED_TRACE(p.c);
    double f[3];
    mbfx_saturation_term(f, p.a, p.b, p.c, p.d);
    auto order = [&](int k) {
      return [=](double a) {
        double o[3];
        mbfx_saturation_term(o, a, p.b, p.c, p.d);
        return o[k];
      };
    };
    const double h = 1e-3 * (p.a + p.d);
    EXPECT_NEAR(f[1], test::central_difference(order(0), p.a, h), 1e-9 * (1 + std::fabs(f[1])));
    EXPECT_NEAR(f[2], test::central_difference(order(1), p.a, h), 1e-8 * (1 + std::fabs(f[2])));
  }
}

TEST(MbfxSaturation, ZeroLimitAndSaturation) {
  const double b = 1.7, d = 0.64, s = 1.0 / std::sqrt(d);
  for (const double c : {0.0, 0.8}) {
    double f[3];
    mbfx_saturation_term(f, 0.0, b, c, d);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_NEAR(f[1], b * s, 1e-15);
  }
  // c -> 0: the c != 0 form tends to the c = 0 one; expm1 keeps the tiny
  // exponent exact.
  double f0[3], ft[3];
  mbfx_saturation_term(f0, 0.9, b, 0.0, d);
  mbfx_saturation_term(ft, 0.9, b, 1e-13, d);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ft[k], f0[k], 1e-11 * std::fabs(f0[k]));
  // Large c a s: f -> b/c, derivatives -> 0.
  double fl[3];
  mbfx_saturation_term(fl, 400.0, b, 4.0, d);
  EXPECT_NEAR(fl[0], b / 4.0, 1e-15);
  EXPECT_LT(std::fabs(fl[1]), 1e-20);
  EXPECT_LT(std::fabs(fl[2]), 1e-20);
}

TEST(MbfxSaturation, OrderWritesOnlyTheRequestedDerivatives) {
  double full[3];
  mbfx_saturation_term(full, 0.3, 1.1, 0.5, 0.2);
  for (int k = 0; k < 3; ++k) {
    double o[3] = {-9.0, -9.0, -9.0};
    mbfx_saturation_term_order(o, k, 0.3, 1.1, 0.5, 0.2);
    for (int q = 0; q < 3; ++q) EXPECT_EQ(o[q], q <= k ? full[q] : -9.0) << k << " " << q;
  }
}

TEST(MbfxSaturation, PrintedCheckDifferencesAreAtStepSquaredLevel) {
  for (const double b : {0.0, 0.75}) {
    const std::string out = test::capture_stdout([&] { mbfx_saturation_term_check(0.8, 1.3, b, 0.5); });
    const auto lines = test::lines_of(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0].rfind("f  = ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("f1 = ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("f2 = ", 0), 0u);
    EXPECT_LT(std::fabs(test::parenthesised(lines[1])), 1e-9) << out;
    EXPECT_LT(std::fabs(test::parenthesised(lines[2])), 1e-9) << out;
  }
}

} // namespace
} // namespace mbfx_saturation_test
} // namespace talvero
