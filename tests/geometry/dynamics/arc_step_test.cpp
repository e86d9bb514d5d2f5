// Arc step of the trajectories: the straight step for a bending vector along
// the direction, the chord and per-atom limits, the unit speed and the
// curvature of the path by finite differences, continuity at tiny curvature.
#include "geometry/dynamics/thermostat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace arc_step_test {
namespace {

using Vec = std::vector<double>;

double norm(const Vec& a) {
  double s = 0;
  for (double x : a) s += x * x;
  return std::sqrt(s);
}

double largest_atom_move(const Vec& x) {
  double d = 0;
  for (std::size_t i = 0; i + 2 < x.size(); i += 3)
    d = std::max(d, std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
  return d;
}

// Displacement after arc length s (mode -1); v is copied.
Vec arc(const Vec& u, Vec v, double s) {
  Vec x(u.size());
  dyn_arc_step(x.data(), u.data(), v.data(), nullptr, nullptr, nullptr, s, 0, nullptr,
               int(u.size()), -1);
  return x;
}

// Unit direction over three atoms and a bending vector with a part along it.
const Vec kU = [] {
  Vec u = {0.3, -0.2, 0.5, 0.1, 0.4, -0.3, 0.6, 0.2, -0.1};
  const double n = norm(u);
  for (double& x : u) x /= n;
  return u;
}();
const Vec kV = {0.8, 0.1, -0.4, 0.3, -0.7, 0.2, 0.05, 0.5, 0.9};

TEST(ArcStepPath, BendingAlongTheDirectionGivesTheStraightStep) {
  for (const int mode : {-1, 0, 1}) {
    Vec v = kU, x(9);
    for (double& a : v) a *= -2.5;
    double s = -1, g = -1, p = -1;
    const Vec w = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    dyn_arc_step(x.data(), kU.data(), v.data(), w.data(), &s, &p, 0.2, 3.0, &g, 9, mode);
    EXPECT_LT(g, 1e-15);
    EXPECT_NEAR(p, kU[0], 1e-15);
    const double s_expected = mode > 0 ? 0.2 / largest_atom_move(kU) : 0.2;
    EXPECT_NEAR(s, s_expected, 1e-14) << mode;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], s_expected * kU[i], 1e-15);
  }
}

TEST(ArcStepPath, ChordAndBackArc) {
  Vec v = kV, x(9), w(9, 0.0);
  // w orthogonal to u: the back arc is 0.
  w[0] = kU[1], w[1] = -kU[0];
  double s = 0, g = 0, p = 1;
  dyn_arc_step(x.data(), kU.data(), v.data(), w.data(), &s, &p, 0.3, 0, &g, 9, 0);
  double uv = 0;
  for (int i = 0; i < 9; ++i) uv += kU[i] * v[i];
  EXPECT_NEAR(uv, 0.0, 1e-15); // v left orthogonal to u
  EXPECT_NEAR(g, norm(v), 1e-15);
  EXPECT_GT(g, 0.5);
  EXPECT_NEAR(norm(x), 0.3, 1e-14);
  EXPECT_GT(s, 0.3);
  EXPECT_NEAR(s, 2 * std::asin(g * 0.15) / g, 1e-14);
  EXPECT_EQ(p, 0.0);
}

TEST(ArcStepPath, UnitSpeedStartAlongTheDirectionAndCurvature) {
  // Central differences in the arc length: dx/ds = u at 0, |dx/ds| = 1
  // everywhere, d2x/ds2 = v_perp at 0 (length g).
  const double h = 1e-4;
  const Vec xp = arc(kU, kV, h), xm = arc(kU, kV, -h), x0 = arc(kU, kV, 0.0);
  double uv = 0;
  for (int i = 0; i < 9; ++i) uv += kU[i] * kV[i];
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(x0[i], 0.0);
    EXPECT_NEAR((xp[i] - xm[i]) / (2 * h), kU[i], 1e-8);
    EXPECT_NEAR((xp[i] - 2 * x0[i] + xm[i]) / (h * h), kV[i] - uv * kU[i], 1e-6);
  }
  for (const double s : {0.4, 1.3, 2.9}) {
    const Vec a = arc(kU, kV, s + h), b = arc(kU, kV, s - h);
    Vec d(9);
    for (int i = 0; i < 9; ++i) d[i] = (a[i] - b[i]) / (2 * h);
    EXPECT_NEAR(norm(d), 1.0, 1e-8) << s;
  }
}

TEST(ArcStepPath, TinyCurvatureIsContinuousWithTheStraightStep) {
  Vec v(9, 0.0);
  v[0] = kU[1] * 1e-5, v[1] = -kU[0] * 1e-5; // orthogonal to u, g ~ 1e-5
  const double s = 0.7;
  const Vec x = arc(kU, v, s);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], s * kU[i] + 0.5 * s * s * v[i], 1e-10);
}

TEST(ArcStepPath, PerAtomLimitAndTurningAngle) {
  const double t = 0.05;
  struct Case { double limit; bool angle_bound; };
  for (const Case c : {Case{0.01, true}, Case{3.0, false}}) {
    Vec v = kV, x(9);
    double s = 0, g = 0;
    dyn_arc_step(x.data(), kU.data(), v.data(), nullptr, &s, nullptr, t, c.limit, &g, 9, 1);
    if (c.angle_bound) {
      EXPECT_NEAR(g * s, c.limit, 1e-14);
      EXPECT_LT(largest_atom_move(x), t);
    } else {
      EXPECT_LT(g * s, c.limit);
      EXPECT_NEAR(largest_atom_move(x), t, 1e-10);
    }
  }
  // No displacement allowed: no step, curved or straight.
  for (const double scale : {1.0, 0.0}) {
    Vec v = kV, x(9, 1.0);
    for (double& a : v) a *= scale;
    double s = -1;
    dyn_arc_step(x.data(), kU.data(), v.data(), nullptr, &s, nullptr, 0.0, 3.0, nullptr, 9, 1);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(largest_atom_move(x), 0.0);
  }
}

TEST(ArcStepPath, ChordBeyondTheDiameterStopsAtTheFarSide) {
  // g t > 2 has no arc of that chord: the step goes half round the circle
  // (|x| = 2/g), and a back arc beyond reach is a quarter circle.
  Vec v = kV, x(9), w = kU;
  for (double& a : w) a *= 10;
  double s = 0, g = 0, p = 0;
  dyn_arc_step(x.data(), kU.data(), v.data(), w.data(), &s, &p, 10.0, 0, &g, 9, 0);
  EXPECT_NEAR(g * s, std::acos(-1.0), 1e-14);
  EXPECT_NEAR(norm(x), 2 / g, 1e-14);
  EXPECT_NEAR(g * p, std::acos(0.0), 1e-14);
}

} // namespace
}  // namespace arc_step_test
} // namespace talvero
