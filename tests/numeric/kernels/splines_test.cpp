// Lagrange weights and table interpolation, natural cubic splines and the
// path routines on them, Hermite polynomials and the harmonic-oscillator
// Hamiltonian, checked against closed forms and reference sums.
#include "numeric/kernels/splines.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace splines_test {
namespace {

class Splines : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Polynomial with the given coefficients (lowest power first).
double poly(const std::vector<double>& c, double x) {
  double r = 0.0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) r = r * x + *it;
  return r;
}

// ---------------------------------------------------------------- Lagrange

TEST_F(Splines, EqualSpacedWeightsReproducePolynomialsOfFullDegree) {
  struct Case {
    int m, lo;
    void (*fn)(double*, double);
  };
  for (const Case& cs : {Case{4, -1, spf_lagrange4_weights}, Case{6, -2, spf_lagrange6_weights},
                         Case{8, -3, spf_lagrange8_weights}}) {
    SCOPED_TRACE(cs.m);
    std::vector<double> c(cs.m);
    for (int k = 0; k < cs.m; ++k) c[k] = 0.3 + 0.7 * k - 0.11 * k * k;
    for (double t : {-0.4, 0.0, 0.3, 0.5, 0.999, 1.7}) {
      double w[8];
      cs.fn(w, t);
      double sum = 0.0, value = 0.0;
      for (int o = 0; o < cs.m; ++o) {
        sum += w[o];
        value += w[o] * poly(c, cs.lo + o);
      }
      EXPECT_NEAR(sum, 1.0, 1e-14);
      EXPECT_NEAR(value, poly(c, t), 1e-12 * (1.0 + std::fabs(poly(c, t))));
    }
    // At a node the weights are the unit vector.
    double w[8];
    cs.fn(w, 1.0);
    for (int o = 0; o < cs.m; ++o) EXPECT_NEAR(w[o], cs.lo + o == 1 ? 1.0 : 0.0, 1e-15);
  }
}

TEST_F(Splines, GeneralWeightsMatchTheEqualSpacedOnesAndArbitraryNodes) {
  const double nodes[8] = {-3, -2, -1, 0, 1, 2, 3, 4};
  for (double t : {-0.25, 0.6, 2.2}) {
    double w8[8], w[8];
    spf_lagrange8_weights(w8, t);
    spf_lagrange_weights(w, nodes, 8, t);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(w[i], w8[i], 1e-14);
  }
  const double x[5] = {-1.3, 0.1, 0.45, 2.0, 3.7};
  const std::vector<double> c = {1.0, -2.0, 0.5, 0.25, -0.125};
  double w[5];
  spf_lagrange_weights(w, x, 5, 1.234);
  double v = 0.0;
  for (int i = 0; i < 5; ++i) v += w[i] * poly(c, x[i]);
  EXPECT_NEAR(v, poly(c, 1.234), 1e-12);
}

// Tables of polynomials of degree m-1 on 0..len-1, three to a set.
std::vector<double> polynomial_tables(const std::vector<std::vector<double>>& cs, int len) {
  std::vector<double> t;
  for (const auto& c : cs)
    for (int j = 0; j < len; ++j) t.push_back(poly(c, j));
  return t;
}

