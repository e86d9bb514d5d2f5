/*
 * Checks the values and coefficient gradients of polynomial expansions whose orders and form come
 * from an int[5] n and whose coefficients sit in a 32-entry array. A slow term-by-term sum with
 * std::pow is the independent reference for the values; finite differences of those values then
 * check the gradient. Seeded generators supply coefficients and points, so runs repeat. The later
 * tests pin down behaviour at the edges: low density, vanishing variables, empty or oversized
 * orders, and unknown forms.
 */
#include "dft/functionals/xc_expansions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace talvero {
namespace xc_expansions_test {
namespace {

// The derivative of 0.9305 rho^(4/3) is kK rho^(1/3), hence the common prefactor -kK * r of the
// sums below.
constexpr double kK = 4.0 / 3.0 * 0.9305257363491001;

using Params = std::array<double, 32>;
using Point = std::array<double, 7>;  // rho, grad, tau, X, Y

// Direct evaluation of the expansion from its definition (std::pow per term).
double reference_value(const Point& x, const Params& p, const int* n) {
  // The orders count powers rather than give the highest exponent: L = 3 means exponents 0, 1 and
  // 2. n[3] is not read here.
  const int L = n[0], M = n[1], N = n[2], form = n[4];
  const double rho = x[0], g2 = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  const double tau = x[4], X = x[5], Y = x[6];
  const double r = std::cbrt(rho);
  const auto pw = [](double v, int k) { return k == 0 ? 1.0 : std::pow(v, k); };
  if (form == 2) {
    // tau = 0 or Y = 0 would divide by zero. Setting the variable to 0 instead leaves just its
    // zeroth power, because pw returns 1 for k = 0.
    const double Z = tau > 0 ? 1.0 - g2 / (4.0 * rho * tau) : 0.0;
    const double B = Y > 0 ? 1.0 - X * X / (rho * Y) : 0.0;
    double s = 0.0;
    for (int k = 0; k < M; ++k)
      for (int i = 0; i < L; ++i) s += p[i + L * k] * pw(Z, i) * pw(B, k);
    return -kK * r * s;
  }
  // With positive p[0] and p[1], V and U stay between 0 and 1. These two parameters enter
  // nonlinearly, unlike the coefficients stored after them.
  const double V = r / (p[0] + r);
  const double t = g2 / std::pow(rho, 8.0 / 3.0);
  const double U = t / (p[1] + t);
  const double D = (N >= 2 && tau > 0) ? 1.0 - g2 / (4.0 * rho * tau) : 0.0;
  // Form 1 stores N additive constants between the scale parameters and the product coefficients.
  // For n = (3, 2, 3) they are p[2] to p[4], and the 18 products start at p[5].
  const int off = form == 0 ? 2 : N + 2;
  double s = 0.0;
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < M; ++j)
      for (int a = 0; a < L; ++a)
        s += p[off + a + L * (j + M * k)] * pw(V, a) * pw(U, j) * pw(D, k);
  double f = -kK * r * s;
  // These terms carry no -kK * r factor, so p[2] enters the result unscaled.
  if (form == 1)
    for (int k = 0; k < N; ++k) f += p[2 + k] * pw(D, k);
  return f;
}

Params random_params(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Params p;
  for (auto& v : p) v = u(rng);
  // p[0] ends up in 0.3 to 0.8 and p[1] in 0.2 to 0.7, which keeps the denominators of V and U
  // away from zero. In form 2 both are ordinary coefficients.
  p[0] = 0.3 + 0.5 * std::abs(p[0]);  // positive scale parameters
  p[1] = 0.2 + 0.5 * std::abs(p[1]);
  return p;
}

// A point with D, Z, B inside (0, 1).
Point random_point(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.2, 1.0);
  Point x;
  x[0] = 0.05 + u(rng);
  x[1] = 0.3 * u(rng);
  x[2] = -0.2 * u(rng);
  x[3] = 0.25 * u(rng);
  const double g2 = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  // The factor lies between 1.7 and 2.5, so D = 1 - 1/factor lies between about 0.41 and 0.6. Y
  // below uses the same range for B.
  x[4] = g2 / (4.0 * x[0]) * (1.5 + u(rng));  // tau above the Weizsaecker value
  x[5] = 0.4 * u(rng);
  x[6] = x[5] * x[5] / x[0] * (1.5 + u(rng));
  return x;
}

double value(const Point& x, const Params& p, const int* n) {
  // The odd start value reveals a call that leaves the slot unwritten, which the test of unknown
  // forms relies on.
  double v = -12345.0;
  xc_poly_value(&v, x.data(), p.data(), n);
  return v;
}

// Number of leading entries of p that an expansion uses. Form 1 with (3, 3, 3) gives 3 * (9 + 1) +
// 2 = 32, the whole array.
int count_of(const int* n) {
  switch (n[4]) {
    case 0: return n[0] * n[1] * n[2] + 2;
    case 1: return n[2] * (n[0] * n[1] + 1) + 2;
    default: return n[0] * n[1];
  }
}

