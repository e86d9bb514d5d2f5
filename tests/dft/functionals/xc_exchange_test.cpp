/*
 * Checks the exchange energy forms for one spin density against closed formulas, finite
 * differences and the limits where they must reduce to one another. gradient_forms wraps the
 * gradient-dependent forms in one call signature, and several tests loop over that list with
 * points from spread_points or their own. The forms return the energy and add derivatives of
 * first, second and third order into three blocks, so tests zero the blocks first or fill them
 * with a marker value to see what was written. The Slater kernel serves as the reference at zero
 * gradient.
 */
#include "dft/functionals/xc_exchange.hpp"

#include "dft/functionals/xc_blocks.hpp"
#include "xc_derivatives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace xc_exchange_test {
namespace {

using Point = test::XcPoint;
using Form = test::XcForm;
using test::check_xc_form_derivatives;

// A pair of zeros asks the form for its own defaults, and these differ: B88DefaultParameters finds
// 0.0042 twice, BpbeDefaultsAndPbeLimit finds 0.000741 and 0.00449.
const double b88_default[2] = {0.0, 0.0};
const double b3_params[2] = {0.00378, 0.0042};
// Coefficients of the polynomial in s2 under the 1/15 power; the first, 10/81, enters multiplied
// by 15.
const double rpw86[3] = {0.12345679012345678, 17.33, 0.1634706085807311};

struct NamedForm {
  const char* name;
  Form f;
};

// The names are more than labels: tests pick forms by exact name or by a leading b, so renaming
// one changes which checks apply to it.
std::vector<NamedForm> gradient_forms() {
  return {
      {"pbe", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_pbe(x, a, b, c, o);
       }},
      {"mpbe", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_mpbe(x, a, b, c, o);
       }},
      {"optx", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_optx(x, a, b, c, o);
       }},
      {"rpw86", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_gga_s2(a, b, c, x, rpw86, xc_x_rpw86_enhancement, o);
       }},
      {"b88", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_b88(x, a, b, c, b88_default, o);
       }},
      {"b88 b3", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_b88(x, a, b, c, b3_params, o);
       }},
      {"bpbe", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_bpbe(x, a, b, c, b88_default, o);
       }},
      {"b88 variant a", [](const double* x, double* a, double* b, double* c, int o) {
         return xc_x_b88_variant_a(x, a, b, c, b88_default, o);
       }},
  };
}

// A point of density rho whose B88 variable x^2 = sigma/rho^(8/3) is t,
// gradient along (1, -2, 2)/3.
Point at_x2(double rho, double t) {
  // (1, -2, 2)/3 has length 1, so sigma equals g squared. For rho = 1 and t = 9, g is 3 and the
  // gradient is (1, -2, 2), whose squares add up to 9.
  const double g = std::sqrt(t * std::pow(rho, 8.0 / 3.0));
  return {rho, g / 3.0, -2.0 * g / 3.0, 2.0 * g / 3.0};
}

// The spread covers densities from 2e-7 to 20, a zero gradient, a nearly zero one and very steep
// ones. The pair with x^2 = 0.0625 and 0.0624 lies at and just below the switch of the
// small-gradient series.
std::vector<Point> spread_points() {
  return {
      {1.0, 0.3, -0.2, 0.5},        {0.05, 0.01, 0.02, -0.015},  {1e-4, 2e-6, -1e-6, 3e-6},
      {3.0, 0.0, 0.0, 0.0},         {0.01, 0.05, 0.02, 0.01},    {0.5, 1e-9, 0.0, 0.0},
      {20.0, 5.0, -3.0, 1.0},       {2e-7, 1e-9, 3e-10, 0.0},    at_x2(0.3, 0.0625),
      at_x2(0.3, 0.0624),           at_x2(0.02, 1e4),            at_x2(0.8, 1e-6),
      {0.3, 0.1, -0.05, 0.2},       {0.2, 0.03, 0.04, -0.1},     {3e-5, 2e-6, -1e-6, 1.5e-6},
      {1.2e-5, 5e-7, 8e-7, -6e-7},
  };
}

