// Quasi-Newton Hessian updates and the cubic line-search step.
#include "geometry/cubic_step.hpp"
#include "geometry/hessian_update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

Vec packed_times(const Vec& H, const Vec& s) {
  const int n = static_cast<int>(s.size());
  Vec z(s.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) z[i] += H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * s[j];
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
    for (int j = 0; j <= i; ++j) p.H[i * (i + 1) / 2 + j] = i == j ? 2.0 + i : 0.1 * std::sin(i + 2.0 * j);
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
} // namespace talvero