TEST_F(Splines, TableInterpolationIsExactForPolynomialsInsideAndWithEndStencils) {
  constexpr int len = 20;
  const std::vector<std::vector<double>> c8 = {
      {1, -0.5, 0.25, 0.1, -0.02, 0.003, -0.0002, 0.000011}, {0, 0, 0, 0, 0, 0, 0, 1e-6}, {2.5}};
  const std::vector<std::vector<double>> c6 = {{1, -0.5, 0.25, 0.1, -0.02, 0.003}};
  const std::vector<std::vector<double>> c4 = {{1, -0.5, 0.25, 0.1}};
  const auto t8 = polynomial_tables(c8, len), t6 = polynomial_tables(c6, len),
             t4 = polynomial_tables(c4, len);
  for (double x = 3.0; x < 16.0; x += 0.37) {
    double out[3];
    spf_interp8_tables(out, t8.data(), len, 3, x);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(out[k], poly(c8[k], x), 1e-10 * (1 + std::fabs(poly(c8[k], x)))) << x;
  }
  // The 6- and 4-point forms also extrapolate with their end stencils.
  for (double x : {-0.6, 0.0, 1.5, 7.25, 16.9, 18.5, 19.0, 20.4}) {
    double o6, o4;
    spf_interp6_tables(&o6, t6.data(), len, 1, x);
    spf_interp4_tables(&o4, t4.data(), len, 1, x);
    EXPECT_NEAR(o6, poly(c6[0], x), 1e-10 * (1 + std::fabs(poly(c6[0], x)))) << x;
    EXPECT_NEAR(o4, poly(c4[0], x), 1e-12 * (1 + std::fabs(poly(c4[0], x)))) << x;
  }
  // Integer positions reproduce the table.
  for (int j = 0; j < len; ++j) {
    double o8[3];
    spf_interp8_tables(o8, t8.data(), len, 3, j);
    if (j < len - 1) {
      EXPECT_NEAR(o8[0], t8[j], 1e-10 * (1 + std::fabs(t8[j]))) << j;
    }
  }
  double sentinel = 42.0;
  spf_interp8_tables(&sentinel, t8.data(), len, 0, 5.5);
  EXPECT_EQ(sentinel, 42.0);
}

TEST_F(Splines, EightPointLastAnchorDropsThePointBeyondTheTable) {
  constexpr int len = 20;
  const std::vector<double> c = {1, -0.5, 0.25, 0.1, -0.02, 0.003, -0.0002, 0.000011};
  const auto tab = polynomial_tables({c}, len);
  for (double x : {16.0, 16.5, 17.3, 21.0}) {
    double w[8];
    spf_lagrange8_weights(w, x - 16.0);
    double ref = 0.0;
    for (int o = -3; o <= 3; ++o) ref += w[o + 3] * poly(c, 16 + o);
    double out;
    spf_interp8_tables(&out, tab.data(), len, 1, x);
    EXPECT_NEAR(out, ref, 1e-11 * (1 + std::fabs(ref))) << x;
    // Exactly the polynomial minus the dropped term.
    EXPECT_NEAR(out, poly(c, x) - w[7] * poly(c, 20), 1e-9 * (1 + std::fabs(ref))) << x;
  }
}

TEST_F(Splines, InterpolationAddIsTheTransposeAlsoOnShortTables) {
  for (int len : {3, 5, 9, 20}) {
    const int count = 3;
    std::vector<double> tab(count * len);
    for (size_t i = 0; i < tab.size(); ++i) tab[i] = std::sin(1.3 * i + 0.2);
    const double v[count] = {0.7, -1.1, 0.4};
    for (double x : {-2.3, 0.0, 1.4, 3.5, len - 3.5, len - 0.2, len + 1.7}) {
      SCOPED_TRACE(::testing::Message() << "len " << len << " x " << x);
      double out[count];
      spf_interp8_tables(out, tab.data(), len, count, x);
      // Reference: the 8-point stencil with points outside the table as 0.
      int anchor = static_cast<int>(std::trunc(x));
      anchor = std::min(std::max(anchor, 3), len - 4);
      double w[8];
      spf_lagrange8_weights(w, x - anchor);
      std::vector<double> added(count * len, 0.0);
      spf_interp8_tables_add(added.data(), v, len, count, x);
      double lhs = 0.0, rhs = 0.0;
      for (int k = 0; k < count; ++k) {
        double ref = 0.0;
        for (int o = -3; o <= 4; ++o) {
          const int j = anchor + o;
          if (j >= 0 && j < len) ref += w[o + 3] * tab[k * len + j];
        }
        EXPECT_NEAR(out[k], ref, 1e-13 * (1 + std::fabs(ref)));
        lhs += v[k] * out[k];
      }
      for (int i = 0; i < count * len; ++i) rhs += tab[i] * added[i];
      EXPECT_NEAR(lhs, rhs, 1e-12 * (1 + std::fabs(lhs)));
    }
  }
}

// ----------------------------------------------------------------- splines

