// Joint rank-one decomposition: matrices sharing an eigenbasis are
// reproduced in one iteration by n terms; for unrelated matrices the
// residual never exceeds the matrices' norm, falls as terms are allowed,
// and the term limit holds.
#include "numeric/linear_algebra/joint_decompose.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace joint_decompose_test {
namespace {

using vec = std::vector<double>;

// Orthonormal columns by Gram-Schmidt of random vectors.
vec random_orthonormal(int n, unsigned seed) {
  vec U = test::random_values(std::size_t(n) * n, seed);
  for (int k = 0; k < n; ++k) {
    double *u = U.data() + n * k;
    for (int l = 0; l < k; ++l) {
      const double *v = U.data() + n * l;
      // The overlap is taken with the already reduced u, so each projection acts on what the
      // earlier ones left. Column k is orthogonalised against finished unit columns.
      double d = 0.0;
      for (int i = 0; i < n; ++i)
        d += u[i] * v[i];
      for (int i = 0; i < n; ++i)
        u[i] -= d * v[i];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      s += u[i] * u[i];
    for (int i = 0; i < n; ++i)
      u[i] /= std::sqrt(s);
  }
  return U;
}

TEST(JointDecompose, SharedEigenbasisInOneIteration) {
  const int n = 5, count = 4;
  const vec U = random_orthonormal(n, 3);
  // d[k + n P] is eigenvalue k of matrix P; all the matrices share the eigenvectors in U.
  const vec d = test::random_values(std::size_t(n) * count, 4);
  vec packed;
  for (int P = 0; P < count; ++P)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // Element (i, j) of U diag(d) U^T. The loop order sets the packed layout: lower rows one
        // after another, 15 values per matrix and 60 in all.
        double s = 0.0;
        for (int k = 0; k < n; ++k)
          s += U[i + n * k] * d[k + n * P] * U[j + n * k];
        packed.push_back(s);
      }
  joint_decomposition r;
  // The limit of 16 * 4 = 64 terms is far above the 5 needed, so it cannot be what ends the
  // iteration.
  const std::string out = test::capture_stdout(
      [&] { r = mat_joint_decompose_incore(packed.data(), count, n, 16 * count, 1e-6); });
  EXPECT_EQ(r.terms, n);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_LT(r.residual, 1e-10);
  EXPECT_LE(r.largest_mode, 1e-6);
  for (const char *label : {"iter=0 L=0\n", "iter=1 L=5\n", "vv:\n", "q:\n", "f:\n", "C:\n"})
    EXPECT_NE(out.find(label), std::string::npos) << label << out;
}

TEST(JointDecompose, ResidualFallsWithMoreTerms) {
  const int n = 6, count = 5;
  const vec packed = test::random_values(std::size_t(count) * n * (n + 1) / 2, 9);
  double norm = 0.0;
  for (int P = 0; P < count; ++P)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const double v = packed[std::size_t(P) * n * (n + 1) / 2 + i * (i + 1) / 2 + j];
        // Off-diagonal elements are stored once but occur twice in the full matrix, so this gives
        // the Frobenius norm over all the matrices.
        norm += (i == j ? 1.0 : 2.0) * v * v;
      }
  norm = std::sqrt(norm);
  // Starting from the norm makes the first limit prove that the residual does not exceed it; later
  // limits are compared with the one before.
  double last = norm;
  // The largest limit, 21 = 6 * 7 / 2, is the number of independent elements of a symmetric matrix
  // of order 6.
  for (int L : {3, 6, 12, 21}) {
    joint_decomposition r;
    test::capture_stdout([&] { r = mat_joint_decompose_incore(packed.data(), count, n, L, 1e-6); });
    EXPECT_LE(r.terms, L);
    EXPECT_LE(r.residual, last + 1e-12) << L;
    last = r.residual;
  }
  EXPECT_LT(last, 0.5 * norm);
}

} // namespace
}  // namespace joint_decompose_test
} // namespace talvero
