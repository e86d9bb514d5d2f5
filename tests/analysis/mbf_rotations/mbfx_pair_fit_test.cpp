// Pair fit of overlapping function classes: the Givens echelon reduction
// (rank, Q A = reduced A, Q orthogonal, zero rows below the rank), and the
// fit itself on block chains: a single class and disjoint classes change
// nothing; overlapping classes keep the vectors orthonormal, inside their
// class masks, with the trace of X^T F X unchanged, and the vectors handed
// back over shared blocks diagonalise F there.
#include "analysis/mbf_rotations/mbfx_pair_fit.hpp"

#include "analysis/mbf_rotations/mbfx_block_selection.hpp"
#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_fit_test {

class PairFit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// Q (n x n) times A0 (n rows of m) equals A; Q Q^T = I.
void expect_echelon_identity(const std::vector<double>& A0, const std::vector<double>& A,
                             const std::vector<double>& Q, int m, int n) {
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < m; ++c) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * A0[k * m + c];
      EXPECT_NEAR(s, A[i * m + c], 1e-13);
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += Q[i * n + k] * Q[j * n + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
}

TEST_F(PairFit, GivensEchelonRankAndRotations) {
  struct Case {
    std::vector<double> A;
    int m, n, rank;
  };
  std::vector<double> dep = test::random_values(5 * 4, 3);
  // Row 3 = row 0 - 2 row 1, row 2 = row 1 / 2: rank 2.
  for (int c = 0; c < 5; ++c) {
    dep[3 * 5 + c] = dep[c] - 2.0 * dep[5 + c];
    dep[2 * 5 + c] = 0.5 * dep[5 + c];
  }
  const std::vector<Case> cases = {
      {{0.0, 1.0, 1.0, 0.0}, 2, 2, 2},
      {{0.3, -0.4, 0.3, -0.4}, 2, 2, 1},
      {test::random_values(3 * 5, 7), 5, 3, 3},
      {dep, 5, 4, 2},
      {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 3, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> A = c.A, Q(c.n * c.n, -1.0);
    EXPECT_EQ(mbfx_givens_echelon(A.data(), Q.data(), c.m, c.n), c.rank);
    expect_echelon_identity(c.A, A, Q, c.m, c.n);
    for (int i = c.rank; i < c.n; ++i)
      for (int k = 0; k < c.m; ++k) EXPECT_NEAR(A[i * c.m + k], 0.0, 1e-13);
    // Echelon form: the leading entry of each row lies right of the one
    // before.
    int lead = -1;
    for (int i = 0; i < c.rank; ++i) {
      int at = 0;
      while (at < c.m && std::fabs(A[i * c.m + at]) <= 1e-12) ++at;
      EXPECT_GT(at, lead);
      lead = at;
    }
  }
  // Rows (0, 1), (1, 0): swapped up to sign.
  std::vector<double> A{0.0, 1.0, 1.0, 0.0}, Q(4);
  mbfx_givens_echelon(A.data(), Q.data(), 2, 2);
  EXPECT_NEAR(std::fabs(A[0]), 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(A[3]), 1.0, 1e-15);
}

// Fock-like matrix over the blocks r with the couplings of the block pairs
// scaled by strength[a(a+1)/2 + b] (0 cuts the pair).
std::vector<double> chain_fock(const std::vector<int>& r, const std::vector<double>& strength,
                               unsigned seed) {
  const int N = r.back();
  std::vector<double> F = test::random_symmetric(N, seed);
  const auto block = [&](int q) {
    int b = 0;
    while (r[b + 1] <= q) ++b;
    return b;
  };
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int a = block(i), b = block(j);
      if (a != b) F[test::packed_at(i, j)] *= strength[a * (a + 1) / 2 + b];
      if (i == j) F[test::packed_at(i, i)] = -1.0 + 0.4 * i;
    }
  return F;
}

struct FitResult {
  std::vector<double> X;
  std::vector<int> table;
  std::string out;
};

FitResult run_fit(const std::vector<double>& F, const std::vector<int>& r) {
  const int N = r.back(), nblk = static_cast<int>(r.size()) - 1;
  FitResult res;
  res.table.assign(N * nblk, 0);
  res.X.assign(N * N, 0.0);
  for (int k = 0; k < N; ++k) res.X[k * N + k] = 1.0;
  mbfx_block_coupling_mask(res.table.data(), F.data(), r.data(), nblk, 0.0625);
  res.out = test::capture_stdout(
      [&] { mbfx_pair_fit(F.data(), res.X.data(), r.data(), res.table.data(), nblk, N); });
  return res;
}

bool is_identity(const std::vector<double>& X, int N) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      if (X[i * N + j] != (i == j ? 1.0 : 0.0)) return false;
  return true;
}

