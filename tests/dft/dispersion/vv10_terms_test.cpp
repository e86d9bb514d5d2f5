// VV10 local frequency and wave-vector scale: closed forms and derivatives
// against central differences.
#include "dft/dispersion/vv10_terms.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace vv10_terms_test {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(Vv10Terms, FrequencyValueAndDerivatives) {
  for (double C : {0.0093, 1.0})
    for (double n : {1e-3, 0.2, 2.5})
      for (double g : {0.0, 1e-5, 0.3, 20.0}) {
        SCOPED_TRACE(::testing::Message() << "C " << C << " n " << n << " g " << g);
        double w[6];
        disp_vv10_omega0(w, 2, n, g, C);
        EXPECT_NEAR(w[0], std::sqrt(C * g * g / std::pow(n, 4) + 4 * kPi / 3 * n), 1e-15 * w[0]);
        // Steps and tolerances on the scales of n and of g (where
        // C g^2/n^4 ~ n).
        const double sg = std::max(g, std::sqrt(std::pow(n, 5) / C));
        test::expect_second_order_derivatives(
            [&](double* o, double x, double y) { disp_vv10_omega0(o, 2, x, y, C); }, n, g, sg,
            1e-9);
        // From omega0 * d(omega0)/dg = C g/n^4, the g derivative and the mixed one vanish exactly
        // at g = 0, while the second g derivative stays at C/(n^4 omega0).
        if (g == 0.0) {
          EXPECT_EQ(w[2], 0.0);
          EXPECT_EQ(w[4], 0.0);
          EXPECT_NEAR(w[5], C / (std::pow(n, 4) * w[0]), 1e-15 * w[5]);
        }
      }
}

TEST(Vv10Terms, KappaValueAndDerivatives) {
  for (double b : {1.0, 5.9})
    for (double n : {1e-4, 0.3, 7.0}) {
      double k[3];
      disp_vv10_kappa(k, 2, n, b);
      EXPECT_NEAR(k[0],
                  b * std::pow(3 * kPi * kPi, 2.0 / 3.0) / std::sqrt(4 * kPi) *
                      std::pow(n, 1.0 / 6.0),
                  1e-15 * k[0]);
      // Evaluates all three elements at x and returns element j, so dn(0) checks the first
      // derivative and dn(1) the second.
      auto at = [&](double x, int j) {
        double o[3];
        disp_vv10_kappa(o, 2, x, b);
        return o[j];
      };
      auto dn = [&](int j) {
        return test::central_difference([&](double x) { return at(x, j); }, n, 1e-3 * n);
      };
      EXPECT_NEAR(k[1], dn(0), 1e-10 * k[1]);
      // For an n^(1/6) law the second derivative is -5 kappa/(36 n^2). It is negative, so the
      // tolerance needs fabs, unlike the positive first derivative above.
      EXPECT_NEAR(k[2], dn(1), 1e-10 * std::fabs(k[2]));
    }
}

TEST(Vv10Terms, OrdersWriteOnlyTheirElements) {
  // Order 5 must behave like order 2: orders above 2 add nothing and must not write past the
  // arrays.
  for (int order : {0, 1, 2, 5}) {
    double w[6] = {7, 7, 7, 7, 7, 7}, k[3] = {7, 7, 7};
    disp_vv10_omega0(w, order, 0.5, 0.1, 0.0093);
    disp_vv10_kappa(k, order, 0.5, 5.9);
    const int six = order == 0 ? 1 : order == 1 ? 3 : 6;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i] == 7.0, i >= six) << order << " " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i] == 7.0, i > std::min(order, 2)) << order << " " << i;
  }
}

TEST(Vv10Terms, C6WeightValueAndDerivatives) {
  for (double n : {1e-3, 0.2, 2.5})
    for (double g : {0.0, 0.3, 20.0}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " g " << g);
      double q[6], w[6];
      disp_vv10_c6_weight(q, 2, n, g, 0.0093);
      // Order 0 fills only w[0], which is all the reference needs.
      disp_vv10_omega0(w, 0, n, g, 0.0093);
      EXPECT_NEAR(q[0], std::sqrt(0.75) * n * std::pow(w[0], -1.5), 1e-14 * q[0]);
      const double sg = std::max(g, std::sqrt(std::pow(n, 5) / 0.0093));
      test::expect_second_order_derivatives(
          [&](double* o, double x, double y) { disp_vv10_c6_weight(o, 2, x, y, 0.0093); }, n, g,
          sg, 1e-9);
    }
}

TEST(Vv10Terms, FormBlendModes) {
  // C and b feed the frequency and kappa, while a and s matter only to the blend, as centre a^2
  // and relative half-width s.
  const c6_params params{0.0093, 5.9, 0.0, 1.1, 0.4};
  const double n = 0.3, g = 0.05;
  double a[6], x[6], ref_a[6], ref_x[6];
  // Mode 1 runs first because a[0] and x[0] serve as references for mode 2 further down, so later
  // calls must write to other arrays.
  disp_c6_form_blend(a, x, params, 1, 2, n, g);
  double w[6], k[3];
  disp_vv10_omega0(w, 0, n, g, params.C);
  disp_vv10_kappa(k, 0, n, params.b);
  EXPECT_NEAR(a[0], n * std::pow(w[0], -1.5), 1e-14);
  EXPECT_NEAR(x[0], k[0] / w[0], 1e-14);
  // Mode 0 swaps the roles: the amplitude is built on kappa and the ratio is inverted, from about
  // 11.6 to about 0.086 at this point.
  disp_c6_form_blend(ref_a, ref_x, params, 0, 0, n, g);
  EXPECT_NEAR(ref_a[0], n * std::pow(k[0], -1.5), 1e-14);
  EXPECT_NEAR(ref_x[0], w[0] / k[0], 1e-13);
  // Blend: the amplitude of mode 1, the ratio h + h p4 tanh((x - h)/(h p4)).
  disp_c6_form_blend(ref_a, ref_x, params, 2, 2, n, g);
  const double h = params.a * params.a, p4 = params.s;
  // The blend must leave the amplitude untouched, hence the exact comparison.
  EXPECT_EQ(ref_a[0], a[0]);
  // As tanh stays within -1 and 1, the blended ratio stays within h (1 +- p4) however large x
  // gets.
  EXPECT_NEAR(ref_x[0], h + h * p4 * std::tanh((x[0] - h) / (h * p4)), 1e-14);
  // Only the ratio is differentiated here; the amplitude goes into a scratch array.
  test::expect_second_order_derivatives(
      [&](double* o, double u, double v) {
        double amp[6];
        disp_c6_form_blend(amp, o, params, 2, 2, u, v);
      },
      n, g, 0.1, 1e-8);
}

} // namespace
}  // namespace vv10_terms_test
} // namespace talvero
