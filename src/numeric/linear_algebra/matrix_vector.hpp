// Serial level-2 kernels: matrix-vector products, rank-one and symmetric
// rank-two updates, scalings by vectors and 3 x 3 atom-block additions into
// a packed Cartesian Hessian. Packed matrices hold the lower triangle,
// element (p, q), p >= q, at p(p+1)/2 + q; dense matrices are column-major.
// Offsets are formed in 64-bit arithmetic.
#pragma once

#include <cstdint>

namespace talvero {

// y (m values) = beta*y + alpha*op(A)*x, y scaled first with vec_scale
// (beta == 0 writes zeros). code 0: A packed symmetric m x m (n unused);
// code > 0: A dense m x n; code < 0: A holds the n x m transpose.
void mat_vec_mult(const double* A, const double* x, double* y, int m, int n, int code,
                  double alpha, double beta);

// code 0: C packed m x m, C = beta*C + (alpha/2)(x y^T + y x^T);
// code 1: C dense m x n, C = beta*C + alpha*x y^T; code -1: C holds the
// n x m transpose of that matrix, same update; other codes: nothing.
// beta == 1 exactly skips the scaling.
void mat_rank_update(double* C, const double* x, const double* y, int m, int n, int code,
                     double alpha, double beta);

// A <- D A D with D = diag(v), A packed n x n.
void mat_packed_scale_outer(double* A, const double* v, int n);
// v_p = sqrt(1/A(p,p)), then A <- D A D: A gets a unit diagonal.
void mat_packed_normalize(double* A, double* v, int n);
// P(p,p) <- a*P(p,p), p < n.
void mat_packed_scale_diag(double* P, int n, double a);
// z_i = x_i*y_i (z may alias x or y).
void vec_mul(double* z, const double* x, const double* y, std::int64_t n);

// The next kernels see their array as count runs of length a (run i at
// i*a ... i*a + a - 1).
// B given: C[i*a + j] += B[i*a + j]*v_j; B null: C[i*a + j] *= v_j.
void mat_scale_columns(double* C, const double* B, const double* v, int a, int count);
// B given: C[i*a + j] += B[i*a + j]*v_i; B null: C[i*a + j] *= v_i.
void mat_scale_rows(double* C, const double* B, const double* v, int a, int count);
// Run i multiplied (vec_scale) by f(v_i): mode 0 1/v, 1 |v|^(-1/2),
// 2 |v|^(-1/4), -1 |v|^(1/2), -2 |v|^(1/4), other modes v itself.
void mat_scale_rows_pow(double* M, const double* v, int a, int count, int mode);
// mode 0: M packed n x n, M(p,q) *= v_p + v_q; mode 1: n runs of length
// count, run i *= v_i; mode -1: position j of every run *= v_j.
void scale_rows_columns(double* M, const double* v, int count, int n, int mode);

// Adds a*S (S symmetric 3 x 3 as xx, yx, yy, zx, zy, zz) to the block of
// the packed 3N x 3N Hessian H coupling atoms i and j.
void mat_hessian_add_block_sym(double* H, const double* S, int i, int j, double a);
// Adds a*B (B 3 x 3 column-major, rows directions of atom i, columns of atom
// j) to block (i, j) of H and so a*B^T to block (j, i); i == j adds a(B + B^T).
void mat_hessian_add_block(double* H, const double* B, int i, int j, double a);

} // namespace talvero
