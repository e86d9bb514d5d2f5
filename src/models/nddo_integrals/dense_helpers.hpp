// Small dense-matrix helpers of the NDDO integral code: packed indices,
// block moves between packed, dense and sub-block storage, and a product
// wrapper over the tiled multiplier. Dense matrices are column-major.
#pragma once

#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <cstdint>

namespace talvero::nddo_dense {

using i64 = std::int64_t;

inline i64 packed(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// C (m x n) = beta C + alpha op(A) op(B), op = transpose when the flag is set.
inline void mm(double* C, const double* A, bool ta, const double* B, bool tb, int m, int k, int n,
               double alpha, double beta) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// P (packed m) = lower triangle of the dense symmetric A.
inline void pack(double* P, const double* A, int m) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) P[i64{i} * (i + 1) / 2 + j] = A[i + i64{m} * j];
}

// dst (nr x nc) = rows r0.., columns c0.. of the packed symmetric n x n S.
inline void unpack_block(double* dst, const double* S, int n, int r0, int c0, int nr, int nc) {
  (void)n;
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) dst[r + i64{nr} * c] = S[packed(r0 + r, c0 + c)];
}

// dst (nr x nc) = the block of the dense n x n G.
inline void unpack_dense_block(double* dst, const double* G, int n, int r0, int c0, int nr,
                               int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) dst[r + i64{nr} * c] = G[(r0 + r) + i64{n} * (c0 + c)];
}

// The block (nr x nc) into the dense n x n C at (r0, c0).
inline void put_block(double* C, int n, int r0, int c0, const double* B, int nr, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) C[(r0 + r) + i64{n} * (c0 + c)] = B[r + i64{nr} * c];
}

// A <- (A + A^T)/2, dense m x m.
inline void symmetrise(double* A, int m) {
  for (int j = 0; j < m; ++j)
    for (int i = j + 1; i < m; ++i) {
      const double s = 0.5 * (A[i + i64{m} * j] + A[j + i64{m} * i]);
      A[i + i64{m} * j] = A[j + i64{m} * i] = s;
    }
}

} // namespace talvero::nddo_dense
