// Plane-rotation sequences: the objectives against dense rotations formed
// here, the angle gradients against central differences, mode 0 at a Jacobi
// sequence that diagonalises F, the orbitals as the rotated basis, the new
// pairs (strongest coupling first, none repeated, none sharing a function),
// the search's converging and first-step behaviour, the printed difference
// check and the secant guard.
#include "analysis/mbf_rotations/mbfx_rotation_sequences.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace mbfx_rotation_sequences_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::packed_at;

// A Fock-like matrix of order n: spread diagonal, couplings of size c.
dvec fock_of(int n, unsigned seed, double c) {
  dvec F = test::random_symmetric(n, seed);
  for (double& x : F) x *= c;
  // Set after the scaling, so c affects the couplings alone. The diagonal rises in steps of 0.41
  // (-1.5, -1.09, -0.68, ...), which makes functions 0 .. No-1 the lowest ones; the new-pairs test
  // relies on this order.
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = -1.5 + 0.41 * i;
  return F;
}

// Dense B = R_(P-1) ... R_0 F R_0^T ... with row p of R_k = c e_p + s e_q
// and row q = c e_q - s e_p.
test::DenseMat rotated(const dvec& F, const std::vector<int>& pairs, const dvec& theta, int n) {
  test::DenseMat B = test::packed_to_dense(F, n);
  for (std::size_t k = 0; k < theta.size(); ++k) {
    test::DenseMat R = test::dense_identity(n);
    const int p = pairs[2 * k], q = pairs[2 * k + 1];
    const double s = std::sin(theta[k]), c = std::cos(theta[k]);
    R[dense_at(p, p, n)] = c;
    R[dense_at(p, q, n)] = s;
    R[dense_at(q, p, n)] = -s;
    R[dense_at(q, q, n)] = c;
    // B becomes R B R^T, so later pairs act on the already rotated matrix. Rotations sharing a
    // function do not commute, and the order of the pairs is therefore part of the input.
    B = test::dense_mul(test::dense_mul(R, B, n, n, n), R, n, n, n, false, true);
  }
  return B;
}

// Reference value for the three kinds of mode: a positive mode sums that many lowest diagonal
// elements, 0 takes half the squared elements below the diagonal, and a negative mode takes minus
// a quarter of the fourth powers between different blocks. An element 0.2 adds 0.02 in mode 0 and,
// across blocks, subtracts 0.0004 in mode -1.
double objective(const test::DenseMat& B, const std::vector<int>& offs, int n, int mode) {
  std::vector<int> blk(n);
  for (std::size_t b = 0; b + 1 < offs.size(); ++b)
    for (int i = offs[b]; i < offs[b + 1]; ++i) blk[i] = static_cast<int>(b);
  if (mode > 0) {
    dvec d(n);
    for (int i = 0; i < n; ++i) d[i] = B[dense_at(i, i, n)];
    // Sorting makes the sum independent of where the rotations have moved the low elements.
    std::sort(d.begin(), d.end());
    double f = 0.0;
    for (int k = 0; k < mode; ++k) f += d[k];
    return f;
  }
  double f = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double x = B[dense_at(i, j, n)];
      if (mode == 0) f += 0.5 * x * x;
      else if (blk[i] != blk[j]) f -= 0.25 * x * x * x * x;
    }
  return f;
}

class RotationSequences : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(RotationSequences, AngleDerivativeMatchesCentralDifference) {
  const int n = 5, p = 1, q = 3;
  const dvec A = test::random_symmetric(n, 7), B = test::random_symmetric(n, 8);
  // Half the elementwise product of A with the rotated B, summed over the full square, so each
  // off-diagonal pair counts twice and each diagonal element once.
  auto value = [&](double t) {
    dvec X = B;
    const std::vector<int> pr = {p, q};
    const test::DenseMat R = rotated(X, pr, {t}, n);
    const test::DenseMat Ad = test::packed_to_dense(A, n);
    double v = 0.0;
    for (std::size_t k = 0; k < R.size(); ++k) v += 0.5 * Ad[k] * R[k];
    return v;
  };
  // The angles cover s = 0, both s and c positive, and both negative, so a sign error in either
  // argument shows up.
  for (double t : {0.0, 0.7, -2.1}) {
    double d = 0.0;
    mbfx_rotseq_angle_derivative(&d, A.data(), B.data(), p, q, n, std::sin(t), std::cos(t));
    EXPECT_NEAR(d, test::central_difference(value, t, 1e-3), 1e-9) << t;
  }
}