TEST(XcExchange, SlaterKernelValues) {
  double out[4];
  xc_slater_exchange(out, 3, 1.0);
  // At rho = 1 the entries are the coefficient -0.9305 times 1, 4/3, 4/9 and -8/27, the successive
  // derivatives of rho^(4/3). At rho = 8 the powers are 16 and 2, so the energy is 16 times larger
  // and the slope twice as large.
  EXPECT_DOUBLE_EQ(out[0], -0.9305257363491001);
  EXPECT_DOUBLE_EQ(out[1], -1.2407009817988);
  EXPECT_DOUBLE_EQ(out[2], -0.41356699393293334);
  EXPECT_DOUBLE_EQ(out[3], 0.27571132928862224);
  double o8[4] = {0, 0, 7.0, 7.0};
  xc_slater_exchange(o8, 1, 8.0);
  EXPECT_DOUBLE_EQ(o8[0], -14.888411781585601);
  EXPECT_DOUBLE_EQ(o8[1], -2.4814019635976);
  EXPECT_EQ(o8[2], 7.0);  // beyond the order: untouched
  // Unscreened Slater exchange of a single spin density 1e-6.
  const double x[4] = {1e-6, 0, 0, 0};
  EXPECT_NEAR(xc_x_slater(x, nullptr, nullptr, nullptr, 0), -9.30525736349e-09, 1e-20);
}

TEST(XcExchange, SlaterWritesOnlyDensityEntries) {
  const double x[4] = {0.7, 0.3, -0.1, 0.2};
  double d1[4] = {}, d2[10] = {}, d3[20] = {};
  const double e = xc_x_slater(x, d1, d2, d3, 3);
  double ref[4];
  xc_slater_exchange(ref, 3, 0.7);
  EXPECT_EQ(e, ref[0]);
  EXPECT_EQ(d1[0], ref[1]);
  EXPECT_EQ(d2[0], ref[2]);
  EXPECT_EQ(d3[0], ref[3]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(d1[i], 0.0);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(d2[i], 0.0);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(d3[i], 0.0);
  check_xc_form_derivatives([](const double* p, double* a, double* b, double* c,
              int o) { return xc_x_slater(p, a, b, c, o); },
           {0.7, 0.3, -0.1, 0.2}, 1e-9, "slater");
}

TEST(XcExchange, DerivativesMatchFiniteDifferences) {
  for (const auto& form : gradient_forms())
    for (const auto& x : spread_points()) check_xc_form_derivatives(form.f, x, 1e-9, form.name);
}

// Blocks of the B88-type forms on both sides of the switch of the small
// gradient series (x^2 = 1/16).
TEST(XcExchange, B88SeriesSwitchIsContinuous) {
  const double rho = 0.3;
  const double sig = 0.0625 * std::pow(rho, 8.0 / 3.0);
  for (const auto& form : gradient_forms()) {
    if (std::string(form.name).find("b") != 0) continue;
    SCOPED_TRACE(form.name);
    // Three components of equal size give sigma = 3 g^2, hence the division by 3. The shift of
    // 1e-13 puts x^2 a relative 2e-13 to either side of 1/16, well above rounding, while a smooth
    // function changes by far less than the block tolerance.
    const double g = std::sqrt(sig / 3.0);
    const double lo = g * (1 - 1e-13), hi = g * (1 + 1e-13);
    const Point xl = {rho, lo, -lo, lo}, xh = {rho, hi, -hi, hi};
    double l1[4] = {}, l2[10] = {}, l3[20] = {}, h1[4] = {}, h2[10] = {}, h3[20] = {};
    const double el = form.f(xl.data(), l1, l2, l3, 3);
    const double eh = form.f(xh.data(), h1, h2, h3, 3);
    EXPECT_NEAR(el, eh, 1e-13 * std::abs(el));
    auto close = [](const double* a, const double* b, int n) {
      double m = 0;
      for (int i = 0; i < n; ++i) m = std::max(m, std::abs(a[i]));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], 1e-10 * m) << i;
    };
    close(l1, h1, 4);
    close(l2, h2, 10);
    close(l3, h3, 20);
  }
}

