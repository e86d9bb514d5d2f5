// Newton solvers with the explicit Hessian: the rotation solver drives the
// off-diagonal objective to zero, leaving orthonormal orbitals whose Fock
// diagonal is F's spectrum (the test's Jacobi solver), and ends with the
// line It = -1; one orbital has no angles; maxit = 1 prints one line. The
// coefficient solver finds the lowest eigenvalue as the Rayleigh quotient of
// one normalised column and the two lowest eigenvectors as two columns. A
// Hessian too large for the memory stack stops the run with a message
// naming the need.
#include "analysis/mbf_rotations/mbfx_orbital_newton.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "orbital_objective_cases.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_orbital_newton_test {

using dvec = std::vector<double>;

class OrbitalNewton : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

struct ItLine {
  int it;
  double f, g;
};

std::vector<ItLine> it_lines(const std::string& out, const char* fmt) {
  std::vector<ItLine> v;
  for (const std::string& line : test::lines_of(out)) {
    ItLine l{};
    if (std::sscanf(line.c_str(), fmt, &l.it, &l.f, &l.g) == 3) v.push_back(l);
  }
  return v;
}

// M = X^T F X (n x n dense).
dvec fock_in(const test::OrbitalCase& oc, const dvec& X, int n) {
  return test::dense_mul(X, test::dense_mul(test::packed_to_dense(oc.F, oc.N), X, oc.N, oc.N, n),
                         n, oc.N, n, true);
}

TEST_F(OrbitalNewton, RotationSolverDiagonalisesTheFockMatrix) {
  test::OrbitalCase oc = test::orbital_case({1, 4}, 5, 31, true);
  const std::string out = test::capture_stdout([&] {
    mbfx_rot_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0, 200, 1.0,
                              0.0, 0.0, 0.0, 1e-10);
  });
  const std::vector<ItLine> lines = it_lines(out, "It=%d: E=%lf g=%lf");
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines.back().it, -1) << out;
  EXPECT_LT(lines.back().f, 1e-12);
  const dvec S = test::dense_mul(oc.X, oc.X, 5, 5, 5, true);
  const dvec M = fock_in(oc, oc.X, 5);
  dvec d(5);
  for (int i = 0; i < 5; ++i) {
    d[i] = M[test::dense_at(i, i, 5)];
    for (int j = 0; j < 5; ++j) {
      EXPECT_NEAR(S[test::dense_at(i, j, 5)], i == j ? 1.0 : 0.0, 1e-12);
      if (i != j) {
        EXPECT_NEAR(M[test::dense_at(i, j, 5)], 0.0, 1e-6);
      }
    }
  }
  std::sort(d.begin(), d.end());
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(oc.F, 5), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(d[i], w[i], 1e-9);
}

TEST_F(OrbitalNewton, RotationSolverEdgeCounts) {
  // One orbital: no angles; the first line converges, the second is It = -1.
  test::OrbitalCase one = test::orbital_case({1, 4}, 1, 3, true);
  const dvec X1 = one.X;
  std::string out = test::capture_stdout([&] {
    mbfx_rot_objective_newton(one.F.data(), one.X.data(), one.offs.data(), one.nb, 1, 1, 50, 1.0,
                              0.3, 0.0, 0.0, 1e-8);
  });
  std::vector<ItLine> lines = it_lines(out, "It=%d: E=%lf g=%lf");
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0].it, 0);
  EXPECT_EQ(lines[1].it, -1);
  EXPECT_EQ(one.X, X1);
  // maxit = 1: one line and one step.
  test::OrbitalCase oc = test::orbital_case({1, 4}, 3, 8, true);
  const dvec X0 = oc.X;
  out = test::capture_stdout([&] {
    mbfx_rot_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 3, 0, 1, 1.0, 0.0,
                              0.0, 0.0, 1e-8);
  });
  EXPECT_EQ(it_lines(out, "It=%d: E=%lf g=%lf").size(), 1u) << out;
  EXPECT_NE(oc.X, X0);
  // The step is at most 1/32 per angle: the orbitals move little.
  double moved = 0.0;
  for (size_t q = 0; q < X0.size(); ++q) moved = std::max(moved, std::fabs(oc.X[q] - X0[q]));
  EXPECT_LT(moved, 3 * 0.03125 * 2);
  // maxit = 0 does nothing.
  out = test::capture_stdout([&] {
    mbfx_rot_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 3, 0, 0, 1.0, 0.0,
                              0.0, 0.0, 1e-8);
  });
  EXPECT_EQ(out, "");
}

