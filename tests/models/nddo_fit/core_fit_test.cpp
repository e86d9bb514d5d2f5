// The one-variable fit engine: an exponential times polynomial curve with an
// inverse-power tail is recovered (closed form), the scan's start exponents,
// the growth of the number of terms, the exponent derivative against a
// central difference, and a rank-deficient design that must stay finite.
#include "models/nddo_fit/core_fit.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace core_fit_test {
namespace {

using Vec = std::vector<double>;

// Regularised lower incomplete gamma P(d, x) for integer d, closed form.
double lower_gamma_p(int d, double x) {
  // P(d, x) = 1 - exp(-x) * (sum of x^k / k! for k below d). Each pass turns x^(k-1)/(k-1)! into
  // x^k/k!, so d = 3 sums 1 + x + x*x/2, and d = 1 skips the loop and leaves 1 - exp(-x).
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < d; ++k) {
    term *= x / k;
    sum += term;
  }
  return 1.0 - std::exp(-x) * sum;
}

struct Curve {
  double a, cm;
  int d;
  Vec b;
  double operator()(double r) const {
    double p = 0;
    // Horner's scheme from the highest power down, b[k] belonging to r^k. The test-then-decrement
    // form ends at index 0 although k is unsigned, and an empty b gives 0.
    for (std::size_t k = b.size(); k-- > 0;) p = p * r + b[k];
    // As r grows P tends to 1, so the tail becomes cm / r^d. With a tail, r must not be 0.
    const double tail = cm != 0.0 ? cm * lower_gamma_p(d, a * r) / std::pow(r, d) : 0.0;
    return tail + std::exp(-a * r) * p;
  }
};

struct Grid {
  Vec r, w;
};
Grid grid(int n, double lo, double hi) {
  Grid g;
  for (int i = 0; i < n; ++i) {
    // Both ends are grid points. The divisor n - 1 requires n of at least 2.
    g.r.push_back(lo + (hi - lo) * i / (n - 1));
    g.w.push_back(1.0);
  }
  return g;
}

TEST(NddoCoreFit, RecoversExponentialPolynomialWithTail) {
  test::init_runtime(8, 8);
  struct Case {
    double cm;
    int d;
    double r0;
  };
  // The third value, r0, goes only into the fit data and not into the curve, so the same exponent
  // and coefficients must come back whatever it is.
  const Case cases[] = {{0.0, 1, 0.0}, {-0.7, 1, 1.2}, {2.5, 3, 0.8}};
  const Curve base{1.3, 0.0, 1, {0.8, -1.1, 0.45}};
  const Grid g = grid(60, 0.4, 12.0);
  for (const Case& c : cases) {
    Curve curve = base;
    curve.cm = c.cm;
    curve.d = c.d;
    Vec y;
    for (double r : g.r) y.push_back(curve(r));
    nddo_core_fit_data data{y, g.r, g.w, c.r0, c.cm, c.d, static_cast<int>(g.r.size()), 1};
    Vec err(1), coef(6);
    nddo_core_fit_out out{err, {}, coef};
    double a = 0;
    const int N = nddo_fit_grow_terms(out, a, data, {0.5, 4.0, 1.0, 6}, 1e-11, 1, 6);
    EXPECT_EQ(N, 3) << c.cm;
    EXPECT_NEAR(a, 1.3, 1e-8) << c.cm;
    // Only the first N entries of coef belong to the accepted fit.
    Curve fit{a, c.cm, c.d, Vec(coef.begin(), coef.begin() + N)};
    // These distances fall between the grid points and run past both ends (0.4 and 12), so
    // agreement at the nodes alone would not pass.
    for (double r = 0.3; r < 14.0; r += 0.37) EXPECT_NEAR(fit(r), curve(r), 1e-10) << r;
    EXPECT_EQ(out.dropped, 0);
  }
}

TEST(NddoCoreFit, ScanStartsAreGeometric) {
  // 48 steps have 49 end points; the constant ratio is (4 / 0.5)^(1/48), about 1.044.
  Vec s(49);
  nddo_core_fit_scan_starts(s, {0.5, 4.0, 1.0, 48});
  EXPECT_DOUBLE_EQ(s.front(), 0.5);
  EXPECT_NEAR(s.back(), 4.0, 1e-14);
  for (int i = 1; i < 49; ++i) EXPECT_NEAR(s[i] / s[i - 1], std::pow(8.0, 1.0 / 48), 1e-14);
}

