// Damping, cut-off, switching and step functions: values against closed
// forms and extended-precision quadrature, every derivative against
// high-order central differences, continuity at the switch points, and the
// smeared occupations.
#include "numeric/kernels/damping_functions.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace damping_functions_test {
namespace {

// Checks out[k] = d/dx out[k-1] for k = 1..top, where eval(out, x) fills
// out[0..top]; tolerance tol*(scale + |derivative|).
void expect_derivatives(const std::function<void(double*, double)>& eval, int top, double x,
                        double h, double tol, double scale = 0.0) {
  // Room for a value and three derivatives, so top may be at most 3.
  double d[4];
  eval(d, x);
  for (int k = 1; k <= top; ++k) {
    // The order k - 1 result is itself differentiated, so each order is checked against the one
    // below it; the value needs its own test elsewhere. With scale = 0 the tolerance is purely
    // relative and too strict where a derivative passes through zero.
    auto f = [&](double u) {
      double o[4];
      eval(o, u);
      return o[k - 1];
    };
    const double fd = test::central_difference(f, x, h);
    EXPECT_NEAR(d[k], fd, tol * (scale + std::fabs(d[k]))) << "derivative " << k << " at " << x;
  }
}

// (1/n!) integral over t in [0, 1] of t^n e^(-x t) dt: composite Simpson
// rule in extended precision.
long double incomplete_gamma_reference(int n, long double x) {
  // Simpson's rule needs an even number of intervals; the inner points then alternate between
  // weights 4 and 2, and the ends have weight 1.
  constexpr int N = 20000;
  const long double h = 1.0L / N;
  // For n = 0 the start point relies on pow(0, 0) being 1.
  auto f = [&](long double t) { return std::pow(t, n) * std::exp(-x * t); };
  long double s = f(0.0L) + f(1.0L);
  for (int i = 1; i < N; ++i) s += (i % 2 ? 4.0L : 2.0L) * f(i * h);
  long double fact = 1.0L;
  for (int k = 2; k <= n; ++k) fact *= k;
  return s * h / 3.0L / fact;
}

// f_n(x) = x^(n+1) A_n(x).
long double tang_toennies_reference(int n, long double x) {
  // Equal to 1 - e^(-x) * sum of x^k/k! for k = 0..n. The integral has only positive terms, so it
  // keeps its digits at small x, where the difference from 1 would cancel.
  return std::pow(x, n + 1) * incomplete_gamma_reference(n, x);
}

// ------------------------------------------------------------ Tang-Toennies

TEST(DampingFunctions, TangToenniesValuesAndBranches) {
  // For n = 6 the switch lies at 3.5, so 3.4, 3.5 and 3.6 cover both branches and the switch
  // itself.
  for (int n : {0, 1, 3, 6, 8, 12})
    for (double x : {0.05, 0.5, 1.0, 3.4, 3.5, 3.6, 6.0, 10.0, 25.0}) {
      const double ref = static_cast<double>(tang_toennies_reference(n, x));
      double out[4];
      spf_tang_toennies(out, n, 3, x);
      // The tolerance has to be relative: for n = 12 and x = 0.05 the value is only about 2e-27.
      EXPECT_NEAR(out[0], ref, 1e-13 * ref + 1e-300) << n << " " << x;
      EXPECT_EQ(spf_tang_toennies_value(n, x), out[0]);
    }
  // Both sides of the switch at x = (n+1)/2 agree.
  for (int n : {0, 3, 6, 11}) {
    const double x = 0.5 * (n + 1);
    // The neighbouring doubles of x fall on different branches, while the function itself hardly
    // changes between them, so a visible gap comes from the branches.
    const double below = spf_tang_toennies_value(n, std::nextafter(x, 0.0));
    const double above = spf_tang_toennies_value(n, std::nextafter(x, 10.0 * x));
    EXPECT_NEAR(below, above, 2e-15 * std::max(1.0, above) + 1e-15 * above / 1e-3) << n;
    EXPECT_NEAR(below / above, 1.0, 1e-13) << n;
  }
  // A negative order acts as 0.
  EXPECT_EQ(spf_tang_toennies_value(-3, 1.7), spf_tang_toennies_value(0, 1.7));
}

TEST(DampingFunctions, TangToenniesAtZeroAndOutputCount) {
  double out[4];
  spf_tang_toennies(out, 0, 3, 0.0);
  EXPECT_EQ(out[0], 0.0);
  // The first derivative is x^n e^(-x)/n!, which at zero is 1 for order 0 and 0 for every higher
  // order.
  EXPECT_EQ(out[1], 1.0);
  for (int n : {1, 2, 6}) {
    spf_tang_toennies(out, n, 1, 0.0);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
  }
  double probe[4] = {7, 7, 7, 7};
  // A negative derivative count still yields the value but nothing more, and a count of 2 must
  // stop before slot 3; the 7s show what was left alone.
  spf_tang_toennies(probe, 4, -2, 1.0);
  EXPECT_NE(probe[0], 7.0);
  EXPECT_EQ(probe[1], 7.0);
  spf_tang_toennies(probe, 4, 2, 1.0);
  EXPECT_EQ(probe[3], 7.0);
}

TEST(DampingFunctions, TangToenniesDerivativesMatchFiniteDifferences) {
  for (int n : {0, 1, 4, 6, 8})
    for (double x : {0.3, 1.2, 3.4, 3.6, 5.0, 9.5}) {
      SCOPED_TRACE(n);
      // The step grows with x, so the sample points stay close to x even at 0.3.
      expect_derivatives([&](double* o, double u) { spf_tang_toennies(o, n, 3, u); }, 3, x,
                         1e-3 * x, 1e-9, 1e-8);
    }
}

TEST(DampingFunctions, TangToenniesCheckPrintsSmallDeviations) {
  const std::string out = test::capture_stdout([] { spf_tang_toennies_check(6, 2.5); });
  double x, v, d[3], e[3];
  // The line holds x, the value, and three derivatives, each followed by its deviation in
  // parentheses; all 8 numbers must parse before any is used.
  ASSERT_EQ(std::sscanf(out.c_str(), "x=%lf v=%lf, %lf (%lf), %lf (%lf), %lf (%lf)", &x, &v, &d[0],
                        &e[0], &d[1], &e[1], &d[2], &e[2]),
            8)
      << out;
  EXPECT_DOUBLE_EQ(x, 2.5);
  EXPECT_NEAR(v, spf_tang_toennies_value(6, 2.5), 1e-10);
  for (double dev : e) EXPECT_LT(std::fabs(dev), 1e-8) << out;
}

// ------------------------------------------------------ exponential cut-off

struct CutoffForm {
  const char* name;
  void (*fn)(double*, int, double, double);
  // Length of the blend: the function is e^(-x) up to c - w and 0 from c on. With c = 10 the short
  // form starts to blend near 8.517 and the long one near 6.842.
  double w;
};
const CutoffForm kForms[] = {{"short", spf_exp_cutoff_short, 1.4825738233405736},
                             {"long", spf_exp_cutoff_long, 3.158310080245582}};

TEST(DampingFunctions, ExpCutoffRegions) {
  for (const CutoffForm& f : kForms) {
    SCOPED_TRACE(f.name);
    const double c = 10.0;
    for (double x : {-1.0, 0.0, 2.5, c - f.w - 1e-9}) {
      double out[4];
      f.fn(out, 3, x, c);
      const double e = std::exp(-x);
      // Outside the blend the results are exact, with no factor of nearly 1 multiplied in; the
      // derivatives of e^(-x) alternate in sign.
      EXPECT_EQ(out[0], e);
      EXPECT_EQ(out[1], -e);
      EXPECT_EQ(out[2], e);
      EXPECT_EQ(out[3], -e);
    }
    // The cut-off point itself already belongs to the zero region.
    for (double x : {c, c + 1e-12, 12.0, 1e6}) {
      double out[4] = {1, 1, 1, 1};
      f.fn(out, 3, x, c);
      for (double v : out) EXPECT_EQ(v, 0.0);
    }
  }
  double out[1];
  // 6.8 lies just below the start of the long blend at about 6.842. Order 0 may write a single
  // number, as out has no room for more.
  spf_exp_cutoff_long(out, 0, 6.8, 10.0);
  EXPECT_EQ(out[0], std::exp(-6.8));
}

TEST(DampingFunctions, ExpCutoffDerivativesAndContinuityAtBothEnds) {
  for (const CutoffForm& f : kForms) {
    SCOPED_TRACE(f.name);
    const double c = 7.5, x0 = c - f.w;
    // The points lie strictly inside the blend. The scale e^(-x0) gives the tolerance a floor,
    // since the derivatives become tiny towards c.
    for (double frac : {0.05, 0.2, 0.5, 0.8, 0.95})
      expect_derivatives([&](double* o, double u) { f.fn(o, 3, u, c); }, 3, x0 + frac * f.w,
                         1e-4 * f.w, 1e-8, std::exp(-x0));
    // The blend starts with the exponential's value and derivatives and
    // ends with zeros.
    double in[4], out[4];
    // The blend is so flat at both ends that a point 1e-3 inside still matches the neighbouring
    // region, up to the third derivative.
    f.fn(in, 3, x0 + 1e-3, c);
    const double e = std::exp(-(x0 + 1e-3));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(in[k], (k & 1) ? -e : e, 1e-12 * e) << k;
    f.fn(out, 3, c - 1e-3, c);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 0.0, 1e-14 * e) << k;
    // Decreasing through the blend.
    double prev = std::exp(-x0);
    // Steps of 0.01 over the whole blend look for a bump that the end checks would not see.
    for (double x = x0 + 0.01; x < c; x += 0.01) {
      double v[1];
      f.fn(v, 0, x, c);
      EXPECT_LE(v[0], prev);
      prev = v[0];
    }
  }
}

