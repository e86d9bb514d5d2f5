// C6-type dispersion model terms: values against the closed forms and all
// first and second derivatives in (n, g) against central differences.
#include "dft/dispersion/dispersion_terms.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace talvero {
namespace dispersion_terms_test {
namespace {

constexpr double kPi = 3.141592653589793;
// The references use these constants, not the library's own. k1 enters the damping argument u, k2
// the prefactor of the damped factors and k3 the rational form. They are const and not constexpr
// because they go through cmath calls.
const double k1 = std::cbrt(kPi) / (16.0 * std::pow(3.0, 4.0 / 3.0));
const double k2 = std::sqrt(3.0) / (std::pow(2.0, 2.5) * std::pow(kPi, 0.75));
const double k3 = std::pow(3.0, 1.25) / (std::pow(2.0, 2.5) * std::pow(kPi, 0.75));

double omega0(double n, double g, double C) {
  return std::sqrt(C * g * g / std::pow(n, 4) + 4.0 * kPi / 3.0 * n);
}
// This depends on n alone, which is why the amplitude n kappa^(-1.5) needs three elements, while
// quantities that also depend on g need six.
double kappa(double n, double b) {
  return b * std::pow(3.0 * kPi * kPi, 2.0 / 3.0) / std::sqrt(4.0 * kPi) * std::pow(n, 1.0 / 6.0);
}

// Scale of g for the VV10 frequency (where C g^2/n^4 ~ n) and for the
// damping argument u = g p2 k1 n^(-7/3).
double omega_scale(double n, double g, double C) {
  // Setting C g^2/n^4 equal to n gives g = sqrt(n^5/C). The max keeps the scale above zero at g =
  // 0. For n = 0.8, g = 0.02, C = 0.0093 the root is about 5.94 and wins over g.
  return std::max(g, std::sqrt(std::pow(n, 5) / C));
}
// Solving u = 1 for g gives n^(7/3)/(p2 k1). For n = 3 and p2 = 0.9 that is about 682, far above g
// = 40, so the scale is set by the damping and not by g.
double damping_scale(double n, double g, double p2) {
  return std::max(g, std::pow(n, 7.0 / 3.0) / (p2 * k1));
}

// F must fill value, first and second derivative in n. The first derivative is checked against
// differences of the value, and the second against differences of the analytic first derivative,
// so a failure in d[1] can also show up in the check of d[2].
void expect_three_derivatives(const std::function<void(double*, double)>& F, double n, double tol) {
  double d[3];
  F(d, n);
  // A step relative to n keeps the sampled densities positive even at n = 1e-3.
  const double h = 1e-3 * n;
  auto in_n = [&](int k) {
    return test::central_difference(
        [&](double x) {
          double o[3];
          F(o, x);
          return o[k];
        },
        n, h);
  };
  // The |d[0]|/n part, and |d[0]|/n^2 below, keep the tolerance from collapsing when a derivative
  // is close to zero.
  EXPECT_NEAR(d[1], in_n(0), tol * (std::fabs(d[1]) + std::fabs(d[0]) / n));
  EXPECT_NEAR(d[2], in_n(1), tol * (std::fabs(d[2]) + std::fabs(d[0]) / (n * n)));
}

struct Point {
  double n, g;
};
// The first point has g = 0, where terms even in g must have a vanishing g derivative. Tests that
// cannot step around zero have to skip it.
const Point kPoints[] = {{1e-3, 0.0}, {1e-3, 2e-7}, {0.05, 1e-3},
                         {0.8, 0.02}, {0.8, 1.5},   {3.0, 40.0}};
struct Params {
  double C, b;
};
const Params kParams[] = {{0.0093, 5.9}, {1.0, 1.0}};

TEST(DispersionTerms, ConstantsAreTheClosedForms) {
  // The tolerances are only a few units in the last place of each constant, so a changed exponent
  // or factor cannot pass.
  EXPECT_NEAR(k1, 0.02115606869923457, 1e-17);
  EXPECT_NEAR(k2, 0.12975474056555453, 1e-16);
  EXPECT_NEAR(k3, 0.2957768467925179, 1e-16);
}

// Six-element results are ordered value, d/dn, d/dg, d2/dn2, d2/dndg, d2/dg2. The two terms mirror
// each other: one has amplitude n kappa^(-1.5) and ratio omega0/kappa, the other n omega0^(-1.5)
// and kappa/omega0.
TEST(DispersionTerms, DensityAndFrequencyTermsValuesAndDerivatives) {
  for (const Params& pr : kParams)
    for (const Point& pt : kPoints) {
      SCOPED_TRACE(::testing::Message() << "C " << pr.C << " n " << pt.n << " g " << pt.g);
      const double w = omega0(pt.n, pt.g, pr.C), k = kappa(pt.n, pr.b);
      double A3[3], A[6], B[6];
      disp_c6_density_term(A3, B, 2, pt.n, pt.g, pr.C, pr.b);
      EXPECT_NEAR(A3[0], pt.n * std::pow(k, -1.5), 1e-14 * A3[0]);
      EXPECT_NEAR(B[0], w / k, 1e-14 * B[0]);
      // B is reused here, so the density ratio has to be checked before this call replaces it with
      // its reciprocal.
      disp_c6_frequency_term(A, B, 2, pt.n, pt.g, pr.C, pr.b);
      EXPECT_NEAR(A[0], pt.n * std::pow(w, -1.5), 1e-14 * A[0]);
      EXPECT_NEAR(B[0], k / w, 1e-14 * B[0]);
      expect_three_derivatives(
          [&](double* o, double n) {
            double b6[6];
            disp_c6_density_term(o, b6, 2, n, pt.g, pr.C, pr.b);
          },
          pt.n, 1e-9);
      // Each call yields an amplitude and a ratio. The lambdas pass the one under test to o and
      // drop the other into a scratch array.
      test::expect_second_order_derivatives(
          [&](double* o, double n, double g) {
            double a3[3];
            disp_c6_density_term(a3, o, 2, n, g, pr.C, pr.b);
          },
          pt.n, pt.g, omega_scale(pt.n, pt.g, pr.C), 1e-9);
      test::expect_second_order_derivatives(
          [&](double* o, double n, double g) {
            double b6[6];
            disp_c6_frequency_term(o, b6, 2, n, g, pr.C, pr.b);
          },
          pt.n, pt.g, omega_scale(pt.n, pt.g, pr.C), 1e-9);
      test::expect_second_order_derivatives(
          [&](double* o, double n, double g) {
            double a6[6];
            disp_c6_frequency_term(a6, o, 2, n, g, pr.C, pr.b);
          },
          pt.n, pt.g, omega_scale(pt.n, pt.g, pr.C), 1e-9);
    }
}

TEST(DispersionTerms, OrdersWriteOnlyTheirElements) {
  for (int order : {0, 1, 2}) {
    // 7 marks an untouched element. The comparisons work only while no computed value is exactly
    // 7, so keep that in mind when changing the inputs.
    double A3[3] = {7, 7, 7}, A[6] = {7, 7, 7, 7, 7, 7}, B[6] = {7, 7, 7, 7, 7, 7};
    disp_c6_density_term(A3, B, order, 0.3, 0.01, 0.0093, 5.9);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(A3[i] == 7.0, i > order) << order << " " << i;
    // Order 0 writes the value, order 1 adds two first derivatives and order 2 adds three second
    // derivatives. The n-only amplitude instead has order + 1 elements.
    const int six = order == 0 ? 1 : order == 1 ? 3 : 6;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(B[i] == 7.0, i >= six) << order << " " << i;
    // The density call has already written into B, so the marker must be restored before the next
    // call is judged. A is still fresh.
    std::fill(B, B + 6, 7.0);
    disp_c6_frequency_term(A, B, order, 0.3, 0.01, 0.0093, 5.9);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(A[i] == 7.0, i >= six) << order << " " << i;
      EXPECT_EQ(B[i] == 7.0, i >= six) << order << " " << i;
    }
  }
  // The first derivatives do not depend on the order asked for.
  double a1[6], b1[6], a2[6], b2[6];
  disp_c6_frequency_term(a1, b1, 1, 0.3, 0.01, 0.0093, 5.9);
  disp_c6_frequency_term(a2, b2, 2, 0.3, 0.01, 0.0093, 5.9);
  // An order 1 call leaves elements 3 to 5 of a1 and b1 uninitialised, so the comparison stops at
  // three.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a1[i], a2[i]);
    EXPECT_EQ(b1[i], b2[i]);
  }
}