TEST_F(Splines, SecondDerivativeWorkedCases) {
  {
    const double x[2] = {0, 1}, y[2] = {3, 5};
    double y2[2] = {7, 7};
    spf_spline_second_derivs(x, y, y2, 1);
    EXPECT_EQ(y2[0], 0.0);
    EXPECT_EQ(y2[1], 0.0);
  }
  {
    const double x[3] = {0, 1, 2}, y[3] = {0, 1, 0};
    double y2[3];
    spf_spline_second_derivs(x, y, y2, 2);
    EXPECT_DOUBLE_EQ(y2[1], -0.5);
    EXPECT_EQ(y2[0], 0.0);
    EXPECT_EQ(y2[2], 0.0);
  }
  {
    const double x[6] = {-1, 0.2, 0.5, 1.9, 2.0, 4.4};
    double y[6], y2[6];
    for (int i = 0; i < 6; ++i) y[i] = 3.0 - 1.5 * x[i];
    spf_spline_second_derivs(x, y, y2, 5);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(y2[i], 0.0, 1e-14);
  }
}

// A natural cubic spline written in the truncated-power basis:
// p(x) = a + b x + sum over interior knots of c_j (x - x_j)_+^3 with
// sum c_j = 0 and sum c_j x_j = 0, so that p'' vanishes at both ends.
struct TruncatedPowerSpline {
  std::vector<double> knots, c;
  double a, b;
  double value(double x) const {
    double r = a + b * x;
    for (size_t j = 1; j + 1 < knots.size(); ++j) {
      const double d = x - knots[j];
      if (d > 0) r += c[j] * d * d * d;
    }
    return r;
  }
  double slope(double x) const {
    double r = b;
    for (size_t j = 1; j + 1 < knots.size(); ++j) {
      const double d = x - knots[j];
      if (d > 0) r += 3 * c[j] * d * d;
    }
    return r;
  }
  double second(double x) const {
    double r = 0.0;
    for (size_t j = 1; j + 1 < knots.size(); ++j) {
      const double d = x - knots[j];
      if (d > 0) r += 6 * c[j] * d;
    }
    return r;
  }
};

TruncatedPowerSpline natural_reference() {
  TruncatedPowerSpline s;
  s.knots = {0.0, 0.7, 1.5, 2.1, 3.4, 4.0, 5.2};
  s.a = 0.4;
  s.b = -0.3;
  s.c.assign(7, 0.0);
  s.c[1] = 0.9;
  s.c[2] = -0.4;
  s.c[3] = 0.25;
  // c4 + c5 = -(c1 + c2 + c3), c4 x4 + c5 x5 = -(c1 x1 + c2 x2 + c3 x3).
  const double S = -(s.c[1] + s.c[2] + s.c[3]);
  const double M = -(s.c[1] * s.knots[1] + s.c[2] * s.knots[2] + s.c[3] * s.knots[3]);
  s.c[5] = (M - S * s.knots[4]) / (s.knots[5] - s.knots[4]);
  s.c[4] = S - s.c[5];
  return s;
}

TEST_F(Splines, NaturalSplineThroughSamplesOfANaturalSplineReproducesIt) {
  const TruncatedPowerSpline p = natural_reference();
  ASSERT_NEAR(p.second(p.knots.back()), 0.0, 1e-13);
  const int n = static_cast<int>(p.knots.size()) - 1;
  std::vector<double> y(n + 1), y2(n + 1);
  for (int k = 0; k <= n; ++k) y[k] = p.value(p.knots[k]);
  spf_spline_second_derivs(p.knots.data(), y.data(), y2.data(), n);
  for (int k = 0; k <= n; ++k) EXPECT_NEAR(y2[k], p.second(p.knots[k]) / 6.0, 1e-13) << k;
  for (double t = 0.0; t <= 5.2; t += 0.0731) {
    EXPECT_NEAR(spf_spline_value(p.knots.data(), y.data(), y2.data(), n, t), p.value(t), 1e-12);
    EXPECT_NEAR(spf_spline_derivative(p.knots.data(), y.data(), y2.data(), n, t), p.slope(t),
                1e-12);
  }
}

