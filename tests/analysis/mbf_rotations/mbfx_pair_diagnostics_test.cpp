// Pair diagnostics: the Gram rows against the closed-form eigen-decomposition
// of the 2 x 2 Gram matrix, the rotation objective against its closed form at
// phi = 0, a central difference of its angle derivative and its rotation
// invariants, and the printed report of a small matrix (pairs, rows of the
// identity vectors, the sampled table) with the returned diagonal.
#include "analysis/mbf_rotations/mbfx_pair_diagnostics.hpp"

#include "dense_reference.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_diagnostics_test {

class PairDiagnostics : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// Rows of numbers that follow the line equal to label, up to the next line
// that does not start with a blank.
std::vector<std::vector<double>> rows_after(const std::vector<std::string>& lines, size_t at) {
  std::vector<std::vector<double>> rows;
  for (size_t k = at + 1; k < lines.size() && !lines[k].empty() && lines[k][0] == ' '; ++k)
    rows.push_back(test::numbers_of(lines[k]));
  return rows;
}

TEST_F(PairDiagnostics, GramRowIsTheLargerEigenpairOfTheGramMatrix) {
  struct Case {
    std::vector<double> p, q;
  };
  const std::vector<Case> cases = {
      {{1.0, 0.5, -0.25}, {0.2, -0.7, 0.4}},  // general
      {{0.3, 0.1, 0.0}, {0.9, 0.6, -0.2}},    // q larger
      {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.0}},     // equal: rank 1
      {{1.0, 0.0, 0.0}, {0.0, 2.0, 0.0}},     // orthogonal
      {{-0.4, 0.3, 0.8}, {0.4, -0.3, -0.8}},  // opposite
  };
  for (const Case& c : cases) {
    double row[4] = {};
    int rc = 0;
    const std::string out =
        test::capture_stdout([&] { rc = mbfx_pair_gram_2x2(row, c.p.data(), c.q.data(), 3, 0.0); });
    const double a = c.p[0] * c.p[0] + c.p[1] * c.p[1] + c.p[2] * c.p[2];
    const double b = c.q[0] * c.q[0] + c.q[1] * c.q[1] + c.q[2] * c.q[2];
    const double g = c.p[0] * c.q[0] + c.p[1] * c.q[1] + c.p[2] * c.q[2];
    const double mid = 0.5 * (a + b), rad = std::sqrt(0.25 * (a - b) * (a - b) + g * g);
    const double lmax = mid + rad, lmin = mid - rad;
    EXPECT_NEAR(row[0], std::fmax(lmin, 0.0), 1e-13);
    EXPECT_NEAR(row[1], lmax - lmin, 1e-13);
    EXPECT_NEAR(row[2] * row[2] + row[3] * row[3], 1.0, 1e-13);
    EXPECT_GE(row[2], 0.0);
    // G u = lmax u.
    EXPECT_NEAR(a * row[2] + g * row[3], lmax * row[2], 1e-12);
    EXPECT_NEAR(g * row[2] + b * row[3], lmax * row[3], 1e-12);
    EXPECT_EQ(rc, row[0] >= 0.0 ? 1 : 0);
    EXPECT_EQ(test::count_of(out, "s="), 1);
  }
}

TEST_F(PairDiagnostics, GramReturnCodesFollowTheThreshold) {
  const double p[2] = {1e-9, 0.0}, q[2] = {0.0, 1e-9}, u[2] = {1.0, 0.0}, v[2] = {0.0, 0.5};
  double row[4] = {7, 7, 7, 7};
  int negligible = 0;
  std::string out =
      test::capture_stdout([&] { negligible = mbfx_pair_gram_2x2(row, p, q, 2, 1e-12); });
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(negligible, -1);
  EXPECT_EQ(row[0], 7.0);
  // Orthogonal segments of squared norms 1 and 0.25: first entry 0.25.
  int at_quarter = 0, at_half = 0;
  out = test::capture_stdout([&] {
    at_quarter = mbfx_pair_gram_2x2(row, u, v, 2, 0.25);
    at_half = mbfx_pair_gram_2x2(row, u, v, 2, 0.5);
  });
  EXPECT_EQ(at_quarter, 1);
  EXPECT_EQ(at_half, 0);
  EXPECT_DOUBLE_EQ(row[0], 0.25);
  EXPECT_EQ(test::count_of(out, "s="), 2);
}

