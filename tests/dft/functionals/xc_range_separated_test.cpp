/*
 * Tests short-range exchange from the bottom up: screening factors of one variable, enhancement
 * factors of two variables, then complete energy forms with derivative blocks up to third order.
 * Values are compared with quadrature, extended-precision closed forms or definitions written out
 * here. Derivatives are compared with differences of the next lower order, so a correct value
 * anchors the whole chain. Limits then tie the forms to one another, to Slater and to PBE, and the
 * last tests cover density cut-offs and a zero attenuation parameter.
 */
#include "dft/functionals/xc_range_separated.hpp"

#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_exchange.hpp"
#include "finite_difference.hpp"
#include "xc_derivatives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace xc_range_separated_test {
namespace {

using Point = test::XcPoint;
using Form = test::XcForm;
using test::check_xc_form_derivatives;
using test::richardson;

// One-variable result (value, first, second, third derivative): each
// derivative against differences of the one below it.
using Fn1 = std::function<void(double*, int, double)>;
void check_fd1(const Fn1& f, double v, double tol, const std::string& label) {
  SCOPED_TRACE(label + " at " + std::to_string(v));
  double r[4];
  f(r, 3, v);
  // The order-0 call must return the same value as the order-3 call and leave the first derivative
  // slot at 9.
  double r0[4] = {9, 9, 9, 9};
  f(r0, 0, v);
  EXPECT_EQ(r0[0], r[0]);
  EXPECT_EQ(r0[1], 9.0);
  // The step is relative to v, so v must not be 0: the differences would divide by zero.
  const double h = 1e-3 * std::abs(v);
  for (int k = 0; k < 3; ++k) {
    double p[4], m[4], p2[4], m2[4];
    f(p, 2, v + h);
    f(m, 2, v - h);
    f(p2, 2, v + h / 2);
    f(m2, 2, v - h / 2);
    // The second quotient uses half the step, and 2 * (h / 2) = h is its divisor. richardson
    // combines both into a better estimate.
    const double fd = richardson((p[k] - m[k]) / (2 * h), (p2[k] - m2[k]) / h);
    double scale = 0;
    // Multiplying the i-th derivative by v^i gives all entries the unit of the value. The largest
    // one sets the tolerance, so a derivative passing through zero is not held to its own tiny
    // size.
    for (int i = 0; i < 4; ++i) scale = std::max(scale, std::abs(r[i] * std::pow(v, i)));
    EXPECT_NEAR(fd * std::pow(v, k + 1), r[k + 1] * std::pow(v, k + 1), tol * scale)
        << "derivative " << k + 1;
  }
}

// Two-variable jet (F, F_u, F_v, F_uu, F_uv, F_vv, F_uuu, F_uuv, F_uvv,
// F_vvv): each entry of order n against differences of order n - 1.
using Fn2 = std::function<void(double*, int, double, double)>;
// Maps i derivatives in u and j in v to the jet position: [1][2] = 8 is F_uvv. Combinations above
// third order hold -1 and must not be used as an index.
constexpr int jet_index[4][4] = {{0, 2, 5, 9}, {1, 4, 8, -1}, {3, 7, -1, -1}, {6, -1, -1, -1}};
void check_jet_fd(const Fn2& f, double u, double v, double tol, const std::string& label) {
  SCOPED_TRACE(label + " at (" + std::to_string(u) + ", " + std::to_string(v) + ")");
  double J[10];
  f(J, 3, u, v);
  for (int n = 0; n < 3; ++n) {
    double Jn[10];
    for (double& z : Jn) z = 7.0;
    f(Jn, n, u, v);
    // A jet of order n has (n + 1)(n + 2) / 2 entries: 1, 3 or 6. The entry right after them must
    // keep its 7, which shows that order n writes no further.
    const int len = n == 0 ? 1 : n == 1 ? 3 : 6;
    for (int i = 0; i < len; ++i) EXPECT_DOUBLE_EQ(Jn[i], J[i]);
    EXPECT_EQ(Jn[len], 7.0);
  }
  // A zero coordinate gets unit length, so its step stays 1e-3 instead of collapsing to 0.
  const double L[2] = {std::abs(u) > 0 ? std::abs(u) : 1.0, std::abs(v) > 0 ? std::abs(v) : 1.0};
  double scale[4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; i + j < 4; ++j)
      scale[i + j] =
          std::max(scale[i + j], std::abs(J[jet_index[i][j]] * std::pow(L[0], i) * std::pow(L[1], j)));
  for (int dir = 0; dir < 2; ++dir) {
    const double h = 1e-3 * L[dir];
    auto at = [&](double s, double* out) {
      if (dir == 0)
        f(out, 2, u + s, v);
      else
        f(out, 2, u, v + s);
    };
    double p[10], m[10], p2[10], m2[10];
    at(h, p);
    at(-h, m);
    at(h / 2, p2);
    at(-h / 2, m2);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; i + j < 3; ++j) {
        const int src = jet_index[i][j];
        // Differencing entry (i, j) along dir yields the entry with one more derivative in that
        // variable: (1, 1) along v checks (1, 2), position 8. Mixed entries are reached from both
        // directions, which also tests their symmetry.
        const int di = i + (dir == 0), dj = j + (dir == 1);
        const double fd = richardson((p[src] - m[src]) / (2 * h), (p2[src] - m2[src]) / h);
        const double sc = std::pow(L[0], di) * std::pow(L[1], dj);
        EXPECT_NEAR(fd * sc, J[jet_index[di][dj]] * sc, tol * scale[di + dj])
            << "entry (" << di << "," << dj << ")";
      }
  }
}

