/*
 * Checks the packed Householder reduction to tridiagonal form and the back transform that applies
 * the stored reflections to vectors. The reduction replaces the strict lower triangle by scaled
 * reflection vectors, so tests that need the input later keep a copy, and the overwritten matrix
 * is what goes on to the back transform. The general cases compare d, e and the stored vectors
 * with a plain reference reduction, then rebuild T as Q^T A Q from dense products. The small cases
 * use hand-worked values and compare exactly where results are plain copies.
 */
#include "numeric/linear_algebra/householder.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace householder_test {
namespace {

using Mat = std::vector<double>; // dense, column-major
using test::pk;
using test::random_symmetric;

// Relies on pk taking its indices in either order: for i < j it must give the slot of the stored
// element (j, i).
Mat unpack(const std::vector<double>& a, int n) {
  Mat m(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[i + static_cast<std::size_t>(j) * n] = a[pk(i, j)];
  return m;
}

Mat identity(int n) {
  Mat m(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) m[i * (n + 1)] = 1.0;
  return m;
}

// C = op(A) * B for n x n dense matrices, op = transpose when ta.
Mat mult(const Mat& A, const Mat& B, int n, bool ta) {
  Mat C(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += (ta ? A[k + i * n] : A[i + k * n]) * B[k + j * n];
      C[i + j * n] = s;
    }
  return C;
}

double max_abs_diff(const Mat& a, const Mat& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Reference reduction written from the textbook steps: plain loops, full
// rank-two update after every reflection.
void reference_tridiag(std::vector<double>& A, std::vector<double>& d, std::vector<double>& e,
                       int n) {
  std::vector<double> p(n);
  // Rows go from the last up. Step k reduces row k and changes the leading k x k block, so the
  // vectors already stored in later rows stay as they are.
  for (int k = n - 1; k >= 1; --k) {
    double* row = A.data() + pk(k, 0);
    // Sum of squares left of the subdiagonal, the part to be eliminated. It is empty for k = 1, so
    // row 1 takes the skip branch below.
    double sigma = 0.0;
    for (int j = 0; j < k - 1; ++j) sigma += row[j] * row[j];
    d[k] = row[k];
    const double f = row[k - 1];
    e[k] = f;
    // The negated comparison also skips when sigma and d[k] are both zero. A skipped row is
    // cleared, which stands for no reflection, and e[k] keeps the plain subdiagonal element.
    if (!(sigma > std::ldexp(1.0, -256) * d[k] * d[k])) {
      for (int j = 0; j < k; ++j) row[j] = 0.0;
      continue;
    }
    // h adds g with the sign of f, so nothing cancels, and e[k] = f - h is g with the opposite
    // sign. For the row (0.6, 0.8): sigma = 0.36, g = 1, h = 1.8, e = -1.
    const double g = std::sqrt(f * f + sigma);
    const double h = f < 0 ? -(std::fabs(f) + g) : std::fabs(f) + g;
    e[k] = f - h;
    // Scales the vector u to u.u = 2, so that the reflection is I - u u^T with no extra factor to
    // store. In the example above, 2 / (3.24 + 0.36) gives u.u = 0.2 + 1.8 = 2.
    const double s = std::sqrt(2.0 / (h * h + sigma));
    for (int j = 0; j < k - 1; ++j) row[j] *= s;
    row[k - 1] = s * h;
    for (int i = 0; i < k; ++i) {
      double t = 0.0;
      for (int j = 0; j < k; ++j) t += A[pk(i, j)] * row[j];
      p[i] = t;
    }
    // With p = A u and K = u.p / 2, the vector w = K u - p gives H A H = A + u w^T + w u^T, so one
    // symmetric update applies the reflection from both sides.
    double K = 0.0;
    for (int j = 0; j < k; ++j) K += row[j] * p[j];
    K /= 2.0;
    for (int j = 0; j < k; ++j) p[j] = K * row[j] - p[j];
    for (int i = 0; i < k; ++i)
      for (int j = 0; j <= i; ++j) A[pk(i, j)] += row[i] * p[j] + p[i] * row[j];
  }
  // The loop stops at k = 1, so the first diagonal element is taken here; for n = 1 it is the
  // whole result. e[0] is not written.
  d[0] = A[0];
}

Mat tridiagonal(const std::vector<double>& d, const std::vector<double>& e, int n) {
  Mat t(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) t[i * (n + 1)] = d[i];
  // e[k] couples k - 1 and k, hence e[0] has no place in T.
  for (int k = 1; k < n; ++k) t[k + (k - 1) * n] = t[(k - 1) + k * n] = e[k];
  return t;
}

class HouseholderSizes : public ::testing::TestWithParam<int> {};

TEST_P(HouseholderSizes, ReducesAndReconstructs) {
  test::init_runtime(16, 1);
  const int n = GetParam();
  const auto a0 = random_symmetric(n, 11u + n);
  auto a = a0;
  std::vector<double> d(n), e(n);
  eig_householder_tridiag(a.data(), d.data(), e.data(), n);

  auto r = a0;
  std::vector<double> dr(n), er(n);
  reference_tridiag(r, dr, er, n);
  // Same steps in another summation order: equal to rounding.
  const double tol = 1e-13 * n;
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(d[k], dr[k], tol) << "d " << k;
    if (k > 0) {
      EXPECT_NEAR(e[k], er[k], tol) << "e " << k;
    }
  }
  // Compares the stored vectors too, which fixes their sign and scaling as part of the storage
  // format the back transform reads.
  for (int k = 1; k < n; ++k)
    for (int j = 0; j < k; ++j) EXPECT_NEAR(a[pk(k, j)], r[pk(k, j)], 10 * tol) << k << "," << j;

  // Q = Q * I; Q^T A Q must be T and Q orthogonal.
  Mat Q = identity(n);
  eig_householder_back(a.data(), Q.data(), n, n, 1);
  const Mat QtAQ = mult(Q, mult(unpack(a0, n), Q, n, false), n, true);
  EXPECT_LT(max_abs_diff(QtAQ, tridiagonal(d, e, n)), 1e-13 * n);
  EXPECT_LT(max_abs_diff(mult(Q, Q, n, true), identity(n)), 1e-14 * n);
}

INSTANTIATE_TEST_SUITE_P(Orders, HouseholderSizes, ::testing::Values(1, 2, 3, 4, 9, 17, 64, 101));

TEST(Householder, OrderOneWritesOnlyTheDiagonal) {
  test::init_runtime(16, 1);
  // The value in e is a marker: order one has no coupling, so it must survive the call.
  double a = 2.5, d = 0.0, e = -7.0;
  eig_householder_tridiag(&a, &d, &e, 1);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(e, -7.0);
}

TEST(Householder, OrderTwoZeroesRowOne) {
  test::init_runtime(16, 1);
  // Packed rows: a00 = 1.5, then a10 = -0.25 and a11 = 3. Nothing lies left of the subdiagonal, so
  // the values are copied and can be compared exactly.
  std::vector<double> a = {1.5, -0.25, 3.0};
  std::vector<double> d(2), e(2, 9.0);
  eig_householder_tridiag(a.data(), d.data(), e.data(), 2);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], 3.0);
  EXPECT_EQ(e[1], -0.25);
  EXPECT_EQ(e[0], 9.0);
  EXPECT_EQ(a[1], 0.0);
  std::vector<double> v = {0.3, -0.7, 1.1, 2.0};
  const auto v0 = v;
  eig_householder_back(a.data(), v.data(), 2, 2, 1);
  EXPECT_EQ(v, v0);
}