TEST_F(OrbitalNewton, CoefficientSolverFindsTheLowestRayleighQuotient) {
  test::OrbitalCase oc = test::orbital_case({1, 4}, 1, 12, false);
  const std::string out = test::capture_stdout([&] {
    mbfx_norm_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 1, 300, 1.0, 0.0,
                               0.0, 0.0, 0.0, 0.0, 1e-9);
  });
  const std::vector<ItLine> lines = it_lines(out, "It=%d: f=%lf g=%lf");
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines.back().it, -1);
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(oc.F, oc.N), oc.N);
  EXPECT_NEAR(lines.back().f, w[0], 1e-10);
  // The column is a unit eigenvector of the lowest eigenvalue (up to the
  // last step, which is within the tolerance).
  const dvec M = fock_in(oc, oc.X, 1);
  double s = 0.0;
  for (double x : oc.X) s += x * x;
  EXPECT_NEAR(M[0] / s, w[0], 1e-9);
}

TEST_F(OrbitalNewton, CoefficientSolverFindsTheTwoLowestEigenvectors) {
  // Energies of two columns with their Fock and overlap couplings weighed:
  // the minimum (for a gap below 1 + w0^2) is the two lowest eigenvectors,
  // orthogonal and uncoupled, with f = w0 + w1.
  test::OrbitalCase oc = test::orbital_case({1, 4}, 2, 14, false);
  const std::string out = test::capture_stdout([&] {
    mbfx_norm_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 2, 400, 1.0, 1.0,
                               1.0, 0.0, 0.0, 0.0, 1e-9);
  });
  const std::vector<ItLine> lines = it_lines(out, "It=%d: f=%lf g=%lf");
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines.back().it, -1) << out;
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(oc.F, oc.N), oc.N);
  ASSERT_LT(w[1] - w[0], 1.0 + w[0] * w[0]);
  EXPECT_NEAR(lines.back().f, w[0] + w[1], 1e-10);
  const dvec M = fock_in(oc, oc.X, 2);
  const dvec S = test::dense_mul(oc.X, oc.X, 2, oc.N, 2, true);
  EXPECT_NEAR(S[test::dense_at(1, 0, 2)], 0.0, 1e-6);
  EXPECT_NEAR(M[test::dense_at(1, 0, 2)], 0.0, 1e-6);
}

TEST_F(OrbitalNewton, OversizedHessianIsRefusedWithItsNeed) {
  // 40 orbitals: 780 angles, about 7 MB of Hessian work space in a 1 MiB
  // memory stack.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(1, 1);
    test::OrbitalCase oc = test::orbital_case({40}, 40, 2, true);
    mbfx_rot_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 40, 0, 5, 1.0, 0.0,
                              0.0, 0.0, 1e-8);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("rotation Newton solver: the explicit Hessian of 780 parameters needs"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("It="), std::string::npos) << r.out;
  // The coefficient solver likewise: 40 columns of 100, 3960 free
  // coefficients.
  const test::ChildResult c = test::run_in_child([] {
    test::init_runtime(1, 1);
    test::OrbitalCase oc = test::orbital_case({100}, 40, 4, false);
    mbfx_norm_objective_newton(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 40, 5, 1.0, 0.0,
                               0.0, 0.0, 0.0, 0.0, 1e-8);
  });
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_NE(c.out.find("coefficient Newton solver: the explicit Hessian of 3960 parameters"),
            std::string::npos)
      << c.out;
  const double mb = static_cast<double>(mbfx_orbital_newton_bytes(780)) / 1048576.0;
  // 780(781)/2 + 780^2 doubles for the packed Hessian and its eigenvectors.
  EXPECT_NEAR(mb, (780.0 * 781.0 / 2.0 + 780.0 * 780.0) * 8.0 / 1048576.0, 0.1);
}

} // namespace mbfx_orbital_newton_test
} // namespace talvero
