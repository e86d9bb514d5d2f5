// Arc step-length limiter, history repulsion and the path energy profile.
#include "geometry/paths/path_helpers.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace path_helpers_test {
namespace {

using Vec = std::vector<double>;
using test::capture_stdout;
using test::count_of;
using test::random_values;
constexpr double kPi = std::numbers::pi;

// First theta in (0, pi] where the circular displacement condition reaches 1,
// by a fine scan and bisection of the unsquared form; pi when it never does.
double angle_bound_by_scan(double a, double b, double c) {
  auto f = [&](double t) {
    const double s = std::sin(t), v = 1 - std::cos(t);
    return a * s * s + 2 * b * s * v + c * v * v - 1;
  };
  const int steps = 200000;
  for (int i = 1; i <= steps; ++i) {
    double lo = kPi * (i - 1) / steps, hi = kPi * i / steps;
    if (f(hi) < 0) continue;
    for (int it = 0; it < 80; ++it) {
      const double mid = 0.5 * (lo + hi);
      (f(mid) < 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
  return kPi;
}

TEST(ArcAngleBound, MatchesScanOfTheCircleCondition) {
  const Vec r = random_values(60, 11, -1.0, 1.0);
  for (int k = 0; k < 20; ++k) {
    const double a = 0.2 + 3 * std::abs(r[3 * k]), c = 0.2 + 3 * std::abs(r[3 * k + 1]);
    // |x|^2 >= 0 bounds beta by sqrt(alpha gamma) for a real displacement.
    const double b = 0.9 * r[3 * k + 2] * std::sqrt(a * c);
    EXPECT_NEAR(dyn_arc_angle_bound(a, b, c), angle_bound_by_scan(a, b, c), 1e-8)
        << a << " " << b << " " << c;
  }
  EXPECT_EQ(dyn_arc_angle_bound(0.1, 0.05, 0.15), kPi);
}

TEST(SeriesStepBound, SmallestPositiveRoot) {
  struct Case { double a, b, c; };
  const Case cases[] = {{1.0, 0.0, 0.0},    {4.0, 1e-3, 1e-4}, {1.0, 0.5, -0.1},
                        {0.5, -0.3, 0.2},   {0.0, 0.0, 2.0},   {1e-4, 2.0, 0.5},
                        {2.0, 0.1, -0.05}};
  for (const Case& t : cases) {
    const double s = dyn_series_step_bound(t.a, t.b, t.c);
    auto p = [&](double x) { return t.a * x * x + t.b * x * x * x + t.c * x * x * x * x; };
    ASSERT_GT(s, 0) << t.a << " " << t.b << " " << t.c;
    EXPECT_NEAR(p(s), 1.0, 1e-9);
    for (int i = 1; i < 1000; ++i) EXPECT_LT(p(s * i / 1000.0), 1.0);
  }
  EXPECT_EQ(dyn_series_step_bound(0.0, 1.0, -1.0), 0.0);
  EXPECT_EQ(dyn_series_step_bound(1.0, 0.0, -1.0), 0.0); // s^2 - s^4 never reaches 1
}

TEST(ArcStepLimit, ClosedForms) {
  const int N = 4, n = 3 * N;
  const double d = 0.3;
  // Straight step: one atom carries the whole direction, or all share it.
  Vec u(n, 0.0), g(n, 0.0);
  u[4] = 1;
  double s = 0;
  dyn_arc_step_limit(&s, u.data(), g.data(), n, 0.0, d, 0.5);
  EXPECT_DOUBLE_EQ(s, d);
  for (int i = 0; i < N; ++i) u[3 * i] = 1 / std::sqrt(double(N)), u[4] = 0;
  dyn_arc_step_limit(&s, u.data(), g.data(), n, 0.0, d, 0.5);
  EXPECT_NEAR(s, d * std::sqrt(double(N)), 1e-14);
  // One atom on a circle of radius 1/kappa: the arc whose chord is d.
  std::fill(u.begin(), u.end(), 0.0);
  const double kappa = 2.0;
  u[3] = 1, g[4] = kappa;
  dyn_arc_step_limit(&s, u.data(), g.data(), n, kappa, d, kPi);
  EXPECT_NEAR(s, 2 * std::asin(d * kappa / 2) / kappa, 1e-12);
  // The angle bound wins when the atoms stay far inside d.
  dyn_arc_step_limit(&s, u.data(), g.data(), n, kappa, 10.0, kPi);
  EXPECT_NEAR(s, kPi / kappa, 1e-14);
  dyn_arc_step_limit(&s, u.data(), g.data(), n, kappa, d, 0.05);
  EXPECT_NEAR(s, 0.05 / kappa, 1e-14);
}

TEST(ArcStepLimit, SeriesAndCircleRegimesAgreeAtTheirBorder) {
  const int n = 9;
  Vec u = random_values(n, 5), h = random_values(n, 6);
  double un = 0;
  for (double x : u) un += x * x;
  for (double& x : u) x /= std::sqrt(un);
  double uh = 0, hn = 0;
  for (int i = 0; i < n; ++i) uh += u[i] * h[i];
  for (int i = 0; i < n; ++i) h[i] -= uh * u[i];
  for (double x : h) hn += x * x;
  hn = std::sqrt(hn);
  double s[2];
  const double kap[2] = {std::ldexp(1.0, -12) * (1 - 1e-9), std::ldexp(1.0, -12) * (1 + 1e-9)};
  for (int k = 0; k < 2; ++k) {
    Vec g(n);
    for (int i = 0; i < n; ++i) g[i] = h[i] * kap[k] / hn;
    dyn_arc_step_limit(&s[k], u.data(), g.data(), n, kap[k], 0.2, kPi);
  }
  EXPECT_NEAR(s[0], s[1], 1e-8 * s[0]);
}

TEST(HistoryBias, GradientWeightsAndSwitching) {
  test::init_runtime();
  const int N = 3, n = 3 * N, M = 5;
  const Vec X = {0.0, 0.0, 0.0, 1.4, 0.1, 0.0, -0.3, 1.2, 0.2};
  Vec ring(M * n);
  const Vec shift = random_values(M * n, 9, -0.15, 0.15);
  for (int k = 0; k < M; ++k)
    for (int j = 0; j < n; ++j) ring[k * n + j] = X[j] + shift[k * n + j];
  // A ring not yet full: slots 0 to 2 filled (0 oldest), 3 and 4 empty.
  const Vec stamps = {0.0, 1.5, 3.0, -1.0, -1.0};
  dyn_history_bias_args a;
  a.ring_geometries = ring.data(), a.ring_stamps = stamps.data(), a.n = n, a.M = M;
  a.next_slot = 3, a.S = 3.4, a.t5 = 3.4, a.t3 = 0.1, a.t4 = 1.0, a.t1 = 0.7, a.t2 = 0.6;
  Vec grad(n);
  double et = 0;
  a.X = X.data();
  const std::string out = capture_stdout([&] { dyn_history_bias(&et, grad.data(), a); });
  EXPECT_EQ(count_of(out, " t="), 3);
  EXPECT_GT(et, 0);
  // Ages 3.4 (ramp down, exactly t5 old), 1.9 (full), 0.4 (ramp up).
  EXPECT_NE(out.find("t= 3.400000 r="), std::string::npos);
  // Weights: half the interval to the next stamp when the one before is 0 or
  // absent, else half the interval between the neighbours (S after the newest).
  EXPECT_NE(out.find("c=0.700000 d=0.750000"), std::string::npos); // (3.0 - 1.5)/2, full strength
  EXPECT_NE(out.find(" d=0.950000"), std::string::npos);           // (3.4 - 1.5)/2
  const double h = 1e-5;
  for (int j = 0; j < n; ++j) {
    Vec xp = X, xm = X;
    xp[j] += h, xm[j] -= h;
    double ep = 0, em = 0;
    Vec gtmp(n);
    a.X = xp.data();
    capture_stdout([&] { dyn_history_bias(&ep, gtmp.data(), a); });
    a.X = xm.data();
    capture_stdout([&] { dyn_history_bias(&em, gtmp.data(), a); });
    EXPECT_NEAR(grad[j], (ep - em) / (2 * h), 1e-7) << j;
  }
  a.t1 = 0, a.X = X.data();
  const std::string zero = capture_stdout([&] { dyn_history_bias(&et, grad.data(), a); });
  EXPECT_EQ(et, 0.0);
  for (double x : grad) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(count_of(zero, " t="), 3);
}

TEST(EnergyProfile, TableOrderAndPlot) {
  const Vec s = {0.0, 0.5, 1.0}, E = {-1.0, -0.5, -0.75}, g = {0.1, 0.0, -0.2};
  std::string out = capture_stdout([&] { path_print_energy_profile(s.data(), E.data(), nullptr, 3); });
  EXPECT_NE(out.find("    0.5000000       -0.5000000     0.5000000\n"), std::string::npos);
  EXPECT_NE(out.find("\n PLOT\n*" + std::string(75, '-') + "\n"), std::string::npos);
  EXPECT_NE(out.find("\n|" + std::string(74, ' ') + "*\n"), std::string::npos);
  EXPECT_NE(out.find("\n|" + std::string(36, ' ') + "*\n"), std::string::npos); // 0.25*75/0.5 = 37.5
  EXPECT_EQ(out.find("g(s)"), std::string::npos);
  // Negative last s: rows from last to first, differences still to the first stored point.
  const Vec sr = {0.0, -0.5, -1.0};
  out = capture_stdout([&] { path_print_energy_profile(sr.data(), E.data(), g.data(), 3); });
  EXPECT_LT(out.find("   -1.0000000"), out.find("    0.0000000"));
  EXPECT_NE(out.find("   -1.0000000       -0.7500000     0.2500000 -0.2000000\n"), std::string::npos);
  const Vec flat = {-1.0, -1.0, -1.0};
  out = capture_stdout([&] { path_print_energy_profile(s.data(), flat.data(), nullptr, 3); });
  EXPECT_EQ(out.find("PLOT"), std::string::npos);
  EXPECT_EQ(capture_stdout([&] { path_print_energy_profile(s.data(), E.data(), nullptr, 1); }), "");
}

} // namespace
}  // namespace path_helpers_test
} // namespace talvero