TEST_F(Splines, EvaluationIsExactForACubicGivenItsSecondDerivatives) {
  // Any cubic is one segment of every spline: with s_k = p''(x_k)/6 the value
  // and slope routines reproduce it on every interval.
  const std::vector<double> c = {0.5, -1.25, 0.75, 0.3};
  const double x[5] = {-2.0, -0.5, 0.1, 1.6, 3.0};
  double y[5], s[5];
  for (int k = 0; k < 5; ++k) {
    y[k] = poly(c, x[k]);
    s[k] = (2 * c[2] + 6 * c[3] * x[k]) / 6.0;
  }
  for (double t = -2.0; t <= 3.0; t += 0.113) {
    EXPECT_NEAR(spf_spline_value(x, y, s, 4, t), poly(c, t), 1e-12);
    EXPECT_NEAR(spf_spline_derivative(x, y, s, 4, t), c[1] + 2 * c[2] * t + 3 * c[3] * t * t,
                1e-12);
  }
  // Outside the knots: linear continuation with the end slopes; the slope
  // routine clamps to the ends.
  const double right = c[1] + 2 * c[2] * 3.0 + 3 * c[3] * 9.0;
  const double left = c[1] + 2 * c[2] * -2.0 + 3 * c[3] * 4.0;
  for (double d : {0.01, 0.5, 3.0}) {
    EXPECT_NEAR(spf_spline_value(x, y, s, 4, 3.0 + d), poly(c, 3.0) + d * right, 1e-12);
    EXPECT_NEAR(spf_spline_value(x, y, s, 4, -2.0 - d), poly(c, -2.0) - d * left, 1e-12);
    EXPECT_NEAR(spf_spline_derivative(x, y, s, 4, 3.0 + d), right, 1e-12);
    EXPECT_NEAR(spf_spline_derivative(x, y, s, 4, -2.0 - d), left, 1e-12);
  }
  // At the knots the value is the knot value.
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(spf_spline_value(x, y, s, 4, x[k]), y[k]);
}

TEST_F(Splines, SlopeMatchesFiniteDifferencesAndIsContinuousAtKnots) {
  const int n = 7;
  double x[n + 1], y[n + 1], y2[n + 1];
  for (int k = 0; k <= n; ++k) {
    x[k] = k + 0.3 * std::sin(2.0 * k);
    y[k] = std::cos(1.7 * k) + 0.1 * k;
  }
  spf_spline_second_derivs(x, y, y2, n);
  double worst = 0.0;
  const double h = 1e-4;
  auto fd = [&](double t) {
    auto f = [&](double u) { return spf_spline_value(x, y, y2, n, u); };
    return test::central_difference(f, t, h);
  };
  for (double t = x[0] + 0.01; t < x[n] - 0.01; t += 0.0537)
    worst = std::max(worst, std::fabs(fd(t) - spf_spline_derivative(x, y, y2, n, t)));
  // Across interior knots the stencil straddles two segments: C1 continuity
  // (with a jump in the third derivative) limits the difference to O(h^2).
  for (int k = 1; k < n; ++k)
    EXPECT_NEAR(fd(x[k]), spf_spline_derivative(x, y, y2, n, x[k]), 1e-7) << k;
  EXPECT_LT(worst, 1e-7);
}

// ------------------------------------------------------------ path routines

TEST_F(Splines, ResampleOfEvenlyParameterisedPathKeepsPointsAndGivesUnitTangents) {
  constexpr int npts = 9, dim = 3;
  double t[npts], P[npts * dim], P0[npts * dim], T[npts * dim];
  for (int k = 0; k < npts; ++k) {
    t[k] = 0.5 + 0.25 * k;
    const double a = t[k];
    P0[k * dim + 0] = std::cos(a);
    P0[k * dim + 1] = std::sin(a);
    P0[k * dim + 2] = 0.3 * a;
  }
  std::copy(P0, P0 + npts * dim, P);
  spf_spline_resample_path(t, P, T, dim, npts);
  for (int i = 0; i < npts * dim; ++i) EXPECT_NEAR(P[i], P0[i], 1e-14);
  for (int k = 0; k < npts; ++k) {
    const double* d = T + k * dim;
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-14);
    // The helix tangent, up to the spline's approximation error.
    const double a = t[k], norm = std::sqrt(1.0 + 0.09);
    if (k > 1 && k < npts - 2) { // away from the natural ends
      EXPECT_NEAR(d[0], -std::sin(a) / norm, 5e-3);
      EXPECT_NEAR(d[1], std::cos(a) / norm, 5e-3);
      EXPECT_NEAR(d[2], 0.3 / norm, 5e-3);
    }
  }
}

