#include "numeric/kernels/trust_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace trust_steps_test {
namespace {

using Vec = std::vector<double>;

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Predicted change of the quadratic model g.x + 1/2 sum h_k x_k^2.
double model_change(const Vec& g, const Vec& h, const Vec& x) {
  double s = dot(g, x);
  for (std::size_t i = 0; i < x.size(); ++i) s += 0.5 * h[i] * x[i] * x[i];
  return s;
}

TEST(VecTrustStep, UnconstrainedNewtonStep) {
  const Vec h{2, 3}, g{1, 1};
  Vec x(2), q(2);
  double mu = -1, dE = 0;
  vec_trust_step_diag(x.data(), g.data(), h.data(), &mu, &dE, 2, 10.0);
  EXPECT_EQ(mu, 0.0);
  EXPECT_EQ(x[0], -0.5);
  EXPECT_DOUBLE_EQ(x[1], -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(dE, -5.0 / 12.0);

  mu = -1;
  vec_trust_step_eigbasis(x.data(), q.data(), g.data(), h.data(), nullptr, &mu, 10.0, 2, 2, 1);
  EXPECT_EQ(mu, 0.0);
  EXPECT_EQ(q[0], -0.5);
  EXPECT_DOUBLE_EQ(q[1], -1.0 / 3.0);
  EXPECT_EQ(x, q);

  // Optional outputs may be null.
  vec_trust_step_diag(x.data(), g.data(), h.data(), nullptr, nullptr, 2, 10.0);
  vec_trust_step_eigbasis(x.data(), q.data(), g.data(), h.data(), nullptr, nullptr, 10.0, 2, 2, 1);
  EXPECT_EQ(x[0], -0.5);
}

TEST(VecTrustStep, StartShiftFromTheSmallestEigenvalue) {
  // g_0 = 0 keeps the step inside the radius, so the start shift stands.
  struct Case {
    Vec h;
    double mu0;
  };
  const Vec g{0.0, 1.0};
  for (const Case& c : {Case{{-1, 2}, 1.000000000001}, Case{{0, 1}, 1e-12}, Case{{4, 1}, 0.0}}) {
    Vec x(2), q(2);
    double mu = -1;
    vec_trust_step_diag(x.data(), g.data(), c.h.data(), &mu, nullptr, 2, 10.0);
    EXPECT_EQ(mu, c.mu0) << c.h[0] << "," << c.h[1];
    EXPECT_EQ(x[1], -1.0 / (c.h[1] + c.mu0));
    mu = -1;
    vec_trust_step_eigbasis(x.data(), q.data(), g.data(), c.h.data(), nullptr, &mu, 10.0, 2, 2, 1);
    EXPECT_EQ(mu, c.mu0);
    EXPECT_EQ(q[1], -1.0 / (c.h[1] + c.mu0));
  }
  // A zero gradient gives a zero step at the start shift.
  const Vec h{-0.5, 3}, zero{0, 0};
  Vec x(2);
  double mu = -1, dE = -1;
  vec_trust_step_diag(x.data(), zero.data(), h.data(), &mu, &dE, 2, 0.1);
  EXPECT_EQ(mu, -1.000000000001 * -0.5);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(dE, 0.0);
}

TEST(VecTrustStepDiag, ConstrainedStepHasTheRadiusLength) {
  struct Case {
    Vec h, g;
    double R;
  };
  for (const Case& c : {Case{{-1, 2}, {1, 0.5}, 0.5}, Case{{2, 3, 5}, {4, -3, 1}, 0.1},
                        Case{{0, 1, 1}, {0.3, 0.2, -0.1}, 1.0}}) {
    const int n = static_cast<int>(c.h.size());
    Vec x(n);
    double mu = 0, dE = 0;
    vec_trust_step_diag(x.data(), c.g.data(), c.h.data(), &mu, &dE, n, c.R);
    EXPECT_NEAR(std::sqrt(dot(x, x)), c.R, 1e-10 * c.R);
    const double hmin = *std::min_element(c.h.begin(), c.h.end());
    EXPECT_GT(mu, -hmin);
    for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(x[k], -c.g[k] / (c.h[k] + mu)) << k;
    EXPECT_NEAR(dE, model_change(c.g, c.h, x), 1e-12);
    EXPECT_NEAR(dE, 0.5 * (dot(c.g, x) - mu * dot(x, x)), 1e-14);
    EXPECT_LT(dE, 0.0);
  }
}

TEST(VecTrustStepEigbasis, LargestComponentBroughtToTheRadius) {
  const Vec h{-1, 2}, g{1, 0.5};
  Vec x(2), q(2);
  double mu = 0;
  vec_trust_step_eigbasis(x.data(), q.data(), g.data(), h.data(), nullptr, &mu, 0.5, 2, 2, 1);
  EXPECT_NEAR(std::max(std::fabs(x[0]), std::fabs(x[1])), 0.5, 1e-10);
  EXPECT_NEAR(mu, 3.0, 1e-10); // |1/(mu - 1)| = 0.5
  EXPECT_EQ(x, q);
}

TEST(VecTrustStep, NonPositiveRadiusEnds) {
  // The bisection interval is empty; the search must still end.
  const Vec h{2, 3}, g{1, 1};
  Vec x(2), q(2);
  for (double R : {-1.0, 0.0}) {
    double mu = std::nan("");
    vec_trust_step_diag(x.data(), g.data(), h.data(), &mu, nullptr, 2, R);
    EXPECT_FALSE(std::isnan(mu)) << R;
    mu = std::nan("");
    vec_trust_step_eigbasis(x.data(), q.data(), g.data(), h.data(), nullptr, &mu, R, 2, 2, 1);
    EXPECT_FALSE(std::isnan(mu)) << R;
  }
}

TEST(VecTrustStepEigbasis, BlockNormOfTheMappedStep) {
  // Orthonormal V (6 vectors of 6) from Gram-Schmidt of random vectors.
  const int m = 6, n = 6;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec V(m * n);
  for (auto& v : V) v = u(gen);
  for (int k = 0; k < n; ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        double s = 0;
        for (int i = 0; i < m; ++i) s += V[j * m + i] * V[k * m + i];
        for (int i = 0; i < m; ++i) V[k * m + i] -= s * V[j * m + i];
      }
    double s = 0;
    for (int i = 0; i < m; ++i) s += V[k * m + i] * V[k * m + i];
    for (int i = 0; i < m; ++i) V[k * m + i] /= std::sqrt(s);
  }
  const Vec h{-0.3, 0.5, 1, 2, 3, 4}, g{0.4, -0.2, 0.3, 0.5, -0.6, 0.1};
  const double R = 0.2;
  Vec x(m), q(n);
  double mu = 0;
  vec_trust_step_eigbasis(x.data(), q.data(), g.data(), h.data(), V.data(), &mu, R, m, n, 3);

  for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(q[k], -g[k] / (h[k] + mu)) << k;
  for (int i = 0; i < m; ++i) {
    double s = 0;
    for (int k = 0; k < n; ++k) s += q[k] * V[k * m + i];
    EXPECT_NEAR(x[i], s, 1e-14);
  }
  // The largest triple norm is the radius; the whole step is longer.
  const double t0 = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  const double t1 = std::sqrt(x[3] * x[3] + x[4] * x[4] + x[5] * x[5]);
  EXPECT_NEAR(std::max(t0, t1), R, 1e-10 * R);
  EXPECT_GT(std::sqrt(dot(x, x)), R * (1 + 1e-6));
}

} // namespace
}  // namespace trust_steps_test
} // namespace talvero