// A point of density rho and reduced gradient s^2, gradient along (2,-1,2)/3.
Point at_s2(double rho, double s2) {
  // The direction (2, -1, 2)/3 has unit length, so the gradient norm is exactly g. The constant is
  // twice the kF factor 3.897777089720754, which makes s = |grad rho| / (2 kF rho).
  const double g = std::sqrt(s2) * 7.795554179441508 * std::pow(rho, 4.0 / 3.0);
  return {rho, 2.0 * g / 3.0, -g / 3.0, 2.0 * g / 3.0};
}
// Density at which nu = 1/(p kF) takes the given value.
double rho_at_nu(double nu, double p) { return std::pow(1.0 / (nu * p * xc_kf_factor), 3.0); }

// Relative closeness of two one-variable results entry by entry.
void expect_rel(const double* a, const double* b, int n, double tv, double td,
                const std::string& what) {
  // Each entry is judged against its own size, so a reference entry of 0 demands an exact 0.
  EXPECT_NEAR(a[0], b[0], tv * std::abs(b[0])) << what << " value";
  for (int i = 1; i < n; ++i) EXPECT_NEAR(a[i], b[i], td * std::abs(b[i])) << what << " " << i;
}

// ---------------------------------------------------------------------------
// Short-range LDA factor.

double j1_sq_over_z(double z) {
  double j1;
  // The closed form subtracts two nearly equal terms at small z: at z = 0.1 both are near 10 and
  // leave about 0.033. The series avoids that loss of digits.
  if (z < 0.1) {
    const double z2 = z * z;
    j1 = z * (1.0 / 3 - z2 * (1.0 / 30 - z2 * (1.0 / 840 - z2 / 45360)));
  } else {
    j1 = std::sin(z) / (z * z) - std::cos(z) / z;
  }
  return j1 * j1 / z;
}

// F_sr(nu) from the exchange hole of the uniform gas: the erfc-screened
// interaction integrated over the hole, 4 int_0^inf j1(z)^2/z erfc(nu z) dz.
double sr_factor_by_quadrature(double nu) {
  // The upper limit puts the erfc argument at 6.5, where erfc is about 4e-20, so the cut tail does
  // not matter. nu must be positive.
  const double b = 6.5 / nu;
  const int n = 40000;
  const double h = b / n;
  double s = 0.0;
  // Simpson's rule: odd points weigh 4, inner even points 2 and the end points 1, which requires
  // an even n.
  for (int i = 1; i < n; ++i) {
    const double z = i * h;
    s += (i % 2 ? 4.0 : 2.0) * j1_sq_over_z(z) * std::erfc(nu * z);
  }
  s += j1_sq_over_z(b) * std::erfc(nu * b);  // the integrand vanishes at 0
  return 4.0 * s * h / 3.0;
}

// The closed form evaluated in extended precision with erf and exp.
long double sr_factor_closed_long(long double nu) {
  const long double n2 = nu * nu;
  const long double sp = std::sqrt(3.14159265358979323846264338327950288L);
  // At large nu big terms cancel: for nu = 4 the nu^4 term is about 170 while the result is near
  // 0.007. Extended precision leaves enough digits for a double reference.
  return 1.0L - (4.0L / 3.0L) * sp * nu * std::erf(1.0L / nu) + 2.0L * n2 -
         (2.0L / 3.0L) * n2 * n2 - ((4.0L / 3.0L) * n2 - (2.0L / 3.0L) * n2 * n2) *
                                      std::exp(-1.0L / n2);
}

TEST(XcRangeSeparated, SrFactorMatchesExchangeHoleQuadrature) {
  for (double nu : {0.1, 0.16, 0.3, 1.0, 2.5, 4.0}) {
    double F[4];
    xc_lda_sr_factor(F, 0, nu);
    EXPECT_NEAR(F[0], sr_factor_by_quadrature(nu), 1e-9 * F[0]) << nu;
  }
}

TEST(XcRangeSeparated, SrFactorMatchesClosedFormInLongDouble) {
  // The list includes points beside the switches at nu = 1/6 and nu = 3. From nu = 1 on the
  // tolerance is looser, because the reference itself loses digits there.
  for (double nu : {0.02, 0.1, 0.166, 0.2, 0.5, 1.0, 2.0, 2.99, 3.0, 4.0}) {
    double F[4];
    xc_lda_sr_factor(F, 0, nu);
    const double ref = static_cast<double>(sr_factor_closed_long(nu));
    EXPECT_NEAR(F[0], ref, (nu < 1 ? 1e-14 : 1e-12) * ref) << nu;
    // The same factor as a function of q = 1/nu.
    double G[4];
    xc_lda_sr_factor_q(G, 0, 1.0 / nu);
    EXPECT_NEAR(G[0], ref, (nu < 1 ? 5e-14 : 1e-12) * ref) << nu;
  }
  // Limits: F_sr(0) = 1 and F_sr -> 1/(9 nu^2).
  double F[4];
  xc_lda_sr_factor(F, 0, 0.0);
  EXPECT_EQ(F[0], 1.0);
  xc_lda_sr_factor(F, 0, 1e3);
  EXPECT_NEAR(F[0], 1.0 / 9e6, 1e-6 / 9e6);
}

