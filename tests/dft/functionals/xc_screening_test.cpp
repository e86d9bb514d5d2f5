// Small-density screening and the chain rule back to the raw variables.
#include "dft/functionals/xc_screening.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "dft/functionals/xc_blocks.hpp"
#include "finite_difference.hpp"
#include "xc_derivatives.hpp"

namespace talvero {
namespace xc_screening_test {
namespace {

using test::central_difference;
using test::xc_entry;

// The floor passed to most of the screens below: as the raw density vanishes, the screened one
// tends to this value instead of 0. It is a power of two and so exactly representable, which lets
// the special points compare with it by equality.
constexpr double kEps = 8.881784197001252e-16;  // 2^-50

// ---------------------------------------------------------------------------
// One-variable screens.

TEST(XcScreen, SpecialPoints) {
  // Three regimes are pinned with exact equality: zero density, t = rho / c0 = 65, and a negative
  // density. The value 65 lies just past the switch at t = 64, where the screen returns rho itself
  // and the weight 1 with every derivative exactly 0, so no exponential tail may leak into these
  // results.
  const double c0 = 0.01;
  double s[5], w[4];
  xc_screen_density_smooth(s, 0.0, c0, kEps);
  xc_screen_weight(w, 0.0, c0);
  EXPECT_EQ(s[0], kEps);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(w[0], 0.0);
  xc_screen_density_smooth(s, 65 * c0, c0, kEps);
  xc_screen_weight(w, 65 * c0, c0);
  EXPECT_EQ(s[0], 65 * c0);
  EXPECT_EQ(s[1], 1.0);
  EXPECT_EQ(s[2], 0.0);
  EXPECT_EQ(s[3], 0.0);
  EXPECT_EQ(s[4], 0.0);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(w[3], 0.0);
  // A negative density is treated like an empty one: the floor with zero derivatives, and a zero
  // weight. Finite differences and the tests across rho = 0 below rely on the screens accepting
  // such input.
  xc_screen_density_smooth(s, -1e-3, c0, kEps);
  xc_screen_weight(w, -1e-3, c0);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(s[i], 0.0);
  EXPECT_EQ(s[0], kEps);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], 0.0);
}

// With c0 = 0 the ratio rho / c0 is 0/0 or infinite, so the screens need their own path here. The
// result is a plain step: the floor and zero weight at rho = 0, and rho itself with slope 1 and
// weight 1 for a density as small as 1e-12.
TEST(XcScreen, ZeroCutoffMeansNoSmoothingAndStaysFinite) {
  double s[5], w[4];
  xc_screen_density_smooth(s, 0.0, 0.0, kEps);
  xc_screen_weight(w, 0.0, 0.0);
  EXPECT_EQ(s[0], kEps);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(s[i], 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], 0.0);
  xc_screen_density_smooth(s, 1e-12, 0.0, kEps);
  xc_screen_weight(w, 1e-12, 0.0);
  EXPECT_EQ(s[0], 1e-12);
  EXPECT_EQ(s[1], 1.0);
  EXPECT_EQ(w[0], 1.0);
  // The coupled scheme with zero[0] = 0 and equal densities has c0 = 0.
  double fa[15], fb[15], na[10], nb[10];
  for (double rho : {0.0, 1e-9}) {
    // Order 1 fills just the first 3 entries of a record and order 4 all 15, so the loops below
    // stop at xc_pair_len. What lies behind that length was not necessarily written and must not
    // be read.
    for (int order : {1, 4}) {
      xc_screen_pair(fa, fb, na, nb, order, rho, rho, 0.0, 1e-4, kEps);
      for (int i = 0; i < xc_pair_len(order); ++i)
        EXPECT_TRUE(std::isfinite(fa[i]) && std::isfinite(fb[i]));
      // Weight records end at the third derivative, 10 entries, even when the density records go
      // to the fourth; hence the min with 3 here and in the later tests.
      for (int i = 0; i < xc_pair_len(std::min(order, 3)); ++i)
        EXPECT_TRUE(std::isfinite(na[i]) && std::isfinite(nb[i]));
      EXPECT_EQ(fa[0], rho > 0 ? rho : kEps);
      EXPECT_EQ(na[0], rho > 0 ? 1.0 : 0.0);
    }
  }
}

// W0(t) = 1 - (1 + t) e^-t = sum_{k >= 2} (-1)^k (k - 1) t^k / k! in long double.
long double weight0_ref(long double t) {
  // For t >= 1 the closed form loses little, and expm1l keeps 1 - e^-t accurate. Below 1 the
  // result is about t^2 / 2, the small difference of numbers near 1, so the series is summed
  // instead.
  if (t >= 1) return -expm1l(-t) - t * expl(-t);
  long double term = -t, sum = 0;  // (-1)^k t^k / k! from k = 1
  for (int k = 2; k < 40; ++k) {
    // On entry to step k, term holds (-t)^(k-1) / (k-1)!. For t = 0.01, k = 2 adds 1 * 5e-5 and k
    // = 3 adds 2 * (-1.667e-7), giving about 4.967e-5.
    term *= -t / k;
    sum += (k - 1) * term;
  }
  return sum;
}