TEST_F(RotationSequences, ValueAndGradientOfEveryModeAgainstDenseRotations) {
  const int n = 6;
  const std::vector<int> offs = {0, 1, 4, 6};
  const dvec F = fock_of(n, 11, 0.3);
  // The pair (1, 2) stands first and last and many pairs share functions, so the gradient has to
  // treat each position in the sequence separately instead of each distinct pair.
  const std::vector<int> pairs = {1, 2, 0, 3, 2, 5, 1, 3, 4, 5, 0, 4, 1, 2};
  const dvec theta0 = {0.3, -0.2, 0.45, 0.1, -0.6, 0.25, 0.05};
  const int P = static_cast<int>(theta0.size());
  for (int mode : {0, -1, 2, 3}) {
    double f = 0.0;
    dvec g(P);
    mbfx_rotseq_value_grad(&f, g.data(), theta0.data(), F.data(), offs.data(), pairs.data(), P,
                           n, mode);
    EXPECT_NEAR(f, objective(rotated(F, pairs, theta0, n), offs, n, mode), 1e-13) << mode;
    for (int k = 0; k < P; ++k) {
      // Varies angle k alone and keeps the others at theta0. In modes 2 and 3 the difference is
      // meaningful only while the same diagonal elements stay lowest within the step.
      auto fk = [&](double t) {
        dvec th = theta0;
        th[k] = t;
        double v = 0.0;
        dvec gk(P);
        mbfx_rotseq_value_grad(&v, gk.data(), th.data(), F.data(), offs.data(), pairs.data(), P,
                               n, mode);
        return v;
      };
      EXPECT_NEAR(g[k], test::central_difference(fk, theta0[k], 1e-3), 1e-9)
          << "mode " << mode << " angle " << k;
    }
  }
}

// Cyclic Jacobi sweeps of F recorded as a rotation sequence.
void jacobi_sequence(const dvec& F, int n, std::vector<int>& pairs, dvec& theta) {
  test::DenseMat B = test::packed_to_dense(F, n);
  for (int sweep = 0; sweep < 12; ++sweep)
    for (int q = 1; q < n; ++q)
      for (int p = 0; p < q; ++p) {
        // B'_pq = cs (B_qq - B_pp) + (c^2 - s^2) B_pq = 0.
        const double t =
            0.5 * std::atan2(2.0 * B[dense_at(p, q, n)], B[dense_at(p, p, n)] - B[dense_at(q, q, n)]);
        // The angle solves tan 2t = 2 B_pq / (B_pp - B_qq). For B_pp = 1, B_qq = 0 and B_pq = 0.5
        // it is pi/8, and equal diagonals give pi/4 in size without a division by zero. The atan2
        // branch also leaves the larger diagonal element at p.
        pairs.push_back(p);
        pairs.push_back(q);
        theta.push_back(t);
        // The next angle must come from the updated matrix. Using rotated() here keeps the sign
        // convention equal to the one in which the recorded sequence is replayed on F.
        B = rotated(test::dense_to_packed(B, n), {p, q}, {t}, n);
      }
}

TEST_F(RotationSequences, DiagonalisingSequenceGivesZeroOffDiagonalValueAndGradient) {
  const int n = 5;
  const std::vector<int> offs = {0, 1, 5};
  const dvec F = fock_of(n, 21, 0.4);
  std::vector<int> pairs;
  dvec theta;
  jacobi_sequence(F, n, pairs, theta);
  const int P = static_cast<int>(theta.size());
  // Starts away from zero, so a call that does not write f fails the test.
  double f = 1.0;
  dvec g(P);
  mbfx_rotseq_value_grad(&f, g.data(), theta.data(), F.data(), offs.data(), pairs.data(), P, n, 0);
  // f is half a sum of squares, so this bound keeps every off-diagonal element below about
  // 1.5e-13. Zero is also the minimum of f, which is why all angle derivatives must vanish with
  // it.
  EXPECT_LT(f, 1e-26);
  for (int k = 0; k < P; ++k) EXPECT_NEAR(g[k], 0.0, 1e-13) << k;
}