TEST(DispersionTerms, SaturatedFrequencyTerm) {
  const double C = 0.0093, b = 5.9, n = 0.4, g = 0.05;
  double A[6], B[6], As[6], Bs[6];
  disp_c6_frequency_term(A, B, 2, n, g, C, b);
  // At kappa/w0 = c0 the saturation is the identity to first order.
  disp_c6_frequency_term_saturated(As, Bs, 2, n, g, C, b, B[0], 0.3);
  EXPECT_EQ(Bs[0], B[0]);
  EXPECT_EQ(Bs[1], B[1]);
  EXPECT_EQ(Bs[2], B[2]);
  // The saturation acts on the ratio alone, so the amplitude with all its derivatives must match
  // bit for bit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(As[i], A[i]);
  // Bounded by c0 (1 +- s) and smooth.
  for (const Point& pt : kPoints) {
    // c0 comes from the ratio at n = 0.4, g = 0.05 and stays fixed for all points, so the ratios
    // fall on different parts of the saturation curve. With s = 0.2 the result must lie between
    // 0.8 c0 and 1.2 c0, give or take rounding.
    const double c0 = 1.3 * B[0], s = 0.2;
    double a6[6], b6[6];
    disp_c6_frequency_term_saturated(a6, b6, 0, pt.n, pt.g, C, b, c0, s);
    EXPECT_GE(b6[0], c0 * (1 - s) * (1 - 1e-15));
    EXPECT_LE(b6[0], c0 * (1 + s) * (1 + 1e-15));
    test::expect_second_order_derivatives(
        [&](double* o, double nn, double gg) {
          double a[6];
          disp_c6_frequency_term_saturated(a, o, 2, nn, gg, C, b, c0, s);
        },
        pt.n, pt.g, omega_scale(pt.n, pt.g, C), 1e-8);
  }
}