TEST(XcRangeSeparated, SeriesCoefficientsFollowTheirFormula) {
  auto fact = [](int n) {
    double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
  };
  // F_sr at large nu is sum_k c_k nu^(-2k); the q-series is the same sum.
  const double q = 0.2;
  double S[4];
  xc_lda_sr_factor_q_series(S, 0, q);
  double sum = 0;
  for (int k = 1; k <= 7; ++k) {
    // k = 1 gives -(2/3)(1 + 1/6 - 4/3) = 1/9, the limit 1/(9 nu^2) of the previous test; k = 2
    // gives -1/60. At q = 0.2 the terms after k = 7 fall below the tolerance.
    const double ck = ((k % 2) ? -1.0 : 1.0) * (2.0 / 3.0) *
                      (2.0 / fact(k + 1) + 1.0 / fact(k + 2) - 4.0 / (fact(k) * (2 * k + 1)));
    sum += ck * std::pow(q, 2 * k);
  }
  EXPECT_NEAR(S[0], sum, 1e-14 * sum);
  double A[4];
  xc_lda_sr_factor(A, 0, 1.0 / q);  // nu = 5: asymptotic regime
  EXPECT_NEAR(A[0], sum, 1e-14 * sum);
}

TEST(XcRangeSeparated, SrFactorDerivatives) {
  // Pairs such as 0.16 and 0.17 bracket a switch without the stencil crossing it: the step at 0.16
  // is 0.00016. The q list does the same around 0.25 and 6.
  for (double nu : {0.01, 0.1, 0.16, 0.17, 0.5, 1.0, 2.9, 3.1, 10.0, 100.0})
    check_fd1(xc_lda_sr_factor, nu, 1e-9, "F_sr(nu)");
  for (double q : {0.01, 0.1, 0.24, 0.26, 1.0, 3.0, 5.9, 6.1, 20.0, 1e3})
    check_fd1(xc_lda_sr_factor_q, q, 1e-9, "F_sr(1/q)");
  for (double rho : {1e-6, 0.01, 1.0, 30.0})
    check_fd1([](double* r, int o, double v) { xc_x_lda_attenuated(r, o, v, 3.0); }, rho, 1e-9,
              "attenuated LDA");
}

TEST(XcRangeSeparated, SrFactorSwitchesAreContinuous) {
  double a[4], b[4];
  for (double nu : {1.0 / 6.0, 3.0}) {
    // nextafter gives the closest double below the switch. The factor itself hardly changes over
    // that distance, so a visible difference would be a jump between two formulas.
    xc_lda_sr_factor(a, 3, std::nextafter(nu, 0.0));
    xc_lda_sr_factor(b, 3, nu);
    expect_rel(a, b, 4, 1e-13, 1e-10, "nu switch " + std::to_string(nu));
  }
  xc_lda_sr_factor_q_series(a, 3, 0.25);
  xc_lda_sr_factor_q_closed(b, 3, 0.25);
  expect_rel(a, b, 4, 1e-13, 1e-10, "q = 0.25");
  xc_lda_sr_factor_q_closed(a, 3, 6.0);
  xc_lda_sr_factor_q_asym(b, 3, 6.0);
  expect_rel(a, b, 4, 1e-13, 1e-10, "q = 6");
  // The dispatcher uses the pieces on their ranges.
  xc_lda_sr_factor_q(a, 3, 0.25);
  xc_lda_sr_factor_q_closed(b, 3, 0.25);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  xc_lda_sr_factor_q(a, 3, 6.0);
  xc_lda_sr_factor_q_asym(b, 3, 6.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
}

// ---------------------------------------------------------------------------
// Attenuated LDA and LDA-times-PBE forms.

const double kappa_pbe = 0.804;
// A value other than the PBE one shows that the passed kappa is used. Both are named objects
// because the functions take kappa by address.
const double kappa_other = 0.6;

TEST(XcRangeSeparated, AttenuatedFormsMatchFiniteDifferences) {
  std::vector<Point> pts;
  // These nu cover all three regimes of the factor and both sides of each switch. s2 = 0 adds the
  // point where the gradient vanishes.
  for (double nu : {0.05, 0.16, 0.17, 1.0, 2.95, 3.05, 8.0})
    for (double s2 : {0.0, 0.3, 5.0}) pts.push_back(at_s2(rho_at_nu(nu, 3.0), s2));
  pts.push_back({0.4, 1e-9, 0.0, 0.0});
  for (const auto& x : pts) {
    check_xc_form_derivatives([](const double* p, double* a, double* b, double* c,
                int o) { return xc_x_as(a, b, c, p, o, 3.0); },
             x, 1e-9, "as");
    check_xc_form_derivatives([](const double* p, double* a, double* b, double* c,
                int o) { return xc_x_lda_times_pbe(a, b, c, p, &kappa_pbe, o, 3.0); },
             x, 1e-9, "lda x pbe, p 3");
    // For this form p = 0 switches the attenuation off, whereas xc_x_as with p = 0 returns no
    // exchange at all.
    check_xc_form_derivatives([](const double* p, double* a, double* b, double* c,
                int o) { return xc_x_lda_times_pbe(a, b, c, p, &kappa_other, o, 0.0); },
             x, 1e-9, "lda x pbe, kappa 0.6, no attenuation");
  }
}

TEST(XcRangeSeparated, AsWritesOnlyDensityEntries) {
  const double x[4] = {0.3, 0.2, -0.1, 0.4};
  // The blocks hold the distinct derivatives in four variables: 4 first, 10 second and 20 third.
  // Entry 0 is the pure density derivative; the rest involve the gradient, on which this form does
  // not depend.
  double d1[4] = {}, d2[10] = {}, d3[20] = {};
  const double e = xc_x_as(d1, d2, d3, x, 3, 2.0);
  double r[4];
  xc_x_lda_attenuated(r, 3, 0.3, 2.0);
  EXPECT_EQ(e, r[0]);
  EXPECT_EQ(d1[0], r[1]);
  EXPECT_EQ(d2[0], r[2]);
  EXPECT_EQ(d3[0], r[3]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(d1[i], 0.0);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(d2[i], 0.0);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(d3[i], 0.0);
  // p = 3, rho = 1: nu = 1/(3 kF) in the first regime.
  xc_x_lda_attenuated(r, 0, 1.0, 3.0);
  const double nu = 1.0 / (3.0 * 3.897777089720754);
  EXPECT_NEAR(nu, 0.0855, 1e-4);
  // At rho = 1 the factor rho^(4/3) is 1, so the energy is just the LDA constant times the
  // screening factor.
  EXPECT_NEAR(r[0], -0.9305257363491001 * static_cast<double>(sr_factor_closed_long(nu)), 1e-15);
}

void expect_blocks_near(const Form& f, const Form& g, const Point& x, double tol,
                        const std::string& what) {
  SCOPED_TRACE(what);
  double a1[4] = {}, a2[10] = {}, a3[20] = {}, b1[4] = {}, b2[10] = {}, b3[20] = {};
  const double ea = f(x.data(), a1, a2, a3, 3);
  const double eb = g(x.data(), b1, b2, b3, 3);
  EXPECT_NEAR(ea, eb, tol * std::abs(eb));
  auto close = [&](const double* a, const double* b, int n) {
    // The tolerance scales with the largest entry of the reference block g, so small entries
    // beside large ones are not compared relative to themselves.
    double m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::abs(b[i]));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], tol * m) << i;
  };
  close(a1, b1, 4);
  close(a2, b2, 10);
  close(a3, b3, 20);
}