TEST_F(RotationSequences, OrbitalsAreTheRotatedBasisAndJoinAtomRows) {
  const int nb = 3;
  const std::vector<int> offs = {0, 1, 4, 6};
  const int n = offs[nb];
  const dvec F = fock_of(n, 31, 0.3);
  // Only (0, 3) connects two atoms; (1, 2) and (4, 5) rotate within one, so they must not add an
  // atom to any row of K.
  const std::vector<int> pairs = {1, 2, 0, 3, 4, 5};
  const dvec theta = {0.4, -0.3, 0.2};
  dvec C(n * n);
  // One row of nb flags for each function.
  std::vector<int> K(n * nb);
  mbfx_rotseq_orbitals(C.data(), theta.data(), K.data(), offs.data(), pairs.data(), 3, nb);
  const test::DenseMat S = test::dense_mul(C, C, n, n, n, true, false);
  EXPECT_LT(test::dense_max_diff(S, test::dense_identity(n)), 1e-15);
  // C^T F C equal to the rotated matrix fixes the orbitals as columns of C and the direction of
  // the rotations; orthogonality alone would also accept the inverse sequence.
  const test::DenseMat W =
      test::dense_mul(C, test::dense_mul(test::packed_to_dense(F, n), C, n, n, n), n, n, n, true);
  EXPECT_LT(test::dense_max_diff(W, rotated(F, pairs, theta, n)), 1e-14);
  // Functions 0 (atom 0) and 3 (atom 1) share both atoms; 1 and 2 stay on
  // atom 1, 4 and 5 on atom 2.
  const std::vector<int> expect = {1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  EXPECT_EQ(K, expect);
}

TEST_F(RotationSequences, NewPairsTakeTheStrongestFreeCouplingsOnce) {
  const int n = 6;
  dvec F = fock_of(n, 41, 0.2);
  F[packed_at(0, 1)] = 0.9; // the strongest element, already paired below
  F[packed_at(2, 4)] = 0.5;
  const int P = 1;
  // Room for all n(n-1)/2 = 15 pairs. The existing pair fills the first slot and new ones are
  // expected from slot P on.
  std::vector<int> pairs(2 * (n * (n - 1) / 2), -1);
  pairs[0] = 0;
  pairs[1] = 1;
  // At angle zero the rotated matrix is F itself, so the expected couplings can be read directly
  // from F.
  const dvec theta = {0.0};
  // No = 0 admits every pair, while No = 3 admits only those joining a function below 3 with one
  // from 3 on. The planted element (2, 4) qualifies in both cases.
  for (int No : {0, 3}) {
    std::vector<int> pr = pairs;
    int added = 0;
    const std::string out = test::capture_stdout([&] {
      added = mbfx_rotseq_add_pairs(F.data(), theta.data(), pr.data(), P, n, No, 0.03125);
    });
    ASSERT_GE(added, 1) << out;
    // The occupied functions are the No lowest diagonal elements: 0 .. No-1.
    double best = 0.0;
    std::pair<int, int> arg{-1, -1};
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        if (i == 1 && j == 0) continue;
        if (No >= 1 && (i < No) == (j < No)) continue;
        if (std::fabs(F[packed_at(i, j)]) > best) {
          best = std::fabs(F[packed_at(i, j)]);
          arg = {j, i};
        }
      }
    EXPECT_EQ(pr[2], arg.first) << out;
    EXPECT_EQ(pr[3], arg.second) << out;
    std::set<int> used;
    // Seeded with the old pair, which must not return. The set of used functions starts empty, so
    // 0 and 1 may still be paired with other partners.
    std::set<std::pair<int, int>> seen = {{0, 1}};
    for (int k = P; k < P + added; ++k) {
      const int j = pr[2 * k], i = pr[2 * k + 1];
      EXPECT_LT(j, i);
      EXPECT_TRUE(used.insert(i).second && used.insert(j).second) << out;
      EXPECT_TRUE(seen.insert({j, i}).second) << out;
      EXPECT_GE(std::fabs(F[packed_at(i, j)]), 0.03125);
      if (No >= 1) {
        EXPECT_NE(i < No, j < No);
      }
    }
    EXPECT_EQ(test::count_of(out, " ij = "), added);
  }
}

