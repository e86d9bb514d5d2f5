// VV10 local frequency and wave-vector scale: closed forms and derivatives
// against central differences.
#include "dft/vv10_terms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace talvero {
namespace {

// Checks the frequency and kappa routines by comparing values with closed forms, and derivatives
// with differences of the routines' own lower-order output. A wrong first derivative therefore
// also disturbs the second-derivative checks built on it. A last test uses sentinel values to pin
// how many elements each order writes.
constexpr double kPi = 3.141592653589793;

// Five-point formula: the weights 8 and -1 over 12h cancel the h^2 error, leaving order h^4.
double central(const std::function<double(double)>& f, double x, double h) {
  return (8.0 * (f(x + h) - f(x - h)) - (f(x + 2 * h) - f(x - 2 * h))) / (12.0 * h);
}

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
        // Relative steps keep n - 2hn positive. At g = 0 the scale sg stays nonzero: n = 0.2, C =
        // 1 gives about 0.018. The stencil then samples negative g, harmless in the closed form,
        // which holds only g^2.
        const double hn = 1e-3 * n, hg = 1e-3 * sg;
        auto at = [&](double x, double y, int k) {
          double o[6];
          disp_vv10_omega0(o, 2, x, y, C);
          return o[k];
        };
        auto dn = [&](int k) { return central([&](double x) { return at(x, g, k); }, n, hn); };
        auto dg = [&](int k) { return central([&](double y) { return at(n, y, k); }, g, hg); };
        const double tol = 1e-9;
        // The w[0] / n term keeps the tolerance nonzero where a derivative vanishes, as w[2] does
        // at g = 0.
        EXPECT_NEAR(w[1], dn(0), tol * (std::fabs(w[1]) + w[0] / n));
        EXPECT_NEAR(w[2], dg(0), tol * (std::fabs(w[2]) + w[0] / sg));
        EXPECT_NEAR(w[3], dn(1), tol * (std::fabs(w[3]) + w[0] / (n * n)));
        EXPECT_NEAR(w[4], dg(1), tol * (std::fabs(w[4]) + w[0] / (n * sg)));
        // The mixed derivative is reached from both first derivatives.
        EXPECT_NEAR(w[4], dn(2), tol * (std::fabs(w[4]) + w[0] / (n * sg)));
        EXPECT_NEAR(w[5], dg(2), tol * (std::fabs(w[5]) + w[0] / (sg * sg)));
        if (g == 0.0) {
          // Even in g, so odd g derivatives must be exactly zero.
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
      auto at = [&](double x, int j) {
        double o[3];
        disp_vv10_kappa(o, 2, x, b);
        return o[j];
      };
      EXPECT_NEAR(k[1], central([&](double x) { return at(x, 0); }, n, 1e-3 * n), 1e-10 * k[1]);
      // Kappa grows as n^(1/6), so its second derivative is negative and the tolerance needs fabs.
      EXPECT_NEAR(k[2], central([&](double x) { return at(x, 1); }, n, 1e-3 * n),
                  1e-10 * std::fabs(k[2]));
    }
}

TEST(Vv10Terms, OrdersWriteOnlyTheirElements) {
  for (int order : {0, 1, 2, 5}) {
    double w[6] = {7, 7, 7, 7, 7, 7}, k[3] = {7, 7, 7};
    disp_vv10_omega0(w, order, 0.5, 0.1, 0.0093);
    disp_vv10_kappa(k, order, 0.5, 5.9);
    const int six = order == 0 ? 1 : order == 1 ? 3 : 6;
    // Tested both ways: order 1 must change w[0] to w[2] and leave w[3] to w[5] at 7. Order 5 must
    // act like 2.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i] == 7.0, i >= six) << order << " " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i] == 7.0, i > std::min(order, 2)) << order << " " << i;
  }
}

} // namespace
} // namespace talvero
