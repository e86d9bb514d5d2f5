/*
 * Checks the PW92 interpolation function G(rs) and its first three derivatives for three parameter
 * sets. Values are compared with literature numbers and with the formula evaluated in long double.
 * Derivatives are compared with differences of the next lower order, so an error in one order
 * shows up against its neighbour. The last test checks that the requested order decides which
 * outputs are written.
 */
#include "numeric/special_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace {

struct Pw92Set {
  double A, a1, b1, b2, b3, b4;
};
constexpr Pw92Set paramagnetic = {0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
constexpr Pw92Set ferromagnetic = {0.015545345434827447, 0.20548, 14.1189, 6.1977, 3.3662,
                                   0.62517};
constexpr Pw92Set stiffness = {0.01688686394038963, 0.11125, 10.357, 3.6231, 0.88026, 0.49671};

// Puts the optional outputs last, so that a plain call asks for order n = 0 and passes null
// pointers for the derivatives.
double g_of(const Pw92Set& s, double rs, double* d1 = nullptr, double* d2 = nullptr,
            double* d3 = nullptr, int n = 0) {
  return spf_pw92_g(d1, d2, d3, n, rs, s.A, s.a1, s.b1, s.b2, s.b3, s.b4);
}

// The interpolation formula in extended precision.
long double g_long(const Pw92Set& s, long double rs) {
  // The argument is long double, so this overload of sqrt keeps the extra precision.
  const long double r = std::sqrt(rs);
  const long double Q = 2.0L * s.A * (s.b1 * r + s.b2 * rs + s.b3 * rs * r + s.b4 * rs * rs);
  // log1p keeps the digits of a small 1/Q: for the paramagnetic set at rs = 1e4, Q is about 3e6,
  // and forming 1 + 1/Q first would lose six or seven of them.
  return -2.0L * s.A * (1.0L + s.a1 * rs) * std::log1p(1.0L / Q);
}

TEST(SpecialFunctions, Pw92ReferenceValues) {
  // Uniform-gas correlation energies per electron: paramagnetic and
  // ferromagnetic at rs = 1, paramagnetic at rs = 2.
  EXPECT_NEAR(g_of(paramagnetic, 1.0), -0.05977368, 5e-9);
  EXPECT_NEAR(g_of(ferromagnetic, 1.0), -0.03159271, 5e-9);
  EXPECT_NEAR(g_of(paramagnetic, 2.0), -0.0447595, 5e-8);
  for (const Pw92Set& s : {paramagnetic, ferromagnetic, stiffness})
    for (double rs : {1e-4, 0.1, 1.0, 3.7, 50.0, 1e4}) {
      const double ref = static_cast<double>(g_long(s, rs));
      EXPECT_NEAR(g_of(s, rs), ref, 1e-15 * std::abs(ref)) << rs;
    }
}

TEST(SpecialFunctions, Pw92DerivativesMatchFiniteDifferences) {
  for (const Pw92Set& s : {paramagnetic, ferromagnetic, stiffness})
    for (double rs : {1e-3, 0.05, 1.0, 2.0, 8.0, 100.0}) {
      SCOPED_TRACE(rs);
      double d[4];
      d[0] = g_of(s, rs, &d[1], &d[2], &d[3], 3);
      // The step scales with rs, so rs - h stays positive even at 1e-3.
      const double h = 1e-3 * rs;
      // Returns the value and two derivatives at x. Differencing entry k tests derivative k + 1,
      // which avoids the rounding noise of repeated differences.
      auto lower = [&](double x, double* out) {
        out[0] = g_of(s, x, &out[1], &out[2], nullptr, 2);
      };
      double p[3], m[3], p2[3], m2[3];
      lower(rs + h, p);
      lower(rs - h, m);
      lower(rs + h / 2, p2);
      lower(rs - h / 2, m2);
      for (int k = 0; k < 3; ++k) {
        // Richardson extrapolation, (4 D(h/2) - D(h)) / 3, where the points at h/2 are a distance
        // h apart. It cancels the h^2 error of the central difference and leaves one of order h^4.
        const double fd = (4 * (p2[k] - m2[k]) / h - (p[k] - m[k]) / (2 * h)) / 3;
        // The second term scales as |G| / rs^(k+1), the natural size of the derivative, and allows
        // for rounding where the derivative itself is small.
        EXPECT_NEAR(fd, d[k + 1], 1e-9 * std::abs(d[k + 1]) + 1e-12 * std::abs(d[0]) /
                                                                  std::pow(rs, k + 1))
            << "derivative " << k + 1;
      }
    }
}

TEST(SpecialFunctions, Pw92WritesOnlyRequestedOrders) {
  // 7 marks an output as untouched. Orders above n must leave it there even though their pointers
  // are valid.
  double d1 = 7, d2 = 7, d3 = 7;
  const double g0 = spf_pw92_g(nullptr, nullptr, nullptr, 0, 1.5, paramagnetic.A, paramagnetic.a1,
                               paramagnetic.b1, paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  const double g1 = spf_pw92_g(&d1, &d2, &d3, 1, 1.5, paramagnetic.A, paramagnetic.a1,
                               paramagnetic.b1, paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  // Exact equality: asking for derivatives must not change the value.
  EXPECT_EQ(g0, g1);
  EXPECT_NE(d1, 7.0);
  EXPECT_EQ(d2, 7.0);
  EXPECT_EQ(d3, 7.0);
  spf_pw92_g(&d1, &d2, &d3, 2, 1.5, paramagnetic.A, paramagnetic.a1, paramagnetic.b1,
             paramagnetic.b2, paramagnetic.b3, paramagnetic.b4);
  EXPECT_NE(d2, 7.0);
  EXPECT_EQ(d3, 7.0);
}

} // namespace
} // namespace talvero