TEST(XcScreen, ValuesAgainstClosedFormsInExtendedPrecision) {
  // S = rho (1 - e^-t) phi + eps (1 - W), W = W0(t) phi, phi = W0(3 t).
  const double c0 = 3e-4;
  // The two points next to 1/96 sit on either side of 3 t = 1/32, where the evaluation of phi
  // changes from series to closed form, so both branches are measured close to their worst
  // accuracy.
  for (double t : {1e-3, 0.01, 1.0 / 96 * (1 - 1e-12), 1.0 / 96 * (1 + 1e-12), 0.2, 1.0, 7.5,
                   40.0}) {
    const double rho = t * c0;
    double s[5], w[4];
    xc_screen_density_smooth(s, rho, c0, kEps);
    xc_screen_weight(w, rho, c0);
    // The ratio is formed again from the rounded rho, since t * c0 in double need not be exactly t
    // times c0. Using t itself would charge that rounding to the screen.
    const long double tl = static_cast<long double>(rho) / c0;
    const long double phi = weight0_ref(3 * tl), wref = weight0_ref(tl) * phi;
    // At t = 1, phi = 1 - 4 e^-3 = 0.8009 and 1 - e^-1 = 0.6321, so S is about 0.506 rho. The
    // weight there is (1 - 2/e) * 0.8009 = 0.2116, which leaves 0.788 eps as the share of the
    // floor.
    const long double sref = rho * -expm1l(-tl) * phi + kEps * (1 - wref);
    EXPECT_NEAR(s[0], static_cast<double>(sref), 4e-14 * std::fabs(s[0])) << t;
    // The closed form 1 - (1 + t) e^-t cancels (a few ulps times 1 + 1/t,
    // in W0 and in phi) and the series stops at t^8 (1.4e-15 relative at
    // t = 1/32).
    EXPECT_NEAR(w[0], static_cast<double>(wref), 4e-14 * std::fabs(w[0])) << t;
  }
  // From t = 16 the switch is 1 to rounding ((1 + 3t) e^-3t < 1e-19): the
  // plain screen, which xc_screen_density gives everywhere.
  for (double t : {16.0, 30.0, 40.0}) {
    double s[5];
    xc_screen_density_smooth(s, t * c0, c0, kEps);
    const long double tl = t;
    const long double plain = t * c0 * -expm1l(-tl) + kEps * (1 + tl) * expl(-tl);
    EXPECT_NEAR(s[0], static_cast<double>(plain), 1e-15 * s[0]) << t;
  }
  for (double t : {1e-3, 0.2, 1.0, 7.5, 40.0}) {
    double s[5];
    xc_screen_density(s, t * c0, c0, kEps);
    const long double tl = static_cast<long double>(t * c0) / c0;
    const long double plain = t * c0 * -expm1l(-tl) + kEps * (1 + tl) * expl(-tl);
    EXPECT_NEAR(s[0], static_cast<double>(plain), 4e-16 * s[0]) << t;
    // S' = 1 - e^-t (1 - t (1 - eps/c0)), S'' = e^-t (2 - eps/c0 - t (1 - eps/c0)) / c0.
    const long double l = 1 - kEps / c0;
    EXPECT_NEAR(s[1], static_cast<double>(1 - expl(-tl) * (1 - tl * l)), 1e-15) << t;
    // S'' scales as 1 / c0, so it is multiplied by c0 before the comparison; one absolute
    // tolerance then fits every t. The factor 1 + l is the 2 - eps/c0 of the formula above.
    EXPECT_NEAR(s[2] * c0, static_cast<double>(expl(-tl) * (1 + l - tl * l)), 1e-14) << t;
  }
}

// Across rho = 0 the screen joins the floor (eps, 0, ...) through the third
// derivative: S - eps = 4.5 rho^4 / c0^3 + O(rho^5) (A ~ t, phi ~ 4.5 t^2)
// and W = 2.25 t^4 + O(t^5), so the k-th derivatives at a small rho > 0 follow
// the leading monomial, and the fourth derivative is the first that jumps.
TEST(XcScreen, JoinsTheFloorSmoothlyAtZeroDensity) {
  const double c0 = 7.62939453125e-06;
  double below[5], wbelow[4];
  // The reference side of the joint: at a negative density the records hold the floor and zero
  // derivatives. Subtracting them leaves the part of the screen that grows from rho = 0.
  xc_screen_density_smooth(below, -1e-3 * c0, c0, kEps);
  xc_screen_weight(wbelow, -1e-3 * c0, c0);
  for (double r : {1e-3, 1e-4}) {
    const double rho = r * c0;
    double s[5], w[4];
    xc_screen_density_smooth(s, rho, c0, kEps);
    xc_screen_weight(w, rho, c0);
    // The leading coefficients come from multiplying the small-t forms: rho * t * 4.5 t^2 gives
    // 4.5 rho^4 / c0^3, and (t^2 / 2) * (9 t^2 / 2) gives 2.25 t^4. The lists below differentiate
    // rho^4 repeatedly, with factors 1, 4, 12, 24, 24.
    const double a = 4.5 / (c0 * c0 * c0), b = 2.25 / (c0 * c0 * c0 * c0);
    const double ds[5] = {a * std::pow(rho, 4), 4 * a * std::pow(rho, 3), 12 * a * rho * rho,
                          24 * a * rho, 24 * a};
    const double dw[4] = {b * std::pow(rho, 4), 4 * b * std::pow(rho, 3), 12 * b * rho * rho,
                          24 * b * rho};
    // Relative O(t) corrections to the monomials (t = r), eps terms below.
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(s[k] - below[k], ds[k], 30 * r * ds[k] + 1e-12 * kEps / std::pow(c0, k))
          << r << " " << k;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k] - wbelow[k], dw[k], 30 * r * dw[k]) << r << " " << k;
  }
}

TEST(XcScreen, SwitchesAreContinuous) {
  const double c0 = 7.62939453125e-06;
  // t = 64: both sides give S = rho, S' = 1, W = 1 to rounding.
  for (double f : {1 - 1e-14, 1 + 1e-14}) {
    // The two factors place t just below and just above 64. The exact tail there is about 65
    // e^-64, near 1e-26, far under double rounding of values near 1, so cutting it off cannot show
    // as a step.
    const double rho = 64 * c0 * f;
    double s[5], w[4];
    xc_screen_density_smooth(s, rho, c0, kEps);
    xc_screen_weight(w, rho, c0);
    EXPECT_NEAR(s[0], rho, 1e-16 * rho);
    EXPECT_NEAR(s[1], 1.0, 1e-16);
    EXPECT_NEAR(s[2] * c0, 0.0, 1e-25);
    EXPECT_NEAR(w[0], 1.0, 1e-16);
    EXPECT_NEAR(w[1] * c0, 0.0, 1e-25);
  }
  // u = 3 t = 1/32: the switch's series below, closed form above.
  const double r = c0 / 96;
  double wa[4], wb[4];
  xc_screen_weight(wa, std::nextafter(r, 0.0), c0);
  xc_screen_weight(wb, std::nextafter(r, 1.0), c0);
  EXPECT_NEAR(wa[0], wb[0], 2e-14 * wb[0]);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(wa[k], wb[k], 1e-14 * std::fabs(wb[k]));
}