TEST(Householder, OrderThreeClosedForm) {
  test::init_runtime(16, 1);
  struct Case {
    double a20, a21;
  };
  // Covers both signs of the subdiagonal element, a zero one, and one that dominates the element
  // to be eliminated.
  for (const Case c : {Case{0.6, 0.8}, Case{0.6, -0.8}, Case{-2.0, 0.0}, Case{1e-3, -5.0}}) {
    // Rows: a00 | a10 a11 | a20 a21 a22
    std::vector<double> a = {1.0, 0.5, -1.0, c.a20, c.a21, 2.0};
    std::vector<double> d(3), e(3);
    eig_householder_tridiag(a.data(), d.data(), e.data(), 3);
    const double g = std::sqrt(c.a21 * c.a21 + c.a20 * c.a20);
    // The sign is opposite to that of a21: (0.6, -0.8) gives +1 and (0.6, 0.8) gives -1. A zero
    // a21 counts as positive, so (-2, 0) gives -2.
    EXPECT_NEAR(e[2], c.a21 < 0 ? g : -g, 1e-15 * g) << c.a20 << " " << c.a21;
    EXPECT_EQ(d[2], 2.0);
    // The trace is kept.
    EXPECT_NEAR(d[0] + d[1] + d[2], 2.0, 1e-14);
  }
}