TEST(DampingFunctions, BlendFactorDerivatives) {
  const double w = 2.0, p = 1.3, q = 0.8;
  for (double u : {0.15, 0.5, 1.0, 1.7})
    expect_derivatives([&](double* o, double x) { spf_exp_cutoff_blend(o, 3, x, w, p, q); }, 3, u,
                       1e-4, 1e-8, 1e-6);
  double o[4];
  // Inverse powers of the distance overflow here, as 1/u^2 would be 1e600, yet every output has to
  // stay finite. The result is that of e^(-u) at its start: value 1 and slope -1.
  spf_exp_cutoff_blend(o, 3, 1e-300, w, p, q);
  for (double v : o) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(o[0], 1.0, 1e-15);
  EXPECT_NEAR(o[1], -1.0, 1e-15);
}

TEST(DampingFunctions, DampedSeries) {
  const double c = 9.0;
  for (int n : {0, 2, 6}) {
    SCOPED_TRACE(n);
    // Below the blend it is the Tang-Toennies function.
    for (double x : {0.4, 2.0, 5.5}) {
      // Order 2 fills three slots, value included, which is all that d and t can hold.
      double d[3], t[3];
      spf_damped_series(d, n, 2, x, c);
      spf_tang_toennies(t, n, 2, x);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], t[k], 1e-15) << k;
    }
    for (double x : {6.0, 7.2, 8.5})
      expect_derivatives([&](double* o, double u) { spf_damped_series(o, n, 2, u, c); }, 2, x, 1e-4,
                         1e-8, 1e-4);
    for (double x : {c, 9.5, 40.0}) {
      double d[3];
      spf_damped_series(d, n, 2, x, c);
      // From c on the exponential is cut to zero, so 1 - e^(-x) * (...) is exactly 1 and the
      // derivatives vanish.
      EXPECT_EQ(d[0], 1.0);
      EXPECT_EQ(d[1], 0.0);
      EXPECT_EQ(d[2], 0.0);
    }
  }
}