TEST(XcExchange, ZeroGradientGivesSlater) {
  for (double rho : {1e-6, 0.02, 0.7, 5.0}) {
    const double x[4] = {rho, 0.0, 0.0, 0.0};
    double s[4];
    xc_slater_exchange(s, 3, rho);
    for (const auto& form : gradient_forms()) {
      SCOPED_TRACE(std::string(form.name) + " rho " + std::to_string(rho));
      double d1[4] = {}, d2[10] = {}, d3[20] = {};
      const double e = form.f(x, d1, d2, d3, 3);
      const double f = std::string(form.name) == "optx" ? 1.05151 : 1.0;
      EXPECT_NEAR(e, f * s[0], 1e-14 * std::abs(s[0]));
      EXPECT_NEAR(d1[0], f * s[1], 1e-14 * std::abs(s[1]));
      EXPECT_NEAR(d2[0], f * s[2], 1e-14 * std::abs(s[2]));
      EXPECT_NEAR(d3[0], f * s[3], 1e-13 * std::abs(s[3]));
      for (int i = 1; i < 4; ++i) EXPECT_EQ(d1[i], 0.0);
      for (double v : d2) EXPECT_TRUE(std::isfinite(v));
      for (double v : d3) EXPECT_TRUE(std::isfinite(v));
      // The gradient-gradient entries are isotropic: 2 e_sigma delta_ij.
      EXPECT_EQ(d2[5], 0.0);
      // Entries 4, 6 and 9 are the diagonal gradient pairs xx, yy and zz, and 5 is the mixed pair
      // xy.
      EXPECT_NEAR(d2[4], d2[6], 1e-15 * std::abs(d2[4]));
      EXPECT_NEAR(d2[4], d2[9], 1e-15 * std::abs(d2[4]));
      if (std::string(form.name) == "optx")
        EXPECT_EQ(d2[4], 0.0);  // OPTX is quadratic in sigma at sigma = 0
      else
        EXPECT_LT(d2[4], 0.0);
    }
  }
}

TEST(XcExchange, DensityCutOffs) {
  struct Case {
    const char* name;
    double rho;
    bool zero;
  };
  // Together the rows bracket the cut-offs: mpbe and b88 return zero at 5e-11 and a value at
  // 1e-10, pbe gives up between 9.5e-16 and 5e-11, and rpw86 still contributes at 9.5e-16.
  const Case cases[] = {
      {"slater", 5e-11, false},  {"pbe", 5e-11, false},  {"rpw86", 5e-11, false},
      {"mpbe", 5e-11, true},     {"b88", 5e-11, true},   {"bpbe", 5e-11, true},
      {"optx", 5e-11, true},     {"b88 variant a", 5e-11, true},
      {"pbe", 9.5e-16, true},    {"rpw86", 9.5e-16, false},
      {"mpbe", 1e-10, false},    {"b88", 1e-10, false},
  };
  auto all = gradient_forms();
  all.push_back({"slater", [](const double* x, double* a, double* b, double* c, int o) {
                   return xc_x_slater(x, a, b, c, o);
                 }});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rho));
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const NamedForm& f) { return std::string(f.name) == c.name; });
    ASSERT_NE(it, all.end());
    const double x[4] = {c.rho, 0.2 * c.rho, -0.1 * c.rho, 0.05 * c.rho};
    double d1[4], d2[10], d3[20];
    std::fill_n(d1, 4, 5.0);
    std::fill_n(d2, 10, 5.0);
    std::fill_n(d3, 20, 5.0);
    const double e = it->f(x, d1, d2, d3, 3);
    // Below the cut-off a form returns zero and leaves the blocks as they were, so the marker 5.0
    // survives; above it, the added slope moves d1[0] off the marker.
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

// Forms add into the blocks rather than assign.
TEST(XcExchange, FormsAccumulateIntoBlocks) {
  const double x[4] = {0.4, 0.1, 0.2, -0.3};
  for (const auto& form : gradient_forms()) {
    SCOPED_TRACE(form.name);
    double a1[4] = {}, a2[10] = {}, a3[20] = {};
    form.f(x, a1, a2, a3, 3);
    double b1[4], b2[10], b3[20];
    std::fill_n(b1, 4, 1.0);
    std::fill_n(b2, 10, 1.0);
    std::fill_n(b3, 20, 1.0);
    form.f(x, b1, b2, b3, 3);
    // A start value of 1.0 must come back as the contribution plus 1. Callers can thus sum several
    // forms into the same blocks, but have to clear them first.
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(b1[i], a1[i] + 1.0);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(b2[i], a2[i] + 1.0);
    for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(b3[i], a3[i] + 1.0);
  }
}

// Independent evaluations of the energy expressions.
double ref_b88(double rho, double sigma, double beta, double gb, double f6) {
  const double x = std::sqrt(sigma) / std::pow(rho, 4.0 / 3.0);
  const double as = std::log(x + std::sqrt(1 + x * x));
  return -std::pow(rho, 4.0 / 3.0) *
         (0.9305257363491001 + beta * x * x / (1 + f6 * gb * x * as));
}

