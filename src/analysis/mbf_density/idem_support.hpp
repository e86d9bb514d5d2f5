// Small helpers shared by the density-model routines of this room: packed
// sizes and positions, trace removal and the halving of off-diagonal
// coefficients.
#pragma once

#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <cstdint>

namespace talvero::idem {

using i64 = std::int64_t;

// Length of a packed symmetric matrix of order n.
inline i64 packed_size(i64 n) { return n > 0 ? n * (n + 1) / 2 : 0; }

// Packed position of element (i, j) or (j, i).
inline i64 idx(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Subtracts Tr(R)/n from every diagonal element.
inline void remove_trace(double* R, int n) {
  if (n > 0) mat_add_diag_scalar(R, n, 0, -mat_trace(R, n, 0) / n);
}

// Coefficients over the unit matrices to matrix elements: the off-diagonal
// elements halved.
inline void halve_off_diagonal(double* X, int n) {
  vec_scale(X, packed_size(n), 0.5);
  mat_packed_scale_diag(X, n, 2.0);
}

} // namespace talvero::idem