TEST(NddoCoreFit, ExponentDerivativeMatchesCentralDifference) {
  test::init_runtime(8, 8);
  const Grid g = grid(30, 0.5, 9.0);
  Vec y;
  // The rational part lies outside the fitted form, so a residual remains and the error has a
  // slope to compare.
  for (double r : g.r) y.push_back(std::exp(-0.9 * r) * (1 + r) + 0.3 / (1 + r * r));
  nddo_core_fit_data data{y, g.r, g.w, 0.7, 0.4, 2, static_cast<int>(g.r.size()), 1};
  Vec e(1), de(1), c(3), ep(1), em(1);
  nddo_core_fit_out out{e, de, c};
  nddo_core_fit_solve(out, data, 1.1, 3);
  const double h = 1e-5;
  // All three results share c because only the errors and the slope are read afterwards; ep and em
  // must stay separate.
  nddo_core_fit_out op{ep, {}, c}, om{em, {}, c};
  nddo_core_fit_solve(op, data, 1.1 + h, 3);
  nddo_core_fit_solve(om, data, 1.1 - h, 3);
  EXPECT_NEAR(de[0], (ep[0] - em[0]) / (2 * h), 1e-7 * std::max(1.0, std::fabs(de[0])));
}

TEST(NddoCoreFit, GrowWithEqualBoundsFitsOnceAndFirstAboveLastDoesNot) {
  test::init_runtime(8, 8);
  const Grid g = grid(20, 0.5, 8.0);
  Vec y;
  for (double r : g.r) y.push_back(2.0 * std::exp(-1.5 * r));
  nddo_core_fit_data data{y, g.r, g.w, 0.0, 0.0, 1, static_cast<int>(g.r.size()), 1};
  Vec e(1, -1.0), c(3, 0.0);
  nddo_core_fit_out out{e, {}, c};
  double a = 0;
  EXPECT_EQ(nddo_fit_grow_terms(out, a, data, {0.5, 4.0, 1.0, 4}, 1e-12, 1, 1), 1);
  EXPECT_NEAR(a, 1.5, 1e-8);
  EXPECT_NEAR(c[0], 2.0, 1e-8);
  a = -5;
  // The marker is set again since the fit above has overwritten it.
  e[0] = -1.0;
  EXPECT_EQ(nddo_fit_grow_terms(out, a, data, {0.5, 4.0, 1.0, 4}, 1e-12, 3, 2), 3);
  EXPECT_EQ(e[0], -1.0); // no fit was run
}

TEST(NddoCoreFit, RankDeficientDesignIsCutOffNotInfinite) {
  test::init_runtime(8, 8);
  // Two points cannot determine four terms: the normal matrix has rank 2.
  const Vec r{1.0, 2.0}, w{1.0, 1.0};
  // At exponent 1 the polynomial must be 1 at r = 1 and 3 at r = 2; 2r - 1 is one of many
  // solutions.
  Vec y{std::exp(-1.0), std::exp(-2.0) * 3.0};
  nddo_core_fit_data data{y, r, w, 0.0, 0.0, 1, 2, 1};
  Vec e(1), c(4);
  nddo_core_fit_out out{e, {}, c};
  nddo_core_fit_solve(out, data, 1.0, 4);
  // Four columns less rank 2 leave at least two directions to cut off.
  EXPECT_GE(out.dropped, 2);
  for (double v : c) EXPECT_TRUE(std::isfinite(v));
  // The minimum-norm solution still passes through both points.
  for (int i = 0; i < 2; ++i) {
    double p = 0;
    for (int k = 3; k >= 0; --k) p = p * r[i] + c[k];
    EXPECT_NEAR(std::exp(-r[i]) * p, y[i], 1e-10);
  }
  EXPECT_LT(e[0], 1e-20);
}

} // namespace
}  // namespace core_fit_test
} // namespace talvero
