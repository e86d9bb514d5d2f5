// Plain dense-matrix references for the tests (column-major, element (i, j)
// of an m x n matrix at i + m j): products, transposes, the inverse by
// Gauss-Jordan elimination, packed conversions and a well-conditioned
// random positive definite matrix. Slow and obvious on purpose.
#pragma once

#include "random_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace talvero::test {

using DenseMat = std::vector<double>;

inline std::size_t dense_at(int i, int j, int m) {
  return static_cast<std::size_t>(i) + static_cast<std::size_t>(m) * static_cast<std::size_t>(j);
}

// Position of element (i, j) or (j, i) of a packed symmetric matrix.
inline std::size_t packed_at(int i, int j) {
  const std::size_t a = static_cast<std::size_t>(i >= j ? i : j), b = static_cast<std::size_t>(i >= j ? j : i);
  return a * (a + 1) / 2 + b;
}

// op(A) (m x k) op(B) (k x n); op transposes A (stored k x m) or B (stored n x k).
inline DenseMat dense_mul(const DenseMat& A, const DenseMat& B, int m, int k, int n,
                          bool ta = false, bool tb = false) {
  DenseMat C(static_cast<std::size_t>(m) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int p = 0; p < k; ++p) {
      const double b = tb ? B[dense_at(j, p, n)] : B[dense_at(p, j, k)];
      for (int i = 0; i < m; ++i) C[dense_at(i, j, m)] += (ta ? A[dense_at(p, i, k)] : A[dense_at(i, p, m)]) * b;
    }
  return C;
}

inline DenseMat dense_transpose(const DenseMat& A, int m, int n) {
  DenseMat T(A.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) T[dense_at(j, i, n)] = A[dense_at(i, j, m)];
  return T;
}

inline DenseMat dense_identity(int n) {
  DenseMat I(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) I[dense_at(i, i, n)] = 1.0;
  return I;
}

// The inverse of a non-singular n x n matrix (partial pivoting).
inline DenseMat dense_inverse(DenseMat A, int n) {
  DenseMat X = dense_identity(n);
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[dense_at(r, c, n)]) > std::fabs(A[dense_at(p, c, n)])) p = r;
    for (int j = 0; j < n; ++j) {
      std::swap(A[dense_at(c, j, n)], A[dense_at(p, j, n)]);
      std::swap(X[dense_at(c, j, n)], X[dense_at(p, j, n)]);
    }
    const double d = A[dense_at(c, c, n)];
    for (int j = 0; j < n; ++j) {
      A[dense_at(c, j, n)] /= d;
      X[dense_at(c, j, n)] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A[dense_at(r, c, n)];
      if (f == 0.0) continue;
      for (int j = 0; j < n; ++j) {
        A[dense_at(r, j, n)] -= f * A[dense_at(c, j, n)];
        X[dense_at(r, j, n)] -= f * X[dense_at(c, j, n)];
      }
    }
  }
  return X;
}

// Packed lower triangle of the symmetric n x n A, and back.
inline std::vector<double> dense_to_packed(const DenseMat& A, int n) {
  std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[packed_at(i, j)] = A[dense_at(i, j, n)];
  return P;
}
inline DenseMat packed_to_dense(const std::vector<double>& P, int n) {
  DenseMat A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[dense_at(i, j, n)] = P[packed_at(i, j)];
  return A;
}

// Largest |a - b| over two arrays of one size.
inline double dense_max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

// B^T B with B = 1 + spread R (R uniform in [-1, 1), seeded): positive
// definite, unit-like diagonal for a small spread.
inline DenseMat random_positive_definite(int n, unsigned seed, double spread = 0.2) {
  DenseMat B = random_values(static_cast<std::size_t>(n) * n, seed);
  for (double& x : B) x *= spread;
  for (int i = 0; i < n; ++i) B[dense_at(i, i, n)] += 1.0;
  return dense_mul(B, B, n, n, n, true, false);
}

// exp(A) of a dense n x n matrix: the Taylor series of A/2^s, |A/2^s| <=
// 1/2 in the max-row-sum norm, squared s times.
inline DenseMat dense_exp(DenseMat A, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    double r = 0.0;
    for (int j = 0; j < n; ++j) r += std::fabs(A[dense_at(i, j, n)]);
    norm = std::max(norm, r);
  }
  int s = 0;
  for (; norm > 0.5; norm *= 0.5) ++s;
  for (double& x : A) x = std::ldexp(x, -s);
  DenseMat E = dense_identity(n), T = E;
  for (int k = 1; k <= 24; ++k) {
    T = dense_mul(T, A, n, n, n);
    for (double& x : T) x /= k;
    for (std::size_t q = 0; q < E.size(); ++q) E[q] += T[q];
  }
  for (int k = 0; k < s; ++k) E = dense_mul(E, E, n, n, n);
  return E;
}

} // namespace talvero::test
