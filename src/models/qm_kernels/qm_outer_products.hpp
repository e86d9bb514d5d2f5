// Outer-product updates of a dense four-index block T[i][j][k][l] (extents
// n, m, b, a; l fastest) by two row-major matrices, one carrying each pair
// of indices; the exchange-type parts of two-particle density blocks are
// built from such products of one-particle blocks. The kernels add into T.
// Arguments: (T, A, B, a, b, m, x, n).
#pragma once

namespace talvero {

// T[i][j][k][l] += x A[j][k] B[i][l]   (A m x b, B n x a)
void qm_outer_product_add(double* t, const double* A, const double* B, int a, int b, int m, double x, int n);
// T[i][j][k][l] += x A[i][l] B[j][k]   (A n x a, B m x b)
void qm_outer_product_add_rq(double* t, const double* A, const double* B, int a, int b, int m, double x, int n);
// T[i][j][k][l] += x A[i][k] B[j][l]   (A n x b, B m x a)
void qm_outer_product_tri_add(double* t, const double* A, const double* B, int a, int b, int m, double x, int n);
// T[i][j][k][l] += x A[j][l] B[i][k]   (A m x a, B n x b)
void qm_outer_product_tri_add_rq(double* t, const double* A, const double* B, int a, int b, int m, double x,
                                 int n);

} // namespace talvero