double ref_gga(double rho, double sigma, double (*F)(double)) {
  // s2 is the squared reduced gradient for one spin density, hence 6 pi^2 and not 3 pi^2. With F =
  // 1 this is Slater exchange, so F is a pure enhancement factor.
  const double s2 = sigma / (4 * std::pow(6 * M_PI * M_PI, 2.0 / 3.0) * std::pow(rho, 8.0 / 3.0));
  return -0.9305257363491001 * std::pow(rho, 4.0 / 3.0) * F(s2);
}

TEST(XcExchange, EnergiesMatchDirectFormulas) {
  const Point pts[] = {{1.0, 0.3, -0.2, 0.5}, {0.05, 0.01, 0.02, -0.015}, at_x2(0.02, 1e4)};
  for (const auto& x : pts) {
    const double rho = x[0], sg = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
    auto rel = [](double a, double b) { return std::abs(a - b) / std::abs(b); };
    EXPECT_LT(rel(xc_x_b88(x.data(), nullptr, nullptr, nullptr, b88_default, 0),
                  ref_b88(rho, sg, 0.0042, 0.0042, 6)), 1e-13);
    EXPECT_LT(rel(xc_x_b88(x.data(), nullptr, nullptr, nullptr, b3_params, 0),
                  ref_b88(rho, sg, 0.00378, 0.0042, 6)), 1e-13);
    // Variant a differs from B88 in two ways that this call fixes: the factor is 3 instead of 6,
    // and the first parameter also stands in the denominator, so the second value 0.0042 of
    // b3_params does not show in the energy.
    EXPECT_LT(rel(xc_x_b88_variant_a(x.data(), nullptr, nullptr, nullptr, b3_params, 0),
                  ref_b88(rho, sg, 0.00378, 0.00378, 3)), 1e-13);
    EXPECT_LT(rel(xc_x_pbe(x.data(), nullptr, nullptr, nullptr, 0),
                  ref_gga(rho, sg, [](double s2) {
                    return 1 + 0.804 - 0.804 / (1 + 0.2195149727645171 / 0.804 * s2);
                  })), 1e-13);
    EXPECT_LT(rel(xc_x_mpbe(x.data(), nullptr, nullptr, nullptr, 0),
                  ref_gga(rho, sg, [](double s2) {
                    const double t = s2 / (1 + 0.157 * s2);
                    return 1 + 0.2195149727645171 * t - 0.015 * t * t;
                  })), 1e-12);
    EXPECT_LT(rel(xc_x_gga_s2(nullptr, nullptr, nullptr, x.data(), rpw86,
                              xc_x_rpw86_enhancement, 0),
                  ref_gga(rho, sg, [](double s2) {
                    return std::pow(1 + 15 * (10.0 / 81) * s2 + 17.33 * s2 * s2 +
                                        0.1634706085807311 * s2 * s2 * s2,
                                    1.0 / 15);
                  })), 1e-13);
    const double x2 = sg / std::pow(rho, 8.0 / 3.0);
    const double u = 0.006 * x2 / (1 + 0.006 * x2);
    EXPECT_LT(rel(xc_x_optx(x.data(), nullptr, nullptr, nullptr, 0),
                  std::pow(rho, 4.0 / 3.0) * (-1.05151 * 0.9305257363491001 - 1.43169 * u * u)),
              1e-13);
  }
}

TEST(XcExchange, B88DefaultParameters) {
  const double x[4] = {0.4, 0.1, 0.2, -0.3};
  const double explicit_p[2] = {0.0042, 0.0042};
  const double beta_only[2] = {0.0042, 0.0};
  double a1[4] = {}, a2[10] = {}, b1[4] = {}, b2[10] = {}, c1[4] = {}, c2[10] = {};
  const double ea = xc_x_b88(x, a1, a2, nullptr, b88_default, 2);
  const double eb = xc_x_b88(x, b1, b2, nullptr, explicit_p, 2);
  const double ec = xc_x_b88(x, c1, c2, nullptr, beta_only, 2);
  // Exact equality means the defaults take the place of zeros before the energy is computed. Zero
  // is the marker for them and, as the last check shows, a negative value is not.
  EXPECT_EQ(ea, eb);
  EXPECT_EQ(ea, ec);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a2[i], b2[i]);
    EXPECT_EQ(a2[i], c2[i]);
  }
  // A negative parameter is used as given.
  const double neg[2] = {-0.001, 0.0};
  EXPECT_NE(xc_x_b88(x, nullptr, nullptr, nullptr, neg, 0), ea);
}