// At zero gradient: the same energy and pure density derivatives, and no
// first-order gradient entries.
void expect_density_entries_near(const Form& f, const Form& g, double rho, double tv,
                                 double td, const std::string& what) {
  SCOPED_TRACE(what + " rho " + std::to_string(rho));
  const double x[4] = {rho, 0.0, 0.0, 0.0};
  double a1[4] = {}, a2[10] = {}, a3[20] = {}, b1[4] = {}, b2[10] = {}, b3[20] = {};
  const double ea = f(x, a1, a2, a3, 3);
  const double eb = g(x, b1, b2, b3, 3);
  // k-th density derivatives measured in units of |e|/rho^k.
  const double u = std::abs(eb);
  EXPECT_NEAR(ea, eb, tv * u);
  EXPECT_NEAR(a1[0], b1[0], td * u / rho);
  EXPECT_NEAR(a2[0], b2[0], td * u / (rho * rho));
  EXPECT_NEAR(a3[0], b3[0], td * u / (rho * rho * rho));
  // The gradient enters through its square, whose first derivative is proportional to the gradient
  // and therefore exactly 0 here. Second derivatives in the gradient need not vanish, so whole
  // blocks are not compared.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(a1[i], 0.0);
}

// Adapters for argument order: these two functions take the point first, while the range-separated
// ones take the derivative blocks first.
const Form slater = [](const double* p, double* a, double* b, double* c, int o) {
  return xc_x_slater(p, a, b, c, o);
};
const Form pbe = [](const double* p, double* a, double* b, double* c, int o) {
  return xc_x_pbe(p, a, b, c, o);
};

TEST(XcRangeSeparated, LimitsOfTheAttenuatedForms) {
  const std::vector<Point> pts = {{1.0, 0.3, -0.2, 0.5}, {0.05, 0.01, 0.02, -0.015},
                                  at_s2(0.02, 4.0), {2.0, 0.0, 0.0, 0.0}};
  const Form code12 = [](const double* p, double* a, double* b, double* c, int o) {
    return xc_x_lda_times_pbe(a, b, c, p, &kappa_pbe, o, 0.0);
  };
  for (const auto& x : pts) {
    // Code 12 with kappa 0.804 is PBE exchange.
    expect_blocks_near(code12, pbe, x, 1e-14, "code 12 = code 2");
    // Large p: short-range LDA tends to Slater, code 17 to code 12.
    expect_blocks_near([](const double* p, double* a, double* b, double* c,
                          int o) { return xc_x_as(a, b, c, p, o, 1e12); },
                       slater, x, 1e-10, "as -> slater");
    expect_blocks_near([](const double* p, double* a, double* b, double* c,
                          int o) { return xc_x_lda_times_pbe(a, b, c, p, &kappa_pbe, o, 1e12); },
                       code12, x, 1e-10, "code 17 -> code 12");
  }
  // Without a kappa pointer the factor is the PBE one.
  double F1[10], F2[10];
  xc_pbe_enhancement(F1, nullptr, 3, 0.3, 0.05);
  xc_pbe_enhancement(F2, &kappa_pbe, 3, 0.3, 0.05);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(F1[i], F2[i], 1e-15 * std::abs(F2[i]));
  check_jet_fd([](double* r, int o, double rho, double sg) {
    xc_pbe_enhancement(r, &kappa_other, o, rho, sg);
  }, 0.3, 0.05, 1e-9, "PBE factor");
}

// ---------------------------------------------------------------------------
// Model-hole short-range PBE exchange.

// F_A1 written out with the published constants.
double ref_a1(double s2, double nu) {
  const double D = 1.224632142008579, mu = 0.2195149727645171, kappa = 0.804;
  const double H = 0.42623661648864647, spd = 1.9614523549360265;
  const double w = 7.0 / 6 - (45.0 / 4 - 8 * spd) * D;
  const double Dp = (4.5 - 4 * spd) * D - 1.0 / 3;
  // t moves the result between two limits. At s2 = 0, t = 1 and r = 0, so K and Q vanish and
  // F_sr(nu) remains.
  const double t = std::exp(-H * s2);
  const double r = -(kappa - kappa / (1 + mu / kappa * s2));
  const double R = nu * nu + D;
  const double I = 4 / (9 * D) * (1 - nu / std::sqrt(R));
  const double L = I - 2.0 / 9 * nu * std::pow(R, -1.5);
  const double N = 2 * L - D / 3 * nu * std::pow(R, -2.5);
  const double K = w * (1 - t) + 45.0 / 4 * D * r;
  const double Q = (1 - t) * Dp - 4.5 * D * r;
  // At nu = 0, I = L = 4 / (9 D) and N = 2 I. The parts with 1 - t then add up so that the sum
  // becomes 1 - r, the full-range factor, whatever t is.
  return t * static_cast<double>(sr_factor_closed_long(nu)) + (1 - t) / 2 * I - K * L - Q * N;
}