TEST(XcExpansions, ValueAgainstDirectEvaluation) {
  std::mt19937_64 rng(7);
  // (5, 3, 2) in form 0, (3, 3, 3) in form 1 and (8, 4) in form 2 each use exactly 32
  // coefficients, the upper limit of the layout.
  const int orders[][5] = {{2, 3, 4, 0, 0}, {3, 2, 3, 0, 1}, {4, 3, 2, 0, 2}, {1, 1, 1, 0, 0},
                           {5, 3, 2, 0, 0}, {3, 3, 3, 0, 1}, {8, 4, 0, 0, 2}, {2, 2, 1, 0, 1}};
  for (const auto& n : orders) {
    SCOPED_TRACE(std::to_string(n[0]) + std::to_string(n[1]) + std::to_string(n[2]) + " form " +
                 std::to_string(n[4]));
    for (int trial = 0; trial < 4; ++trial) {
      const Params p = random_params(rng);
      const Point x = random_point(rng);
      const double ref = reference_value(x, p, n);
      // Coefficients of both signs can cancel to a sum near zero, so the tolerance keeps an
      // absolute part.
      EXPECT_NEAR(value(x, p, n), ref, 1e-13 * (1.0 + std::abs(ref)));
    }
  }
}

TEST(XcExpansions, ClosedFormOfSmallExpansions) {
  const Point x = {0.6, 0.2, -0.1, 0.3, 0.5, 0.3, 0.4};
  Params p{};
  // Distinct values make a swapped or shifted coefficient index change the result.
  for (int i = 0; i < 32; ++i) p[i] = 0.1 * (i + 1);
  const double rho = x[0], g2 = 0.14, r = std::cbrt(rho);
  const double V = r / (p[0] + r), t = g2 / std::pow(rho, 8.0 / 3.0), U = t / (p[1] + t);
  const double D = 1.0 - g2 / (4.0 * rho * x[4]);
  // VGGA, n = (2, 2, 2).
  const int n0[5] = {2, 2, 2, 0, 0};
  const double f0 = -kK * r *
                    ((p[2] + p[3] * V) + (p[4] + p[5] * V) * U +
                     D * ((p[6] + p[7] * V) + (p[8] + p[9] * V) * U));
  EXPECT_NEAR(value(x, p, n0), f0, 1e-14);
  // VGGA#1, n = (2, 1, 2): coefficients after p[2], p[3] of the plain sum.
  const int n1[5] = {2, 1, 2, 0, 1};
  const double f1 = -kK * r * ((p[4] + p[5] * V) + D * (p[6] + p[7] * V)) + p[2] + p[3] * D;
  EXPECT_NEAR(value(x, p, n1), f1, 1e-14);
  // VT2, n = (2, 2): Z = D here, B = 1 - X^2/(rho Y).
  const int n2[5] = {2, 2, 0, 0, 2};
  const double B = 1.0 - x[5] * x[5] / (rho * x[6]);
  const double f2 = -kK * r * ((p[0] + p[1] * D) + (p[2] + p[3] * D) * B);
  EXPECT_NEAR(value(x, p, n2), f2, 1e-14);
}

TEST(XcExpansions, ParameterGradientMatchesFiniteDifferences) {
  std::mt19937_64 rng(11);
  const int orders[][5] = {{2, 3, 4, 0, 0}, {3, 2, 3, 0, 1}, {4, 3, 2, 0, 2},
                           {3, 3, 3, 0, 1}, {2, 2, 1, 0, 0}, {1, 8, 0, 0, 2}};
  for (const auto& n : orders) {
    SCOPED_TRACE(std::to_string(n[0]) + std::to_string(n[1]) + std::to_string(n[2]) + " form " +
                 std::to_string(n[4]));
    const int count = count_of(n);
    for (int trial = 0; trial < 3; ++trial) {
      const Params p = random_params(rng);
      const Point x = random_point(rng);
      const double W = 0.7;
      double w = W;
      Params acc;
      acc.fill(0.25);  // accumulated onto
      xc_poly_param_gradient(&w, x.data(), acc.data(), p.data(), n);
      EXPECT_EQ(w, W);
      for (int i = 0; i < 32; ++i) {
        // Entries past the used coefficients must keep their start value exactly.
        if (i >= count) {
          EXPECT_EQ(acc[i], 0.25) << "entry " << i;
          continue;
        }
        // The value is linear in the coefficients, where central differences are exact up to
        // rounding; for the scale parameters the error is of order h^2 = 1e-10, below the 1e-8
        // tolerance.
        const double h = 1e-5;
        Params pp = p, pm = p;
        pp[i] += h;
        pm[i] -= h;
        const double fd = (value(x, pp, n) - value(x, pm, n)) / (2.0 * h);
        EXPECT_NEAR(acc[i] - 0.25, W * fd, 1e-8 * (1.0 + std::abs(W * fd))) << "entry " << i;
      }
    }
  }
}