// Each entry k + 1 is compared with a central difference of entry k, so an error in one derivative
// shows up at its own order. The values at k = 0 are not covered by this and are checked against
// closed forms above.
TEST(XcScreen, DerivativesAgainstDifferences) {
  const double c0 = 0.01;
  for (double t : {0.02, 0.3, 1.0, 4.0, 20.0}) {
    const double rho = t * c0, h = 1e-4 * c0;
    for (int k = 0; k < 4; ++k) {
      auto fs = [&](double x) { double s[5]; xc_screen_density_smooth(s, x, c0, kEps); return s[k]; };
      double s[5];
      xc_screen_density_smooth(s, rho, c0, kEps);
      // The tolerance grows with the natural size of the derivative: the (k+1)-th derivative of S
      // scales as c0^-k, that of the weight as c0^-(k+1). For c0 = 0.01 and k = 2 the bound on
      // S''' is 1e-8 * 1e4 = 1e-4.
      EXPECT_NEAR(central_difference(fs, rho, h), s[k + 1], 1e-8 * std::pow(c0, -k))
          << t << " " << k;
      if (k < 3) {
        auto fw = [&](double x) { double w[4]; xc_screen_weight(w, x, c0); return w[k]; };
        double w[4];
        xc_screen_weight(w, rho, c0);
        EXPECT_NEAR(central_difference(fw, rho, h), w[k + 1], 1e-8 * std::pow(c0, -k - 1))
            << t << " " << k;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pair-layout pieces: every entry of order m + 1 against differences of the
// entries of order m in x and in y.

using PairFn = std::function<void(double* out, int order, double x, double y)>;

// Takes one record at max_order as reference, then rebuilds its entries of order m + 1 by
// differencing order-m calls in x and in y. Mixed entries are thus reached from both variables,
// and calls at every lower order are exercised too. The value entry (0, 0) is never a target: a
// constant offset would pass, so values need separate checks. fn must accept x +- h and y +- h.
void check_pair_derivatives(const PairFn& fn, int max_order, double x, double y, double h,
                            double tol) {
  std::vector<double> ref(15);
  fn(ref.data(), max_order, x, y);
  for (int m = 0; m < max_order; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b;
      // Entries are grouped by total order, with b rising inside each group: f, f_x, f_y, f_xx,
      // f_xy, f_yy, and so on. Index 4 is therefore the mixed second derivative, and order m ends
      // before (m+1)(m+2)/2.
      const int e = xc_pair_index(a, b);
      auto fx = [&](double v) { double o[15]; fn(o, m, v, y); return o[e]; };
      auto fy = [&](double v) { double o[15]; fn(o, m, x, v); return o[e]; };
      const double dx = ref[xc_pair_index(a + 1, b)];
      const double dy = ref[xc_pair_index(a, b + 1)];
      // The factor 1 + |d| makes the test absolute for small derivatives and relative for large
      // ones, so entries that are 0 can still be compared with a difference that carries rounding
      // noise.
      EXPECT_NEAR(central_difference(fx, x, h), dx, tol * (1 + std::fabs(dx)))
          << "order " << m << " a " << a;
      EXPECT_NEAR(central_difference(fy, y, h), dy, tol * (1 + std::fabs(dy)))
          << "order " << m << " b " << b;
    }
}

TEST(XcScreenPair, PolarizationRatio) {
  const double eps2 = 1e-6;
  check_pair_derivatives([&](double* o, int n, double a, double b) {
    xc_spin_polarization_ratio(o, n, a, b, eps2);
  }, 4, 0.3, 0.1, 1e-4, 1e-8);
  double p[15];
  xc_spin_polarization_ratio(p, 4, 0.3, 0.1, eps2);
  // The ratio is (a - b)^2 / (a^2 + b^2 + eps2): with 0.3 and 0.1 that is 0.2^2 = 0.04 over 0.09 +
  // 0.01 + eps2. It is 0 for equal densities and close to 1 when one of them is empty, and eps2
  // keeps the denominator positive when both vanish.
  EXPECT_NEAR(p[0], 0.04 / (0.1 + eps2), 1e-16);
  // The quotient rule in a: the numerator contributes 2 (a - b) = 2 * 0.2, the denominator 2 a =
  // 0.6.
  EXPECT_NEAR(p[1], 2 * 0.2 / (0.1 + eps2) - 0.04 * 0.6 / std::pow(0.1 + eps2, 2), 1e-14);
}

TEST(XcScreenPair, ComposeOneTwo) {
  // f = exp, h(x, y) = x^2 y + sin(y): f(h) against differences.
  auto h = [](double* o, int n, double x, double y) {
    const double v[15] = {x * x * y + std::sin(y), 2 * x * y, x * x + std::cos(y), 2 * y, 2 * x,
                          -std::sin(y), 0, 2, 0, -std::cos(y), 0, 0, 0, 0, std::sin(y)};
    std::copy_n(v, xc_pair_len(n), o);
  };
  auto fn = [&](double* o, int n, double x, double y) {
    double hv[15], f[5];
    h(hv, n, x, y);
    // Every derivative of exp is exp again, so f holds the same number n + 1 times. Entries beyond
    // n stay unset, which means the composition may use no outer derivative above the requested
    // order.
    for (int k = 0; k <= n; ++k) f[k] = std::exp(hv[0]);
    xc_chain_compose_1_2(o, f, hv, n);
  };
  check_pair_derivatives(fn, 4, 0.7, 0.4, 1e-4, 1e-8);
  double p[5];
  // The record of 3 x^4 at x = 0.5: the value 3 x^4 followed by 12 x^3, 36 x^2, 72 x and 72.
  xc_power4_scaled(p, 4, 0.5, 3.0);
  EXPECT_DOUBLE_EQ(p[0], 3 * 0.0625);
  EXPECT_DOUBLE_EQ(p[1], 12 * 0.125);
  EXPECT_DOUBLE_EQ(p[2], 36 * 0.25);
  EXPECT_DOUBLE_EQ(p[3], 72 * 0.5);
  EXPECT_DOUBLE_EQ(p[4], 72.0);
}

TEST(XcScreenPair, ScreensInDensityAndCutoff) {
  // With c = 0.01 these give t = 0.2, 1 and 5: mostly suppressed, in the middle of the switch, and
  // nearly unscreened. The floor of 1e-5 is far larger than kEps, so mistakes in the eps terms are
  // not hidden below the tolerance.
  for (double rho : {0.002, 0.01, 0.05}) {
    check_pair_derivatives([](double* o, int n, double r, double c) {
      xc_screen_density_rc(o, n, r, c, 1e-5);
    }, 4, rho, 0.01, 1e-6, 1e-6);
    check_pair_derivatives([](double* o, int n, double r, double c) {
      xc_screen_weight_rc(o, n, r, c);
    }, 3, rho, 0.01, 1e-6, 1e-6);
    // At fixed c the two-variable screens are the one-variable ones.
    double s2[15], w2[10], s1[5], w1[4];
    xc_screen_density_rc(s2, 4, rho, 0.01, 1e-5);
    xc_screen_weight_rc(w2, 3, rho, 0.01);
    xc_screen_density_smooth(s1, rho, 0.01, 1e-5);
    xc_screen_weight(w1, rho, 0.01);
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(s2[xc_pair_index(k, 0)], s1[k], 1e-13 * (1 + std::fabs(s1[k])));
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(w2[xc_pair_index(k, 0)], w1[k], 1e-13 * (1 + std::fabs(w1[k])));
  }
}

// Checks the substitution of a density-dependent cut-off c0(a, b) into records taken in (own
// density, c). Simple polynomials stand in for the screen and the cut-off, so all input
// derivatives are exact and an error can only come from the composition or its index order.
TEST(XcScreenPair, CutoffComposition) {
  // g(r, c) = r^2 c^3 + r c with c0(a, b) = 0.1 + a b^2.
  auto fill_g = [](double* f, double r, double c) {
    const double v[15] = {r * r * c * c * c + r * c, 2 * r * c * c * c + c, 3 * r * r * c * c + r,
                          2 * c * c * c, 6 * r * c * c + 1, 6 * r * r * c,
                          0, 6 * c * c, 12 * r * c, 6 * r * r,
                          0, 0, 12 * c, 12 * r, 0};
    std::copy_n(v, 15, f);
  };
  auto out = [&](double* o, int n, double a, double b, int which) {
    const double c = 0.1 + a * b * b;
    double fa[15], fb[15];
    fill_g(fa, a, c);
    fill_g(fb, b, c);
    // The cut-off record is in (a, b) order for both channels: c_a = b^2, c_b = 2 a b, c_ab = 2 b,
    // c_bb = 2 a, c_abb = 2, and the rest 0. The beta output has its own density first, so the
    // composition has to swap these entries for beta; the asymmetric c0 exposes a missed swap.
    const double c0[15] = {c, b * b, 2 * a * b, 0, 2 * b, 2 * a, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    double oa[15], ob[15];
    xc_chain_cutoff_pair(oa, ob, fa, fb, c0, n);
    std::copy_n(which == 0 ? oa : ob, xc_pair_len(n), o);
  };
  check_pair_derivatives([&](double* o, int n, double a, double b) { out(o, n, a, b, 0); }, 4,
                         0.3, 0.2, 1e-4, 1e-8);
  // beta channel: own = rho_b, other = rho_a
  check_pair_derivatives([&](double* o, int n, double b, double a) { out(o, n, a, b, 1); }, 4,
                         0.2, 0.3, 1e-4, 1e-8);
}

// One point for the coupled screens: the two raw densities, the two cut-off parameters and the
// difference step. The step has to stay well below the smaller density and the cut-offs; for rb =
// 0.0001 it is 1e-7.
struct PairCase {
  double ra, rb, z0, z1, h;
};

TEST(XcScreenPair, CoupledRecordsAgainstDifferences) {
  // The points cover a larger alpha density, a larger beta density, a beta channel almost empty,
  // and both densities several times the largest cut-off z0 + z1.
  const PairCase cases[] = {{0.012, 0.004, 0.01, 0.05, 1e-6}, {0.003, 0.02, 0.01, 0.02, 1e-6},
                            {0.03, 0.0001, 0.005, 0.01, 1e-7}, {0.5, 0.2, 0.01, 0.02, 1e-5}};
  for (const PairCase& c : cases) {
    // The index selects fa, fb, na, nb in that order, so odd values are the beta records. These
    // are differentiated by rho_b first, which is why the arguments are swapped on the way in and
    // the evaluation point is swapped below.
    for (int which = 0; which < 4; ++which) {
      // records of alpha are (own a, other b), of beta (own b, other a)
      auto fn = [&](double* o, int n, double own, double other) {
        double fa[15], fb[15], na[10], nb[10];
        const bool beta = which == 1 || which == 3;
        const double ra = beta ? other : own, rb = beta ? own : other;
        xc_screen_pair(fa, fb, na, nb, n, ra, rb, c.z0, c.z1, kEps);
        const double* src = which == 0 ? fa : which == 1 ? fb : which == 2 ? na : nb;
        std::copy_n(src, xc_pair_len(which >= 2 ? std::min(n, 3) : n), o);
      };
      const bool beta = which == 1 || which == 3;
      SCOPED_TRACE(testing::Message() << "case " << c.ra << " " << c.rb << " record " << which);
      check_pair_derivatives(fn, which >= 2 ? 3 : 4, beta ? c.rb : c.ra, beta ? c.ra : c.rb,
                             c.h, 1e-7);
    }
  }
}

// Across rho_a = 0 (rho_b fixed) the coupled records join the floor of the
// alpha channel through the third derivative in rho_a: the jump of an entry
// with a rho_a-derivatives shrinks as delta^(4 - a) when rho_a = +-delta
// closes in on 0 (the fourth rho_a-derivative is the first that jumps); the
// beta records depend on rho_a through the smooth cut-off only (jumps
// O(delta)).
TEST(XcScreenPair, CoupledRecordsJoinTheFloorSmoothlyAtZeroDensity) {
  const double z0 = 0x1p-17, z1 = 0x1p-14, rb = 2e-5;
  // Stores, per record, the absolute difference between rho_a = +delta and -delta. Weight records
  // have 10 entries, so their slots from 10 on are set to 0 rather than read past the end.
  auto jumps = [&](double delta, double (*out)[15]) {
    double fa[2][15], fb[2][15], na[2][10], nb[2][10];
    for (int k = 0; k < 2; ++k)
      xc_screen_pair(fa[k], fb[k], na[k], nb[k], 4, k ? delta : -delta, rb, z0, z1, kEps);
    for (int i = 0; i < 15; ++i) {
      out[0][i] = std::fabs(fa[1][i] - fa[0][i]);
      out[1][i] = std::fabs(fb[1][i] - fb[0][i]);
      out[2][i] = i < 10 ? std::fabs(na[1][i] - na[0][i]) : 0.0;
      out[3][i] = i < 10 ? std::fabs(nb[1][i] - nb[0][i]) : 0.0;
    }
  };
  double big[4][15], small[4][15];
  const double delta = 1e-3 * z0;
  jumps(delta, big);
  jumps(delta / 10, small);
  for (int m = 0; m <= 4; ++m)
    for (int b = 0; b <= m; ++b) {
      const int a = m - b, i = xc_pair_index(a, b);
      // a counts rho_a-derivatives in the alpha records (own first).
      if (a <= 3) {
        // Delta falls by 10, so a jump of order delta^(4 - a) falls by 10^(4 - a): to 1e-4 for a =
        // 0 but 0.1 for a = 3. The factor 1.5 leaves room for the next order, and the 1e-300 below
        // lets a pair of exact zeros pass.
        const double f = 1.5 * std::pow(10.0, -(4 - a));
        EXPECT_LE(small[0][i], f * big[0][i] + 1e-300) << "S_a " << a << b;
        if (m <= 3) {
          EXPECT_LE(small[2][i], f * big[2][i] + 1e-300) << "W_a " << a << b;
        }
      }
      // A jump linear in delta should drop to a tenth; 0.15 again adds half as much for higher
      // terms.
      EXPECT_LE(small[1][i], 0.15 * big[1][i] + 1e-300) << "S_b " << a << b;
      if (m <= 3) {
        EXPECT_LE(small[3][i], 0.15 * big[3][i] + 1e-300) << "W_b " << a << b;
      }
    }
  // The value and first derivative are at the floor to 4.5 delta^4 / c^3 and
  // 18 delta^3 / c^3 (c = 9 z0 here).
  EXPECT_LT(big[0][0], 1e-19);
  EXPECT_LT(big[0][xc_pair_index(1, 0)], 1e-8);
}

// For rho_a = rho_b the polarization is 0, the cut-off is z0, and z1 must have no effect. The own
// derivatives then equal those of the one-variable screens, and each entry with a derivative by
// the other density vanishes.
TEST(XcScreenPair, EqualDensitiesReproduceTheSeparateScheme) {
  for (double rho : {1e-6, 2e-5, 1e-4}) {
    const double z0 = 7.62939453125e-06, z1 = 6.103515625e-05, t = rho / z0;
    double fa[15], fb[15], na[10], nb[10], s[5], w[4];
    xc_screen_pair(fa, fb, na, nb, 4, rho, rho, z0, z1, kEps);
    xc_screen_density_smooth(s, rho, z0, kEps);
    xc_screen_weight(w, rho, z0);
    // The one-variable screens form e^-t as 1 + expm1(-t) (absolute, not
    // relative, precision): allow for that in the higher derivatives.
    auto tol = [&](double v, int k) { return 1e-12 * std::fabs(v) + 1e-14 * (1 + t) * std::pow(z0, -k); };
    for (int k = 0; k <= 4; ++k)
      for (int b = 0; b <= 4 - k; ++b) {
        const double own = b == 0 ? s[k] : 0.0;
        EXPECT_NEAR(fa[xc_pair_index(k, b)], own, tol(s[k], k - 1)) << k << b;
        EXPECT_NEAR(fb[xc_pair_index(k, b)], own, tol(s[k], k - 1)) << k << b;
        if (b > 0) {
          // Exact zero demands that the derivatives of the cut-off vanish at equal densities
          // through fourth order. A cut-off linear in the polarization ratio would fail, since (a
          // - b)^2 still has a nonzero second derivative at a = b.
          EXPECT_EQ(fa[xc_pair_index(k, b)], 0.0);
          EXPECT_EQ(fb[xc_pair_index(k, b)], 0.0);
        }
        if (k + b <= 3) {
          const double ow = b == 0 ? w[k] : 0.0;
          EXPECT_NEAR(na[xc_pair_index(k, b)], ow, tol(w[k], k)) << k << b;
          EXPECT_NEAR(nb[xc_pair_index(k, b)], ow, tol(w[k], k)) << k << b;
          if (b > 0) {
            EXPECT_EQ(na[xc_pair_index(k, b)], 0.0);
          }
        }
      }
  }
}

// With one channel empty the polarization is complete and the cut-off reaches z0 + z1 = 6.87e-5,
// so rho = 3e-5 sits at t = 0.44, well inside the screened range. The empty channel itself returns
// the floor.
TEST(XcScreenPair, EmptyChannelUsesTheLargestCutoff) {
  const double z0 = 7.62939453125e-06, z1 = 6.103515625e-05, rho = 3e-5;
  double fa[15], fb[15], na[10], nb[10], s[5], w[4];
  xc_screen_pair(fa, fb, na, nb, 1, rho, 0.0, z0, z1, kEps);
  xc_screen_density_smooth(s, rho, z0 + z1, kEps);
  xc_screen_weight(w, rho, z0 + z1);
  EXPECT_NEAR(fa[0], s[0], 1e-15 * s[0]);
  EXPECT_NEAR(na[0], w[0], 1e-15 * w[0]);
  EXPECT_NEAR(fb[0], kEps, 1e-30);
  double da[15], db[15];
  xc_screen_pair_density(da, db, 4, rho, 0.0, z0, z1, kEps);
  xc_screen_pair(fa, fb, na, nb, 4, rho, 0.0, z0, z1, kEps);
  for (int i = 0; i < 15; ++i) {
    // The density-only routine has to reproduce the density records of the full one bit for bit,
    // not just closely, so the two may be exchanged when the weights are not needed.
    EXPECT_EQ(da[i], fa[i]);
    EXPECT_EQ(db[i], fb[i]);
  }
}

TEST(XcScreenPair, AlternativeScreenAndSeparableChange) {
  for (double r : {0.0005, 0.01, 0.3}) {
    check_pair_derivatives([](double* o, int n, double x, double c) {
      xc_screen_density_dexp(o, n, x, c, 1e-5);
    }, 4, r, 0.01, 1e-7, 1e-6);
  }
  double o[15];
  // The ends of this screen are exact as well: at x / c = 1/300 it returns the floor with zero
  // slope, and at x / c = 65 it returns x with slope 1. The points differenced above, at ratios
  // 0.05, 1 and 30, lie between.
  xc_screen_density_dexp(o, 4, 0.01 / 300, 0.01, 1e-5);
  EXPECT_EQ(o[0], 1e-5);
  EXPECT_EQ(o[1], 0.0);
  xc_screen_density_dexp(o, 4, 0.65, 0.01, 1e-5);
  EXPECT_EQ(o[0], 0.65);
  EXPECT_EQ(o[1], 1.0);

  // f(x, y) = exp(x) sin(y) + x^2 y^3, composed with x = sinh(u), y = u^3 + u.
  auto fvals = [](double* f, double x, double y) {
    const double ex = std::exp(x), s = std::sin(y), c = std::cos(y);
    const double v[15] = {ex * s + x * x * y * y * y, ex * s + 2 * x * y * y * y,
                          ex * c + 3 * x * x * y * y, ex * s + 2 * y * y * y,
                          ex * c + 6 * x * y * y, -ex * s + 6 * x * x * y,
                          ex * s, ex * c + 6 * y * y, -ex * s + 12 * x * y,
                          -ex * c + 6 * x * x, ex * s, ex * c, -ex * s + 12 * y,
                          -ex * c + 12 * x, ex * s};
    std::copy_n(v, 15, f);
  };
  auto map_a = [](double* m, double u) {
    m[0] = std::sinh(u); m[1] = std::cosh(u); m[2] = std::sinh(u); m[3] = std::cosh(u);
    m[4] = std::sinh(u);
  };
  auto map_b = [](double* m, double u) {
    m[0] = u * u * u + u; m[1] = 3 * u * u + 1; m[2] = 6 * u; m[3] = 6; m[4] = 0;
  };
  // The records start as derivatives by the mapped variables and are turned in place into
  // derivatives by ua and ub. The routine takes no order, so the full 15 entries are transformed
  // and the leading ones copied out.
  auto composed = [&](double* o, int n, double ua, double ub, int which) {
    double ma[5], mb[5], fa[15], fb[15];
    map_a(ma, ua);
    map_b(mb, ub);
    fvals(fa, ma[0], mb[0]);  // f_alpha(own = rho_a, other = rho_b)
    fvals(fb, mb[0], ma[0]);  // f_beta(own = rho_b, other = rho_a)
    xc_chain_separable_pair(fa, fb, ma, mb);
    std::copy_n(which == 0 ? fa : fb, xc_pair_len(n), o);
  };
  check_pair_derivatives([&](double* o, int n, double a, double b) { composed(o, n, a, b, 0); },
                         4, 0.3, 0.5, 1e-4, 1e-8);
  check_pair_derivatives([&](double* o, int n, double b, double a) { composed(o, n, a, b, 1); },
                         4, 0.5, 0.3, 1e-4, 1e-8);
}

// ---------------------------------------------------------------------------
// Chain rule: e(u(raw)) for a smooth model energy e of the eight screened
// variables (0 rho_a, 1..3 grad_a, 4 rho_b, 5..7 grad_b).

struct Model {
  int mode;  // 0 separate, 1 coupled, 2 gradient of the screened density
  double z0, z1;
};

// e(u) = sum_m w_m exp(a_m . u), a generic function with all derivatives.
constexpr int kTerms = 5;
constexpr double kW[kTerms] = {0.7, -0.4, 1.1, 0.25, -0.6};
constexpr double kA[kTerms][8] = {{0.9, 0.3, -0.7, 0.5, -0.2, 0.8, 0.1, -0.4},
                                  {-0.5, 0.6, 0.2, -0.9, 0.7, -0.3, 0.4, 0.5},
                                  {0.3, -0.8, 0.5, 0.2, 0.6, 0.1, -0.7, 0.9},
                                  {1.2, 0.4, 0.9, -0.3, -0.8, 0.6, 0.5, 0.2},
                                  {-0.2, -0.5, -0.3, 0.8, 0.4, -0.9, 0.6, -0.1}};

double model_energy(const double* u) {
  double e = 0;
  for (int m = 0; m < kTerms; ++m) {
    double d = 0;
    for (int p = 0; p < 8; ++p) d += kA[m][p] * u[p];
    e += kW[m] * std::exp(d);
  }
  return e;
}

// The 164 entries of the blocks in order d1a, d1b, d2aa, d2ab, d2bb, d3aaa,
// d3aab, d3abb, d3bbb.
std::vector<double*> entries(xc_deriv_blocks& b) {
  std::vector<double*> v;
  double* p[9] = {b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb};
  const int len[9] = {4, 4, 10, 16, 10, 20, 40, 40, 20};
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < len[k]; ++i) v.push_back(p[k] + i);
  return v;
}
// Takes the blocks by value, so a const object can be passed although entries needs a mutable one,
// and the result is a snapshot independent of later changes.
std::vector<double> values(xc_deriv_blocks b) {
  std::vector<double> v;
  for (double* p : entries(b)) v.push_back(*p);
  return v;
}


void model_blocks(xc_deriv_blocks& b, const double* u) {
  for (double* p : entries(b)) *p = 0.0;
  for (int m = 0; m < kTerms; ++m) {
    double d = 0;
    for (int p = 0; p < 8; ++p) d += kA[m][p] * u[p];
    const double e = kW[m] * std::exp(d);
    const double* a = kA[m];
    for (int p = 0; p < 8; ++p) {
      *xc_entry(b, p) += a[p] * e;
      // The indices run in ascending order so that each stored symmetric derivative is accumulated
      // once per term; running over all permutations would add it several times. That visits 8 +
      // 36 + 120 = 164 entries, the full set.
      for (int q = p; q < 8; ++q) {
        *xc_entry(b, p, q) += a[p] * a[q] * e;
        for (int r = q; r < 8; ++r) *xc_entry(b, p, q, r) += a[p] * a[q] * a[r] * e;
      }
    }
  }
}

// Screens the raw variables; returns the blocks after the chain rule at the
// given order, and the energy.
double pipeline(const Model& m, const double* raw, xc_deriv_blocks& b, int order) {
  const double* ia = raw;
  const double* ib = raw + 4;
  double u[8];
  double fa[15], fb[15], na[10], nb[10];
  if (m.mode == 0) {
    xc_screen_density_smooth(fa, ia[0], m.z0, kEps);
    xc_screen_density_smooth(fb, ib[0], m.z0, kEps);
    xc_screen_weight(na, ia[0], m.z0);
    xc_screen_weight(nb, ib[0], m.z0);
  } else if (m.mode == 1) {
    xc_screen_pair(fa, fb, na, nb, order, ia[0], ib[0], m.z0, m.z1, kEps);
  } else {
    // Here the screened gradient already contains first derivatives of S, so a chain rule of order
    // n needs the density records to order n + 1. Order 3 therefore uses all 15 entries, and na
    // and nb stay unset.
    xc_screen_pair_density(fa, fb, order + 1, ia[0], ib[0], m.z0, m.z1, kEps);
  }
  u[0] = fa[0];
  u[4] = fb[0];
  for (int k = 1; k < 4; ++k) {
    if (m.mode == 2) {
      // u_sk = dS_s/drho_a g_ak + dS_s/drho_b g_bk (alpha: own a; beta: own b)
      u[k] = fa[1] * ia[k] + fa[2] * ib[k];
      u[4 + k] = fb[2] * ia[k] + fb[1] * ib[k];
    } else {
      u[k] = na[0] * ia[k];
      u[4 + k] = nb[0] * ib[k];
    }
  }
  model_blocks(b, u);
  // At order 0 the blocks are left as derivatives by u, and the caller may use just the returned
  // energy.
  if (order == 0) return model_energy(u);
  if (m.mode == 0)
    xc_screen_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                         b.d3bbb, ia, ib, fa, fb, na, nb, order);
  else if (m.mode == 1)
    xc_screen_pair_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                              b.d3bbb, ia, ib, fa, fb, na, nb, order);
  else
    xc_screen_grad_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                              b.d3bbb, ia, ib, fa, fb, order);
  return model_energy(u);
}

struct ChainCase {
  Model model;
  double raw[8];
};

// The densities are chosen near the cut-offs so that the higher screening derivatives contribute:
// mode 0 covers t = 1.2 with 0.5 and t = 5 with 0.2. The coupled modes share two points, one with
// the larger density in alpha and one with it in beta.
const ChainCase kChainCases[] = {
    {{0, 0.1, 0.0}, {0.12, 0.3, -0.2, 0.45, 0.05, -0.35, 0.25, 0.15}},
    {{0, 0.1, 0.0}, {0.5, 0.3, -0.2, 0.45, 0.02, -0.35, 0.25, 0.15}},
    {{1, 0.05, 0.2}, {0.12, 0.3, -0.2, 0.45, 0.04, -0.35, 0.25, 0.15}},
    {{1, 0.05, 0.2}, {0.03, 0.3, -0.2, 0.45, 0.09, -0.35, 0.25, 0.15}},
    {{2, 0.05, 0.2}, {0.12, 0.3, -0.2, 0.45, 0.04, -0.35, 0.25, 0.15}},
    {{2, 0.05, 0.2}, {0.03, 0.3, -0.2, 0.45, 0.09, -0.35, 0.25, 0.15}},
};

// The orders are tied together step by step: first derivatives against differences of the energy,
// which involves no chain rule, then second against first, then third against second. An error is
// thus reported at the lowest order where it occurs.
TEST(XcChainRule, AllOrdersAgainstDifferencesOfTheScreenedEnergy) {
  for (const ChainCase& c : kChainCases) {
    xc_deriv_blocks ref;
    pipeline(c.model, c.raw, ref, 3);
    for (int i = 0; i < 8; ++i) {
      // Indices 0 and 4 are the densities. The screens vary over the scale of the cut-off, so
      // these get a step ten times smaller than the gradient components.
      const double h = i % 4 == 0 ? 1e-4 : 1e-3;
      auto shifted = [&](double v, xc_deriv_blocks& b, int order) {
        double r[8];
        std::copy_n(c.raw, 8, r);
        r[i] = v;
        return pipeline(c.model, r, b, order);
      };
      // order 1
      auto fe = [&](double v) { xc_deriv_blocks b; return shifted(v, b, 0); };
      const double d1 = *xc_entry(ref, i);
      EXPECT_NEAR(central_difference(fe, c.raw[i], h), d1, 1e-7 * (1 + std::fabs(d1)))
          << "mode " << c.model.mode << " var " << i;
      for (int j = 0; j < 8; ++j) {
        auto f1 = [&](double v) { xc_deriv_blocks b; shifted(v, b, 1); return *xc_entry(b, j); };
        const double d2 = *xc_entry(ref, i, j);
        EXPECT_NEAR(central_difference(f1, c.raw[i], h), d2, 1e-7 * (1 + std::fabs(d2)))
            << "mode " << c.model.mode << " vars " << i << j;
        // All 512 index triples are visited, permutations included, so a mixed entry is compared
        // with differences taken in each of its variables.
        for (int k = 0; k < 8; ++k) {
          auto f2 = [&](double v) { xc_deriv_blocks b; shifted(v, b, 2); return *xc_entry(b, j, k); };
          const double d3 = *xc_entry(ref, i, j, k);
          EXPECT_NEAR(central_difference(f2, c.raw[i], h), d3, 2e-6 * (1 + std::fabs(d3)))
              << "mode " << c.model.mode << " vars " << i << j << k;
        }
      }
    }
  }
}

std::vector<double> scaled(std::vector<double> v, double s) {
  for (double& x : v) x *= s;
  return v;
}
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  // The fatal form returns from this helper on a length mismatch, which keeps the loop from
  // reading past the shorter vector.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol * (1 + std::fabs(b[i]))) << i;
}