TEST(DampingFunctions, IncompleteGammaSeries) {
  EXPECT_NEAR(spf_incomplete_gamma_series(2, 1.0), 0.0803013970713942, 1e-16);
  // The same number in closed form: 1 - e^(-1) * (1 + 1 + 1/2), with the divisor x^3 equal to 1.
  EXPECT_NEAR(spf_incomplete_gamma_series(2, 1.0), 1.0 - 2.5 / std::exp(1.0), 1e-16);
  for (int n : {0, 1, 2, 3, 5, 8})
    for (double x : {0.0, 0.1, 0.99, 1.0, 1.5, 2.5, 4.0, 7.0, 20.0}) {
      // x = 0 is included, where the integral is 1/(n+1)! and a closed form divided by x^(n+1)
      // would be 0/0.
      const double ref = static_cast<double>(incomplete_gamma_reference(n, x));
      EXPECT_NEAR(spf_incomplete_gamma_series(n, x), ref, 2e-13 * ref) << n << " " << x;
    }
  // Series just below n/2 and closed form at n/2 agree.
  for (int n : {2, 4, 7}) {
    const double x = 0.5 * n;
    EXPECT_NEAR(spf_incomplete_gamma_series(n, std::nextafter(x, 0.0)) /
                    spf_incomplete_gamma_series(n, x),
                1.0, 1e-13)
        << n;
  }
  EXPECT_EQ(spf_incomplete_gamma_series(0, 0.0), 1.0);
  // Order -1 gives 1 - e^(-x) itself, about 0.503 at x = 0.7, and not that value divided by x as
  // order 0 would.
  EXPECT_NEAR(spf_incomplete_gamma_series(-1, 0.7), 1.0 - std::exp(-0.7), 1e-16);
}