TEST(XcExpansions, DensityCutOff) {
  std::mt19937_64 rng(3);
  const Params p = random_params(rng);
  const int n[5] = {2, 3, 4, 0, 1};
  Point x = random_point(rng);
  // Below the cut-off the value becomes 0 and the gradient call sets w to 0 while leaving acc
  // alone.
  x[0] = 5e-11;
  EXPECT_EQ(value(x, p, n), 0.0);
  double w = 2.0;
  Params acc;
  acc.fill(1.5);
  xc_poly_param_gradient(&w, x.data(), acc.data(), p.data(), n);
  EXPECT_EQ(w, 0.0);
  for (double a : acc) EXPECT_EQ(a, 1.5);

  x[0] = 1e-10;  // evaluated
  const double v = value(x, p, n);
  EXPECT_NE(v, 0.0);
  // Only rho was lowered, so D is now of order -1e9 and its powers are huge; a purely relative
  // tolerance is needed.
  EXPECT_NEAR(v, reference_value(x, p, n), 1e-12 * std::abs(v));
  w = 2.0;
  xc_poly_param_gradient(&w, x.data(), acc.data(), p.data(), n);
  EXPECT_EQ(w, 2.0);
  // p[2] is the constant term of form 1, so its entry grows by w * 1, from 1.5 to 3.5.
  EXPECT_NE(acc[2], 1.5);
}

TEST(XcExpansions, VanishingVariablesKeepOnlyZerothPowers) {
  std::mt19937_64 rng(5);
  const Params p = random_params(rng);
  Point x = random_point(rng);
  // tau = 0 with N >= 2: D = 0, only the k = 0 terms, which are the terms of N = 1.
  Point x0 = x;
  x0[4] = 0.0;
  const int n3[5] = {3, 2, 3, 0, 0}, n1[5] = {3, 2, 1, 0, 0};
  // k is the slowest index, so the first L * M products are the same coefficients for N = 3 and N
  // = 1, and exact equality can be asked for.
  EXPECT_EQ(value(x0, p, n3), value(x, p, n1));
  // N = 1 never forms D: tau does not matter.
  Point x2 = x;
  x2[4] *= 3.0;
  const int n221[5] = {2, 2, 1, 0, 0};
  EXPECT_EQ(value(x, p, n221), value(x2, p, n221));
  // VT2 with Y = 0: B = 0, the k = 0 terms, which are those of M = 1.
  Point xy = x;
  xy[6] = 0.0;
  const int m3[5] = {3, 3, 0, 0, 2}, m1[5] = {3, 1, 0, 0, 2};
  EXPECT_EQ(value(xy, p, m3), value(x, p, m1));
  // VT2 with tau = 0: Z = 0, only the i = 0 terms.
  Point xt = x;
  xt[4] = 0.0;
  const int l1[5] = {1, 3, 0, 0, 2};
  Params q = p;
  // The i = 0 coefficients lie L = 3 apart, so q becomes p[0], p[3], p[6].
  for (int k = 0; k < 3; ++k) q[k] = p[3 * k];  // p[i + L k] with L = 1
  EXPECT_EQ(value(xt, p, m3), value(x, q, l1));
}

TEST(XcExpansions, EmptyExpansionsUnknownFormsAndOversizedOrders) {
  std::mt19937_64 rng(9);
  const Params p = random_params(rng);
  const Point x = random_point(rng);
  struct Case {
    int n[5];
    bool zero_value;  // false: value slot untouched
  };
  const Case cases[] = {
      {{2, 3, 0, 0, 0}, true},   // N = 0
      {{2, 3, 0, 0, 1}, true},
      {{2, 0, 4, 0, 2}, true},   // VT2, M = 0
      {{2, 3, 4, 0, 3}, false},  // unknown form
      {{2, 3, 4, 0, -1}, false},
      {{9, 1, 1, 0, 0}, true},   // orders past the power arrays
      {{5, 3, 3, 0, 0}, true},   // 47 coefficients, past p[32]
      {{4, 4, 2, 0, 1}, true},
      {{8, 5, 0, 0, 2}, true},
      {{-2, 2, 2, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n[0]) + "," + std::to_string(c.n[1]) + "," +
                 std::to_string(c.n[2]) + " form " + std::to_string(c.n[4]));
    // Empty or oversized orders write an exact zero, whereas an unknown form writes nothing and
    // the start value of value() survives.
    EXPECT_EQ(value(x, p, c.n), c.zero_value ? 0.0 : -12345.0);
    double w = 0.5;
    Params acc;
    acc.fill(3.0);
    xc_poly_param_gradient(&w, x.data(), acc.data(), p.data(), c.n);
    // Unlike below the density cut-off, w is kept here.
    EXPECT_EQ(w, 0.5);
    for (double a : acc) EXPECT_EQ(a, 3.0);
  }
}

} // namespace
}  // namespace xc_expansions_test
} // namespace talvero
