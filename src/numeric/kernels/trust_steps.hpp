// Level-shifted steps x(mu) = -g/(h + mu) of a quadratic model with the
// Hessian in its eigenbasis (eigenvalues h, any order), with the smallest
// shift that keeps the step inside a trust radius R. The start shift mu0 is
// -1.000000000001*h_min when the first smallest eigenvalue h_min < 0, 1e-12
// when h_min == 0 and 0 when h_min > 0; when the step at mu0 is too long,
// the shift is found by bisection to a relative tolerance of 1e-12. The
// block-norm step measure is vec_max_block_norm (vector_kernels).
#pragma once

namespace talvero {

// q (n doubles): the step in the eigenbasis; x (m doubles): sum_k q_k*V_k
// when V (n vectors of m doubles, one after another) is given, else a copy
// of q (m == n). The step is measured by vec_max_block_norm(x, m, b).
// mu_out may be null. Nothing but mu_out = 0 when n < 1.
void vec_trust_step_eigbasis(double* x, double* q, const double* g, const double* h,
                             const double* V, double* mu_out, double R, int m, int n, int b);

// x (n doubles): the step in the eigenbasis, measured by its Euclidean
// length. mu_out and dE_out may be null; dE_out receives the predicted
// change (g.x - mu*x.x)/2. Nothing but zero outputs when n < 1.
void vec_trust_step_diag(double* x, const double* g, const double* h, double* mu_out,
                         double* dE_out, int n, double R);

} // namespace talvero