TEST_F(Splines, ResampleOfStraightLineGoesToEvenParameters) {
  // Points linear in an uneven parameter: the coordinate splines are linear,
  // so the resampled points lie on the line at the even parameters.
  constexpr int npts = 6, dim = 2;
  const double t[npts] = {0.0, 0.1, 0.5, 0.6, 1.4, 2.0};
  double P[npts * dim], T[npts * dim];
  for (int k = 0; k < npts; ++k) {
    P[k * dim] = 1.0 + 3.0 * t[k];
    P[k * dim + 1] = -2.0 + 4.0 * t[k];
  }
  spf_spline_resample_path(t, P, T, dim, npts);
  for (int j = 0; j < npts; ++j) {
    const double u = 2.0 * j / (npts - 1);
    EXPECT_NEAR(P[j * dim], 1.0 + 3.0 * u, 1e-13);
    EXPECT_NEAR(P[j * dim + 1], -2.0 + 4.0 * u, 1e-13);
    EXPECT_NEAR(T[j * dim], 0.6, 1e-13);
    EXPECT_NEAR(T[j * dim + 1], 0.8, 1e-13);
  }
}

TEST_F(Splines, ArcLengthReparametrisationOfAStraightLine) {
  // Points on a line at uneven distances sigma_k from the first. The
  // quadrature weights cover 31/32 of each interval, so the fixed point
  // t = quadrature length is t_k = (31/32) sigma_k (linear splines of speed
  // 32/31).
  constexpr int npts = 7, dim = 3;
  const double sigma[npts] = {0.0, 0.3, 0.45, 1.2, 1.5, 2.6, 3.0};
  const double dir[3] = {2.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0};
  double P[npts * dim], s[npts];
  for (int k = 0; k < npts; ++k)
    for (int c = 0; c < dim; ++c) P[k * dim + c] = 0.5 + sigma[k] * dir[c];
  const std::string out =
      test::capture_stdout([&] { spf_spline_arc_length_reparam(s, P, dim, npts); });
  for (int k = 0; k < npts; ++k) EXPECT_NEAR(s[k], 31.0 / 32.0 * sigma[k], 1e-5) << k;
  EXPECT_EQ(out.rfind(" iter =   0, rmax = ", 0), 0u) << out;
  const size_t mark = out.find("s:\n");
  ASSERT_NE(mark, std::string::npos) << out;
  // The last iteration line reports convergence.
  const size_t last = out.rfind(" iter = ", mark);
  double rmax = 1.0;
  int iter = -1;
  ASSERT_EQ(std::sscanf(out.c_str() + last, " iter = %d, rmax = %lf:", &iter, &rmax), 2);
  EXPECT_LT(rmax, 1e-6);
  EXPECT_LT(iter, 128);
  // The steps t_k - t_k+1 follow as a column.
  std::istringstream col(out.substr(mark + 3));
  for (int k = 0; k + 1 < npts; ++k) {
    double d = 0.0;
    ASSERT_TRUE(col >> d) << out;
    EXPECT_NEAR(d, s[k] - s[k + 1], 1e-7);
  }
}

TEST_F(Splines, ArcLengthReparametrisationOfAnUnevenHelix) {
  // Samples of a helix of speed sqrt(1.25) at uneven angles; the parameters
  // settle near 31/32 of the arc length (the spline only approximates the
  // helix) and rise with it.
  constexpr int npts = 12, dim = 3;
  double P[npts * dim], s[npts], a[npts];
  for (int k = 0; k < npts; ++k) {
    a[k] = 0.3 * k + 0.05 * k * k;
    P[k * dim] = std::cos(a[k]);
    P[k * dim + 1] = std::sin(a[k]);
    P[k * dim + 2] = 0.5 * a[k];
  }
  const std::string out =
      test::capture_stdout([&] { spf_spline_arc_length_reparam(s, P, dim, npts); });
  const size_t last = out.rfind(" iter = ");
  double rmax = 1.0;
  int iter = -1;
  ASSERT_EQ(std::sscanf(out.c_str() + last, " iter = %d, rmax = %lf:", &iter, &rmax), 2) << out;
  EXPECT_LT(rmax, 1e-6) << out;
  EXPECT_EQ(s[0], 0.0);
  for (int k = 1; k < npts; ++k) {
    EXPECT_GT(s[k], s[k - 1]);
    EXPECT_NEAR(s[k] / (31.0 / 32.0 * std::sqrt(1.25) * a[k]), 1.0, 1e-2) << k;
  }
}

