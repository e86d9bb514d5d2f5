// Block-rotation solver runs on a small Fock matrix over blocks of 4, 1 and
// 1 functions: the exact occupied energy E0 (the test's Jacobi solver),
// sub-codes without a run print only the prologue, the rotation Newton run
// and the pair-rotation search from the identity reach the exact occupied
// energy and density (bond table of 2 Co Co^T from the Jacobi vectors),
// the width passes follow the threshold, the pair diagnostics cover every
// pair, the checks stay at difference level, and the other runs end with
// finite iteration lines.
#include "analysis/mbf_rotations/mbfx_rotation_solver_runs.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_rotation_solver_runs_test {

using dvec = std::vector<double>;

class RotationSolverRuns : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 1); }
};

const std::vector<int> kOffs{0, 4, 5, 6};
constexpr int kN = 6, kNo = 3;

dvec fock() {
  dvec F = test::random_symmetric(kN, 23);
  for (double& x : F) x *= 0.3;
  for (int i = 0; i < kN; ++i) F[test::packed_at(i, i)] = -1.2 + 0.45 * i;
  return F;
}

std::string run(int k, const double* penalty) {
  const dvec F = fock();
  return test::capture_stdout(
      [&] { mbfx_rotation_solver_runs(F.data(), kOffs.data(), penalty, kNo, 3, k); });
}

dvec values_of(const std::string& out, const std::string& prefix) {
  dvec v;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) v.push_back(test::value_after(line, prefix));
  return v;
}

// The rows printed after the last line equal to label.
std::vector<dvec> rows_after_last(const std::string& out, const std::string& label) {
  const std::vector<std::string> lines = test::lines_of(out);
  size_t at = lines.size();
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == label) at = k;
  std::vector<dvec> rows;
  for (size_t k = at + 1; k < lines.size() && !lines[k].empty() && lines[k][0] == ' '; ++k)
    rows.push_back(test::numbers_of(lines[k]));
  return rows;
}

double exact_energy() {
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(fock(), kN), kN);
  return w[0] + w[1] + w[2];
}

// Squared block-pair norms of 2 Co Co^T from the Jacobi eigenvectors.
dvec exact_bonds() {
  dvec w, V;
  test::jacobi_eigen(test::packed_to_dense(fock(), kN), kN, w, &V);
  dvec D(kN * kN, 0.0);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j)
      for (int o = 0; o < kNo; ++o) D[i * kN + j] += 2.0 * V[o * kN + i] * V[o * kN + j];
  dvec B;
  for (int a = 1; a < 3; ++a)
    for (int b = 0; b < a; ++b) {
      double s = 0.0;
      for (int i = kOffs[a]; i < kOffs[a + 1]; ++i)
        for (int j = kOffs[b]; j < kOffs[b + 1]; ++j) s += D[i * kN + j] * D[i * kN + j];
      B.push_back(s);
    }
  return B;
}

const double kNoPenalty[5] = {1.0, 0.0, 0.0, 0.0, 0.0};

TEST_F(RotationSolverRuns, SubCodesWithoutARunPrintOnlyThePrologue) {
  const std::string first = run(1, kNoPenalty);
  ASSERT_EQ(values_of(first, " E0 = ").size(), 1u) << first;
  EXPECT_NEAR(values_of(first, " E0 = ")[0], exact_energy(), 1e-9);
  EXPECT_EQ(test::count_of(first, "It="), 0);
  for (int k : {6, 13, 33, 99}) EXPECT_EQ(run(k, kNoPenalty), first) << k;
}