TEST(DispersionTerms, DampedDensityFactors) {
  const double p1 = 1.7, p2 = 0.9;
  for (const Point& pt : kPoints) {
    SCOPED_TRACE(::testing::Message() << "n " << pt.n << " g " << pt.g);
    const double u = pt.g * p2 * k1 * std::pow(pt.n, -7.0 / 3.0);
    const double base = p1 * k2 * std::pow(pt.n, 0.25);
    double F[6];
    disp_c6_gauss_damped(F, 2, pt.n, pt.g, p1, p2);
    // The tolerance is relative to the undamped value. At n = 3, g = 40, u is about 0.059 and the
    // damping lowers the result by about 1.2e-5 of base, which 1e-14 resolves easily.
    EXPECT_NEAR(F[0], base * std::exp(-std::pow(u, 4)), 1e-14 * base);
    test::expect_second_order_derivatives(
        [&](double* o, double n, double g) { disp_c6_gauss_damped(o, 2, n, g, p1, p2); }, pt.n,
        pt.g, damping_scale(pt.n, pt.g, p2), 1e-8);
    for (double m : {2.0, 3.0, 4.5}) {
      disp_c6_power_damped(F, 2, pt.n, pt.g, p1, p2, m);
      EXPECT_NEAR(F[0], base / (1.0 + std::pow(u, m)), 1e-14 * base);
      // g itself is the step scale here, so it must not be zero. Differences around g = 0 would
      // also reach negative u, where std::pow with exponent 4.5 gives NaN.
      if (pt.g > 0)
        test::expect_second_order_derivatives(
            [&](double* o, double n, double g) { disp_c6_power_damped(o, 2, n, g, p1, p2, m); },
            pt.n, pt.g, pt.g, 1e-8);
    }
  }
  double F[6];
  disp_c6_gauss_damped(F, 2, 0.6, 0.0, p1, p2);
  EXPECT_NEAR(F[0], p1 * k2 * std::pow(0.6, 0.25), 1e-15);
  // Without damping the factor is a pure n^(1/4) law, so its n derivative is F/(4n), here
  // F[0]/2.4.
  EXPECT_NEAR(F[1], F[0] / (4 * 0.6), 1e-15);
  EXPECT_EQ(F[2], 0.0);
}

TEST(DispersionTerms, ValueOnlyForms) {
  for (const Point& pt : kPoints) {
    double F;
    disp_c6_rational(&F, pt.n, pt.g, 0.7);
    // Pulling 4 pi n/3 out of omega0^2 shows that this equals sqrt(0.75) n omega0^(-1.5) with C =
    // 0.7.
    EXPECT_NEAR(F,
                k3 * std::pow(pt.n, 0.25) *
                    std::pow(1 + 3 / (4 * kPi) * 0.7 * pt.g * pt.g / std::pow(pt.n, 5), -0.75),
                1e-14 * F);
    // F is a single double, so the call may write only one element. In the reference 0.4 scales
    // g^2, 1.3 is the value at g = 0 and 1.5 is the inner exponent.
    disp_c6_power_sqrt(&F, 2, pt.n, 0.4, 1.3, pt.g, 1.5);
    EXPECT_NEAR(F,
                1.3 / std::sqrt(1 + std::pow(0.4 * pt.g * pt.g * std::pow(pt.n, -8.0 / 3.0), 1.5)),
                1e-14 * F);
  }
}

} // namespace
}  // namespace dispersion_terms_test
} // namespace talvero