// --------------------------------------------------- Hermite and HO basis

TEST_F(Splines, HermitePolynomials) {
  double H[4];
  spf_hermite(H, 1.0, 3);
  EXPECT_EQ(H[0], 1.0);
  EXPECT_EQ(H[1], 2.0);
  EXPECT_EQ(H[2], 2.0);
  EXPECT_EQ(H[3], -4.0);
  double H0[2] = {9, 9};
  spf_hermite(H0, -0.5, 0);
  EXPECT_EQ(H0[0], 1.0);
  EXPECT_EQ(H0[1], -1.0);
  double H6[7];
  spf_hermite(H6, 0.7, 6);
  const double x = 0.7;
  EXPECT_NEAR(H6[6], 64 * std::pow(x, 6) - 480 * std::pow(x, 4) + 720 * x * x - 120, 1e-12);
}

// Packed lower triangle (p >= q) at p(p+1)/2 + q.
double packed(const std::vector<double>& H, int p, int q) {
  if (p < q) std::swap(p, q);
  return H[p * (p + 1) / 2 + q];
}

TEST_F(Splines, HarmonicPotentialGivesOscillatorLevels) {
  const double b = 2.3, alpha = std::sqrt(b);
  constexpr int nb = 8, np = 4001;
  const double L = 12.0 / std::sqrt(alpha);
  std::vector<double> q(np), V(np), H(nb * (nb + 1) / 2);
  for (int i = 0; i < np; ++i) {
    q[i] = -L + 2 * L * i / (np - 1);
    V[i] = 0.5 * b * q[i] * q[i];
  }
  spf_ho_hamiltonian(H.data(), q.data(), V.data(), np, nb, b);
  for (int k = 0; k < nb; ++k)
    for (int l = 0; l <= k; ++l)
      EXPECT_NEAR(packed(H, k, l), k == l ? std::sqrt(b) * (k + 0.5) : 0.0, 1e-7) << k << "," << l;
}

TEST_F(Splines, LinearPotentialAndKineticMatrixElements) {
  // <k+1|q|k> = sqrt((k+1)/(2 alpha)); the kinetic part alone for one point.
  const double b = 0.64, alpha = std::sqrt(b), f = 0.37;
  constexpr int nb = 6, np = 6001;
  const double L = 14.0 / std::sqrt(alpha);
  std::vector<double> q(np), V(np), H(nb * (nb + 1) / 2), K(nb * (nb + 1) / 2, 5.0);
  for (int i = 0; i < np; ++i) {
    q[i] = -L + 2 * L * i / (np - 1);
    V[i] = f * q[i];
  }
  spf_ho_hamiltonian(H.data(), q.data(), V.data(), np, nb, b);
  spf_ho_hamiltonian(K.data(), q.data(), V.data(), 1, nb, b);
  for (int k = 0; k < nb; ++k)
    for (int l = 0; l <= k; ++l) {
      double kin = 0.0;
      if (k == l) kin = (0.5 * k + 0.25) * alpha;
      if (k == l + 2) kin = -0.25 * alpha * std::sqrt(k * (k - 1.0));
      const double pot = k == l + 1 ? f * std::sqrt(k / (2 * alpha)) : 0.0;
      EXPECT_NEAR(packed(K, k, l), kin, 1e-15) << k << "," << l;
      EXPECT_NEAR(packed(H, k, l), kin + pot, 1e-8) << k << "," << l;
    }
}

} // namespace
}  // namespace splines_test
} // namespace talvero
