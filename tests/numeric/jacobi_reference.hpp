// Cyclic Jacobi diagonalisation of a dense symmetric matrix for the tests: a
// reference independent of the library's eigen-solvers.
#pragma once

#include "record_test_reference.hpp"
#include "jacobi_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::ref {

// Eigenvalues w (ascending) and eigenvectors (columns of V, column-major)
// of the dense symmetric n x n matrix A.
inline void jacobi_eigen(const Mat& A, int n, Mat& w, Mat& V) { test::jacobi_eigen(A, n, w, &V); }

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