TEST(XcRangeSeparated, A1pbeEnhancement) {
  // The derived constant H.
  const double D = 1.224632142008579, mu = 0.2195149727645171;
  const double spd = std::sqrt(M_PI * D);
  EXPECT_NEAR(spd, 1.9614523549360265, 1e-15);
  // H follows from D and mu, so the literals in ref_a1 must change together if either constant
  // changes.
  EXPECT_NEAR((4.0 / 27 - 45 * D * D * mu) / (0.4 - (20.0 / 3 - (45 - 32 * spd) * D) * D),
              0.42623661648864647, 1e-15);
  double F[10];
  for (double nu : {0.05, 0.3, 1.0, 2.0})
    for (double s2 : {0.1, 1.0, 6.0}) {
      xc_a1pbe_enhancement(F, 1, 0, s2, nu, mu, 0.804, D);
      EXPECT_NEAR(F[0], ref_a1(s2, nu), 2e-14) << nu << " " << s2;
    }
  for (double s2 : {0.0, 0.5, 3.0}) {
    // nu = 0: the full-range factor of the variant.
    xc_a1pbe_enhancement(F, 1, 0, s2, 0.0, mu, 0.804, D);
    EXPECT_NEAR(F[0], 1 + 0.804 - 0.804 / (1 + mu / 0.804 * s2), 1e-15);
    // Variant 1 is the rational factor and variant 0 the exponential one. xc_lpbe_enhancement
    // numbers them the other way round.
    xc_a1pbe_enhancement(F, 0, 0, s2, 0.0, mu, 0.804, D);
    EXPECT_NEAR(F[0], 1 + 0.804 * (1 - std::exp(-mu / 0.804 * s2)), 1e-15);
  }
  for (double nu : {0.1, 0.5, 2.0, 5.0}) {
    // s^2 = 0: the short-range LDA factor.
    double S[4];
    xc_lda_sr_factor(S, 0, nu);
    xc_a1pbe_enhancement(F, 1, 0, 0.0, nu, mu, 0.804, D);
    EXPECT_NEAR(F[0], S[0], 1e-15);
  }
  for (int variant : {0, 1})
    for (double nu : {0.1, 0.5, 2.0, 4.0})
      for (double s2 : {0.05, 1.0, 8.0})
        check_jet_fd([variant](double* r, int o, double n, double s) {
          // The jet is ordered with nu first and s^2 second, but the function takes s^2 before nu,
          // hence the swapped arguments.
          xc_a1pbe_enhancement(r, variant, o, s, n, 0.2195149727645171, 0.804, 1.224632142008579);
        }, nu, s2, 1e-9, "A1 factor variant " + std::to_string(variant));
}

TEST(XcRangeSeparated, A1pbeMatchesFiniteDifferencesAndLimits) {
  const Form a1 = [](const double* p, double* a, double* b, double* c, int o) {
    return xc_x_a1pbe(a, b, c, p, o, 3.0);
  };
  for (double nu : {0.05, 0.16, 0.17, 1.0, 2.95, 3.05, 8.0})
    for (double s2 : {0.0, 0.3, 5.0}) check_xc_form_derivatives(a1, at_s2(rho_at_nu(nu, 3.0), s2), 1e-9, "a1pbe");
  check_xc_form_derivatives(a1, {0.4, 1e-9, 0.0, 0.0}, 1e-9, "a1pbe small gradient");
  const Form as = [](const double* p, double* a, double* b, double* c, int o) {
    return xc_x_as(a, b, c, p, o, 3.0);
  };
  const Form a1_large = [](const double* p, double* a, double* b, double* c, int o) {
    return xc_x_a1pbe(a, b, c, p, o, 1e12);
  };
  // With p = 3 these densities give nu of about 3.97, 0.40, 0.167 and 0.068, so each regime of the
  // screening factor is visited.
  for (double rho : {1e-5, 0.01, 0.135, 2.0})
    expect_density_entries_near(a1, as, rho, 1e-14, 1e-13, "a1pbe at zero gradient = as");
  for (const Point& x : {Point{1.0, 0.3, -0.2, 0.5}, at_s2(0.02, 4.0)})
    expect_blocks_near(a1_large, pbe, x, 1e-9, "a1pbe -> pbe for large p");
}

// ---------------------------------------------------------------------------
// Hole-parameter root and the range-separated PBE exchange.

TEST(XcRangeSeparated, HoleRootReferenceValues) {
  double y[4];
  // The root solves 12 sqrt(pi) y^3 - 13.5 (1 + a) y^2 + 1 = 0. Differentiating that equation
  // gives the slope: for a = 0.3 it is 7.374 / 8.911 = 0.8275.
  xc_hole_cubic_root(y, 2, 0.3);
  EXPECT_NEAR(y[0], 0.739048007567432, 1e-15);
  EXPECT_NEAR(y[1], 0.8274691869484551, 1e-15);
  EXPECT_NEAR(y[2], -0.8440775933386313, 1e-14);
  const double cases[][2] = {
      {0.804, 1.10663098728012}, {0.1021, 0.535660933778798}, {2.0, 1.89099169678187}};
  for (const auto& c : cases) {
    xc_hole_cubic_root(y, 0, c[0]);
    EXPECT_NEAR(y[0], c[1], 2e-14) << c[0];
  }
  // Branch point: the two roots meet.
  xc_hole_cubic_root(y, 0, 0.07466130267764637);
  // At a double root y moves like the square root of the change in a. A rounding error of 1e-16 in
  // a can shift y by about 1e-8, hence the wide tolerance.
  EXPECT_NEAR(y[0], 0.45473453460944296, 1e-7);
}