// Gives every entry a reproducible value. The same seed restores the same contents, which later
// tests use to rebuild the untouched input for comparison.
void fill_blocks(xc_deriv_blocks& b, double seed) {
  int i = 0;
  for (double* p : entries(b)) *p = std::sin(seed + 1.37 * i++);
}

void separate_records(double* f, double* n, double s1, double s2, double s3, double w0,
                      double w1, double w2, double w3) {
  const double fv[5] = {0.1, s1, s2, s3, 0.0}, nv[4] = {w0, w1, w2, w3};
  std::copy_n(fv, 5, f);
  std::copy_n(nv, 4, n);
}

// Coupled record with the own derivatives of a one-variable record and zero
// derivatives by the other density.
void coupled_from_separate(double* out, const double* one, int len_orders) {
  std::fill_n(out, 15, 0.0);
  // The highest order is included, so one must hold len_orders + 1 values. Order 3 fills indices
  // 0, 1, 3 and 6, the pure own-density entries, and leaves the others 0.
  for (int k = 0; k <= len_orders; ++k) out[xc_pair_index(k, 0)] = one[k];
}

// With S' = 1, W = 1 and all higher derivatives 0 the chain rule multiplies by 1 and adds zeros,
// so the blocks must come back bit for bit, not just within a tolerance.
TEST(XcChainRule, IdentityScreeningLeavesBlocksUnchanged) {
  const double in_a[4] = {0.3, 0.1, -0.05, 0.2}, in_b[4] = {0.2, 0.03, 0.04, -0.1};
  double fa[5], fb[5], na[4], nb[4];
  separate_records(fa, na, 1, 0, 0, 1, 0, 0, 0);
  separate_records(fb, nb, 1, 0, 0, 1, 0, 0, 0);
  double ca[15], cb[15], wa[15], wb[15];
  coupled_from_separate(ca, fa, 3);
  coupled_from_separate(cb, fb, 3);
  coupled_from_separate(wa, na, 3);
  coupled_from_separate(wb, nb, 3);
  for (int mode = 0; mode < 2; ++mode) {
    xc_deriv_blocks b, orig;
    fill_blocks(b, 0.3);
    orig = b;
    if (mode == 0)
      xc_screen_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                           b.d3bbb, in_a, in_b, fa, fb, na, nb, 3);
    else
      xc_screen_pair_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                                b.d3bbb, in_a, in_b, ca, cb, wa, wb, 3);
    EXPECT_EQ(values(b), values(orig)) << mode;
  }
  // The one-variable screening far above its cut-off is the identity.
  double s[5], w[4];
  xc_screen_density_smooth(s, 1.0, 1e-3, kEps);
  xc_screen_weight(w, 1.0, 1e-3);
  xc_deriv_blocks b, orig;
  fill_blocks(b, 1.1);
  orig = b;
  xc_screen_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb,
                       in_a, in_b, s, s, w, w, 3);
  EXPECT_EQ(values(b), values(orig));
}

