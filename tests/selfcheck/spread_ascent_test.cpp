// Spread functional of expectation vectors: the pairwise and closed forms
// agree, the gradient and Hessian-vector product against central
// differences, invariance under column scaling, the one-vector case, and an
// ascent that climbs.
#include "selfcheck/spread_ascent.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace spread_ascent_test {
namespace {

using Vec = std::vector<double>;

Vec random_vector(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

TEST(SpreadAscent, ValueGradientAndCurvature) {
  test::init_runtime(32, 16);
  std::mt19937 rng(3);
  const int n = 4, nn = n * n;
  const Vec X = random_vector(3 * n * (n + 1) / 2, rng);
  Vec V = random_vector(nn, rng);
  for (int i = 0; i < n; ++i) V[i + i * n] += 2; // well away from a zero column
  const Vec D = random_vector(nn, rng);
  Vec G(nn), HD(nn);
  const double f = test_spread_gradient(G.data(), X.data(), V.data(), n);
  EXPECT_NEAR(test_spread_pairs(X.data(), V.data(), n), f, 1e-12 * (1 + f));
  for (int k = 0; k < nn; ++k) {
    const Vec d = test::central_difference_vector([&](double s) {
      Vec W = V;
      W[k] += s;
      return Vec{test_spread_pairs(X.data(), W.data(), n)};
    });
    EXPECT_NEAR(G[k], d[0], 1e-8) << k;
  }
  test_spread_hessian_vector(HD.data(), X.data(), V.data(), D.data(), n);
  const Vec dG = test::central_difference_vector([&](double s) {
    Vec W = V, g(nn);
    for (int k = 0; k < nn; ++k) W[k] += s * D[k];
    test_spread_gradient(g.data(), X.data(), W.data(), n);
    return g;
  });
  EXPECT_LT(test::max_abs_difference(HD, dG), 1e-7);

  // Each m_i is a normalised expectation: scaling a column changes nothing,
  // so G_i is orthogonal to v_i.
  Vec S = V;
  for (int r = 0; r < n; ++r) S[r + 2 * n] *= -3.5;
  EXPECT_NEAR(test_spread_pairs(X.data(), S.data(), n), f, 1e-12 * (1 + f));
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int r = 0; r < n; ++r) s += G[r + i * n] * V[r + i * n];
    EXPECT_NEAR(s, 0.0, 1e-12);
  }

  // One vector: no spread, no gradient.
  double g1 = 7;
  const double x1[3] = {0.3, -1.0, 2.0}, v1 = 1.7;
  EXPECT_EQ(test_spread_pairs(x1, &v1, 1), 0.0);
  EXPECT_EQ(test_spread_gradient(&g1, x1, &v1, 1), 0.0);
  EXPECT_EQ(g1, 0.0);
}

TEST(SpreadAscent, AscentClimbs) {
  test::init_runtime(32, 16);
  std::mt19937 rng(8);
  const int n = 3;
  const Vec X = random_vector(3 * n * (n + 1) / 2, rng);
  const std::string out = test::capture_stdout([&] { test_spread_ascent(X.data(), n); });
  std::istringstream in(out);
  std::string line;
  std::vector<double> f;
  while (std::getline(in, line))
    if (line.rfind("f=", 0) == 0) f.push_back(std::stod(line.substr(2)));
  ASSERT_EQ(f.size(), 500u);
  // Steps of 0.01 along the gradient raise f while it is far from stationary.
  for (int k = 1; k < 50; ++k) EXPECT_GT(f[k], f[k - 1]) << k;
  EXPECT_NE(out.find("V:\n"), std::string::npos);
  // n = 1: the gradient is zero from the start.
  const double x1[3] = {1, 2, 3};
  EXPECT_NE(test::capture_stdout([&] { test_spread_ascent(x1, 1); }).find("zero gradient"),
            std::string::npos);
}

} // namespace
}  // namespace spread_ascent_test
} // namespace talvero