TEST_F(RotationSequences, SearchDiagonalisesAndItsFirstStepIsShort) {
  const int n = 4;
  const std::vector<int> offs = {0, 4};
  const dvec F = fock_of(n, 51, 0.25);
  std::vector<int> pairs;
  for (int q = 1; q < n; ++q)
    for (int p = 0; p < q; ++p) pairs.insert(pairs.end(), {p, q});
  const int P = static_cast<int>(pairs.size() / 2);
  dvec theta(P, 0.0);
  // -2 is neither of the expected outcomes: -1 from the first, short search and a non-negative
  // number from the converged one.
  int it = -2;
  const std::string first = test::capture_stdout(
      [&] { it = mbfx_rotseq_search(F.data(), theta.data(), pairs.data(), offs.data(), P, n, 0, 1, 1, 1e-10); });
  EXPECT_EQ(it, -1);
  double moved = 0.0;
  for (double t : theta) moved = std::max(moved, std::fabs(t));
  EXPECT_GT(moved, 0.0);
  // The bound is 2^-10, with a slack of a few units of rounding.
  EXPECT_LE(moved, 9.765625e-4 * (1 + 1e-15)) << first;

  // The first search has moved the angles, so they are reset to start the second one from the
  // identity.
  std::fill(theta.begin(), theta.end(), 0.0);
  const std::string out = test::capture_stdout([&] {
    it = mbfx_rotseq_search(F.data(), theta.data(), pairs.data(), offs.data(), P, n, 0, 128, 32,
                            5.9604644775390625e-8);
  });
  ASSERT_GE(it, 0) << out;
  double f = 1.0;
  dvec g(P);
  mbfx_rotseq_value_grad(&f, g.data(), theta.data(), F.data(), offs.data(), pairs.data(), P, n, 0);
  EXPECT_LT(f, 1e-12);
  // The rotated diagonal holds the eigenvalues of F.
  const test::DenseMat B = rotated(F, pairs, theta, n);
  dvec d(n);
  for (int i = 0; i < n; ++i) d[i] = B[dense_at(i, i, n)];
  // The search may leave the eigenvalues in any order along the diagonal, so both lists are
  // compared sorted.
  std::sort(d.begin(), d.end());
  const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(d[i], w[i], 1e-6);
  // Every " *" ending is also counted as a "*" ending, so the difference of 1 means exactly one
  // line ends in a star with no space before it.
  EXPECT_EQ(test::count_of(out, "*\n"), 1 + test::count_of(out, " *\n")) << out;
}

TEST_F(RotationSequences, EmptySequencePrintsOneConvergedLine) {
  const int n = 3;
  const std::vector<int> offs = {0, 1, 2, 3};
  const dvec F = fock_of(n, 61, 0.3);
  // Without angles the null theta and pairs must be accepted, and even a tolerance of 0 has to
  // count as converged at iteration 0.
  int it = -2;
  const std::string out = test::capture_stdout(
      [&] { it = mbfx_rotseq_search(F.data(), nullptr, nullptr, offs.data(), 0, n, -1, 128, 32, 0.0); });
  EXPECT_EQ(it, 0);
  EXPECT_EQ(test::lines_of(out).size(), 1u) << out;
  EXPECT_EQ(out.rfind("IT=   0, 0: E=", 0), 0u) << out;
}

TEST_F(RotationSequences, PrintedDifferenceCheckIsAtStepSquaredLevel) {
  const int n = 5;
  const std::vector<int> offs = {0, 1, 5};
  const dvec F = fock_of(n, 71, 0.3);
  const std::vector<int> pairs = {1, 2, 0, 3, 2, 4};
  dvec theta = {0.2, -0.4, 0.3};
  for (int mode : {0, -1}) {
    const std::string out = test::capture_stdout([&] {
      mbfx_rotseq_fd_check(F.data(), theta.data(), pairs.data(), offs.data(), 3, n, mode);
    });
    int lines = 0;
    for (const std::string& line : test::lines_of(out))
      if (line.rfind("g(", 0) == 0) {
        ++lines;
        EXPECT_LT(std::fabs(test::parenthesised(line)), 1e-6) << line;
      }
    EXPECT_EQ(lines, 3) << out;
    // The check receives a writable theta, so the angles must come back bit for bit, not merely
    // close.
    EXPECT_EQ(theta, (dvec{0.2, -0.4, 0.3}));
  }
}

TEST_F(RotationSequences, SecantAtOnePositionKeepsTheCurvature) {
  // Equal positions would divide by zero, so the old curvature 0.75 is returned. The next call
  // gives (0.3 - 0.1) / (0.5 - 0.25) = 0.8, and equal gradients, whose quotient is 0, give the
  // positive floor 2^-20.
  EXPECT_EQ(mbfx_rotseq_secant_curvature(0.3, 0.1, 0.5, 0.5, 0.75), 0.75);
  EXPECT_DOUBLE_EQ(mbfx_rotseq_secant_curvature(0.3, 0.1, 0.5, 0.25, 1.0), 0.8);
  EXPECT_EQ(mbfx_rotseq_secant_curvature(0.1, 0.1, 0.5, 0.25, 1.0), 9.5367431640625e-7);
}

} // namespace mbfx_rotation_sequences_test
} // namespace talvero
