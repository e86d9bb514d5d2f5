// Quasi-Newton Hessian updates and the cubic line-search step.
#include "geometry/optimize/cubic_step.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace hessian_update_test {
namespace {

using Vec = std::vector<double>;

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