TEST(XcRangeSeparated, HoleRootSolvesTheCubic) {
  const double sp = std::sqrt(M_PI);
  for (double a = 0.08; a <= 10.0; a += 0.0173) {
    double y[4];
    xc_hole_cubic_root(y, 0, a);
    const double t3 = 12 * sp * y[0] * y[0] * y[0], t2 = 13.5 * (1 + a) * y[0] * y[0];
    const double res = t3 - t2 + 1;
    // Zero to the rounding of its terms; absolutely below 1e-14 in the
    // callers' range.
    EXPECT_LE(std::abs(res), 4e-16 * (t3 + t2 + 1)) << a;
    if (a <= 0.804) {
      EXPECT_LE(std::abs(res), 1e-14) << a;
    }
    // Above the branch point the cubic has two positive roots; this bound asserts that the larger
    // one is returned.
    EXPECT_GT(y[0], 0.45473453460944296);
  }
  // Below the branch point: the branch-point root, constant.
  double y[4] = {9, 9, 9, 9};
  // No real positive root exists at a = 0.05, so the function must return a constant with zero
  // derivatives rather than NaN.
  xc_hole_cubic_root(y, 3, 0.05);
  EXPECT_EQ(y[0], 0.45473453460944296);
  EXPECT_EQ(y[1], 0.0);
  EXPECT_EQ(y[3], 0.0);
  for (double a : {0.1021, 0.3, 0.804, 2.0, 10.0})
    check_fd1(xc_hole_cubic_root, a, 1e-9, "hole root");
}

TEST(XcRangeSeparated, HoleRootWritesOnlyRequestedOrders) {
  for (int order = 0; order <= 3; ++order) {
    double y[4] = {9, 9, 9, 9};
    xc_hole_cubic_root(y, order, 0.5);
    for (int i = 0; i < 4; ++i) {
      if (i <= order)
        EXPECT_NE(y[i], 9.0);
      else
        EXPECT_EQ(y[i], 9.0);
    }
  }
}

TEST(XcRangeSeparated, HoleInputs) {
  const double mu = xc_lpbe_mu, kappa = 0.804, alpha = xc_lpbe_alpha;
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    double y[4], d[4];
    xc_lpbe_hole_inputs(y, d, variant, 3, 0.0, mu, kappa, alpha);
    // At s2 = 0 the quotient y = (Fx - 1) / d is 0/0, and its limit is mu / alpha. This lies above
    // the branch point 0.0747 of the hole root.
    EXPECT_NEAR(y[0], mu / alpha, 1e-16);
    EXPECT_NEAR(mu / alpha, 0.1021, 1e-4);
    EXPECT_EQ(d[0], 0.0);
    xc_lpbe_hole_inputs(y, d, variant, 0, 1e4, mu, kappa, alpha);
    // At s2 = 1e4, d is 1 and Fx - 1 is nearly kappa. The rational variant is still about 3e-4
    // short of it, which sets the tolerance.
    EXPECT_NEAR(y[0], kappa, 1e-3);
    for (double s2 : {1e-3, 0.05, 0.2, 0.5, 1.5, 10.0}) {
      // check_fd1 handles one function at a time, so each lambda passes on one output and discards
      // the other into a local array.
      check_fd1([&](double* r, int o, double s) {
        double dd[4];
        xc_lpbe_hole_inputs(r, dd, variant, o, s, mu, kappa, alpha);
      }, s2, 1e-9, "y(s2)");
      check_fd1([&](double* r, int o, double s) {
        double yy[4];
        xc_lpbe_hole_inputs(yy, r, variant, o, s, mu, kappa, alpha);
      }, s2, 1e-9, "d(s2)");
      // Away from 0 the direct quotient gives the same.
      double yd[4], dd[4];
      xc_lpbe_hole_inputs(y, d, variant, 3, s2, mu, kappa, alpha);
      xc_lpbe_hole_inputs_direct(yd, dd, variant, s2, mu, kappa, alpha);
      // Near s2 = 0 the direct quotient divides two small differences and loses digits, so y at
      // 1e-3 is left out. d has no quotient and is compared at every point.
      if (s2 >= 0.05) expect_rel(yd, y, 4, 1e-13, 1e-10, "direct y");
      expect_rel(dd, d, 4, 1e-15, 1e-15, "direct d");
    }
    // Series and closed forms meet at alpha s2 = 0.25 and (mu/kappa) s2 = 0.25.
    for (double s2 : {0.25 / alpha, 0.25 * kappa / mu}) {
      double ya[4], da[4], yb[4], db[4];
      // A relative offset of 1e-15 is a few rounding units, enough to land on either side of the
      // switch while y itself barely moves.
      xc_lpbe_hole_inputs(ya, da, variant, 3, s2 * (1 - 1e-15), mu, kappa, alpha);
      xc_lpbe_hole_inputs(yb, db, variant, 3, s2 * (1 + 1e-15), mu, kappa, alpha);
      expect_rel(ya, yb, 4, 1e-14, 1e-12, "switch " + std::to_string(s2));
    }
  }
}

