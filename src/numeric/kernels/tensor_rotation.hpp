// Cartesian quantities that follow a rotation R of a molecule (3 x 3,
// stored by columns, element (r, c) at r + 3c): 3-vectors per atom, lists of
// 3 x 3 tensors and the 3 x 3 atom blocks of a packed Hessian, each replaced
// by its image under R^T; and the orthonormalisation of three vectors from
// their Gram matrix by pivoted Gram-Schmidt, with exact first and second
// derivatives.
#pragma once

namespace talvero {

// G has n rows and 3a columns, column-major (element (r, c) at r + n c);
// every 3-vector v of a row (columns 3J .. 3J+2) becomes R^T v. Nothing for
// n < 1 or a < 1.
void mat_rotate_vector_blocks(double* G, const double* R, int n, int a);

// count tensors one after another, each replaced by R^T T R: full != 0
// means 9 values (column-major), full == 0 packed symmetric 6 values
// (xx, yx, yy, zx, zy, zz), read and written packed.
void mat_rotate_tensor_list(double* T, const double* R, int count, int full);

// Every 3 x 3 block H_IJ of the packed symmetric matrix of order 3a
// (element (i, j), i >= j, at i(i+1)/2 + j) becomes R^T H_IJ R. Nothing for
// a < 1.
void mat_rotate_hessian_blocks(double* H, const double* R, int a);

// Gram-Schmidt of three vectors v_k given only their packed Gram matrix S
// (S00, S10, S11, S20, S21, S22), taken in order of decreasing S_kk (lower
// index first among equals): K (3 x 3 column-major) holds the new vectors
// u_m = sum_k K(k, m) v_k with K^T S K = I over the columns built. A column
// whose remaining squared norm is not above thr is not built, nor are the
// later ones; they stay 0, also in the derivatives.
// Optional derivatives at fixed pivot order (null to skip; each needs the
// inputs named): dK1 = dK/dt for S + t dS1 (dS1); dK2 = dK/du for S + u dS2
// (dS2); d2K = d2K/dt du for S + t dS1 + u dS2 + t u d2S (dK1, dK2, d2S).
// Derivative inputs are packed like S.
void orth_gram3_pivoted(double* K, double* dK1, double* dK2, double* d2K, const double* S,
                        const double* dS1, double thr, const double* dS2, const double* d2S);

} // namespace talvero