TEST(XcExchange, BpbeDefaultsAndPbeLimit) {
  const Point pts[] = {{1.0, 0.3, -0.2, 0.5}, {0.05, 0.01, 0.02, -0.015}, at_x2(0.02, 1e3)};
  const double defaults[2] = {0.000741, 0.00449276922095889};
  // The limit needs a first parameter that is tiny but nonzero, since a pair of zeros would select
  // the defaults. At 1e-16 the gradient correction it controls is so small that the form meets PBE
  // within the tolerances.
  const double tiny[2] = {1e-16, 0.0};
  for (const auto& x : pts) {
    EXPECT_EQ(xc_x_bpbe(x.data(), nullptr, nullptr, nullptr, b88_default, 0),
              xc_x_bpbe(x.data(), nullptr, nullptr, nullptr, defaults, 0));
    double p1[4] = {}, p2[10] = {}, p3[20] = {}, q1[4] = {}, q2[10] = {}, q3[20] = {};
    const double ep = xc_x_pbe(x.data(), p1, p2, p3, 3);
    const double eq = xc_x_bpbe(x.data(), q1, q2, q3, tiny, 3);
    EXPECT_NEAR(eq, ep, 1e-13 * std::abs(ep));
    auto close = [](const double* a, const double* b, int n) {
      double m = 0;
      for (int i = 0; i < n; ++i) m = std::max(m, std::abs(b[i]));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], 1e-10 * m) << i;
    };
    close(q1, p1, 4);
    close(q2, p2, 10);
    close(q3, p3, 20);
  }
}

// Exchange energies of the two spins at the reference point of the
// evaluator (the screening leaves these densities unchanged).
TEST(XcExchange, ReferencePointEnergies) {
  const double a[4] = {0.3, 0.1, -0.05, 0.2};
  const double b[4] = {0.2, 0.03, 0.04, -0.1};
  // Exchange is a sum over spins, so two single-spin calls give the energy that the evaluator test
  // expects for the same point, there through xc_functional_eval and here directly.
  const double pbe = xc_x_pbe(a, nullptr, nullptr, nullptr, 0) +
                     xc_x_pbe(b, nullptr, nullptr, nullptr, 0);
  EXPECT_NEAR(pbe, -0.296943653740, 5e-13);
  const double b3 = 0.8 * (xc_x_b88(a, nullptr, nullptr, nullptr, b3_params, 0) +
                           xc_x_b88(b, nullptr, nullptr, nullptr, b3_params, 0));
  EXPECT_NEAR(b3, -0.237655472011, 5e-13);
  const double za[4] = {0.3, 0, 0, 0}, zb[4] = {0.2, 0, 0, 0};
  const double s = xc_x_slater(za, nullptr, nullptr, nullptr, 0) +
                   xc_x_slater(zb, nullptr, nullptr, nullptr, 0);
  EXPECT_NEAR(s, -0.295712327001, 5e-13);
}

TEST(XcExchange, Rpw86EnhancementDerivatives) {
  for (double s2 : {0.0, 1e-3, 0.3, 2.0, 40.0}) {
    double F[4];
    xc_x_rpw86_enhancement(F, rpw86, 3, s2);
    // The floor of 0.01 gives h = 1e-6 at s2 = 0. The stencil then reaches s2 = -1e-6, where the
    // polynomial under the root is still close to 1.
    const double h = 1e-4 * std::max(s2, 0.01);
    for (int k = 0; k < 3; ++k) {
      double p[4], m[4], p2[4], m2[4];
      xc_x_rpw86_enhancement(p, rpw86, 2, s2 + h);
      xc_x_rpw86_enhancement(m, rpw86, 2, s2 - h);
      xc_x_rpw86_enhancement(p2, rpw86, 2, s2 + h / 2);
      xc_x_rpw86_enhancement(m2, rpw86, 2, s2 - h / 2);
      // Combines central differences D(h/2) and D(h) as (4 D(h/2) - D(h))/3, which cancels the h^2
      // error. Entry k + 1 of F is the derivative of entry k with respect to s2, so one loop
      // checks three orders.
      const double fd = (4 * (p2[k] - m2[k]) / h - (p[k] - m[k]) / (2 * h)) / 3;
      EXPECT_NEAR(fd, F[k + 1], 1e-8 * std::abs(F[k + 1]) + 1e-10) << s2 << " " << k;
    }
  }
}

} // namespace
}  // namespace xc_exchange_test
} // namespace talvero