// z(y) solved from (c5/2) z^3 - (1 + y) z^2 + 2/27 = 0 by Newton's method
// from above the branch point.
double ref_hole_z(double y) {
  // This is the cubic of xc_hole_cubic_root multiplied by 2/27, so z here is that function's root
  // for a = y.
  const double c5 = 16.0 * std::sqrt(M_PI) / 9.0;
  // The start value solves the cubic without its constant term and lies to the right of the
  // largest root. The curve is convex there, so the steps descend to that root and not to the
  // smaller one.
  double z = 2.0 * (1 + y) / c5;
  for (int it = 0; it < 100; ++it) {
    const double f = 0.5 * c5 * z * z * z - (1 + y) * z * z + 2.0 / 27;
    const double fp = 1.5 * c5 * z * z - 2 * (1 + y) * z;
    z -= f / fp;
  }
  return z;
}

// F_L(q, s2) written out from its definition.
double ref_lpbe(int variant, double q, double s2) {
  const double mu = 0.2195149727577023, kappa = 0.804, alpha = 2.1499282767801375;
  const double c5 = 3.1510290682764728;
  const double Fx = variant == 0 ? 1 + kappa - kappa / (1 + mu / kappa * s2)
                                 : 1 + kappa * (1 - std::exp(-mu / kappa * s2));
  const double d = 1 - std::exp(-alpha * s2);
  // s2 must be positive, since d is 0 at s2 = 0. Variant 0 is the rational factor above and
  // variant 1 the exponential one.
  const double y = (Fx - 1) / d;
  const double z = ref_hole_z(y);
  const double t = q * z;
  const double Q = std::sqrt(1 + t * t);
  const double a = 1 / (2 * Q * (Q + 1));
  const double b = (1 / (4 * Q * Q * Q) + 1 / (2 * Q * Q)) / ((Q + 1) * (Q + 1));
  // For large q, a tends to 1 / (2 t^2) and b to 1 / (2 t^4). M then becomes c5 z / 2 + 2 / (27
  // z^2), which the cubic for z makes equal to 1 + y.
  const double M = q * q * (4.0 / 9 * a + q * q * z * z * (c5 * z * z * z - 8.0 / 27) * b);
  const double Fsr = static_cast<double>(sr_factor_closed_long(1.0 / q));
  // d weighs the screened LDA factor against the model term. When q is large the sum tends to (1 -
  // d) + d (1 + y) = Fx, the full-range factor.
  return (1 - d) * Fsr + d * M;
}

TEST(XcRangeSeparated, LpbeEnhancementMatchesDefinition) {
  for (int variant : {0, 1})
    for (double q : {0.5, 1.0, 3.0, 5.0})
      for (double s2 : {0.2, 1.0, 5.0}) {
        double F[10];
        xc_lpbe_enhancement(F, variant, 0, q, s2, xc_lpbe_mu, 0.804, xc_lpbe_alpha);
        EXPECT_NEAR(F[0], ref_lpbe(variant, q, s2), 1e-13) << variant << " " << q << " " << s2;
      }
  // The model term tends to 1 + y as q grows.
  for (double y : {0.1021, 0.4, 0.8}) {
    const double z = ref_hole_z(y);
    double M[10];
    xc_lpbe_model_term(M, 0, 1e6, z);
    EXPECT_NEAR(M[0], 1 + y, 1e-5);
  }
}

TEST(XcRangeSeparated, LpbePiecesMatchFiniteDifferences) {
  for (double t : {0.0, 0.01, 0.5, 2.0, 30.0, 1e3})
    for (int which : {0, 1})
      check_fd1([which](double* r, int o, double v) {
        double other[4];
        if (which == 0)
          xc_lpbe_model_kernels(r, other, o, v);
        else
          xc_lpbe_model_kernels(other, r, o, v);
      }, t == 0.0 ? 0.05 : t, 1e-9, which == 0 ? "kernel a" : "kernel b");
  for (double q : {0.1, 1.0, 5.0, 40.0})
    for (double z : {0.55, 0.8, 1.3})
      check_jet_fd(xc_lpbe_model_term, q, z, 1e-9, "model term");
  for (int variant : {0, 1})
    for (double q : {0.1, 0.3, 1.0, 5.5, 7.0, 50.0})
      for (double s2 : {1e-3, 0.1, 1.0, 8.0})
        check_jet_fd([variant](double* r, int o, double qq, double s) {
          xc_lpbe_enhancement(r, variant, o, qq, s, xc_lpbe_mu, 0.804, xc_lpbe_alpha);
        }, q, s2, q > 0.25 && q < 0.5 ? 1e-7 : 1e-9, "F_L variant " + std::to_string(variant));
}

// q = p kF is the reciprocal of nu, so this agrees with rho_at_nu(1 / q, p).
double rho_at_q(double q, double p) { return std::pow(q / (p * xc_kf_factor), 3.0); }

TEST(XcRangeSeparated, LpbeMatchesFiniteDifferences) {
  for (int variant : {0, 1}) {
    const Form f = [variant](const double* p, double* a, double* b, double* c, int o) {
      return xc_x_lpbe(a, b, c, p, variant, o, 3.0);
    };
    const std::string label = "lpbe variant " + std::to_string(variant);
    // Just above q = 0.25 the closed form of the short-range factor loses
    // digits to cancellation, which the differences of its second
    // derivatives amplify: a looser tolerance there.
    for (double q : {0.1, 0.245, 0.255, 1.0, 5.9, 6.1, 30.0})
      for (double s2 : {0.0, 0.05, 0.5, 4.0})
        check_xc_form_derivatives(f, at_s2(rho_at_q(q, 3.0), s2), q > 0.25 && q < 0.5 ? 1e-7 : 1e-9, label);
    check_xc_form_derivatives(f, {0.4, 1e-9, 0.0, 0.0}, 1e-9, label + " small gradient");
    // The density is chosen just above the cut-off, which lies between 2e-10 and 3e-10 for this
    // form, and puts q near 0.012.
    check_xc_form_derivatives(f, {1e-9, 2e-12, 0.0, -1e-12}, 1e-9, label + " low density");
  }
}

