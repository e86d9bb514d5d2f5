// Matrix storage codes and block copies between a matrix in any storage code
// and a dense column-major work buffer; four-index block copies and a few
// small vector helpers shared by the matrix kernels.
//
// Storage codes (`mat_storage_code`), element (i, j) of the matrix that
// (A, code) stands for:
//    1  dense m x n, column-major               A[i + j*m]
//   -1  dense, the array holds the transpose     A[j + i*n]
//    0  packed symmetric                         S[q(q+1)/2 + p], q = max, p = min
//    2  packed antisymmetric, diagonal slot      i<j: +S[j(j+1)/2+i], i>j: -S[i(i+1)/2+j], 0
//   -2  the same array with opposite sign
//    3  strictly packed antisymmetric            i<j: +S[j(j-1)/2+i], i>j: -S[i(i-1)/2+j], 0
//   -3  the same array with opposite sign
// Code -c always stands for the transpose of what code c stands for. The
// diagonal of codes +-2 reads as 0 (its slot is never read). Codes +-1 use
// the dimensions m, n; the packed codes describe square matrices. Element
// offsets and packed indices are formed in 64-bit arithmetic.
#pragma once

#include <cstdint>

namespace talvero {

using mat_storage_code = int;

// dir != 0: buf(i - r0, j - c0) = A(i, j) over the block of nr rows from r0
// and nc columns from c0 (buf column-major nr x nc); dir == 0: the block is
// written back into A's storage. A code outside -3..3, nr <= 0 or nc <= 0
// copies nothing. Packed scatters keep, for mirror pairs inside the block,
// the buffer element below the diagonal; codes +-2 write 0 into the diagonal
// slots inside the block.
void mat_block_copy(double* A, double* buf, int m, int n, int code, int r0, int c0, int nr, int nc,
                    int dir);

// dir != 0: T (packed n x n) receives the diagonal block first..first+n-1 of
// the packed matrix P; dir == 0: T is written back into that block.
void mat_packed_sub_block_copy(double* P, double* T, int first, int n, int dir);

// Block copy of a pair-packed four-index array with eightfold symmetry:
// (ij|kl) at E(E+1)/2 + F with e = pair(i,j), f = pair(k,l), E = max, F = min.
// buf holds the block i slowest, l fastest. dir != 0 gathers, dir == 0
// scatters (the last buffer element of a symmetry class in buffer order
// remains). Nothing when ni <= 0 or nj <= 0.
void mat_packed4_block_copy(double* G, double* buf, int l0, int k0, int j0, int i0, int nl, int nk,
                            int nj, int ni, int dir);

// Block copy of a strided four-index array, element (i,j,k,l) at
// T[i*si + j*sj + k*sk + l*sl]; buf as for mat_packed4_block_copy.
void mat_tensor4_block_copy(double* T, double* buf, int sl, int sk, int sj, int si, int l0, int k0,
                            int j0, int i0, int nl, int nk, int nj, int ni, int dir);

// Exchanges index i with index j (i < j < n) of the packed symmetric n x n
// matrix P (rows and columns trade places; P(i, j) stays).
void mat_packed_swap_indices(double* P, int i, int j, int n);

// Sum of x[0], x[stride], ..., x[(n-1)*stride]; 0 when n <= 0.
double vec_sum_strided(const double* x, int stride, int n);

// Exchange n 8-byte values / n 32-bit integers between x and y.
void vec_swap(void* x, void* y, std::int64_t n);
void vec_swap_int(int* x, int* y, int n);

} // namespace talvero
