// Quasi-Newton Hessian updates and the cubic line-search step.
#include "geometry/optimize/cubic_step.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace hessian_update_test {
namespace {

using Vec = std::vector<double>;
constexpr double kPi = 3.141592653589793;

Vec packed_times(const Vec& H, const Vec& s) {
  const int n = static_cast<int>(s.size());
  Vec z(s.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      z[i] += H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * s[j];
  return z;
}

// A symmetric positive definite start and a step with s.y > 0.
struct Pair {
  Vec H, s, y;
};
Pair sample(int n) {
  Pair p;
  p.H.assign(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      p.H[i * (i + 1) / 2 + j] = i == j ? 2.0 + i : 0.1 * std::sin(i + 2.0 * j);
  for (int i = 0; i < n; ++i) {
    p.s.push_back(0.1 * std::cos(1.3 * i));
    p.y.push_back(0.3 * std::cos(1.3 * i) + 0.05 * std::sin(0.7 * i));
  }
  return p;
}

TEST(HessianUpdate, BothFormulasMeetTheSecantCondition) {
  for (int flag : {0, 1}) {
    Pair p = sample(7);
    path_hessian_update(p.H.data(), p.s.data(), p.y.data(), 7, flag);
    const Vec Hs = packed_times(p.H, p.s);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(Hs[i], p.y[i], 1e-13) << flag;
  }
}

TEST(HessianUpdate, ExactPredictionLeavesTheHessianUnchanged) {
  for (int flag : {0, 1}) {
    Pair p = sample(5);
    const Vec H0 = p.H;
    const Vec y = packed_times(p.H, p.s);
    path_hessian_update(p.H.data(), p.s.data(), y.data(), 5, flag);
    for (std::size_t k = 0; k < H0.size(); ++k) EXPECT_NEAR(p.H[k], H0[k], 1e-14) << flag;
  }
}

TEST(HessianUpdate, ZeroStepChangesNothing) {
  for (int flag : {0, 1}) {
    Pair p = sample(4);
    const Vec H0 = p.H;
    const Vec zero(4, 0.0);
    path_hessian_update(p.H.data(), zero.data(), p.y.data(), 4, flag);
    EXPECT_EQ(p.H, H0);
  }
}

// An update from a step, gradient change or Hessian holding a number that
// is not finite stops the run with a line naming it, for both formulas and
// the internal form (water through a linear geometry, where the bend has
// no derivative), instead of leaving a Hessian that is not finite.
TEST(HessianUpdate, NonFiniteInputsStopTheRun) {
  test::init_runtime(16, 16);
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* what;
    int flag, entry;  // entry of s, y or H made non-finite
    char part;
    double value;
    const char* line;
  } cases[] = {
      {"BFGS, step", 0, 2, 's', nan, "the step of the Hessian update is not a finite number (entry 3 of 5)"},
      {"PSB, step", 1, 0, 's', inf, "the step of the Hessian update is not a finite number (entry 1 of 5)"},
      {"BFGS, gradient change", 0, 4, 'y', -inf,
       "the gradient change of the Hessian update is not a finite number (entry 5 of 5)"},
      {"PSB, Hessian", 1, 1, 'H', nan,
       "the Hessian's image of the step in the Hessian update is not a finite number"},
  };
  for (const auto& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      Pair p = sample(5);
      (c.part == 's' ? p.s : c.part == 'y' ? p.y : p.H)[c.entry] = c.value;
      path_hessian_update(p.H.data(), p.s.data(), p.y.data(), 5, c.flag);
    });
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
  }
  // A linear second point: the internal step and gradient change are not
  // finite there.
  const std::vector<int> list = {1, 0, 1, -1, -1, 1, 0, 2, -1, -1, 2, 1, 0, 2, -1, 0, 0, 0, 0, 0};
  const Vec X = {0.0, 0.0, 0.2, 0.0, 1.45, -0.9, 0.05, -1.40, -0.95,
                 0.0, 0.0, 0.0, 0.0, 1.8, 0.0,  0.0,  -1.8,  0.0};
  const Vec W = {1.0, 1.0, 1.0}, G(18, 0.01);
  const test::ChildResult r = test::run_in_child([&] {
    Vec H(45, 0.0);
    for (int i = 0; i < 9; ++i) H[i * (i + 1) / 2 + i] = 0.5;
    path_hessian_update_internal(H.data(), X.data(), G.data(), W.data(), list.data(), 9, 3, 2, 0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" is not a finite number (entry "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" Hessian update: |dG| ="), std::string::npos) << r.out;
}

// Water in its three internal coordinates (two bonds, the angle; no
// redundancy, unit weights): after an update from two points the internal
// Hessian at the last point maps the internal step onto the change of the
// internal gradient, for both formulas.
TEST(HessianUpdate, InternalFormMeetsTheSecantCondition) {
  test::init_runtime(16, 16);
  const std::vector<int> list = {1, 0, 1, -1, -1, 1, 0, 2, -1, -1, 2, 1, 0, 2, -1, 0, 0, 0, 0, 0};
  const Vec X = {0.0, 0.0, 0.2,  0.0, 1.45, -0.9, 0.05, -1.40, -0.95,   // first point
                 0.01, 0.0, 0.18, 0.0, 1.50, -0.92, 0.02, -1.46, -0.90};  // second point
  const Vec W = {1.0, 1.0, 1.0};
  // Cartesian gradients of E = sum_c k_c (q_c - r_c)^2.
  const double k[3] = {0.4, 0.5, 0.2}, r[3] = {1.8, 1.8, 1.85};
  Vec G(18), q(3), B(36);
  for (int p = 0; p < 2; ++p) {
    ic_evaluate(q.data(), B.data(), nullptr, X.data() + 9 * p, list.data());
    Vec dEdq(3);
    for (int c = 0; c < 3; ++c) dEdq[c] = 2.0 * k[c] * (q[c] - r[c]);
    Vec g(9, 0.0);
    ic_bmatrix_multiply(B.data(), g.data(), dEdq.data(), list.data(), 1);
    std::copy(g.begin(), g.end(), G.begin() + 9 * p);
  }
  for (int flag : {0, 1}) {
    Vec H(45, 0.0);
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j <= i; ++j)
        H[i * (i + 1) / 2 + j] = i == j ? 0.6 + 0.05 * i : 0.02 * std::cos(i + j);
    const std::string out = test::capture_stdout([&] {
      path_hessian_update_internal(H.data(), X.data(), G.data(), W.data(), list.data(), 9, 3, 2,
                                   flag);
    });
    EXPECT_EQ(test::count_of(out, " Hessian update: |dG| = "), 1) << out;
    // Internal values, gradients and the Hessian product at both points.
    Vec q0(3), q1(3), B1(36), D1(234), gq0(3), gq1(3), hq(3);
    ic_evaluate(q0.data(), B1.data(), nullptr, X.data(), list.data());
    ic_internal_gradient(gq0.data(), G.data(), X.data(), B1.data(), W.data(), list.data(), 9, 3);
    ic_evaluate(q1.data(), B1.data(), D1.data(), X.data() + 9, list.data());
    ic_internal_gradient(gq1.data(), G.data() + 9, X.data() + 9, B1.data(), W.data(), list.data(),
                         9, 3);
    Vec dq(3);
    for (int c = 0; c < 3; ++c) dq[c] = q1[c] - q0[c];
    ic_hessian_vector_product(hq.data(), dq.data(), H.data(), G.data() + 9, nullptr, X.data() + 9,
                              B1.data(), D1.data(), W.data(), list.data(), 9, 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(hq[c], gq1[c] - gq0[c], 1e-10) << flag << " " << c;
  }
  // One point: no update, nothing printed.
  Vec H(45, 0.5);
  const Vec H0 = H;
  EXPECT_EQ(test::capture_stdout([&] {
              path_hessian_update_internal(H.data(), X.data(), G.data(), W.data(), list.data(), 9,
                                           3, 1, 0);
            }),
            "");
  EXPECT_EQ(H, H0);
}

// The share of a BFGS update: a smooth step in each cosine, wide where the
// term would put in negative curvature, narrow where it adds positive
// curvature, zero without a step or gradient change.
TEST(HessianUpdate, ShareIsASmoothStepOfTheCosines) {
  // Dot products of unit s and y at cosine cy, and of s and a unit z at cz.
  auto share_at = [](double cy, double cz) {
    path_update_dots d;
    d.ss = 1.0, d.yy = 1.0, d.zz = 1.0, d.sy = cy, d.sz = cz;
    return path_update_share(d);
  };
  auto mid = [](path_update_ramp r) { return 0.5 * (r.none + r.full); };
  const path_update_ramp neg = kPathUpdateNegativeCurvature, pos = kPathUpdatePositiveCurvature,
                         rem = kPathUpdateRemovedCurvature;
  const struct {
    double cy, cz, share;
  } cases[] = {
      {0.0, 0.9, 0.0},          {-neg.none, 0.9, 0.0},    {-mid(neg), 0.9, 0.5},
      {-neg.full, 0.9, 1.0},    {-0.9, 0.9, 1.0},         {pos.none, 0.9, 0.0},
      {mid(pos), 0.9, 0.5},     {pos.full, 0.9, 1.0},     {0.9, rem.none, 0.0},
      {0.9, mid(rem), 0.5},     {0.9, rem.full, 1.0},     {0.9, -pos.none, 0.0},
      {0.9, -mid(pos), 0.5},    {0.9, -pos.full, 1.0},    {-mid(neg), mid(rem), 0.25},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(share_at(c.cy, c.cz), c.share, 1e-15) << c.cy << " " << c.cz;
  // A gradient change at 89 degrees to the step: whole when it adds
  // curvature, damped when it takes curvature away.
  EXPECT_EQ(share_at(std::cos(89.0 * kPi / 180.0), 0.9), 1.0);
  EXPECT_LT(share_at(-std::cos(89.0 * kPi / 180.0), 0.9), 0.3);
  // No image of the step (a zero Hessian): the gradient change alone counts.
  path_update_dots d;
  d.ss = 1.0, d.yy = 1.0, d.sy = 0.9;
  EXPECT_EQ(path_update_share(d), 1.0);
  // No step or no gradient change: nothing to learn.
  d.ss = 0.0;
  EXPECT_EQ(path_update_share(d), 0.0);
  d.ss = 1.0, d.yy = 0.0;
  EXPECT_EQ(path_update_share(d), 0.0);
  // Monotone in |c| on either side of zero, and flat where it joins 0 and 1:
  // cosines 2e-9 apart, also across zero, give shares within 1e-12.
  for (double sign : {-1.0, 1.0}) {
    double last = 0.0;
    for (int k = 0; k <= 240; ++k) {
      const double share = share_at(sign * 0.12 * k / 240.0, 0.9);
      EXPECT_GE(share, last) << sign << " " << k;
      last = share;
    }
  }
  for (double c : {0.0, -neg.none, -neg.full, pos.none, pos.full}) {
    EXPECT_LT(std::abs(share_at(c + 1e-9, 0.9) - share_at(c - 1e-9, 0.9)), 1e-12) << c;
  }
  for (double c : {0.0, rem.none, rem.full, -pos.none, -pos.full}) {
    EXPECT_LT(std::abs(share_at(0.9, c + 1e-9) - share_at(0.9, c - 1e-9)), 1e-12) << c;
  }
}

// The Cartesian BFGS update takes the same share of its pair as the internal
// form: the updated Hessian maps the step onto z + share (y - z), z = H s,
// where y makes the cosine c with the step (z makes about 0.9, within every
// ramp's full share). A gradient change perpendicular to the step leaves the
// Hessian as it was, where the whole update would put a curvature of
// |y|/(|s| |c|) along y; and the Hessians on either side of s.y = 0 meet.
TEST(HessianUpdate, CartesianBfgsTakesTheShareOfItsPair) {
  constexpr int n = 6;
  const Pair p = sample(n);
  // A unit vector perpendicular to the step.
  const double ss = std::inner_product(p.s.begin(), p.s.end(), p.s.begin(), 0.0);
  Vec u(n);
  for (int i = 0; i < n; ++i) u[i] = std::sin(2.1 * i + 0.4);
  const double us = std::inner_product(u.begin(), u.end(), p.s.begin(), 0.0);
  for (int i = 0; i < n; ++i) u[i] -= us / ss * p.s[i];
  const double uu = std::sqrt(std::inner_product(u.begin(), u.end(), u.begin(), 0.0));
  for (double& v : u) v /= uu;
  auto change_at = [&](double c) {
    Vec y(n);
    for (int i = 0; i < n; ++i)
      y[i] = 0.05 * (c * p.s[i] / std::sqrt(ss) + std::sqrt(1.0 - c * c) * u[i]);
    return y;
  };
  auto updated = [&](const Vec& y) {
    Vec H = p.H;
    path_hessian_update(H.data(), p.s.data(), y.data(), n, 0);
    return H;
  };
  auto mid = [](path_update_ramp r) { return 0.5 * (r.none + r.full); };
  const path_update_ramp neg = kPathUpdateNegativeCurvature, pos = kPathUpdatePositiveCurvature;
  const struct {
    double c, share;
  } cases[] = {{0.0, 0.0},       {1e-6, 0.0},      {-1e-6, 0.0},          {pos.none, 0.0},
               {mid(pos), 0.5},  {pos.full, 1.0},  {-neg.none, 0.0},      {-mid(neg), 0.5},
               {-neg.full, 1.0}, {0.9, 1.0},       {-0.9, 1.0}};
  const Vec z = packed_times(p.H, p.s);
  for (const auto& c : cases) {
    const Vec y = change_at(c.c);
    const Vec H = updated(y);
    // Well inside the zero of the ramps the Hessian is untouched.
    if (std::abs(c.c) < 0.5 * pos.none) {
      EXPECT_EQ(H, p.H) << c.c;
    }
    const Vec image = packed_times(H, p.s);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(image[i], z[i] + c.share * (y[i] - z[i]), 1e-12) << c.c << " " << i;
  }
  const Vec below = updated(change_at(-1e-9)), above = updated(change_at(1e-9));
  for (std::size_t k = 0; k < below.size(); ++k) EXPECT_NEAR(below[k], above[k], 1e-12) << k;
}

// Water in its three internal coordinates, the gradient zero at the first
// point and g1 at the second: a pair whose internal gradient change makes
// the cosine c with the internal step.
struct PerpendicularPair {
  std::vector<int> list = {1, 0, 1, -1, -1, 1, 0, 2, -1, -1, 2, 1, 0, 2, -1, 0, 0, 0, 0, 0};
  Vec X = {0.0, 0.0, 0.2,  0.0, 1.45, -0.9, 0.05, -1.40, -0.95,
           0.01, 0.0, 0.18, 0.0, 1.50, -0.92, 0.02, -1.46, -0.90};
  Vec W = {1.0, 1.0, 1.0}, dq = Vec(3), B1 = Vec(36), D1 = Vec(234);
};

PerpendicularPair perpendicular_pair() {
  PerpendicularPair p;
  Vec q0(3), q1(3), B0(36);
  ic_evaluate(q0.data(), B0.data(), nullptr, p.X.data(), p.list.data());
  ic_evaluate(q1.data(), p.B1.data(), p.D1.data(), p.X.data() + 9, p.list.data());
  for (int c = 0; c < 3; ++c) p.dq[c] = q1[c] - q0[c];
  return p;
}

// Cartesian gradients of both points for the internal gradient change
// 0.05 (c dq/|dq| + sqrt(1 - c^2) u), u a unit vector perpendicular to dq.
Vec gradients_at_cosine(const PerpendicularPair& p, double c) {
  const Vec e = {0.3, -0.8, 0.5};
  const double dd = p.dq[0] * p.dq[0] + p.dq[1] * p.dq[1] + p.dq[2] * p.dq[2];
  const double ed = e[0] * p.dq[0] + e[1] * p.dq[1] + e[2] * p.dq[2];
  Vec u(3);
  for (int k = 0; k < 3; ++k) u[k] = e[k] - ed / dd * p.dq[k];
  const double uu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  Vec g1(3), G(18, 0.0);
  for (int k = 0; k < 3; ++k)
    g1[k] = 0.05 * (c * p.dq[k] / std::sqrt(dd) + std::sqrt(1.0 - c * c) * u[k] / uu);
  ic_bmatrix_multiply(p.B1.data(), G.data() + 9, g1.data(), p.list.data(), 1);
  return G;
}

Vec start_hessian_water() {
  Vec H(45, 0.0);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j)
      H[i * (i + 1) / 2 + j] = i == j ? 0.6 + 0.05 * i : 0.02 * std::cos(i + j);
  return H;
}

// Internal image of the step, H_q dq, at the second point.
Vec step_image(const PerpendicularPair& p, const Vec& H, const Vec& G) {
  Vec hq(3);
  ic_hessian_vector_product(hq.data(), p.dq.data(), H.data(), G.data() + 9, nullptr, p.X.data() + 9,
                            p.B1.data(), p.D1.data(), p.W.data(), p.list.data(), 9, 3);
  return hq;
}

Vec updated_water(const PerpendicularPair& p, const Vec& G, int flag) {
  Vec H = start_hessian_water();
  test::capture_stdout([&] {
    path_hessian_update_internal(H.data(), p.X.data(), G.data(), p.W.data(), p.list.data(), 9, 3,
                                 2, flag);
  });
  return H;
}

// The BFGS update of the internal form takes the share of its pair: the
// updated Hessian maps the step onto hq + share (dg - hq), the gradient
// change itself at share 1 and the old image at share 0, where a step whose
// gradient change is perpendicular to it leaves the Hessian as it was. The
// PSB update is applied whole.
TEST(HessianUpdate, InternalFormTakesTheShareOfItsPair) {
  test::init_runtime(16, 16);
  const PerpendicularPair p = perpendicular_pair();
  const Vec H0 = start_hessian_water();
  const path_update_ramp neg = kPathUpdateNegativeCurvature, pos = kPathUpdatePositiveCurvature;
  const double mid_neg = 0.5 * (neg.none + neg.full), mid_pos = 0.5 * (pos.none + pos.full);
  for (double c : {0.0, -0.5 * neg.none, -mid_neg, mid_neg, 0.5 * pos.none, mid_pos, 0.3, -0.8}) {
    SCOPED_TRACE(c);
    const Vec G = gradients_at_cosine(p, c);
    // The first point has no gradient: the change is the second's.
    Vec dg(3);
    ic_internal_gradient(dg.data(), G.data() + 9, p.X.data() + 9, p.B1.data(), p.W.data(),
                         p.list.data(), 9, 3);
    const Vec hq = step_image(p, H0, G);
    path_update_dots d;
    for (int k = 0; k < 3; ++k) {
      d.ss += p.dq[k] * p.dq[k];
      d.sy += p.dq[k] * dg[k];
      d.yy += dg[k] * dg[k];
      d.sz += p.dq[k] * hq[k];
      d.zz += hq[k] * hq[k];
    }
    EXPECT_NEAR(d.sy / std::sqrt(d.ss * d.yy), c, 1e-6);
    const double share = path_update_share(d);
    const Vec H = updated_water(p, G, 0);
    if (share == 0.0) {
      EXPECT_EQ(H, H0);
    }
    const Vec image = step_image(p, H, G);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(image[k], hq[k] + share * (dg[k] - hq[k]), 1e-10) << k;
    // PSB meets the secant condition whatever the angle.
    const Vec psb = step_image(p, updated_water(p, G, 1), G);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(psb[k], dg[k], 1e-10) << k;
  }
}

// The updated Hessian is a continuous function of the gradient change: at
// the ends of the shares' steps and where s.y changes sign, cosines 2e-9
// apart give Hessians within 1e-3 of each other, where a cut would change
// them by the whole update, of order |dg|/(|dq| |c|), above 5.
TEST(HessianUpdate, InternalFormIsContinuousInTheGradientChange) {
  test::init_runtime(16, 16);
  const PerpendicularPair p = perpendicular_pair();
  const path_update_ramp neg = kPathUpdateNegativeCurvature, pos = kPathUpdatePositiveCurvature;
  for (double c : {0.0, -neg.none, -neg.full, pos.none, pos.full}) {
    const Vec a = updated_water(p, gradients_at_cosine(p, c - 1e-9), 0);
    const Vec b = updated_water(p, gradients_at_cosine(p, c + 1e-9), 0);
    double diff = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) diff = std::max(diff, std::abs(a[k] - b[k]));
    EXPECT_LT(diff, 1e-3) << c;
  }
}

