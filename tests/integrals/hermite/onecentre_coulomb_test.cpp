/*
 * Checks the one-centre Coulomb integrals of spherical and solid-harmonic Gaussians against closed
 * forms and nested quadrature, and checks how out-of-range arguments are handled. The references
 * are computed in long double, so that their own rounding stays small beside the tight relative
 * tolerances. sphgauss_closed_form differentiates the s-Gaussian formula, while radial_coulomb
 * integrates the charge distributions directly and so does not depend on that formula. Calls that
 * end the process run in a child, whose status and output are then examined.
 */
#include "integrals/hermite/onecentre_coulomb.hpp"

#include "../long_double_quadrature.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvero {
namespace onecentre_coulomb_test {
namespace {

using LD = long double;
constexpr LD kPiL = 3.14159265358979323846264338327950288L;

LD binom(int n, int k) {
  LD r = 1;
  // Multiplying before dividing keeps each intermediate a whole number: binom(5, 2) goes 1, 4, 10.
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// (-d/da)^k (-d/db)^m [2 pi^(5/2) a^-1 b^-1 (a+b)^-1/2] by the Leibniz rule:
// (-d)^i x^-1 = i! x^(-1-i), (-d)^j s^(-1/2) = (1/2)(3/2)...(j-1/2) s^(-1/2-j).
LD sphgauss_closed_form(int k, int m, LD a, LD b) {
  LD sum = 0;
  for (int i = 0; i <= k; ++i)
    for (int l = 0; l <= m; ++l) {
      // Derivatives not spent on 1/a or 1/b fall on (a+b)^(-1/2). For k = 1, m = 0 the terms are
      // a^-2 b^-1 s^(-1/2) and (1/2) a^-1 b^-1 s^(-3/2), with s = a + b.
      const int j = (k - i) + (m - l);
      LD c = 1;
      for (int q = 0; q < j; ++q) c *= q + 0.5L;
      LD fi = 1, fl = 1;
      for (int q = 2; q <= i; ++q) fi *= q;
      for (int q = 2; q <= l; ++q) fl *= q;
      sum += binom(k, i) * binom(m, l) * fi * fl * std::pow(a, -1 - i) * std::pow(b, -1 - l) * c *
             std::pow(a + b, -0.5L - j);
    }
  return 2 * std::pow(kPiL, 2.5L) * sum;
}

// Coulomb energy of two radial charge distributions on one centre whose
// angular parts are the same harmonic of degree L (mean square 1):
// (4 pi)^2/(2L+1) integral of r1^2 r2^2 rho1 rho2 r<^L / r>^(L+1), by nested
// quadrature split at r1.
template <class F1, class F2>
LD radial_coulomb(F1 rho1, F2 rho2, int L, LD rmax) {
  static const test::GaussLegendre g = test::gauss_legendre(20);
  auto outer = [&](LD r1) {
    // The integrand has a kink at r2 = r1, which would spoil Gauss-Legendre accuracy if a panel
    // straddled it. Writing the powers as ratios keeps them at most 1 in both parts.
    const LD inner =
        test::integrate(g, [&](LD r2) { return r2 * r2 * rho2(r2) * std::pow(r2 / r1, L) / r1; }, 0, r1, 3) +
        test::integrate(g, [&](LD r2) { return r2 * rho2(r2) * std::pow(r1 / r2, L); }, r1, rmax, 10);
    return r1 * r1 * rho1(r1) * inner;
  };
  return 16 * kPiL * kPiL / (2 * L + 1) * test::integrate(g, outer, 0, rmax, 30);
}

TEST(OneCentreCoulomb, SphericalGaussiansMatchTheDerivativeFormula) {
  // The last pair puts a factor of 3e5 between the exponents. Dividing by the reference makes the
  // tolerance relative across the resulting spread of magnitudes.
  for (auto [a, b] : {std::pair{1.0, 1.0}, {0.3, 2.5}, {7.0, 0.45}, {1e-2, 3e3}}) {
    for (int k = 0; k <= 10; ++k)
      for (int m = 0; m <= 10; ++m) {
        const double want = static_cast<double>(sphgauss_closed_form(k, m, a, b));
        EXPECT_NEAR(irec_sphgauss_coulomb(k, m, a, b) / want, 1.0, 2e-14) << k << " " << m << " " << a << " " << b;
        EXPECT_NEAR(irec_sphgauss_coulomb(k, m, a, b) / irec_sphgauss_coulomb(m, k, b, a), 1.0, 2e-14);
      }
  }
  EXPECT_NEAR(irec_sphgauss_coulomb(0, 0, 1.0, 1.0), 24.739429451193146, 4e-15);
  // C is 2 pi^(5/2). The two Leibniz terms for k = 1, m = 0 combine through (a + b)/a + 1/2 = 1.5
  // + b/a.
  const double C = 34.986836655249725, a = 0.8, b = 1.9;
  EXPECT_NEAR(irec_sphgauss_coulomb(1, 0, a, b) / (C * (1.5 + b / a) / (a * b * std::pow(a + b, 1.5))), 1.0, 1e-15);
  // A negative power gives exactly zero and returns normally, unlike a power that is too large,
  // which stops the program.
  EXPECT_EQ(irec_sphgauss_coulomb(-1, 3, a, b), 0.0);
  EXPECT_EQ(irec_sphgauss_coulomb(2, -1, a, b), 0.0);
}

TEST(OneCentreCoulomb, SphericalGaussiansMatchQuadrature) {
  struct Case { int k, m; double a, b; };
  for (const Case& c : {Case{0, 0, 1.0, 1.0}, Case{1, 1, 0.6, 1.4}, Case{2, 0, 2.0, 0.7}, Case{0, 3, 1.1, 1.8}}) {
    // Each -d/da brings down a factor r^2, so k of them turn the Gaussian into r^(2k) exp(-a r^2).
    // At the cut-off of 14 even the smallest exponent, 0.6, leaves only about exp(-118).
    const LD J = radial_coulomb([&](LD r) { return std::pow(r, 2 * c.k) * std::exp(-c.a * r * r); },
                                [&](LD r) { return std::pow(r, 2 * c.m) * std::exp(-c.b * r * r); }, 0, 14.0L);
    EXPECT_NEAR(irec_sphgauss_coulomb(c.k, c.m, c.a, c.b) / static_cast<double>(J), 1.0, 1e-13) << c.k << " " << c.m;
  }
}

TEST(OneCentreCoulomb, SolidHarmonicGaussians) {
  EXPECT_NEAR(irec_solid_coulomb_onecentre(1, 1.0, 1.0), 6.1848573627982875, 2e-15);
  EXPECT_NEAR(irec_solid_coulomb_onecentre(9, 1.0, 1.0), 3252.0542668006187, 1e-12);
  for (auto [a, b] : {std::pair{0.7, 2.2}, {5.0, 0.05}}) {
    EXPECT_NEAR(irec_solid_coulomb_onecentre(0, a, b) / irec_sphgauss_coulomb(0, 0, a, b), 1.0, 1e-15);
    for (int L = 0; L <= 9; ++L) {
      LD dfact = 1;
      // Builds (2L-1)!!: L = 3 gives 5 * 3 = 15, and for L = 0 or 1 the loop does not run and the
      // factor stays 1.
      for (int q = 2 * L - 1; q > 1; q -= 2) dfact *= q;
      const LD want = 2 * std::pow(kPiL, 2.5L) * dfact / (std::pow(2.0L, L) * a * b * std::pow((LD)a + b, L + 0.5L));
      EXPECT_NEAR(irec_solid_coulomb_onecentre(L, a, b) / static_cast<double>(want), 1.0, 1e-14) << L;
    }
  }
  for (int L : {1, 2, 4}) {
    const double a = 0.9, b = 1.6;
    // S_Lm(r) exp(-a r^2) = sqrt(4 pi) Y_Lm r^L exp(-a r^2).
    const LD J = radial_coulomb([&](LD r) { return std::pow(r, L) * std::exp(-a * r * r); },
                                [&](LD r) { return std::pow(r, L) * std::exp(-b * r * r); }, L, 14.0L);
    EXPECT_NEAR(irec_solid_coulomb_onecentre(L, a, b) / static_cast<double>(J), 1.0, 1e-13) << L;
  }
}

TEST(OneCentreCoulomb, OutOfRangeStops) {
  for (int L : {10, -1}) {
    // The call ends the process with status 1, which would take the test runner down with it if
    // made directly.
    const test::ChildResult r = test::run_in_child([L] { irec_solid_coulomb_onecentre(L, 1.0, 1.0); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("one-centre Coulomb integral of a solid harmonic of degree " + std::to_string(L)), std::string::npos) << r.out;
  }
  // 11 is one above the largest power compared with the closed form earlier.
  const test::ChildResult r = test::run_in_child([] { irec_sphgauss_coulomb(11, 0, 1.0, 1.0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the one-centre Coulomb integrals need powers k=11 and m=0"), std::string::npos) << r.out;
}

} // namespace
}  // namespace onecentre_coulomb_test
} // namespace talvero
