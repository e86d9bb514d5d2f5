// Rotation Newton solvers of the pair-distance penalty: the penalty alone
// localises mixed orbitals onto their atoms (populations 0 or 1, rows still
// orthonormal); the off-diagonal Fock term alone diagonalises F (energies
// against a Jacobi reference); the counters of a converged start; maxit = 0
// and one orbital; the difference check at its printed step.
#include "analysis/mbf_rotations/mbfx_pair_rotation_newton.hpp"

#include "blockden_test_support.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_rotation_newton_test {
namespace {

using dvec = std::vector<double>;
using test::pk;

// The "It=" lines: counter and f.
std::vector<std::pair<int, double>> iterations(const std::string& out) {
  std::vector<std::pair<int, double>> v;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("It=", 0) == 0)
      v.push_back({std::atoi(line.c_str() + 3), test::value_after(line.substr(line.find("f=")), "f=")});
  return v;
}

double max_orthonormality_defect(const dvec& Y, int m, int n) {
  double d = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int u = 0; u < n; ++u) s += Y[i * n + u] * Y[j * n + u];
      d = std::max(d, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return d;
}

// Orbitals that mix vectors living on one atom each: Q (one orthonormal
// pair of vectors per atom) times a random orthogonal 6 x 6 matrix.
dvec mixed_atom_orbitals(const std::vector<int>& offs, unsigned seed) {
  const int n = offs.back(), nblk = static_cast<int>(offs.size()) - 1, m = 2 * nblk;
  dvec Q(static_cast<std::size_t>(m) * n, 0.0);
  for (int A = 0; A < nblk; ++A) {
    const int nb = offs[A + 1] - offs[A];
    const dvec U = test::spectrum_basis(nb, seed + A);
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < nb; ++u) Q[(2 * A + v) * n + offs[A] + u] = U[v * nb + u];
  }
  const dvec W = test::spectrum_basis(m, seed + 17);
  dvec Y(Q.size(), 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int u = 0; u < n; ++u) Y[i * n + u] += W[i * m + j] * Q[j * n + u];
  return Y;
}

class MbfxPairRotationNewton : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 1); }
};

TEST_F(MbfxPairRotationNewton, PenaltyAloneLocalisesOrbitalsOntoTheirAtoms) {
  const std::vector<int> offs = {0, 3, 5, 8};
  const int n = 8, nblk = 3, m = 6;
  dvec Y = mixed_atom_orbitals(offs, 41);
  const dvec z(6, 0.0); // every atom pair far apart
  const std::string out = test::capture_stdout([&] {
    mbfx_pair_rotation_newton(Y.data(), nullptr, z.data(), offs.data(), m, nblk);
  });
  const auto its = iterations(out);
  ASSERT_GE(its.size(), 2u);
  EXPECT_LT(its.back().first, 0);
  EXPECT_GT(its.front().second, 1e-2);
  EXPECT_LT(std::fabs(its.back().second), 1e-12);
  EXPECT_LT(max_orthonormality_defect(Y, m, n), 1e-13);
  // Every orbital on one atom, two orbitals per atom.
  std::vector<int> per_atom(nblk, 0);
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      double q = 0.0;
      for (int u = offs[A]; u < offs[A + 1]; ++u) q += Y[i * n + u] * Y[i * n + u];
      EXPECT_TRUE(q < 1e-6 || q > 1.0 - 1e-6) << i << " " << A << " " << q;
      if (q > 0.5) ++per_atom[A];
    }
  for (int A = 0; A < nblk; ++A) EXPECT_EQ(per_atom[A], 2);
}

TEST_F(MbfxPairRotationNewton, OffDiagonalTermAloneDiagonalisesTheMatrix) {
  const std::vector<int> offs = {0, 2, 5};
  const int n = 5, nblk = 2;
  const dvec F = test::random_symmetric(n, 51);
  dvec Y(n * n, 0.0);
  for (int i = 0; i < n; ++i) Y[i * n + i] = 1.0;
  const dvec z(3, 1.0);
  const std::string out = test::capture_stdout([&] {
    mbfx_rotation_newton(Y.data(), F.data(), z.data(), offs.data(), n, -1, 1.0, std::ldexp(1.0, -16),
                         nblk, 128);
  });
  const auto its = iterations(out);
  ASSERT_FALSE(its.empty());
  EXPECT_LT(its.back().first, 0) << out;
  dvec e(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v) e[i] += Y[i * n + u] * F[pk(u, v)] * Y[i * n + v];
  std::sort(e.begin(), e.end());
  std::vector<double> A(n * n);
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v) A[u + v * n] = F[pk(u, v)];
  const dvec w = test::jacobi_eigenvalues(A, n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(e[i], w[i], 1e-9) << i;
  EXPECT_LT(max_orthonormality_defect(Y, n, n), 1e-13);
}

