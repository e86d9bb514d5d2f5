/*
 * Evaluates a form once at order 3 and tests the result in two ways: calls at orders 0 to 2 must
 * reproduce it, and central differences around the point must match it. Differences of d1 test d2
 * and those of d2 test d3, so a wrong d1 can also show up as a d2 failure.
 */
#include "xc_derivatives.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {

void check_xc_form_derivatives(const XcForm& f, const XcPoint& x, double tol,
                               const std::string& label) {
  SCOPED_TRACE(label + " at (" + std::to_string(x[0]) + ", " + std::to_string(x[1]) + ", " +
               std::to_string(x[2]) + ", " + std::to_string(x[3]) + ")");
  // Sizes count derivatives regardless of index order: 4, 4*5/2 = 10 and 4*5*6/6 = 20.
  double d1[4] = {}, d2[10] = {}, d3[20] = {};
  const double e = f(x.data(), d1, d2, d3, 3);
  ASSERT_TRUE(std::isfinite(e));
  EXPECT_DOUBLE_EQ(f(x.data(), nullptr, nullptr, nullptr, 0), e);
  double c1[4] = {};
  EXPECT_DOUBLE_EQ(f(x.data(), c1, nullptr, nullptr, 1), e);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c1[i], d1[i]);
  double b1[4] = {}, b2[10] = {};
  EXPECT_DOUBLE_EQ(f(x.data(), b1, b2, nullptr, 2), e);
  for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(b2[i], d2[i]);

  const double gn = std::sqrt(x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
  // The density term keeps the step nonzero when the gradient vanishes: rho = 8 without gradient
  // gives 16, so h = 0.016. rho itself must be positive.
  const double gs = std::max(gn, std::pow(x[0], 4.0 / 3.0));
  const double L[4] = {x[0], gs, gs, gs};
  double s1 = 0, s2 = 0, s3 = 0;
  for (int u = 0; u < 4; ++u) {
    s1 = std::max(s1, std::abs(d1[u] * L[u]));
    for (int v = 0; v < 4; ++v) {
      s2 = std::max(s2, std::abs(d2[xc_d2_index(u, v)] * L[u] * L[v]));
      for (int w = 0; w < 4; ++w)
        s3 = std::max(s3, std::abs(d3[xc_d3_index(u, v, w)] * L[u] * L[v] * L[w]));
    }
  }
  // Scaled derivatives of every order are naturally of the size of the
  // energy; a block whose entries all cancel to less is measured against it.
  s1 = std::max(s1, std::abs(e));
  s2 = std::max(s2, std::abs(e));
  s3 = std::max(s3, std::abs(e));
  for (int v = 0; v < 4; ++v) {
    const double h = 1e-3 * L[v];
    auto diff = [&](double step, double* de, double* dd1, double* dd2) {
      XcPoint xp = x, xm = x;
      xp[v] += step;
      xm[v] -= step;
      double p1[4] = {}, p2[10] = {}, m1[4] = {}, m2[10] = {};
      const double ep = f(xp.data(), p1, p2, nullptr, 2);
      const double em = f(xm.data(), m1, m2, nullptr, 2);
      *de = (ep - em) / (2 * step);
      for (int i = 0; i < 4; ++i) dd1[i] = (p1[i] - m1[i]) / (2 * step);
      for (int i = 0; i < 10; ++i) dd2[i] = (p2[i] - m2[i]) / (2 * step);
    };
    double ea, eb, a1[4], bb1[4], a2[10], bb2[10];
    diff(h, &ea, a1, a2);
    // Halving the step cuts the leading h^2 error to a quarter, which lets the extrapolation
    // cancel it.
    diff(0.5 * h, &eb, bb1, bb2);
    EXPECT_NEAR(richardson(ea, eb) * L[v], d1[v] * L[v], tol * s1) << "d1[" << v << "]";
    for (int u = 0; u < 4; ++u) {
      EXPECT_NEAR(richardson(a1[u], bb1[u]) * L[u] * L[v], d2[xc_d2_index(u, v)] * L[u] * L[v],
                  tol * s2)
          << "d2(" << u << "," << v << ")";
      // Starting at u skips the mirrored d2 entries, while v still takes all four values. Mixed
      // third derivatives are thus reached by several routes: d3(0,0,1) from d2(0,0) along 1 and
      // from d2(0,1) along 0.
      for (int w = u; w < 4; ++w) {
        const int k = xc_d2_index(u, w);
        EXPECT_NEAR(richardson(a2[k], bb2[k]) * L[u] * L[w] * L[v],
                    d3[xc_d3_index(u, w, v)] * L[u] * L[w] * L[v], tol * s3)
            << "d3(" << u << "," << w << "," << v << ")";
      }
    }
  }
}

} // namespace talvero::test