TEST(Householder, TridiagonalInputIsLeftAlone) {
  test::init_runtime(16, 1);
  const int n = 6;
  std::vector<double> a(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i) {
    a[pk(i, i)] = 1.0 + i;
    if (i > 0) a[pk(i, i - 1)] = 0.5 * i - 1.0; // includes a zero coupling
  }
  const auto a0 = a;
  std::vector<double> d(n), e(n);
  // With zeros left of the subdiagonal no row needs a reflection, so d and e are exact copies and
  // the back transform must leave vectors unchanged in both directions.
  eig_householder_tridiag(a.data(), d.data(), e.data(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d[i], a0[pk(i, i)]);
    if (i > 0) {
      EXPECT_EQ(e[i], a0[pk(i, i - 1)]);
    }
  }
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n * 3);
  for (auto& x : v) x = u(rng);
  const auto v0 = v;
  eig_householder_back(a.data(), v.data(), n, 3, 1);
  EXPECT_EQ(v, v0);
  eig_householder_back(a.data(), v.data(), n, 3, -1);
  EXPECT_EQ(v, v0);
}

TEST(Householder, BackTransformRoundTripAndBlocks) {
  test::init_runtime(16, 1);
  const int n = 37, m = 19; // blocks of 8, 8 and 3 vectors
  auto a = random_symmetric(n, 5);
  std::vector<double> d(n), e(n);
  eig_householder_tridiag(a.data(), d.data(), e.data(), n);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n) * m);
  for (auto& x : v) x = u(rng);
  const auto v0 = v;

  // Vector by vector gives the blocked result bit for bit.
  auto w = v;
  eig_householder_back(a.data(), v.data(), n, m, 1);
  for (int j = 0; j < m; ++j) eig_householder_back(a.data(), w.data() + j * n, n, 1, 1);
  // Comparing bytes is stricter than comparing values, since it also tells -0.0 from 0.0.
  EXPECT_EQ(0, std::memcmp(v.data(), w.data(), v.size() * sizeof(double)));

  // Q^T after Q: the identity to rounding.
  eig_householder_back(a.data(), v.data(), n, m, -1);
  EXPECT_LT(max_abs_diff(v, v0), 1e-14 * n);

  // Applying Q^T to the columns of Q gives the identity.
  Mat Q = identity(n);
  eig_householder_back(a.data(), Q.data(), n, n, 1);
  eig_householder_back(a.data(), Q.data(), n, n, -1);
  EXPECT_LT(max_abs_diff(Q, identity(n)), 1e-14 * n);

  // No vectors: nothing happens.
  eig_householder_back(a.data(), nullptr, n, 0, 1);
}

} // namespace
}  // namespace householder_test
} // namespace talvero