// ------------------------------------------------------------ smooth steps

TEST(SwitchingFunctions, SmoothStepValues) {
  double o[4];
  spf_smooth_step(o, 3, 0.0);
  EXPECT_EQ(o[0], 0.0);
  // The step is tanh(sqrt(3) x / (1 - x^2)), so its slope at the centre is sqrt(3) and its
  // curvature 0.
  EXPECT_NEAR(o[1], std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(o[2], 0.0, 1e-15);
  spf_smooth_step(o, 0, 0.5);
  // At x = 0.5 the argument is sqrt(3) * 0.5 / 0.75 = 2 / sqrt(3).
  EXPECT_NEAR(o[0], std::tanh(2.0 / std::sqrt(3.0)), 1e-15);
  for (double x : {-0.97, -0.6, -1e-8, 1e-8, 0.25, 0.8, 0.97}) {
    spf_smooth_step(o, 0, x);
    EXPECT_NEAR(o[0], std::tanh(std::sqrt(3.0) * x / (1 - x * x)), 1e-15) << x;
  }
  // At +-1 the argument would divide by zero, and beyond it would change sign, so these points
  // need the constant result. The 7s show that all four slots are written.
  for (double x : {-5.0, -1.0, 1.0, 2.0}) {
    double d[4] = {7, 7, 7, 7};
    spf_smooth_step(d, 3, x);
    EXPECT_EQ(d[0], x < 0 ? -1.0 : 1.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], 0.0);
  }
}

TEST(SwitchingFunctions, SmoothStepDerivativesAndContinuityAtTheEnds) {
  // The bound is a little above 0.95, so that the rounding of the repeated addition does not drop
  // the last point.
  for (double x = -0.95; x <= 0.951; x += 0.05)
    expect_derivatives([](double* o, double u) { spf_smooth_step(o, 3, u); }, 3, x, 1e-4, 1e-9,
                       1.0);
  // Approaching +-1 the value tends to +-1 and every derivative to 0; the
  // step is odd.
  struct End {
    double x, value_gap, derivative_bound;
  };
  // At 0.99 the tanh argument is about 86, so the value already rounds to 1 while the derivatives
  // are still tiny non-zero numbers. At 0.999999 they underflow to 0, hence the bounds of exactly
  // zero.
  for (const End& end : {End{0.9, 1e-6, 1.0}, End{0.95, 1e-13, 1e-5}, End{0.99, 0.0, 1e-60},
                         End{0.999999, 0.0, 0.0}}) {
    double hi[4], lo[4];
    spf_smooth_step(hi, 3, end.x);
    spf_smooth_step(lo, 3, -end.x);
    EXPECT_LE(1.0 - hi[0], end.value_gap) << end.x;
    EXPECT_EQ(lo[0], -hi[0]);
    for (int k = 1; k < 4; ++k) {
      EXPECT_LE(std::fabs(hi[k]), end.derivative_bound) << k << " " << end.x;
      // For an odd function the odd derivatives are even and the even ones odd.
      EXPECT_EQ(hi[k], (k & 1) ? lo[k] : -lo[k]) << k;
    }
  }
}