TEST(XcChainRule, LinearOrderGatedAndConsistentAcrossModels) {
  const double in_a[4] = {0.3, 0.1, -0.05, 0.2}, in_b[4] = {0.2, 0.03, 0.04, -0.1};
  double fa[5], fb[5], na[4], nb[4];
  separate_records(fa, na, 0.8, 1.7, -3.1, 0.6, 2.2, -4.5, 9.1);
  separate_records(fb, nb, 0.4, -2.3, 5.3, 0.3, 1.9, 6.2, -7.7);
  fa[4] = 11.3;
  fb[4] = -6.1;
  auto sep = [&](xc_deriv_blocks& b, int order) {
    xc_screen_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                         b.d3bbb, in_a, in_b, fa, fb, na, nb, order);
  };
  xc_deriv_blocks b1, b2;
  fill_blocks(b1, 0.7);
  {
    auto e1 = entries(b1), e2 = entries(b2);
    // The chain rule is linear in the energy derivatives, so scaling its input by 2.5 must scale
    // its output by 2.5. A term added twice or taken from an already overwritten entry can still
    // be linear; the difference test above covers those.
    for (int i = 0; i < 164; ++i) *e2[i] = 2.5 * *e1[i];
  }
  sep(b1, 3);
  sep(b2, 3);
  expect_close(values(b2), scaled(values(b1), 2.5), 1e-13);

  // Order 4 acts as 3; order 0 and negative orders change nothing.
  xc_deriv_blocks c3, c4, c0;
  fill_blocks(c3, 0.2);
  c4 = c3;
  c0 = c3;
  sep(c3, 3);
  sep(c4, 4);
  EXPECT_EQ(values(c3), values(c4));
  sep(c0, 0);
  xc_screen_chain_rule(c0.d1a, c0.d1b, c0.d2aa, c0.d2ab, c0.d2bb, c0.d3aaa, c0.d3aab, c0.d3abb,
                       c0.d3bbb, in_a, in_b, fa, fb, na, nb, -1);
  xc_deriv_blocks o;
  fill_blocks(o, 0.2);
  EXPECT_EQ(values(c0), values(o));

  // Order 1 touches only the first-order blocks; the others may be null.
  xc_deriv_blocks g1, g3;
  fill_blocks(g1, 0.9);
  g3 = g1;
  // Null pointers show that order 1 does not dereference the higher blocks, so a caller needing
  // first derivatives may leave them out.
  xc_screen_chain_rule(g1.d1a, g1.d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, in_a, in_b, fa, fb, na, nb, 1);
  sep(g3, 3);
  xc_deriv_blocks o9;
  fill_blocks(o9, 0.9);
  const auto v1 = values(g1), v3 = values(g3), v9 = values(o9);
  // The first 8 entries are d1a and d1b, which must match the order-3 result exactly; the
  // remaining 156 must still hold their initial fill.
  for (int i = 0; i < 164; ++i) EXPECT_EQ(v1[i], i < 8 ? v3[i] : v9[i]) << i;

  // Coupled records without other-density entries act as the separate ones;
  // the gradient-consistent rule with W = S', W' = S'', ... likewise.
  double ca[15], cb[15], wa[15], wb[15];
  coupled_from_separate(ca, fa, 4);
  coupled_from_separate(cb, fb, 4);
  coupled_from_separate(wa, na, 3);
  coupled_from_separate(wb, nb, 3);
  xc_deriv_blocks p, q;
  fill_blocks(p, 0.4);
  q = p;
  xc_screen_pair_chain_rule(p.d1a, p.d1b, p.d2aa, p.d2ab, p.d2bb, p.d3aaa, p.d3aab, p.d3abb,
                            p.d3bbb, in_a, in_b, ca, cb, wa, wb, 3);
  sep(q, 3);
  expect_close(values(p), values(q), 1e-13);

  // In the gradient-consistent rule the gradient is multiplied by S', so without coupling it
  // equals the separate rule with the weight record (S', S'', S''', S''''). That is why the fourth
  // derivatives were set above and the density records copied to order 4.
  double ga[4] = {fa[1], fa[2], fa[3], fa[4]}, gb[4] = {fb[1], fb[2], fb[3], fb[4]};
  xc_deriv_blocks r, t;
  fill_blocks(r, 0.6);
  t = r;
  xc_screen_grad_chain_rule(r.d1a, r.d1b, r.d2aa, r.d2ab, r.d2bb, r.d3aaa, r.d3aab, r.d3abb,
                            r.d3bbb, in_a, in_b, ca, cb, 3);
  xc_screen_chain_rule(t.d1a, t.d1b, t.d2aa, t.d2ab, t.d2bb, t.d3aaa, t.d3aab, t.d3abb, t.d3bbb,
                       in_a, in_b, fa, fb, ga, gb, 3);
  expect_close(values(r), values(t), 1e-13);
}

