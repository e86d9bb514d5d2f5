// Complex matrix kernels over interleaved complex arrays (see
// complex_vector.hpp). Dense matrices are column-major: element (i, j) with
// leading dimension ld at i + j*ld. Packed Hermitian of order n: n(n+1)/2
// elements, position i(i+1)/2 + k (k <= i) holding H(k, i); the mirror
// H(i, k) is its conjugate; diagonal imaginary parts are used as stored.
//
// Complex storage codes of an operand:
//    1  dense column-major
//   -1  conjugate transpose of the stored dense matrix:
//       op(M)(i, j) = conj(M(j, i)), M with its own leading dimension
//    0  packed Hermitian
// Every complex product follows the rule of complex_vector.hpp. Serial.
#pragma once

namespace talvero {

// Copies the block of rows i0..i0+ni-1, columns j0..j0+nj-1 of op(M) between
// M and buf (dense ni x nj, element (i0+a, j0+b) at a + b*ni). dir 1: M to
// buf; dir 0: buf to M. Element (i, j) of op(M):
//   code 1: M[i + j*ld]; code -1: conj(M[j + i*ld2]);
//   code 0: M[j(j+1)/2 + i] for i <= j, conj(M[i(i+1)/2 + j]) for i > j.
// Writing with code 0 stores the elements with i > j (conjugated) only when
// the block is not a square block on the diagonal. Other codes do nothing.
void mat_cblock_copy(double* M, double* buf, int ld, int ld2, int code, int i0, int j0, int ni,
                     int nj, int dir);

// C = beta*C + alpha*op(A)*op(B); op(A) m x k, op(B) k x n, C m x n.
//   A: code 1 stored m x k; -1 stored k x m (op(A) = A^H); 0 packed (m == k).
//   B: code 1 stored k x n; -1 stored n x k (op(B) = B^H); 0 packed (k == n).
//   C: code 1 m x n; 0 packed (m == n), only the upper triangle is formed.
// C is scaled by beta first (beta == 0 clears it without reading, beta == 1
// leaves it); with alpha == 0 or m, n < 1 nothing more happens. Tiles of
// 32 x 32 in process-wide buffers: not reentrant.
void mat_cmult_blocked(const double* A, const double* B, double* C, int m, int k, int n,
                       double alpha_re, double alpha_im, double beta_re, double beta_im, int codeA,
                       int codeB, int codeC);

// Ct[a + b*t] += sum_{c<u} conj(At[c + a*u]) * Bt[c + b*u] for a < t, b < o;
// each sum formed exactly as vec_cdotc forms it.
void mat_cmult_tile_kernel(const double* At, const double* Bt, double* Ct, int t, int u, int o);

// y (m elements) = beta*y + alpha*op(A)*x.
//   mode > 0: A m x n column-major, x n elements;
//   mode < 0: A stored n x m, y += alpha*A^H*x;
//   mode 0:   A packed Hermitian of order m (n unused).
void mat_cvec_mult(const double* A, const double* x, double* y, int m, int n, int mode,
                   double alpha_re, double alpha_im, double beta);

// mode 1:  A (m x n) = beta*A + alpha*x*y^H (column i scaled, then
//          += (alpha*conj(y_i))*x);
// mode -1: A stored as m columns of n elements; column i = beta*column i +
//          (alpha*conj(x_i))*y;
// mode 0:  A packed Hermitian of order m: A = beta*A + (alpha/2)(x y^H + y x^H)
//          on the stored upper triangle (columns scaled unless beta == 1);
// other modes: nothing.
void mat_crank_update(double* A, const double* x, const double* y, int m, int n, int mode,
                      double alpha_re, double alpha_im, double beta);

// A = a*A + b*B^H for dense n x n matrices; a == 0 does not read the old A.
// A may be B (a = 0, b = 1 conjugate-transposes in place).
void mat_cadd_adjoint(double* A, const double* B, int n, double a, double b);

// Real part of trace(A*B) for packed Hermitian A and B; 0 for n < 1.
double mat_cpacked_trace_product(const double* A, const double* B, int n);

// Row r (len consecutive elements at M + 2*r*len), r < n, scaled by
// e_r^(-1/2) for mode 1 and e_r^(-1/4) otherwise.
void mat_cscale_rows_pow(double* M, const double* e, int len, int n, int mode);

// Prints a complex matrix on standard output, one row per line:
//   ncol == 0: packed Hermitian of order n, its lower triangle;
//   ncol > 0:  n rows, column-major, ncol columns;
//   ncol < 0:  n rows of |ncol| consecutive elements.
// Elements as " (%*.*lf,%*.*lf)", width digits+3 (digits <= 0 means 8).
void mat_cprint(const double* M, int n, int ncol, int digits);

} // namespace talvero