TEST(SwitchingFunctions, SmoothStepVariantsAgree) {
  for (double x : {-0.9, -0.3, 0.0, 0.2, 0.75, 0.9}) {
    double a[4], b[3], c[4];
    spf_smooth_step(a, 3, x);
    spf_smooth_step2(b, x);
    spf_smooth_step_exp(c, 3, x);
    // The two-derivative variant must reproduce the general one exactly, while the exponential
    // form may differ by rounding.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b[k], a[k]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c[k], a[k], 1e-12 * (1 + std::fabs(a[k]))) << k;
  }
  double c[4];
  spf_smooth_step_exp(c, 3, -1.0);
  EXPECT_EQ(c[0], -1.0);
  spf_smooth_step_exp(c, 3, 1.0);
  EXPECT_EQ(c[0], 1.0);
}

TEST(SwitchingFunctions, SmoothStepCheckPrintsSmallDeviations) {
  const std::string out = test::capture_stdout([] { spf_smooth_step_check(); });
  std::istringstream in(out);
  std::string line;
  int lines = 0;
  double worst = 0.0;
  while (std::getline(in, line)) {
    double v[8];
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                          &v[3], &v[4], &v[5], &v[6], &v[7]),
              8)
        << line;
    // The deviations in columns 3 and 5 are judged only away from the ends of the interval.
    if (std::fabs(v[0]) < 0.99) worst = std::max({worst, std::fabs(v[3]), std::fabs(v[5])});
    ++lines;
  }
  EXPECT_EQ(lines, 1001);
  EXPECT_LT(worst, 1e-7);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix of
  // the output.
  EXPECT_EQ(out.rfind("-1.000000 -1.000000000000000", 0), 0u);
}

// ------------------------------------------------- clamps, tanh and Fermi

TEST(SwitchingFunctions, SoftClampAndSoftArcCosine) {
  for (double x : {-3.0, -1.5, -0.7, 0.0, 0.4, 0.99, 2.0}) {
    double o[3];
    spf_soft_clamp(o, 2, x, 1e-6);
    // With a width e near zero the clamp tends to (|1 + x| - |1 - x|)/2, which for x = 2 is (3 -
    // 1)/2 = 1. The error is largest near +-1: at x = 0.99 it is about e^2/0.04 = 2.5e-11.
    EXPECT_NEAR(o[0], std::clamp(x, -1.0, 1.0), 1e-10) << x;
    // Here e = 0.4, and its square is the 0.16 in the direct formula.
    spf_soft_clamp(o, 0, x, 0.4);
    const double direct =
        0.5 * (std::sqrt((1 + x) * (1 + x) + 0.16) - std::sqrt((1 - x) * (1 - x) + 0.16));
    EXPECT_NEAR(o[0], direct, 1e-15) << x;
    expect_derivatives([](double* d, double u) { spf_soft_clamp(d, 2, u, 0.4); }, 2, x, 1e-3, 1e-9,
                       1.0);
    expect_derivatives([](double* d, double u) { spf_acos_soft(d, 2, u, 0.4); }, 2, x, 1e-3, 1e-9,
                       1.0);
  }
  for (double x : {-0.8, 0.1, 0.6}) {
    double o[3];
    // Zero width must give the plain arc cosine; the points stay inside (-1, 1), where its
    // derivatives are finite.
    spf_acos_soft(o, 2, x, 0.0);
    EXPECT_EQ(o[0], std::acos(x));
    EXPECT_NEAR(o[1], -1.0 / std::sqrt(1 - x * x), 1e-15);
    EXPECT_NEAR(o[2], -x / std::pow(1 - x * x, 1.5), 1e-14);
  }
}

TEST(SwitchingFunctions, TanhSaturate) {
  const double c = 2.0, d = 0.25;
  double o[3];
  // At x = c the function passes its argument through, with slope 1 and no curvature.
  spf_tanh_saturate(o, 2, c, c, d);
  EXPECT_EQ(o[0], c);
  EXPECT_EQ(o[1], 1.0);
  EXPECT_EQ(o[2], 0.0);
  for (double x : {-10.0, 0.0, 1.6, 2.3, 50.0}) {
    spf_tanh_saturate(o, 0, x, c, d);
    // The output stays within 2 * (1 -+ 0.25), that is 1.5 to 2.5. The bounds may be reached,
    // because tanh rounds to +-1 far out.
    EXPECT_GE(o[0], c * (1 - d));
    EXPECT_LE(o[0], c * (1 + d));
  }
  for (double x : {1.2, 1.9, 2.4, 3.0})
    expect_derivatives([&](double* v, double u) { spf_tanh_saturate(v, 2, u, c, d); }, 2, x, 1e-3,
                       1e-9, 1e-6);
}