TEST(XcChainRule, EmptySpinDropsEveryEntryWithItsIndex) {
  // The beta density is slightly negative, so its screen yields the floor with zero derivatives
  // and its weight is 0 to all orders. Each beta index brings in one of these zeros, even though
  // the beta gradient is not zero.
  const double in_a[4] = {0.3, 0.1, -0.05, 0.2}, in_b[4] = {-1e-9, 0.03, 0.04, -0.1};
  double fa[5], fb[5], na[4], nb[4];
  separate_records(fa, na, 0.8, 1.7, -3.1, 0.6, 2.2, -4.5, 9.1);
  xc_screen_density_smooth(fb, in_b[0], 1e-5, kEps);
  xc_screen_weight(nb, in_b[0], 1e-5);
  xc_deriv_blocks b;
  fill_blocks(b, 0.5);
  xc_screen_chain_rule(b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb,
                       in_a, in_b, fa, fb, na, nb, 3);
  for (double v : b.d1b) EXPECT_EQ(v, 0.0);
  for (double v : b.d2ab) EXPECT_EQ(v, 0.0);
  for (double v : b.d2bb) EXPECT_EQ(v, 0.0);
  for (double v : b.d3aab) EXPECT_EQ(v, 0.0);
  for (double v : b.d3abb) EXPECT_EQ(v, 0.0);
  for (double v : b.d3bbb) EXPECT_EQ(v, 0.0);
  // Guards against passing trivially: the pure alpha block must keep some nonzero entry, so
  // clearing everything would fail.
  bool any = false;
  for (double v : b.d2aa) any = any || v != 0.0;
  EXPECT_TRUE(any);
}

} // namespace
}  // namespace xc_screening_test
} // namespace talvero