TEST_F(RotationSolverRuns, NewtonAndPairSearchFromTheIdentityReachTheExactOrbitals) {
  const dvec bonds = exact_bonds();
  for (int k : {4, 5}) {
    const std::string out = run(k, kNoPenalty);
    const dvec dE = values_of(out, " dE = ");
    ASSERT_EQ(dE.size(), 1u) << out;
    EXPECT_NEAR(dE[0], 0.0, 1e-9) << k;
    EXPECT_NEAR(values_of(out, " E  = ")[0], exact_energy(), 1e-9);
    const std::vector<dvec> rows = rows_after_last(out, "bond:");
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_NEAR(rows[0][0], bonds[0], 1e-7) << k;
    EXPECT_NEAR(rows[1][0], bonds[1], 1e-7) << k;
    EXPECT_NEAR(rows[1][1], bonds[2], 1e-7) << k;
  }
  // The search stops at its first iteration with g <= 1e-8.
  const std::string out = run(5, kNoPenalty);
  std::vector<double> g;
  for (const std::string& line : test::lines_of(out)) {
    int it = 0;
    double f = 0, gm = 0;
    if (std::sscanf(line.c_str(), "It=%d: f=%lf g=%lf", &it, &f, &gm) == 3) g.push_back(gm);
  }
  ASSERT_GE(g.size(), 2u);
  EXPECT_LE(g.back(), 1e-8);
  for (size_t q = 0; q + 1 < g.size(); ++q) EXPECT_GT(g[q], 1e-8);
}

TEST_F(RotationSolverRuns, WidthPassesFollowTheThreshold) {
  struct Case {
    double p3;
    int lines;
    double last_z;
  };
  for (const Case c : {Case{0.1, 2, 0.125}, Case{0.0, 17, 3.814697265625e-06}}) {
    const double penalty[5] = {1.0, 0.01, 0.0, c.p3, 0.0};
    const std::string out = run(10, penalty);
    const dvec z = values_of(out, " z = ");
    ASSERT_EQ(z.size(), size_t(c.lines)) << out;
    EXPECT_NEAR(z.back(), c.last_z, 1e-10);
  }
}

TEST_F(RotationSolverRuns, PairDiagnosticsAndPairFitReport) {
  const std::string diag = run(32, kNoPenalty);
  EXPECT_EQ(test::count_of(diag, "\ni="), kN * (kN - 1) / 2) << diag;
  EXPECT_EQ(test::count_of(diag, "fg:"), kN * (kN - 1) / 2);
  const std::string fit = run(16, kNoPenalty);
  EXPECT_NE(fit.find("\ni:\n"), std::string::npos) << fit;
  EXPECT_NE(fit.find("Nc = "), std::string::npos) << fit;
}

TEST_F(RotationSolverRuns, RotationCheckStaysAtDifferenceLevel) {
  const double penalty[5] = {1.0, 0.2, 0.0, 0.1, 0.0};
  const std::string out = run(0, penalty);
  const dvec mx = values_of(out, "max=");
  ASSERT_EQ(mx.size(), 1u) << out;
  EXPECT_LT(mx[0], 1e-5);
  EXPECT_EQ(test::count_of(out, "\ng("), kN * (kN - 1) / 2);
}

TEST_F(RotationSolverRuns, OtherSolverRunsEndWithFiniteConvergingLines) {
  // Every other run of the table on the same matrix with a weak smooth
  // penalty: the runs end, every "It=" objective is finite, the checks stay
  // at difference level, and no "nan" is printed.
  const double penalty[5] = {1.0, 0.01, 0.0, 0.1, 0.0};
  for (int k : {3, 7, 8, 9, 11, 12, 14}) {
    const std::string out = run(k, penalty);
    EXPECT_EQ(out.find("nan"), std::string::npos) << k << "\n" << out;
    EXPECT_NEAR(values_of(out, " E0 = ")[0], exact_energy(), 1e-9) << k;
    int its = 0;
    for (const std::string& line : test::lines_of(out)) {
      int it = 0;
      double f = 0, g = 0;
      if (std::sscanf(line.c_str(), "It=%d: f=%lf g=%lf", &it, &f, &g) == 3 ||
          std::sscanf(line.c_str(), "It=%d: E=%lf g=%lf", &it, &f, &g) == 3) {
        ++its;
        EXPECT_TRUE(std::isfinite(f) && std::isfinite(g)) << k << ": " << line;
      }
    }
    if (k == 7 || k == 8) {
      const dvec mx = values_of(out, "max=");
      ASSERT_EQ(mx.size(), 1u) << k;
      // The second difference of f at h = 2^-16 carries a rounding error of
      // a few eps |f| / h^2, about 1e-6 |f|, with |f| of a few units here.
      EXPECT_LT(mx[0], 1e-4) << k;
    } else {
      EXPECT_GT(its, 0) << k;
    }
  }
}

} // namespace mbfx_rotation_solver_runs_test
} // namespace talvero
