// Dense symmetric eigen-solver by cyclic Jacobi rotations: a slow,
// independent reference for tests of the program's own eigen-solvers and of
// methods built on them.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace talvero::test {

// A: n x n symmetric (either storage order). w: eigenvalues ascending;
// V (optional): column-major eigenvectors, column k for w[k].
inline void jacobi_eigen(std::vector<double> A, int n, std::vector<double>& w,
                         std::vector<double>* V = nullptr) {
  std::vector<double> Q(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) Q[i + i * n] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += A[p * n + q] * A[p * n + q];
    if (off < 1e-32) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (A[p * n + q] == 0) continue;
        const double th = 0.5 * std::atan2(2 * A[p * n + q], A[q * n + q] - A[p * n + p]);
        const double c = std::cos(th), s = std::sin(th);
        for (int k = 0; k < n; ++k) {
          const double akp = A[k * n + p], akq = A[k * n + q];
          A[k * n + p] = c * akp - s * akq;
          A[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = A[p * n + k], aqk = A[q * n + k];
          A[p * n + k] = c * apk - s * aqk;
          A[q * n + k] = s * apk + c * aqk;
        }
        if (V)
          for (int k = 0; k < n; ++k) {
            const double qkp = Q[k + p * n], qkq = Q[k + q * n];
            Q[k + p * n] = c * qkp - s * qkq;
            Q[k + q * n] = s * qkp + c * qkq;
          }
      }
  }
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return A[a * n + a] < A[b * n + b]; });
  w.assign(n, 0.0);
  if (V) V->assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    w[k] = A[order[k] * n + order[k]];
    if (V)
      for (int r = 0; r < n; ++r) (*V)[r + k * n] = Q[r + order[k] * n];
  }
}

// Eigenvalues alone, ascending.
inline std::vector<double> jacobi_eigenvalues(std::vector<double> A, int n) {
  std::vector<double> w;
  jacobi_eigen(std::move(A), n, w);
  return w;
}

} // namespace talvero::test