TEST_F(MbfxPairRotationNewton, ConvergedStartOneOrbitalAndNoIterations) {
  const std::vector<int> offs = {0, 2, 4};
  const dvec F = test::random_symmetric(4, 61);
  const dvec z(3, 1.0);
  const dvec Y0 = test::spectrum_basis(4, 62);
  struct Case {
    int m, maxit, lines;
  };
  // z = 1 and no Fock term: f = g = 0 at once, counters 0 and -1; one
  // orbital: no angles, the same; maxit = 0: nothing.
  for (const Case c : {Case{3, 8, 2}, Case{1, 8, 2}, Case{3, 0, 0}}) {
    dvec Y = Y0;
    const std::string out = test::capture_stdout([&] {
      mbfx_rotation_newton(Y.data(), F.data(), z.data(), offs.data(), c.m, 0, 1.0, 0.0, 2,
                           c.maxit);
    });
    const auto its = iterations(out);
    ASSERT_EQ(static_cast<int>(its.size()), c.lines) << out;
    if (c.lines == 2) {
      EXPECT_EQ(its[0].first, 0);
      EXPECT_EQ(its[1].first, -1);
      EXPECT_NE(out.find("g:\n"), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Y, Y0);
  }
}

TEST_F(MbfxPairRotationNewton, DifferenceCheckAgreesAtItsStep) {
  const std::vector<int> offs = {0, 2, 5, 6};
  const int n = 6, m = 4, np = 6;
  const dvec F = test::random_symmetric(n, 71);
  const dvec z = test::random_values(6, 72, 0.0, 1.0);
  const dvec U = test::spectrum_basis(n, 73);
  const dvec Y(U.begin(), U.begin() + n * m);
  const std::string out = test::capture_stdout([&] {
    mbfx_rotation_fd_check(Y.data(), F.data(), z.data(), offs.data(), m, -1, 1.0, 3);
  });
  int rows = 0;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("G(", 0) == 0) {
      ++rows;
      EXPECT_LT(std::fabs(test::parenthesised(line)), 1e-8) << line;
    }
  EXPECT_EQ(rows, np);
  const auto at = out.find("max=");
  ASSERT_NE(at, std::string::npos);
  const double mx = std::strtod(out.c_str() + at + 4, nullptr);
  EXPECT_LT(mx, 1e-7);
  // The printed H is symmetric and its difference matrix is as small as max.
  const dvec H = test::numbers_after(out, "H:\n", np * np);
  for (int a = 0; a < np; ++a)
    for (int b = 0; b < a; ++b) EXPECT_NEAR(H[a + b * np], H[b + a * np], 2e-8);
}

// 30 orbitals: 435 angles, whose Hessian and eigenvectors need about 2.2 MB;
// a 1 MB stack refuses them with the need named before taking anything.
TEST(MbfxPairRotationNewtonMemory, SizesBeyondTheStackStopWithTheirNeed) {
  const int m = 30, n = 30;
  const std::vector<int> offs = {0, 15, 30};
  const dvec z(3, 1.0), F(n * (n + 1) / 2, 0.0);
  const dvec Y = test::spectrum_basis(n, 81);
  for (int check = 0; check < 2; ++check) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(1, 1);
      dvec Yc = Y;
      if (check) {
        mbfx_rotation_fd_check(Yc.data(), F.data(), z.data(), offs.data(), m, -1, 1.0, 2);
      } else {
        mbfx_rotation_newton(Yc.data(), F.data(), z.data(), offs.data(), m, -1, 1.0, 0.0, 2, 4);
      }
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(": 435 rotation angles need "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("It="), std::string::npos) << r.out;
  }
}

} // namespace
} // namespace mbfx_pair_rotation_newton_test
} // namespace talvero
