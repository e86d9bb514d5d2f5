// The localised-vector solver: a converged start stops after one "E="
// line; no iterations still give the closing report and the sort by
// diagonal energy; without the localisation term the solver reaches the
// eigenvectors of F (energies against the test's Jacobi solver, unit and
// orthogonal vectors), with the energy term on the lowest vectors their
// energy sum; a count above the set's size means all vectors; every inner
// step stays within 1/16 per vector, and far starts hit that cap.
#include "analysis/mbf_orbitals/mbfx_loc_solver.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_loc_solver_test {

using dvec = std::vector<double>;

struct SolveCase {
  int N = 6, nblk = 3;
  std::vector<int> r{0, 1, 5, 6};
  dvec F;
  double params[2] = {0.0, 1.0}; // radius 0: no sphere masks
  explicit SolveCase(double coupling) {
    F = test::random_symmetric(N, 3);
    for (double& x : F) x *= coupling;
    for (int i = 0; i < N; ++i) F[test::packed_at(i, i)] = -2.0 + 0.7 * i;
  }
  std::string solve(dvec& X, int M, double a, double h, int maxit) const {
    return test::capture_stdout([&] {
      mbfx_loc_solve(X.data(), F.data(), nullptr, params, r.data(), M, a, 1.0, 8.0, h, 0.5, 1e-8,
                     nblk, 0, maxit);
    });
  }
};

dvec identity(int N) {
  dvec X(static_cast<std::size_t>(N) * N, 0.0);
  for (int i = 0; i < N; ++i) X[i * (N + 1)] = 1.0;
  return X;
}

int lines_starting(const std::string& out, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// Diagonal energies x_i^T F x_i of the first M vectors.
dvec diagonal_energies(const SolveCase& c, const dvec& X, int M) {
  const test::DenseMat Fd = test::packed_to_dense(c.F, c.N);
  dvec e(M, 0.0);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < c.N; ++k)
      for (int l = 0; l < c.N; ++l) e[i] += X[i * c.N + k] * Fd[k + l * c.N] * X[i * c.N + l];
  return e;
}

class LocSolver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

TEST_F(LocSolver, ConvergedStartStopsAfterOneEnergyLine) {
  SolveCase c(0.0); // diagonal F: unit vectors are exact and fully local
  dvec X = identity(c.N);
  const std::string out = c.solve(X, 0, 0.0, 0.0625, 512);
  EXPECT_EQ(lines_starting(out, "E="), 1) << out;
  EXPECT_EQ(lines_starting(out, "xg="), 0) << out;
  EXPECT_EQ(lines_starting(out, "k:"), 0) << out;
  for (const char* label : {"C:", "S:", "F:", "D:"}) EXPECT_EQ(lines_starting(out, label), 1);
}

TEST_F(LocSolver, NoIterationsStillReportAndSortByEnergy) {
  SolveCase c(0.0);
  // Reverse the diagonal: the identity's vectors come out in reverse order.
  for (int i = 0; i < c.N; ++i) c.F[test::packed_at(i, i)] = 2.0 - 0.7 * i;
  for (int maxit : {0, -3}) {
    dvec X = identity(c.N);
    const std::string out = c.solve(X, 0, 0.0, 0.0625, maxit);
    EXPECT_EQ(lines_starting(out, "E="), 0) << out;
    EXPECT_EQ(lines_starting(out, "D:"), 1) << out;
    for (int i = 0; i < c.N; ++i)
      for (int k = 0; k < c.N; ++k) EXPECT_EQ(X[i * c.N + k], k == c.N - 1 - i ? 1.0 : 0.0);
  }
}

TEST_F(LocSolver, WithoutLocalisationReachesEigenvectorsAndLowestSum) {
  SolveCase c(0.3);
  std::vector<double> w;
  test::jacobi_eigen(test::packed_to_dense(c.F, c.N), c.N, w);
  dvec X = identity(c.N);
  const std::string out = c.solve(X, 0, 0.0, 0.0, 512);
  const dvec e = diagonal_energies(c, X, c.N);
  for (int i = 0; i < c.N; ++i) EXPECT_NEAR(e[i], w[i], 1e-7) << i << "\n" << out;
  const test::DenseMat S = test::dense_mul(X, X, c.N, c.N, c.N, true, false);
  for (int i = 0; i < c.N; ++i)
    for (int j = 0; j < c.N; ++j) EXPECT_NEAR(S[i + j * c.N], i == j ? 1.0 : 0.0, 1e-7);
  // The energy term on the two lowest vectors keeps them at the lowest pair.
  const std::string out2 = c.solve(X, 2, 1.0, 0.0, 512);
  const dvec e2 = diagonal_energies(c, X, 2);
  EXPECT_NEAR(e2[0] + e2[1], w[0] + w[1], 1e-7) << out2;
}

TEST_F(LocSolver, MoreVectorsThanTheSetHoldsMeansAll) {
  SolveCase c(0.3);
  dvec X1 = identity(c.N), X2 = identity(c.N);
  const std::string all = c.solve(X1, 0, 0.0, 0.0625, 3);
  EXPECT_EQ(c.solve(X2, c.N + 3, 0.0, 0.0625, 3), all);
  EXPECT_EQ(X2, X1);
}

TEST_F(LocSolver, StepsStayWithinTheCapAndFarStartsReachIt) {
  SolveCase c(1.5);
  dvec X = identity(c.N);
  const std::string out = c.solve(X, 0, 0.0, 0.0625, 6);
  // An inner step moves a vector by at most 1/16; the inner loop ends once
  // the accumulated step moved one by more than that (or reached it with a
  // capped step), so every outer step lies in [1/16, 1/8) here.
  int steps = 0;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("x=", 0) == 0) {
      const double x = test::value_after(line, "x=");
      ++steps;
      EXPECT_LT(x, 0.125) << out;
      EXPECT_GT(x, 0.0625 - 1e-9) << out;
    }
  EXPECT_EQ(steps, 6) << out;
  // An inner loop of one step ended on the cap: that step is exactly 1/16.
  int single = 0, inner = 0;
  for (const std::string& line : test::lines_of(out)) {
    if (line.rfind("xg=", 0) == 0) ++inner;
    if (line.rfind("x=", 0) != 0) continue;
    if (inner == 1) {
      ++single;
      EXPECT_NEAR(test::value_after(line, "x="), 0.0625, 1e-12) << out;
    }
    inner = 0;
  }
  EXPECT_GT(single, 0) << out;
  // Every vector keeps unit length through the pivot renormalisation.
  for (int i = 0; i < c.N; ++i) {
    double s = 0.0;
    for (int k = 0; k < c.N; ++k) s += X[i * c.N + k] * X[i * c.N + k];
    EXPECT_NEAR(s, 1.0, 1e-12) << i;
  }
}

} // namespace mbfx_loc_solver_test
} // namespace talvero