TEST(SwitchingFunctions, FermiFunction) {
  double o[3];
  spf_fermi(o, 2, 0.0);
  EXPECT_EQ(o[0], 0.5);
  // With f = 1/(1 + e^x) the slope is -f(1 - f), so f = 0.5 gives -0.25.
  EXPECT_EQ(o[1], -0.25);
  EXPECT_EQ(o[2], 0.0);
  // e^800 exceeds the range of a double; the result must be a clean limit and not a NaN from
  // inf/inf.
  spf_fermi(o, 2, 800.0);
  EXPECT_EQ(o[0], 0.0);
  EXPECT_EQ(o[1], 0.0);
  EXPECT_EQ(o[2], 0.0);
  spf_fermi(o, 2, -800.0);
  EXPECT_EQ(o[0], 1.0);
  EXPECT_EQ(o[1], 0.0);
  EXPECT_EQ(o[2], 0.0);
  for (double x : {-30.0, -4.0, -0.5, 0.7, 3.0, 25.0}) {
    spf_fermi(o, 0, x);
    EXPECT_NEAR(o[0], 1.0 / (1.0 + std::exp(x)), 1e-16 + 1e-15 * o[0]);
    expect_derivatives([](double* v, double u) { spf_fermi(v, 2, u); }, 2, x, 1e-3, 1e-10, 1.0);
  }
  // The two branches meet at 0.
  double a[3], b[3];
  spf_fermi(a, 2, 1e-12);
  spf_fermi(b, 2, -1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12);
  const std::string out = test::capture_stdout([] { spf_fermi_check(5, 4.0, 1e-4); });
  // The argument 5 leads to 2*5 + 1 = 11 lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
}

// --------------------------------------------------- occupation smearing

TEST(SwitchingFunctions, PolyStep) {
  EXPECT_EQ(spf_poly_step(0.0), 0.5);
  EXPECT_EQ(spf_poly_step(-1.0), 1.0);
  EXPECT_EQ(spf_poly_step(1.0), 0.0);
  EXPECT_EQ(spf_poly_step(-1.5), 1.0);
  EXPECT_EQ(spf_poly_step(3.0), 0.0);
  // P'(t) = -(35/32)(1 - t^2)^3: three continuous derivatives at the ends.
  for (double t : {-0.8, -0.2, 0.35, 0.9}) {
    EXPECT_NEAR(test::central_difference(spf_poly_step, t, 1e-3), -35.0 / 32.0 * std::pow(1 - t * t, 3), 1e-10);
    // The step is symmetric about its centre: what a level loses above it, its mirror image gains
    // below.
    EXPECT_NEAR(spf_poly_step(t) + spf_poly_step(-t), 1.0, 1e-15);
  }
  for (double h : {1e-2, 1e-3}) {
    // Integrating the slope from the end gives about (35/16) h^4, or 2.19 h^4, so 3 h^4 is a tight
    // bound on the fourth-order approach.
    EXPECT_LT(std::fabs(spf_poly_step(1.0 - h)), 3.0 * h * h * h * h);
    EXPECT_LT(std::fabs(1.0 - spf_poly_step(-1.0 + h)), 3.0 * h * h * h * h);
  }
  const double e[4] = {-1.0, -0.1, 0.05, 2.0};
  double occ[4];
  const double sum = spf_poly_step_occupations(occ, e, 4, 0.0, 0.2);
  EXPECT_EQ(occ[0], 1.0);
  EXPECT_EQ(occ[3], 0.0);
  // The argument is the energy relative to the centre divided by the width: (-0.1 - 0)/0.2 = -0.5.
  // The outer levels lie at -5 and 10, beyond the step, and are exactly 1 and 0.
  EXPECT_NEAR(occ[1], spf_poly_step(-0.5), 1e-16);
  EXPECT_DOUBLE_EQ(sum, occ[0] + occ[1] + occ[2] + occ[3]);
}