TEST(CubicStep, ClosedFormCases) {
  struct Case {
    double a, b, c, d;  // trial step, energy change, slopes at 0 and a
    double s, de;       // expected step and predicted change
  };
  // s^3 - 3 s sampled at a = 2; a cubic without a real minimum; the same
  // with a lower trial point; a parabola 2 s^2 - 4 s (minimum at 1, -2).
  for (const Case& c : {Case{2.0, 2.0, -3.0, 9.0, 1.0, -2.0}, Case{1.0, 1.0, 1.0, 1.0, 0.0, 0.0},
                        Case{1.0, -1.0, -1.0, -1.0, 1.0, 0.0},
                        Case{0.5, -1.5, -4.0, -2.0, 1.0, -2.0}}) {
    double s = -7.0, de = -7.0;
    opt_cubic_step(&s, &de, c.a, c.b, c.c, c.d);
    EXPECT_NEAR(s, c.s, 1e-14) << c.a << " " << c.b;
    EXPECT_NEAR(de, c.de, 1e-14) << c.a << " " << c.b;
  }
}

TEST(CubicStep, RandomCubicsGiveTheirLocalMinimum) {
  for (int k = 0; k < 20; ++k) {
    const double A = 0.3 + 0.1 * std::sin(k), B = 0.5 * std::cos(1.7 * k), c = -1.0 - 0.2 * k;
    const double a = 0.7 + 0.05 * k;
    auto E = [&](double s) { return ((A * s + B) * s + c) * s; };
    auto dE = [&](double s) { return (3.0 * A * s + 2.0 * B) * s + c; };
    double s = 0.0, de = 0.0;
    opt_cubic_step(&s, &de, a, E(a), dE(0.0), dE(a));
    EXPECT_NEAR(dE(s), 0.0, 1e-12);
    EXPECT_GT(6.0 * A * s + 2.0 * B, 0.0);
    EXPECT_NEAR(de, E(s), 1e-12);
  }
}

} // namespace
}  // namespace hessian_update_test
} // namespace talvero
