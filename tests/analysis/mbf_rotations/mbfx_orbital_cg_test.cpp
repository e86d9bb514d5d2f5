// Conjugate-gradient orbital solvers: the rotation solver diagonalises
// X^T F X (off-diagonal weight alone) keeping the orbitals orthonormal and
// the spectrum of X^T F X; the projector solver finds the span of the
// lowest eigenvectors of F (trace = sum of the lowest eigenvalues, by an
// independent Jacobi solve) and keeps masked coefficients zero; a
// converged start prints one line and leaves X alone; the first trial step
// is within 1/8; the penalty solver lowers the penalty; the secant rule
// (halving, clamping, equal bracket steps ending the search without NaN).
#include "analysis/mbf_rotations/mbfx_orbital_cg.hpp"

#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "orbital_objective_cases.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_orbital_cg_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;

class MbfxOrbitalCg : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

dvec orbital_fock(const test::OrbitalCase& oc, const dvec& X) {
  return test::dense_mul(X, test::dense_mul(test::packed_to_dense(oc.F, oc.N), X, oc.N, oc.N, oc.n),
                         oc.n, oc.N, oc.n, true);
}

double orthonormality_error(const dvec& X, int N, int n) {
  const dvec S = test::dense_mul(X, X, n, N, n, true);
  return test::dense_max_diff(S, test::dense_identity(n));
}

// The "It=" lines: iteration number and gradient measure.
std::vector<std::pair<int, double>> iterations(const std::string& out) {
  std::vector<std::pair<int, double>> its;
  for (const std::string& l : test::lines_of(out))
    if (l.rfind("It=", 0) == 0) {
      const auto g = l.find(" g=");
      its.push_back({std::atoi(l.c_str() + 3), std::strtod(l.c_str() + g + 3, nullptr)});
    }
  return its;
}

TEST_F(MbfxOrbitalCg, RotationSolverDiagonalisesTheOrbitalFockMatrix) {
  test::OrbitalCase oc = test::orbital_case({1, 4, 1, 4}, 4, 81, true);
  const dvec w0 = test::jacobi_eigenvalues(orbital_fock(oc, oc.X), oc.n);
  const std::string out = test::capture_stdout([&] {
    mbfx_rot_objective_cg(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0, 200, 1.0, 0.0,
                          0.0, 0.0, 1e-9);
  });
  const auto its = iterations(out);
  ASSERT_FALSE(its.empty());
  EXPECT_LE(its.back().second, 1e-9) << out;
  EXPECT_LT(orthonormality_error(oc.X, oc.N, oc.n), 1e-12);
  const dvec M = orbital_fock(oc, oc.X);
  dvec diag(oc.n);
  for (int k = 0; k < oc.n; ++k) {
    diag[k] = M[dense_at(k, k, oc.n)];
    for (int l = 0; l < k; ++l) EXPECT_NEAR(M[dense_at(k, l, oc.n)], 0.0, 1e-8);
  }
  std::sort(diag.begin(), diag.end());
  for (int k = 0; k < oc.n; ++k) EXPECT_NEAR(diag[k], w0[k], 1e-12);
  // Every first trial step is within 1/8 (the second " d =" line after an
  // "It=" line).
  const auto lines = test::lines_of(out);
  for (std::size_t q = 0; q + 2 < lines.size(); ++q)
    if (lines[q].rfind("It=", 0) == 0 && lines[q + 1].rfind(" d =", 0) == 0) {
      EXPECT_LE(std::fabs(test::value_after(lines[q + 2], " d =")), 0.125);
    }

  // Started at the solution: one line, X unchanged.
  const dvec X = oc.X;
  const std::string again = test::capture_stdout([&] {
    mbfx_rot_objective_cg(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0, 200, 1.0, 0.0,
                          0.0, 0.0, 1e-6);
  });
  EXPECT_EQ(test::count_of(again, "It="), 1) << again;
  EXPECT_EQ(test::count_of(again, " d ="), 0);
  EXPECT_EQ(oc.X, X);
  // maxit < 1 does nothing.
  EXPECT_EQ(test::capture_stdout([&] {
              mbfx_rot_objective_cg(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0, 0,
                                    1.0, 0.0, 0.0, 0.0, 1e-12);
            }),
            "");
}