TEST(SwitchingFunctions, FermiOccupationsWorkedCases) {
  {
    const double e[3] = {-0.5, -0.3, 0.2};
    double occ[3];
    // The return value is the number of levels with a positive occupation.
    EXPECT_EQ(spf_fermi_occupations(occ, e, 3, 0, 0.1, 2.0), 2);
    EXPECT_NEAR(occ[0], 1.0, 1e-14);
    EXPECT_NEAR(occ[1], 1.0, 1e-14);
    EXPECT_EQ(occ[2], 0.0);
  }
  {
    const double e[3] = {-0.5, 0.1, 0.2};
    double occ[3] = {9, 9, 9};
    EXPECT_EQ(spf_fermi_occupations(occ, e, 3, 0, 0.1, 2.0), 2);
    EXPECT_EQ(occ[0], 1.0);
    EXPECT_EQ(occ[1], 1.0);
    EXPECT_EQ(occ[2], 0.0);
    // A fractional count fills from the bottom: the first level takes 1 and the next one the
    // remaining 0.5.
    EXPECT_EQ(spf_fermi_occupations(occ, e, 3, 0, 0.1, 1.5), 2);
    EXPECT_EQ(occ[0], 1.0);
    EXPECT_EQ(occ[1], 0.5);
    EXPECT_EQ(occ[2], 0.0);
  }
}

TEST(SwitchingFunctions, FermiOccupationsSmearCloseLevelsToTheCount) {
  struct Case {
    int mode;
    double w, N;
  };
  // Three levels lie within 0.03 of each other, well apart from the lowest and highest, so the
  // smearing has to divide electrons among them. The energies ascend, which the ordering check
  // below relies on.
  const double e[5] = {-0.8, -0.31, -0.30, -0.28, 0.4};
  for (const Case& cs : {Case{2, 0.05, 2.0}, Case{2, 0.05, 2.5}, Case{2, 0.05, 3.0},
                         Case{0, 0.2, 2.0}, Case{1, 0.3, 3.4}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << cs.mode << " N " << cs.N);
    double occ[5];
    const int count = spf_fermi_occupations(occ, e, 5, cs.mode, cs.w, cs.N);
    double sum = 0.0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_GE(occ[i], 0.0);
      EXPECT_LE(occ[i], 1.0);
      if (i > 0) {
        EXPECT_LE(occ[i], occ[i - 1]);
      }
      sum += occ[i];
    }
    // Whatever the mode, the occupations have to add up to the requested count, fractional ones
    // included.
    EXPECT_NEAR(sum, cs.N, 1e-12);
    int positive = 0;
    while (positive < 5 && occ[positive] > 0.0) ++positive;
    EXPECT_EQ(count, positive);
    // The count must equal the run of positive occupations from the bottom; as they never
    // increase, no positive level can follow the run.
    EXPECT_LT(occ[1], 1.0); // the close levels share the electrons
  }
}


// Energies, a width or a count that are not finite give no bracket whose
// bisection ends (its midpoint never meets an end): the search returns -1
// with every occupation 0, in every mode.
TEST(SwitchingFunctions, FermiOccupationsOfNumbersThatAreNotFiniteEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int mode;
    // A bad_energy of 0.0 means that the energies stay as they are and the fault lies in w or N.
    double bad_energy, w, N;
  } cases[] = {{2, nan, 0.1, 2.5}, {2, 0.0, nan, 2.5}, {2, 0.0, inf, 2.5}, {2, -inf, 0.1, 2.5},
               {2, 0.0, 0.1, nan}, {0, nan, 0.2, 2.0}, {1, nan, 0.3, 2.0}, {1, 0.0, inf, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " energy " << c.bad_energy
                                      << " w " << c.w << " N " << c.N);
    // The occupations start at 9, so the zeros checked below must have been written by the failing
    // call.
    double e[5] = {-1.0, -0.5, -0.3, 0.2, 0.5}, occ[5] = {9, 9, 9, 9, 9};
    if (c.bad_energy != 0.0 || std::isnan(c.bad_energy)) e[1] = c.bad_energy;
    EXPECT_EQ(spf_fermi_occupations(occ, e, 5, c.mode, c.w, c.N), -1);
    for (double o : occ) EXPECT_EQ(o, 0.0);
  }
}

} // namespace
}  // namespace damping_functions_test
} // namespace talvero
