// Cyclic Jacobi diagonalisation of a dense symmetric matrix for the tests: a
// reference independent of the library's eigen-solvers.
#pragma once

#include "record_test_reference.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::ref {

// Eigenvalues w (ascending) and eigenvectors (columns of V, column-major)
// of the dense symmetric n x n matrix A.
inline void jacobi_eigen(Mat A, int n, Mat& w, Mat& V) {
  const std::size_t N = n;
  Mat Vr = identity(n);
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0, tot = 0;
    for (std::size_t p = 0; p < N; ++p)
      for (std::size_t q = 0; q < N; ++q) {
        tot += A[p + q * N] * A[p + q * N];
        if (p != q) off += A[p + q * N] * A[p + q * N];
      }
    if (off <= 1e-32 * tot || off < 1e-300) break;
    for (std::size_t p = 0; p < N; ++p)
      for (std::size_t q = p + 1; q < N; ++q) {
        const double apq = A[p + q * N];
        if (apq == 0) continue;
        const double th = 0.5 * std::atan2(2 * apq, A[q + q * N] - A[p + p * N]);
        const double c = std::cos(th), s = std::sin(th);
        for (std::size_t k = 0; k < N; ++k) {
          const double akp = A[k + p * N], akq = A[k + q * N];
          A[k + p * N] = c * akp - s * akq;
          A[k + q * N] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < N; ++k) {
          const double apk = A[p + k * N], aqk = A[q + k * N];
          A[p + k * N] = c * apk - s * aqk;
          A[q + k * N] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < N; ++k) {
          const double vkp = Vr[k + p * N], vkq = Vr[k + q * N];
          Vr[k + p * N] = c * vkp - s * vkq;
          Vr[k + q * N] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<int> order(N);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return A[a * (N + 1)] < A[b * (N + 1)]; });
  w.assign(N, 0.0);
  V.assign(N * N, 0.0);
  for (std::size_t k = 0; k < N; ++k) {
    w[k] = A[order[k] * (N + 1)];
    std::copy_n(Vr.begin() + order[k] * N, N, V.begin() + k * N);
  }
}

// Eigenvalues (ascending) only.
inline Mat jacobi_values(const Mat& A, int n) {
  Mat w, V;
  jacobi_eigen(A, n, w, V);
  return w;
}

// (A)^(-1/2) of a dense symmetric positive n x n matrix.
inline Mat jacobi_inverse_sqrt(const Mat& A, int n) {
  Mat w, V;
  jacobi_eigen(A, n, w, V);
  Mat R(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        R[i + static_cast<std::size_t>(j) * n] +=
            V[i + static_cast<std::size_t>(k) * n] * V[j + static_cast<std::size_t>(k) * n] / std::sqrt(w[k]);
  return R;
}

} // namespace talvero::ref
