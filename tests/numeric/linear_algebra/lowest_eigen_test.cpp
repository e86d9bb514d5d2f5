// The Davidson search for the lowest eigenvalue against a dense Jacobi
// reference: the lowest eigenvalue of a diagonally dominant matrix, the early
// stop at a negative curvature, and a negative direction that the unit
// start vectors cannot reach (a block the smallest diagonal elements are
// not in).
#include "numeric/linear_algebra/lowest_eigen.hpp"

#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace lowest_eigen_test {
namespace {

using Vec = std::vector<double>;

// Dense n x n symmetric matrix: diagonal d plus a small random coupling
// (zero between the blocks [0, split) and [split, n) when split > 0).
Vec model_matrix(const Vec& d, double coupling, unsigned seed, int split = 0) {
  const int n = static_cast<int>(d.size());
  const Vec r = test::random_vec(static_cast<std::size_t>(n) * n, seed);
  Vec A(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const bool apart = split > 0 && ((i < split) != (j < split));
      const double v = i == j ? d[i] : apart ? 0.0 : coupling * r[static_cast<std::size_t>(i) * n + j];
      A[static_cast<std::size_t>(i) * n + j] = A[static_cast<std::size_t>(j) * n + i] = v;
    }
  return A;
}

double search(const Vec& A, const Vec& d, double threshold, double residual, Vec& x, int& products) {
  const int n = static_cast<int>(d.size());
  eig_lowest_args a;
  a.n = n;
  a.diagonal = d.data();
  a.threshold = threshold;
  a.residual = residual;
  products = 0;
  a.product = [&](const double* v, double* s) {
    ++products;
    for (int i = 0; i < n; ++i) {
      double t = 0.0;
      for (int j = 0; j < n; ++j) t += A[static_cast<std::size_t>(i) * n + j] * v[j];
      s[i] = t;
    }
  };
  x.assign(d.size(), 0.0);
  return eig_lowest_davidson(a, x.data());
}

double rayleigh(const Vec& A, const Vec& x) {
  const std::size_t n = x.size();
  double t = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) t += x[i] * A[i * n + j] * x[j];
  return t;
}

TEST(LowestEigen, LowestOfAPositiveMatrixAndEarlyStopAtNegativeCurvature) {
  const int n = 60;
  Vec d(n);
  for (int i = 0; i < n; ++i) d[i] = 0.3 + 0.05 * ((i * 37) % n);
  struct Case {
    double low;  // one diagonal element: below zero, the lowest eigenvalue is too
    bool negative;
  } cases[] = {{0.25, false}, {-0.2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    Vec dc = d;
    dc[17] = c.low;
    const Vec A = model_matrix(dc, 0.02, 7u);
    Vec w;
    test::jacobi_eigen(A, n, w);
    Vec x;
    int products = 0;
    const double theta = search(A, dc, 1e-4, 1e-9, x, products);
    EXPECT_NEAR(rayleigh(A, x), theta, 1e-12);
    if (c.negative) {
      ASSERT_LT(w[0], -1e-2);
      // Stops at the first Ritz value below -threshold: an upper bound of
      // the lowest eigenvalue with a negative curvature.
      EXPECT_LT(theta, -1e-4);
      EXPECT_GE(theta, w[0] - 1e-12);
      EXPECT_LE(products, 6);
    } else {
      ASSERT_GT(w[0], 0.1);
      EXPECT_NEAR(theta, w[0], 1e-10);
      EXPECT_LT(products, n / 2);
    }
  }
}

// The negative eigenvalue lives in the second block, whose diagonal is
// larger than the first block's: the unit start vectors lie in the first
// block and the products never leave it, so only the spread start vector
// finds it.
TEST(LowestEigen, NegativeDirectionOutsideTheUnitStartVectorsBlock) {
  const int n = 24, split = 12;
  Vec d(n);
  for (int i = 0; i < n; ++i) d[i] = i < split ? 0.2 + 0.01 * i : 0.5 + 0.02 * i;
  Vec A = model_matrix(d, 0.01, 11u, split);
  // A strong coupling of two second-block elements: eigenvalues far below zero.
  A[static_cast<std::size_t>(14) * n + 20] = A[static_cast<std::size_t>(20) * n + 14] = 1.5;
  Vec w;
  test::jacobi_eigen(A, n, w);
  ASSERT_LT(w[0], -0.3);
  Vec x;
  int products = 0;
  const double theta = search(A, d, 1e-4, 1e-9, x, products);
  EXPECT_LT(theta, -1e-4);
  double second = 0.0;
  for (int i = split; i < n; ++i) second += x[i] * x[i];
  EXPECT_GT(second, 0.5);
  // Without the threshold it converges to the lowest eigenvalue itself.
  EXPECT_NEAR(search(A, d, 1e30, 1e-9, x, products), w[0], 1e-9);
}

// The paired search runs over vectors with two equal halves only: for
// [[A, B], [B, A]] those are the eigenvectors of A + B, while the negative
// eigenvalue of A - B (vectors with opposite halves) is left out.
TEST(LowestEigen, PairedSearchKeepsToVectorsWithEqualHalves) {
  const int h = 10, n = 2 * h;
  Vec dA(h);
  for (int i = 0; i < h; ++i) dA[i] = 0.6 + 0.1 * i;
  const Vec A = model_matrix(dA, 0.02, 5u);
  Vec B(static_cast<std::size_t>(h) * h, 0.0);
  // B = 0.8 I: A - B has negative eigenvalues, A + B none.
  for (int i = 0; i < h; ++i) B[static_cast<std::size_t>(i) * h + i] = 0.8;
  Vec M(static_cast<std::size_t>(n) * n), plus(static_cast<std::size_t>(h) * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) {
      const double a = A[static_cast<std::size_t>(i) * h + j], b = B[static_cast<std::size_t>(i) * h + j];
      M[static_cast<std::size_t>(i) * n + j] = M[static_cast<std::size_t>(i + h) * n + j + h] = a;
      M[static_cast<std::size_t>(i) * n + j + h] = M[static_cast<std::size_t>(i + h) * n + j] = b;
      plus[static_cast<std::size_t>(i) * h + j] = a + b;
    }
  Vec d(n), w, wp;
  for (int i = 0; i < n; ++i) d[i] = M[static_cast<std::size_t>(i) * n + i];
  test::jacobi_eigen(M, n, w);
  test::jacobi_eigen(plus, h, wp);
  ASSERT_LT(w[0], -0.1);
  ASSERT_GT(wp[0], 1.0);
  eig_lowest_args a;
  a.n = n;
  a.diagonal = d.data();
  a.threshold = 1e-4;
  a.residual = 1e-9;
  a.paired = true;
  a.product = [&](const double* v, double* out) {
    for (int i = 0; i < n; ++i) {
      double t = 0.0;
      for (int j = 0; j < n; ++j) t += M[static_cast<std::size_t>(i) * n + j] * v[j];
      out[i] = t;
    }
  };
  Vec x(n, 0.0);
  EXPECT_NEAR(eig_lowest_davidson(a, x.data()), wp[0], 1e-9);
  for (int i = 0; i < h; ++i) EXPECT_EQ(x[i], x[i + h]) << i;
  EXPECT_NEAR(rayleigh(M, x), wp[0], 1e-9);
  a.paired = false;
  EXPECT_LT(eig_lowest_davidson(a, x.data()), -1e-4);
}

} // namespace
} // namespace lowest_eigen_test
} // namespace talvero
