// Plain dense reference algebra for the SCF step tests: column-major
// matrices as vectors, packed conversions, naive products, random symmetric
// and orthogonal matrices, record helpers and a small Sylvester solver.
#pragma once

#include "packed_matrix.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero::test {

using Mat = std::vector<double>; // column-major, dimensions kept by the caller

inline std::size_t pk(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

// Lower triangle of A (n x n) in packed order.
inline Mat pack(const Mat& A, int n) {
  Mat P(pk(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      P[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = A[i + static_cast<std::size_t>(n) * j];
  return P;
}

// A (m x k) times B (k x n).
inline Mat mul(const Mat& A, const Mat& B, int m, int k, int n) {
  const std::size_t M = m, K = k;
  Mat Z(M * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l) {
      const double b = B[l + K * j];
      for (int i = 0; i < m; ++i) Z[i + M * j] += A[i + M * l] * b;
    }
  return Z;
}

inline Mat transpose(const Mat& A, int m, int n) {
  const std::size_t M = m, N = n;
  Mat T(M * N);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) T[j + N * i] = A[i + M * j];
  return T;
}

// Columns c0 .. c0 + k - 1 of an n-row matrix.
inline Mat cols(const Mat& A, int n, int c0, int k) {
  return Mat(A.begin() + static_cast<std::ptrdiff_t>(n) * c0,
             A.begin() + static_cast<std::ptrdiff_t>(n) * (c0 + k));
}

inline Mat random_matrix(std::mt19937& rng, int m, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat A(static_cast<std::size_t>(m) * n);
  for (double& a : A) a = u(rng);
  return A;
}

// Random symmetric matrix, packed.
inline Mat random_packed(std::mt19937& rng, int n, double diag = 0.0) {
  const std::size_t N = n;
  Mat A = random_matrix(rng, n, n);
  Mat S(N * N);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      S[i + N * j] = 0.5 * (A[i + N * j] + A[j + N * i]) + (i == j ? diag : 0.0);
  return pack(S, n);
}

// Random orthogonal n x n matrix (Gram-Schmidt of random columns).
inline Mat random_orthogonal(std::mt19937& rng, int n) {
  Mat Q = random_matrix(rng, n, n);
  for (int j = 0; j < n; ++j) {
    double* q = Q.data() + static_cast<std::size_t>(n) * j;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < j; ++i) {
        const double* p = Q.data() + static_cast<std::size_t>(n) * i;
        double d = 0.0;
        for (int r = 0; r < n; ++r) d += p[r] * q[r];
        for (int r = 0; r < n; ++r) q[r] -= d * p[r];
      }
    double s = 0.0;
    for (int r = 0; r < n; ++r) s += q[r] * q[r];
    s = 1.0 / std::sqrt(s);
    for (int r = 0; r < n; ++r) q[r] *= s;
  }
  return Q;
}

inline void put(const char* name, const Mat& v, std::int64_t offset_doubles = 0) {
  rec_write(name, 8 * offset_doubles, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

inline Mat get(const char* name, std::size_t count, std::int64_t offset_doubles = 0) {
  Mat v(count);
  rec_read(name, 8 * offset_doubles, v.data(), 8 * static_cast<std::int64_t>(count));
  return v;
}

inline double max_diff(const Mat& a, const Mat& b) {
  double m = a.size() == b.size() ? 0.0 : 1e300;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Solves X A - B X = Q (X m x k) by Gaussian elimination of the k m
// unknowns, for dense symmetric A (k x k) and B (m x m).
inline Mat solve_sylvester(const Mat& A, const Mat& B, const Mat& Q, int m, int k) {
  const int N = m * k;
  Mat G(static_cast<std::size_t>(N) * (N + 1), 0.0);  // augmented, row-major
  auto g = [&](int r, int col) -> double& {
    return G[static_cast<std::size_t>(r) * (N + 1) + col];
  };
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < m; ++i) {
      const int r = i + m * j;
      for (int l = 0; l < k; ++l) g(r, i + m * l) += A[l + k * j];
      for (int p = 0; p < m; ++p) g(r, p + m * j) -= B[i + m * p];
      g(r, N) = Q[r];
    }
  for (int p = 0; p < N; ++p) {
    int best = p;
    for (int r = p + 1; r < N; ++r)
      if (std::fabs(g(r, p)) > std::fabs(g(best, p))) best = r;
    for (int col = 0; col <= N; ++col) std::swap(g(p, col), g(best, col));
    for (int r = 0; r < N; ++r) {
      if (r == p) continue;
      const double f = g(r, p) / g(p, p);
      for (int col = p; col <= N; ++col) g(r, col) -= f * g(p, col);
    }
  }
  Mat X(N);
  for (int r = 0; r < N; ++r) X[r] = g(r, N) / g(r, r);
  return X;
}

} // namespace talvero::test
