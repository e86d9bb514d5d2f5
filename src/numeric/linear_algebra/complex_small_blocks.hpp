// Unblocked products of small complex (and mixed real-complex) matrices,
// C = beta*C + alpha*op(A)*op(B) with op(A) m x k, op(B) k x n, C m x n, all
// column-major (complex elements as (re, im) pairs). alpha is complex, beta
// real: C is scaled by beta first, beta == 0 writes zeros without reading C.
// Each kernel skips the elements of one factor whose both parts are exactly
// zero (sparse spinor blocks), so such an element contributes nothing even
// against infinities or NaN. Products are plain (ac - bd, ad + bc).
#pragma once

namespace talvero {

// C = beta*C + alpha*A*B; A real m x k, B complex k x n (zeros of B skipped).
void mat_cmult_real_right(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta);
// C = beta*C + alpha*A^H*B; A stored k x m (zeros of A skipped).
void mat_cmult_conj_small(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta);
// C = beta*C + alpha*A*B; A m x k (zeros of A skipped).
void mat_cmult_small(const double* A, const double* B, double* C, int m, int k, int n,
                     double alpha_re, double alpha_im, double beta);
// Real C = beta*C + Re(alpha*A*B^H); A m x k, B stored n x k (zeros of B
// skipped).
void mat_cmult_real_part(const double* A, const double* B, double* C, int m, int k, int n,
                         double alpha_re, double alpha_im, double beta);
// C = beta*C + alpha*A*B^H; A m x k, B stored n x k (zeros of B skipped).
void mat_cmult_conj_right(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta);

// Sum of re(x)*re(y) + im(x)*im(y) over n complex elements: the real part of
// the Hermitian inner product; 0 for n < 1.
double vec_cdot_real(const double* x, const double* y, int n);

} // namespace talvero