TEST_F(PairDiagnostics, RotationObjectiveMatchesClosedFormAndDifferences) {
  const double triples[][3] = {{-1.2, 0.4, 0.3}, {0.5, 0.5, -0.7}, {2.0, -1.0, 0.0}};
  const double h = 1.0 / 65536.0;
  for (const auto& abg : triples) {
    double v[2];
    mbfx_pair_offdiag_objective(v, abg, 1.0, 0.0);
    EXPECT_DOUBLE_EQ(v[0], abg[2] * abg[2]);
    EXPECT_NEAR(v[1], 2.0 * abg[2] * (abg[1] - abg[0]), 1e-15);
    for (double phi : {-1.3, -0.4, 0.2, 0.9}) {
      double p[2], m[2];
      mbfx_pair_offdiag_objective(v, abg, std::cos(phi), std::sin(phi));
      mbfx_pair_offdiag_objective(p, abg, std::cos(phi + h), std::sin(phi + h));
      mbfx_pair_offdiag_objective(m, abg, std::cos(phi - h), std::sin(phi - h));
      EXPECT_NEAR(v[1], (p[0] - m[0]) / (2.0 * h), 1e-8);
      // tau is the off-diagonal element of R^T [[A, G], [G, B]] R.
      const double c = std::cos(phi), s = std::sin(phi);
      const double tau = c * s * (abg[1] - abg[0]) + (c * c - s * s) * abg[2];
      EXPECT_NEAR(v[0], tau * tau, 1e-14);
    }
  }
  // G = 0 and A = B: zero at every angle.
  const double flat[3] = {0.3, 0.3, 0.0};
  const std::string out = test::capture_stdout([&] { mbfx_pair_angle_scan(flat, 4); });
  const std::vector<std::string> lines = test::lines_of(out);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "fg:");
  for (size_t k = 1; k < lines.size(); ++k)
    for (double x : test::numbers_of(lines[k])) EXPECT_EQ(std::fabs(x), 0.0);
}

TEST_F(PairDiagnostics, ReportOfIdentityVectorsOverTwoBlocks) {
  // Blocks of 1 and 4 functions; pairs in one block give one row, pairs
  // across the blocks two.
  const std::vector<int> r{0, 1, 5};
  const int N = 5;
  std::vector<double> F = test::random_symmetric(N, 11);
  std::vector<double> X(N * N, 0.0);
  for (int k = 0; k < N; ++k) X[k * N + k] = 1.0;
  std::vector<double> out(N, -9.0);
  const std::string text = test::capture_stdout([&] {
    mbfx_pair_diagnostics(F.data(), X.data(), out.data(), r.data(), 2);
    for (int k = 0; k < N; ++k) std::printf("out %.17g\n", out[k]);
  });
  const std::vector<std::string> lines = test::lines_of(text);
  int pairs = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    int i = 0, j = 0;
    if (std::sscanf(lines[k].c_str(), "i=%d j=%d:", &i, &j) != 2) continue;
    ++pairs;
    --i;
    --j;
    const auto rows = rows_after(lines, k);
    const bool across = (i == 0) != (j == 0);
    ASSERT_EQ(rows.size(), 4u) << lines[k]; // the 4 row lines; "fg:" ends them
    const size_t cols = rows[0].size();
    EXPECT_EQ(cols, across ? 2u : 1u);
    if (across) {
      const double want[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 2; ++b) EXPECT_EQ(rows[a][b], want[a][b]);
    } else {
      const double want[4] = {1, 0, 1, 0};
      for (int a = 0; a < 4; ++a) EXPECT_EQ(rows[a][0], want[a]);
    }
    const std::vector<double> head = test::numbers_of(lines[k].substr(lines[k].find(':') + 1));
    ASSERT_EQ(head.size(), 3u);
    EXPECT_NEAR(head[2], F[test::packed_at(j, i)], 1e-12);
    // The sampled table: row 8 is phi = 0, value G^2.
    size_t fg = k + 5;
    ASSERT_EQ(lines[fg], "fg:");
    const auto table = rows_after(lines, fg);
    ASSERT_EQ(table.size(), 17u);
    const double G = F[test::packed_at(j, i)];
    EXPECT_NEAR(table[8][0], G * G, 1e-7);
    // At phi = -pi/2 and +pi/2 the pair is swapped: tau = -G.
    EXPECT_NEAR(table[0][0], G * G, 1e-7);
    EXPECT_NEAR(table[16][0], G * G, 1e-7);
  }
  EXPECT_EQ(pairs, N * (N - 1) / 2);
  std::vector<double> diag;
  for (const std::string& l : lines)
    if (l.rfind("out ", 0) == 0) diag.push_back(test::value_after(l, "out "));
  ASSERT_EQ(diag.size(), size_t(N));
  for (int k = 0; k < N; ++k) EXPECT_EQ(diag[k], F[test::packed_at(k, k)]);
}

} // namespace mbfx_pair_diagnostics_test
} // namespace talvero