TEST_F(MbfxOrbitalCg, ProjectorSolverFindsTheLowestSubspaceUnderAMask) {
  test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 3, 91, false);
  // The mask removes function 8 from every orbital: the optimum is the
  // lowest subspace of F without that function.
  dvec mask(oc.X.size(), 1.0);
  for (int k = 0; k < oc.n; ++k) mask[k * oc.N + 8] = 0.0;
  const int Nr = oc.N - 1;
  dvec Fr(std::size_t(Nr) * Nr);
  for (int p = 0; p < Nr; ++p)
    for (int q = 0; q < Nr; ++q) Fr[dense_at(p, q, Nr)] = oc.F[test::packed_at(p, q)];
  const dvec wr = test::jacobi_eigenvalues(Fr, Nr);
  const std::string out = test::capture_stdout([&] {
    mbfx_norm_objective_cg(oc.F.data(), oc.X.data(), mask.data(), oc.offs.data(), oc.nb, oc.n, 400,
                           0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1e-9);
  });
  const auto its = iterations(out);
  ASSERT_FALSE(its.empty());
  EXPECT_LE(its.back().second, 1e-9) << out;
  for (int k = 0; k < oc.n; ++k) EXPECT_EQ(oc.X[k * oc.N + 8], 0.0);
  double fl = 0.0;
  for (const std::string& l : test::lines_of(out))
    if (l.rfind("It=", 0) == 0) fl = std::strtod(l.c_str() + l.find("f=") + 2, nullptr);
  EXPECT_NEAR(fl, wr[0] + wr[1] + wr[2], 1e-10);
}

TEST_F(MbfxOrbitalCg, CoefficientSolverStopsAtAColumnTheMaskRemoves) {
  test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 2, 95, false);
  dvec mask(oc.X.size(), 1.0);
  for (int p = 0; p < oc.N; ++p) mask[oc.N + p] = 0.0;
  const std::string out = test::capture_stdout([&] {
    mbfx_norm_objective_cg(oc.F.data(), oc.X.data(), mask.data(), oc.offs.data(), oc.nb, oc.n, 50,
                           1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1e-9);
  });
  EXPECT_NE(out.find("orbital 2 is zero under the mask"), std::string::npos) << out;
  EXPECT_EQ(test::count_of(out, "It="), 0);
  for (double x : oc.X) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(MbfxOrbitalCg, PenaltySolverLowersThePenalty) {
  test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 3, 101, true);
  const double a = 0.6, b = 0.0, c = 0.05;
  const double p0 = test::penalty_reference(oc.X, oc.offs, oc.n, a, b, c);
  const std::string out =
      test::capture_stdout([&] { mbfx_rot_penalty_cg(oc.X.data(), oc.offs.data(), oc.nb, oc.n, a, b, c); });
  const auto its = iterations(out);
  ASSERT_FALSE(its.empty());
  EXPECT_LE(its.back().second, 1e-8) << out.substr(0, 2000);
  EXPECT_LT(test::penalty_reference(oc.X, oc.offs, oc.n, a, b, c), p0);
  EXPECT_LT(orthonormality_error(oc.X, oc.N, oc.n), 1e-12);
}

TEST(MbfxSecantStep, HalvesClampsAndStopsAtEqualSteps) {
  // A rise while A is the start halves the step, B stays unset.
  mbfx_secant_search s{{0.0, 1.0, -2.0}, {}, false, 1.0};
  double t = 0.125;
  EXPECT_TRUE(mbfx_secant_next_step(&t, &s, {0.125, 1.5, 3.0}));
  EXPECT_EQ(t, 0.0625);
  EXPECT_FALSE(s.have_b);
  // A fall sets B; the secant through g = -2 at 0 and g = 2 at 0.0625 has
  // its zero at 0.03125 (f_B < f_A: from B).
  EXPECT_TRUE(mbfx_secant_next_step(&t, &s, {0.0625, 0.9, 2.0}));
  EXPECT_TRUE(s.have_b);
  EXPECT_DOUBLE_EQ(t, 0.03125);
  // A flat secant: the curvature floor 1e-6 and the clamp give 1/8.
  mbfx_secant_search flat{{0.0, 1.0, -1.0}, {}, false, 1.0};
  t = 0.125;
  EXPECT_TRUE(mbfx_secant_next_step(&t, &flat, {0.125, 0.8, -1.0}));
  EXPECT_DOUBLE_EQ(t, 0.25);
  // A trial that repeats B's step replaces the worse A: both points at one
  // step, no secant; the search ends and the step stays finite.
  mbfx_secant_search eq{{0.1, 0.7, -1.0}, {0.2, 0.5, 0.4}, true, 1.0};
  t = 0.2;
  std::string out;
  bool more = true;
  out = test::capture_stdout([&] { more = mbfx_secant_next_step(&t, &eq, {0.2, 0.5, 0.4}); });
  EXPECT_FALSE(more);
  EXPECT_TRUE(std::isfinite(t));
  EXPECT_NE(out.find("no secant"), std::string::npos) << out;
}

} // namespace
} // namespace mbfx_orbital_cg_test
} // namespace talvero
