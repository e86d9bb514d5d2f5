// Objective of n orthonormal orbitals X (columns of N = offs[nb]) over
// their n(n-1)/2 pair-rotation angles, with its angle gradient and the
// product of its angle Hessian with a direction:
//   f(X) = sum over k < e of M_kk + w sum over k > l of M_kl^2 + P(X),
// M = X^T F X, P the block-sparsity penalty of the columns (group form
// with t = a when c <= 0, smooth form otherwise). Without F only P(X).
//
// Angle p = i(i-1)/2 + j belongs to the pair (i, j), i > j; to first order
// X(theta) = X (I + K) with K(j, i) = theta_p, K(i, j) = -theta_p (the
// convention of mat_rotate_by_angles). With G = df/dX and A = X^T G the
// gradient is g_p = A_ji - A_ij. The Hessian is that of f(exp(K) X) at
// K = 0, its gradient term symmetrised.
//
// All are collective (matrix products): every process calls them with the
// same sizes and weights; F, X and d are read on the master only, and the
// results are formed there. Whether F is given is the master's F; the
// other processes may pass null.
#pragma once

namespace talvero {

// *f = f(X), g (n(n-1)/2) = angle gradient.
void mbfx_rot_objective_value_grad(double* f, double* g, const double* F, const double* X,
                                   const int* offs, int nb, double w, double a, double b, double c,
                                   int n, int e);
// The same with w = 1 and no energy term.
void mbfx_rot_offdiag_value_grad(double* f, double* g, const double* F, const double* X,
                                 const int* offs, int nb, double a, double b, double c, int n);
// The penalty alone.
void mbfx_rot_penalty_value_grad(double* f, double* g, const double* X, const int* offs, int nb,
                                 int n, double a, double b, double c);
// h = Hessian of f over the angles at theta = 0 applied to the direction d.
void mbfx_rot_objective_hessvec(double* h, const double* F, const double* X, const double* d,
                                const int* offs, int nb, double w, double a, double b, double c,
                                int n, int e);

} // namespace talvero