TEST(XcRangeSeparated, LpbeLimits) {
  const Form as = [](const double* p, double* a, double* b, double* c, int o) {
    return xc_x_as(a, b, c, p, o, 3.0);
  };
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    const Form f = [variant](const double* p, double* a, double* b, double* c, int o) {
      return xc_x_lpbe(a, b, c, p, variant, o, 3.0);
    };
    // sigma = 0: the short-range LDA exchange.
    for (double rho : {1e-7, 1e-5, 0.01, 0.14, 2.0})
      expect_density_entries_near(f, as, rho, 5e-13, 1e-10, "zero gradient");
    // Large p: the full-range factor of the variant with this form's mu.
    for (const Point& x : {Point{1.0, 0.3, -0.2, 0.5}, at_s2(0.02, 4.0), at_s2(0.5, 0.01)}) {
      const double rho = x[0], sg = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
      // Inverts at_s2: the squared gradient divided by (2 kF rho)^2.
      const double s2 = sg / std::pow(7.795554179441508 * std::pow(rho, 4.0 / 3.0), 2);
      const double m = xc_lpbe_mu / 0.804;
      const double Fx = variant == 0 ? 1 + 0.804 - 0.804 / (1 + m * s2)
                                     : 1 + 0.804 * (1 - std::exp(-m * s2));
      // Order 0 needs no derivative blocks, so null pointers are passed for them.
      const double e = xc_x_lpbe(nullptr, nullptr, nullptr, x.data(), variant, 0, 1e9);
      EXPECT_NEAR(e, -0.9305257363491001 * std::pow(rho, 4.0 / 3.0) * Fx, 1e-8 * std::abs(e));
    }
  }
}

// ---------------------------------------------------------------------------
// Cut-offs.

TEST(XcRangeSeparated, DensityCutOffs) {
  struct Case {
    const char* name;
    double rho;
    bool zero;
  };
  // The limits differ by form: xc_x_as still evaluates at 5e-11, the PBE-type forms start at
  // 1e-10, and both xc_x_lpbe variants start between 2e-10 and 3e-10.
  const Case cases[] = {{"as", 5e-11, false},   {"code 12", 5e-11, true}, {"code 17", 5e-11, true},
                        {"code 12", 1e-10, false}, {"a1pbe", 5e-11, true}, {"a1pbe", 1e-10, false},
                        {"lpbe", 2e-10, true},  {"lpbe", 3e-10, false},   {"lrpbe", 2e-10, true},
                        {"lrpbe", 3e-10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rho));
    const double x[4] = {c.rho, 0.2 * c.rho, -0.1 * c.rho, 0.05 * c.rho};
    double d1[4], d2[10], d3[20];
    // The value 5 shows whether a block was touched. Below the cut-off the blocks are not cleared,
    // so a caller keeps whatever they held before.
    std::fill_n(d1, 4, 5.0);
    std::fill_n(d2, 10, 5.0);
    std::fill_n(d3, 20, 5.0);
    const std::string n = c.name;
    double e = 0;
    // A new name in the table needs its own branch here; without one, e stays 0 and the blocks
    // stay at 5.
    if (n == "as") e = xc_x_as(d1, d2, d3, x, 3, 3.0);
    if (n == "code 12") e = xc_x_lda_times_pbe(d1, d2, d3, x, &kappa_pbe, 3, 0.0);
    if (n == "code 17") e = xc_x_lda_times_pbe(d1, d2, d3, x, &kappa_pbe, 3, 3.0);
    if (n == "a1pbe") e = xc_x_a1pbe(d1, d2, d3, x, 3, 3.0);
    if (n == "lpbe") e = xc_x_lpbe(d1, d2, d3, x, 0, 3, 3.0);
    if (n == "lrpbe") e = xc_x_lpbe(d1, d2, d3, x, 1, 3, 3.0);
    if (c.zero) {
      EXPECT_EQ(e, 0.0);
      for (double v : d1) EXPECT_EQ(v, 5.0);
      for (double v : d2) EXPECT_EQ(v, 5.0);
      for (double v : d3) EXPECT_EQ(v, 5.0);
    } else {
      EXPECT_LT(e, 0.0);
      EXPECT_NE(d1[0], 5.0);
    }
  }
}

// A zero attenuation parameter screens everything: no short-range exchange
// and no NaN.
TEST(XcRangeSeparated, ZeroParameterGivesNoShortRangeExchange) {
  const double x[4] = {0.3, 0.1, 0.2, -0.1};
  double d1[4] = {}, d2[10] = {}, d3[20] = {};
  // With p = 0, nu = 1/(p kF) would be infinite, and the energies must still come out as exact
  // zeros. The three calls share the blocks, so the loops below judge their combined output.
  EXPECT_EQ(xc_x_as(d1, d2, d3, x, 3, 0.0), 0.0);
  EXPECT_EQ(xc_x_a1pbe(d1, d2, d3, x, 3, 0.0), 0.0);
  EXPECT_EQ(xc_x_lpbe(d1, d2, d3, x, 0, 3, 0.0), 0.0);
  for (double v : d1) EXPECT_EQ(v, 0.0);
  for (double v : d2) EXPECT_EQ(v, 0.0);
  for (double v : d3) EXPECT_TRUE(std::isfinite(v));
}

} // namespace
}  // namespace xc_range_separated_test
} // namespace talvero