TEST_F(PairFit, SingleClassAndDisjointClassesChangeNothing) {
  const std::vector<int> r{0, 1, 5, 6};
  // Every pair coupled: one class.
  FitResult one = run_fit(chain_fock(r, {1, 1, 1, 1, 1, 1}, 5), r);
  EXPECT_NE(one.out.find("Nc = 1:\n"), std::string::npos) << one.out;
  EXPECT_EQ(test::count_of(one.out, "ij="), 0);
  EXPECT_TRUE(is_identity(one.X, 6));
  // No pair coupled: three classes with disjoint masks.
  FitResult three = run_fit(chain_fock(r, {1, 0, 1, 0, 0, 1}, 5), r);
  EXPECT_NE(three.out.find("Nc = 3:\n"), std::string::npos) << three.out;
  EXPECT_EQ(test::count_of(three.out, "ij="), 3);
  EXPECT_EQ(test::count_of(three.out, "mi ="), 0);
  EXPECT_TRUE(is_identity(three.X, 6));
}

TEST_F(PairFit, OverlappingClassesStayOrthonormalInsideTheirMasks) {
  // Chain of blocks 1 - 4 - 1 - 4: neighbours coupled, the rest cut.
  const std::vector<int> r{0, 1, 5, 6, 10};
  const int N = 10, nblk = 4;
  std::vector<double> strength(10, 0.0);
  const auto pr = [](int a, int b) { return a * (a + 1) / 2 + b; };
  strength[pr(1, 0)] = strength[pr(2, 1)] = strength[pr(3, 2)] = 1.0;
  const std::vector<double> F = chain_fock(r, strength, 9);
  FitResult fit = run_fit(F, r);
  EXPECT_NE(fit.out.find("Nc = 4:\n"), std::string::npos) << fit.out;
  EXPECT_GT(test::count_of(fit.out, "ff:"), 0) << fit.out;
  EXPECT_FALSE(is_identity(fit.X, N));
  // Orthonormal.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double s = 0.0;
      for (int q = 0; q < N; ++q) s += fit.X[i * N + q] * fit.X[j * N + q];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  // Inside the mask of the vector's class (the row of its function).
  for (int v = 0; v < N; ++v)
    for (int b = 0; b < nblk; ++b)
      if (!fit.table[v * nblk + b]) {
        for (int q = r[b]; q < r[b + 1]; ++q) EXPECT_EQ(fit.X[v * N + q], 0.0);
      }
  // An orthogonal change of basis keeps the trace of X^T F X.
  const test::DenseMat Fd = test::packed_to_dense(F, N);
  double tr = 0.0, tr0 = 0.0;
  for (int v = 0; v < N; ++v) {
    tr0 += Fd[test::dense_at(v, v, N)];
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        tr += fit.X[v * N + p] * Fd[test::dense_at(p, q, N)] * fit.X[v * N + q];
  }
  EXPECT_NEAR(tr, tr0, 1e-11);
}

TEST_F(PairFit, SharedBlockVectorsAreRediagonalised) {
  // Blocks A (1), B (4), C (1) in a chain: classes A {A, B}, B {A, B, C}
  // and C {B, C}. The pair (A, B) shares A and B: all five vectors become
  // eigenvectors of F over A and B. The pair (B, C) shares B and C: the
  // three combinations of class B without an A component and C's vector are
  // rediagonalised over B and C and handed back, so C's vector does not
  // couple to those combinations through F.
  const std::vector<int> r{0, 1, 5, 6};
  const int N = 6;
  const std::vector<double> F = chain_fock(r, {1, 1, 1, 0, 1, 1}, 19);
  FitResult fit = run_fit(F, r);
  ASSERT_NE(fit.out.find("Nc = 3:\n"), std::string::npos) << fit.out;
  const test::DenseMat Fd = test::packed_to_dense(F, N);
  const auto coupling = [&](int u, int v, int lo, int hi) {
    double s = 0.0;
    for (int p = lo; p < hi; ++p)
      for (int q = lo; q < hi; ++q)
        s += fit.X[u * N + p] * Fd[test::dense_at(p, q, N)] * fit.X[v * N + q];
    return s;
  };
  // Class A's vector: an eigenvector of F over A and B (it has no C part).
  EXPECT_EQ(fit.X[0 * N + 5], 0.0);
  const double lambda = coupling(0, 0, 0, 5);
  for (int p = 0; p < 5; ++p) {
    double Fx = 0.0;
    for (int q = 0; q < 5; ++q) Fx += Fd[test::dense_at(p, q, N)] * fit.X[q];
    EXPECT_NEAR(Fx, lambda * fit.X[p], 1e-12) << p;
  }
  // C's vector has no A component and no Fock coupling to the combinations
  // of class B's vectors without one (their rediagonalised partners).
  EXPECT_EQ(fit.X[5 * N], 0.0);
  double a2 = 0.0;
  for (int s = 1; s < 5; ++s) a2 += fit.X[s * N] * fit.X[s * N];
  ASSERT_GT(a2, 1e-6);
  for (int i = 1; i < 5; ++i) {
    std::vector<double> y(N, 0.0);
    for (int s = 1; s < 5; ++s) {
      const double c = (s == i ? 1.0 : 0.0) - fit.X[i * N] * fit.X[s * N] / a2;
      for (int q = 0; q < N; ++q) y[q] += c * fit.X[s * N + q];
    }
    EXPECT_NEAR(y[0], 0.0, 1e-13);
    double s = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) s += fit.X[5 * N + p] * Fd[test::dense_at(p, q, N)] * y[q];
    EXPECT_NEAR(s, 0.0, 1e-12) << i;
  }
}

} // namespace mbfx_pair_fit_test
} // namespace talvero
