// The weighted least-squares refit: a full-rank design against the normal
// equations solved in the test by Gaussian elimination; a rank-deficient
// design (two unknowns with the same coefficients) gives the minimum-norm
// solution (the merged unknown's value shared equally); charges alone leave
// the moment values untouched; a zero normal matrix gives zeros and says so.
#include "models/mm_terms/mm_least_squares.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::mm_least_squares_test {
namespace {

class MmLeastSquares : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
};

// Solves the weighted normal equations of the g x n design D (row-major:
// point kappa, unknown i at kappa n + i) by Gaussian elimination with
// partial pivoting.
std::vector<double> normal_equations(const std::vector<double>& D, const std::vector<double>& y,
                                     const std::vector<double>& w, int n) {
  const int g = static_cast<int>(y.size());
  std::vector<double> M(n * (n + 1), 0.0); // n rows of n + 1 (matrix | right side)
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q)
      for (int k = 0; k < g; ++k) M[p * (n + 1) + q] += w[k] * D[k * n + p] * D[k * n + q];
    for (int k = 0; k < g; ++k) M[p * (n + 1) + n] += w[k] * D[k * n + p] * y[k];
  }
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int p = c + 1; p < n; ++p)
      if (std::fabs(M[p * (n + 1) + c]) > std::fabs(M[piv * (n + 1) + c])) piv = p;
    for (int q = 0; q <= n; ++q) std::swap(M[c * (n + 1) + q], M[piv * (n + 1) + q]);
    for (int p = c + 1; p < n; ++p) {
      const double f = M[p * (n + 1) + c] / M[c * (n + 1) + c];
      for (int q = c; q <= n; ++q) M[p * (n + 1) + q] -= f * M[c * (n + 1) + q];
    }
  }
  std::vector<double> x(n);
  for (int p = n - 1; p >= 0; --p) {
    double s = M[p * (n + 1) + n];
    for (int q = p + 1; q < n; ++q) s -= M[p * (n + 1) + q] * x[q];
    x[p] = s / M[p * (n + 1) + p];
  }
  return x;
}

// Sample values: point kappa, unknown i (well-conditioned columns).
double coefficient(int kappa, int i) { return std::cos(0.9 * (kappa + 1) * (i + 1) + 0.2 * i); }

TEST_F(MmLeastSquares, FullRankDesignSolvesTheNormalEquations) {
  const int g = 9, c = 3, d = 2;
  std::vector<double> A1(g * c), A2(g * d), D(g * (c + d)), y(g), w(g);
  for (int k = 0; k < g; ++k) {
    for (int i = 0; i < c + d; ++i) D[k * (c + d) + i] = coefficient(k, i);
    for (int i = 0; i < c; ++i) A1[k * c + i] = D[k * (c + d) + i];
    for (int i = 0; i < d; ++i) A2[k * d + i] = D[k * (c + d) + c + i];
    y[k] = std::sin(0.8 * k + 0.3);
    w[k] = 0.5 + 0.1 * k;
  }
  std::vector<double> x1(c), x2(d);
  const mm_lsq_design in{A1.data(), A2.data(), y.data(), w.data(), MM_LSQ_THRESHOLD, g, c, d};
  EXPECT_EQ(mm_pseudo_inverse_lsq(x1.data(), x2.data(), in), c + d);
  const auto ref = normal_equations(D, y, w, c + d);
  for (int i = 0; i < c; ++i) EXPECT_NEAR(x1[i], ref[i], 1e-10 * (1 + std::fabs(ref[i]))) << i;
  for (int i = 0; i < d; ++i)
    EXPECT_NEAR(x2[i], ref[c + i], 1e-10 * (1 + std::fabs(ref[c + i]))) << i;
}

TEST_F(MmLeastSquares, RankDeficientDesignGivesTheMinimumNormSolution) {
  // Unknowns 0 and 2 have the same coefficients at every point: only their
  // sum is determined; the minimum-norm solution splits it equally. The
  // reference solves the merged problem (unknowns: 0 + 2, 1, 3).
  const int g = 8, c = 4;
  std::vector<double> A1(g * c), D(g * 3), y(g), w(g);
  for (int k = 0; k < g; ++k) {
    const double a = coefficient(k, 0), b = coefficient(k, 1), e = coefficient(k, 3);
    A1[k * c + 0] = a;
    A1[k * c + 1] = b;
    A1[k * c + 2] = a;
    A1[k * c + 3] = e;
    D[k * 3 + 0] = a;
    D[k * 3 + 1] = b;
    D[k * 3 + 2] = e;
    y[k] = std::cos(0.6 * k) + 0.2 * k;
    w[k] = 1.0 + 0.25 * (k % 3);
  }
  std::vector<double> x1(c), x2{42.0};
  const mm_lsq_design in{A1.data(), nullptr, y.data(), w.data(), MM_LSQ_THRESHOLD, g, c, 0};
  EXPECT_EQ(mm_pseudo_inverse_lsq(x1.data(), x2.data(), in), c - 1);
  EXPECT_EQ(x2[0], 42.0); // no moments fitted: untouched
  const auto ref = normal_equations(D, y, w, 3);
  EXPECT_NEAR(x1[0], 0.5 * ref[0], 1e-10 * (1 + std::fabs(ref[0])));
  EXPECT_NEAR(x1[2], 0.5 * ref[0], 1e-10 * (1 + std::fabs(ref[0])));
  EXPECT_NEAR(x1[1], ref[1], 1e-10 * (1 + std::fabs(ref[1])));
  EXPECT_NEAR(x1[3], ref[2], 1e-10 * (1 + std::fabs(ref[2])));
}

TEST_F(MmLeastSquares, ZeroNormalMatrixGivesZerosAndSaysSo) {
  // No weight on any point, no coefficient at any point, or a weight that
  // is not a number.
  const int g = 4, c = 2, d = 1;
  const std::vector<double> A1(g * c, 0.3), A2(g * d, -0.2), zero1(g * c, 0.0),
      zero2(g * d, 0.0), y{1.0, 2.0, 3.0, 4.0}, w{1.0, 1.0, 1.0, 1.0}, w0(g, 0.0),
      wnan{1.0, std::nan(""), 1.0, 1.0};
  const mm_lsq_design cases[] = {
      {A1.data(), A2.data(), y.data(), w0.data(), MM_LSQ_THRESHOLD, g, c, d},
      {zero1.data(), zero2.data(), y.data(), w.data(), MM_LSQ_THRESHOLD, g, c, d},
      {A1.data(), A2.data(), y.data(), wnan.data(), MM_LSQ_THRESHOLD, g, c, d},
  };
  for (const mm_lsq_design& in : cases) {
    std::vector<double> x1(c, 5.0), x2(d, 5.0);
    int kept = -1;
    const std::string out = test::capture_stdout(
        [&] { kept = mm_pseudo_inverse_lsq(x1.data(), x2.data(), in); });
    EXPECT_EQ(kept, 0);
    EXPECT_NE(out.find("normal matrix of the least-squares fit has no positive eigenvalue"), std::string::npos)
        << out;
    for (double v : x1) EXPECT_EQ(v, 0.0);
    for (double v : x2) EXPECT_EQ(v, 0.0);
  }
}

} // namespace
} // namespace talvero::mm_least_squares_test
