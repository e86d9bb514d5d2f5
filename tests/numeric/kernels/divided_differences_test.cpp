// Inverse-square-root divided differences against the direct quotients, the
// coincident-point limit and a finite difference of M^(-1/2); the pivot
// sweep on structured and tagged sparse matrices.
#include "numeric/kernels/divided_differences.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace divided_differences_test {
namespace {

using Vec = std::vector<double>;
using test::pk;

Vec random_packed(int n, unsigned seed) {
  return test::random_vec(static_cast<std::size_t>(n) * (n + 1) / 2, seed);
}

TEST(InvSqrtDivDiff, MatchesDirectQuotients) {
  const int n = 4, m = 3;
  const Vec A = random_packed(n + m, 5);
  const Vec lam = {0.3, 1.1, 2.5, 4.0, 0.7, 3.3, 5.5};
  Vec Q(A.size(), 99.0);
  orth_invsqrt_divdiff(Q.data(), A.data(), lam.data(), n, m);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) {
      const double ref = i == k ? -0.5 * A[pk(i, k)] * std::pow(lam[i], -1.5)
                                : A[pk(i, k)] * (1 / std::sqrt(lam[i]) - 1 / std::sqrt(lam[k])) /
                                      (lam[i] - lam[k]);
      EXPECT_NEAR(Q[pk(i, k)], ref, 1e-14) << i << " " << k;
    }
  for (int j = n; j < n + m; ++j) {
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(Q[pk(j, k)], A[pk(j, k)] / ((lam[k] - lam[j]) * std::sqrt(lam[k])), 1e-14);
    for (int k = n; k <= j; ++k) EXPECT_EQ(Q[pk(j, k)], 0.0);
  }
}

TEST(InvSqrtDivDiff, SingleLevelAndCoincidentEigenvalues) {
  double A1 = 0.8, Q1 = 0, l1 = 2.0;
  orth_invsqrt_divdiff(&Q1, &A1, &l1, 1, 0);
  EXPECT_DOUBLE_EQ(Q1, -0.8 / (2 * std::pow(2.0, 1.5)));
  // Equal eigenvalues: the off-diagonal takes the limit -A/(2 lambda^3/2).
  const double A[3] = {0.1, 0.6, -0.2}, lam[2] = {1.7, 1.7};
  double Q[3];
  orth_invsqrt_divdiff(Q, A, lam, 2, 0);
  EXPECT_NEAR(Q[1], -0.6 / (2 * std::pow(1.7, 1.5)), 1e-15);
  EXPECT_TRUE(std::isfinite(Q[1]));
}

// (X^-1/2 by Newton-Schulz, X symmetric positive, dense n x n.)
Vec inv_sqrt(const Vec& X, int n) {
  double s = 0;
  for (double x : X) s += x * x;
  s = std::sqrt(s);
  Vec Y(X), Z(n * n, 0.0), T(n * n), Y2(n * n), Z2(n * n);
  for (auto& y : Y) y /= s;
  for (int i = 0; i < n; ++i) Z[i * (n + 1)] = 1;
  for (int it = 0; it < 100; ++it) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double t = 0;
        for (int l = 0; l < n; ++l) t += Z[i + l * n] * Y[l + j * n];
        T[i + j * n] = (i == j ? 3.0 : 0.0) - t;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double a = 0, b = 0;
        for (int l = 0; l < n; ++l) {
          a += Y[i + l * n] * T[l + j * n];
          b += T[i + l * n] * Z[l + j * n];
        }
        Y2[i + j * n] = 0.5 * a;
        Z2[i + j * n] = 0.5 * b;
      }
    Y.swap(Y2);
    Z.swap(Z2);
  }
  for (auto& z : Z) z /= std::sqrt(s);
  return Z;
}

TEST(InvSqrtDivDiff, IsTheFirstOrderChangeOfTheInverseSquareRoot) {
  // M = diag(lambda) + t A in its eigenbasis at t = 0: d M^-1/2 / dt = Q.
  const int n = 4;
  const Vec lam = {0.6, 1.0, 1.9, 3.2};
  const Vec A = random_packed(n, 11);
  Vec Q(A.size());
  orth_invsqrt_divdiff(Q.data(), A.data(), lam.data(), n, 0);
  const double h = 1e-4;
  Vec Mp(n * n), Mm(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double d = i == j ? lam[i] : 0.0;
      Mp[i + j * n] = d + h * A[pk(i, j)];
      Mm[i + j * n] = d - h * A[pk(i, j)];
    }
  const Vec Sp = inv_sqrt(Mp, n), Sm = inv_sqrt(Mm, n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k)
      EXPECT_NEAR((Sp[i + k * n] - Sm[i + k * n]) / (2 * h), Q[pk(i, k)], 1e-7) << i << " " << k;
}

TEST(PivotSweep, DiagonalAndSingleIndexUnchanged) {
  const int n = 5;
  Vec A(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i) A[pk(i, i)] = i + 1.5;
  Vec B = A;
  mat_packed_pivot_sweep(B.data(), n);
  EXPECT_EQ(B, A);
  double one = 3.0;
  mat_packed_pivot_sweep(&one, 1);
  EXPECT_EQ(one, 3.0);
}

TEST(PivotSweep, ExchangeMovesZeroDown) {
  // Column 0 is (d, 0, x): the zero at row 1 trades places with row 2.
  const int n = 3;
  Vec A(6, 0.0);
  A[pk(0, 0)] = 1;
  A[pk(1, 1)] = 2;
  A[pk(2, 2)] = 3;
  A[pk(2, 0)] = 4;
  A[pk(2, 1)] = 5;
  mat_packed_pivot_sweep(A.data(), n);
  Vec ref(6, 0.0);
  ref[pk(0, 0)] = 1;
  ref[pk(1, 1)] = 3;
  ref[pk(2, 2)] = 2;
  ref[pk(1, 0)] = 4;
  ref[pk(2, 1)] = 5;
  EXPECT_EQ(A, ref);
}

TEST(PivotSweep, RandomSparseIsSymmetricPermutationWithGatheredFirstColumn) {
  std::mt19937 g(3);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 3 + trial % 8;
    // Tagged entries: value 1000 (i+1) + (j+1) for a non-zero (i, j), i >= j.
    Vec A(n * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        if (i == j ? g() % 4 != 0 : g() % 2 == 0) A[pk(i, j)] = 1000.0 * (i + 1) + (j + 1);
    // Keep one diagonal tag per index so the permutation can be read back.
    for (int i = 0; i < n; ++i) A[pk(i, i)] = 1000.0 * (i + 1) + (i + 1);
    Vec B = A;
    mat_packed_pivot_sweep(B.data(), n);
    std::vector<int> perm(n);
    for (int x = 0; x < n; ++x) perm[x] = static_cast<int>(B[pk(x, x)] / 1000.0) - 1;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) ASSERT_EQ(B[pk(x, y)], A[pk(perm[x], perm[y])]) << trial;
    // Column 0 below the diagonal: no zero above a non-zero.
    bool seen_zero = false;
    for (int r = 1; r < n; ++r) {
      if (B[pk(r, 0)] == 0.0) seen_zero = true;
      else EXPECT_FALSE(seen_zero) << trial;
    }
  }
}

} // namespace
}  // namespace divided_differences_test
} // namespace talvero
