// Lagrange weights: exact on polynomials up to their degree (values,
// derivatives, integrals), unit sum, node values, trapezoidal two-node case,
// zeros beyond the degree.
#include "integrals/shells/lagrange_weights.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace lagrange_weights_test {
namespace {

// SetUp runs before each test of the fixture, so the runtime is initialised whichever test is
// selected.
class LagrangeWeights : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 8); }
};

using EqualForm = void (*)(double*, double*, double, double);

// n is the node count of f; it sizes both output arrays, and n nodes fix polynomials up to degree
// n - 1.
struct EqualCase {
  EqualForm f;
  int n;
};

const EqualCase kEqual[] = {{gint_lagrange4, 4}, {gint_lagrange6, 6}, {gint_lagrange8, 8}};

// p(t) = sum_q c_q t^q and its derivative.
double poly(const std::vector<double>& c, double t) {
  double s = 0.0;
  // Horner's scheme from the highest coefficient down; the test q-- > 0 ends the loop before the
  // unsigned index is used after wrapping.
  for (std::size_t q = c.size(); q-- > 0;) s = s * t + c[q];
  return s;
}
double dpoly(const std::vector<double>& c, double t) {
  double s = 0.0;
  // Stops after q = 1, since the constant term has no derivative.
  for (std::size_t q = c.size(); q-- > 1;) s = s * t + static_cast<double>(q) * c[q];
  return s;
}

TEST_F(LagrangeWeights, EqualNodesReproducePolynomialsAndSumToOne) {
  const double h = 0.37;
  for (const auto& e : kEqual) {
    std::vector<double> c(static_cast<std::size_t>(e.n));
    for (int q = 0; q < e.n; ++q) c[static_cast<std::size_t>(q)] = 0.3 - 0.17 * q + 0.05 * q * q;
    // The points are positions in t, not multiples of h. With h = 0.37, 2.4 lies past the last
    // node for n = 4 (1.11) and n = 6 (1.85) but inside for n = 8 (2.59), so extrapolation is
    // covered too.
    for (double a : {0.0, 0.11, 0.5, 1.23, 2.4}) {
      std::vector<double> w(static_cast<std::size_t>(e.n)), dw(w.size());
      e.f(w.data(), dw.data(), a, h);
      double sum = 0.0, dsum = 0.0, v = 0.0, dv = 0.0;
      for (int j = 0; j < e.n; ++j) {
        const auto J = static_cast<std::size_t>(j);
        sum += w[J];
        dsum += dw[J];
        v += w[J] * poly(c, j * h);
        dv += dw[J] * poly(c, j * h);
      }
      EXPECT_NEAR(sum, 1.0, 1e-13) << e.n << " " << a;
      // The weights sum to 1 for any position, so their derivatives must sum to 0.
      EXPECT_NEAR(dsum, 0.0, 1e-11) << e.n << " " << a;
      EXPECT_NEAR(v, poly(c, a), 1e-12) << e.n << " " << a;
      EXPECT_NEAR(dv, dpoly(c, a), 1e-10) << e.n << " " << a;
    }
    // At a node: 1 there, 0 elsewhere; derivative not requested.
    std::vector<double> w(static_cast<std::size_t>(e.n));
    e.f(w.data(), nullptr, 2.0 * h, h);
    for (int j = 0; j < e.n; ++j) EXPECT_NEAR(w[static_cast<std::size_t>(j)], j == 2 ? 1 : 0, 1e-14);
  }
}

TEST_F(LagrangeWeights, ArbitraryNodesIntegrateAndDifferentiateExactly) {
  const std::vector<double> x = {-0.4, 0.1, 0.35, 0.9, 1.6};
  const int n = 5;
  const std::vector<double> c = {0.7, -1.1, 0.4, 0.25, -0.3}; // degree 4
  std::vector<double> f(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) f[i] = poly(c, x[i]);
  // The interval ends at x[i0 + 1], so i0 has to stay below n - 1.
  for (int i0 : {0, 2}) {
    std::vector<double> w(x.size());
    // Integral over [x[i0], x[i0+1]] of the polynomial in closed form.
    gint_lagrange_weights(x.data(), w.data(), i0, n, 0);
    // Antiderivative of the polynomial, with the constant of integration zero; it cancels in the
    // difference below.
    auto P = [&](double t) {
      double s = 0.0;
      for (std::size_t q = 0; q < c.size(); ++q) s += c[q] * std::pow(t, q + 1.0) / (q + 1.0);
      return s;
    };
    double I = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) I += w[i] * f[i];
    const auto a = static_cast<std::size_t>(i0);
    EXPECT_NEAR(I, P(x[a + 1]) - P(x[a]), 1e-13) << i0;
    // Derivatives k = 1 ... n-1 at x[i0] against the analytic ones.
    for (int k = 1; k < n; ++k) {
      gint_lagrange_weights(x.data(), w.data(), i0, n, k);
      double d = 0.0, ref = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) d += w[i] * f[i];
      // Powers below k vanish under k derivatives, and starting at k also keeps the exponent q - k
      // from going negative. For q = 4, k = 2 the factor is 4 * 3 = 12.
      for (std::size_t q = static_cast<std::size_t>(k); q < c.size(); ++q) {
        double fall = 1.0;
        for (int r = 0; r < k; ++r) fall *= static_cast<double>(q) - r;
        ref += c[q] * fall * std::pow(x[a], static_cast<double>(q) - k);
      }
      EXPECT_NEAR(d, ref, 1e-9 * std::max(1.0, std::fabs(ref))) << i0 << " k " << k;
    }
    // Five nodes carry degree 4, so the fifth derivative of the interpolant is zero and the
    // weights are compared exactly.
    gint_lagrange_weights(x.data(), w.data(), i0, n, n);
    for (double v : w) EXPECT_EQ(v, 0.0);
  }
  // Two equally spaced nodes: the trapezoidal rule.
  const double t[2] = {1.0, 1.5};
  double w2[2];
  gint_lagrange_weights(t, w2, 0, 2, 0);
  // The interval is 0.5 wide and each end takes half of it, 0.25.
  EXPECT_NEAR(w2[0], 0.25, 1e-15);
  EXPECT_NEAR(w2[1], 0.25, 1e-15);
}

} // namespace
}  // namespace lagrange_weights_test
} // namespace talvero
