// Plain reference linear algebra for the tests of the record-level and
// orthonormalisation routines: dense column-major matrices in std::vector,
// packed symmetric (element (i, j), i >= j, at i(i+1)/2 + j) conversions,
// straightforward triple loops and random test matrices.
#pragma once

#include "random_data.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero::ref {

using Mat = std::vector<double>;

using test::pk;
using test::random_values;

// Dense n x n from packed, and back (lower triangle of a dense matrix).
inline Mat unpack(const Mat& p, int n) {
  Mat a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i + static_cast<std::size_t>(j) * n] = p[pk(i, j)];
  return a;
}
inline Mat pack(const Mat& a, int n) {
  Mat p(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[pk(i, j)] = a[i + static_cast<std::size_t>(j) * n];
  return p;
}

// C = op(A) op(B); op(A) m x k, op(B) k x n; ta/tb: use the transpose of the
// stored matrix (stored k x m or n x k then).
inline Mat mul(const Mat& A, const Mat& B, int m, int k, int n, bool ta = false, bool tb = false) {
  Mat C(static_cast<std::size_t>(m) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      long double s = 0;
      for (int l = 0; l < k; ++l) {
        const double a = ta ? A[l + static_cast<std::size_t>(i) * k] : A[i + static_cast<std::size_t>(l) * m];
        const double b = tb ? B[j + static_cast<std::size_t>(l) * n] : B[l + static_cast<std::size_t>(j) * k];
        s += static_cast<long double>(a) * b;
      }
      C[i + static_cast<std::size_t>(j) * m] = static_cast<double>(s);
    }
  return C;
}

inline Mat identity(int n) {
  Mat I(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) I[i * (static_cast<std::size_t>(n) + 1)] = 1.0;
  return I;
}

inline double max_diff(const Mat& a, const Mat& b) {
  double m = a.size() == b.size() ? 0.0 : INFINITY;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Random symmetric (packed) with entries in [-1, 1].
inline Mat random_sym_packed(int n, unsigned seed) {
  return random_values(static_cast<std::size_t>(n) * (n + 1) / 2, seed);
}

// Random SPD (packed): M M^T / n + shift I.
inline Mat random_spd_packed(int n, unsigned seed, double shift = 0.5) {
  const Mat M = random_values(static_cast<std::size_t>(n) * n, seed);
  Mat A = mul(M, M, n, n, n, false, true);
  for (auto& x : A) x /= n;
  for (int i = 0; i < n; ++i) A[i * (static_cast<std::size_t>(n) + 1)] += shift;
  return pack(A, n);
}

// Overlap of normalised s Gaussians (exponent 1) on a line with the given
// spacing: S_ij = exp(-(d (i - j))^2 / 2); close spacing makes it nearly
// singular.
inline Mat overlap_like_packed(int n, double spacing) {
  Mat p(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double d = spacing * (i - j);
      p[pk(i, j)] = std::exp(-0.5 * d * d);
    }
  return p;
}

// Modified Gram-Schmidt, twice, in the dense metric S (len x len; empty:
// Euclidean): an independent way to make S-orthonormal test sets.
inline Mat orthonormalize(Mat V, const Mat& S, int len, int n) {
  auto dotS = [&](const double* x, const double* y) {
    long double s = 0;
    for (int i = 0; i < len; ++i) {
      double sy = y[i];
      if (!S.empty()) {
        sy = 0;
        for (int j = 0; j < len; ++j) sy += S[i + static_cast<std::size_t>(j) * len] * y[j];
      }
      s += static_cast<long double>(x[i]) * sy;
    }
    return static_cast<double>(s);
  };
  for (int i = 0; i < n; ++i) {
    double* v = V.data() + static_cast<std::size_t>(i) * len;
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < i; ++j) {
        const double* u = V.data() + static_cast<std::size_t>(j) * len;
        const double c = dotS(u, v);
        for (int p = 0; p < len; ++p) v[p] -= c * u[p];
      }
    const double r = std::sqrt(dotS(v, v));
    for (int p = 0; p < len; ++p) v[p] /= r;
  }
  return V;
}

// Record helpers.
inline void put(const char* name, const Mat& a) {
  rec_write(name, 0, a.data(), static_cast<std::int64_t>(a.size()) * 8);
}
inline Mat get(const char* name, std::size_t n, std::int64_t offset = 0) {
  Mat a(n);
  rec_read(name, offset, a.data(), static_cast<std::int64_t>(n) * 8);
  return a;
}

} // namespace talvero::ref
