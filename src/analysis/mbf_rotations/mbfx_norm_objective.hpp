// Objectives of free orbital columns X (n columns of N = offs[nb], not kept
// orthonormal) evaluated on the normalised columns x~_k = x_k/|x_k|, with
// their gradients with respect to the raw coefficients and their
// Hessian-vector products. S = X~^T X~, M = X~^T F X~; S°, M° without
// their diagonals; P the block-sparsity penalty of the normalised columns
// (group form with t = a when c <= 0, smooth otherwise).
//
// Weighted:  Phi = a0 sum M_kk + a1 sum_{k>l} M_kl^2 + a2 sum_{k>l} S_kl^2 + P
// Projector: Psi = Tr(S^-1 M) + a2 sum_{k>l} S_kl^2 + P,
//            S^-1 = sum u_k u_k^T/|lambda_k| over the eigenpairs of S.
// Both depend on the directions of the columns only: the gradient column
// k is orthogonal to x_k. F is required; the columns must be nonzero (and
// linearly independent for Psi).
//
// Collective (matrix products, the eigen-decomposition of S): every
// process calls them with the same sizes; F, X and V are read on the
// master, results are formed there.
#pragma once

namespace talvero {

// *f = Phi(X), G (N x n) = dPhi/dX.
void mbfx_norm_objective_value_grad(double* f, double* G, const double* F, const double* X,
                                    const int* offs, int nb, double a0, double a1, double a2,
                                    double a, double b, double c, int n);
// *f = Psi(X), G = dPsi/dX.
void mbfx_norm_projector_value_grad(double* f, double* G, const double* F, const double* X,
                                    const int* offs, int nb, double a2, double a, double b,
                                    double c, int n);
// H (N x n) = Hessian of Phi at X applied to the direction V (N x n).
void mbfx_norm_objective_hessvec(double* H, const double* F, const double* X, const double* V,
                                 const int* offs, int nb, double a0, double a1, double a2, double a,
                                 double b, double c, int n);
// The same for Psi.
void mbfx_norm_projector_hessvec(double* H, const double* F, const double* X, const double* V,
                                 const int* offs, int nb, double a2, double a, double b, double c,
                                 int n);
// The weighted form when a1 >= 0, else the projector form with (a2, a, b, c).
void mbfx_norm_value_grad_select(double* f, double* G, const double* F, const double* X,
                                 const int* offs, int nb, double a0, double a1, double a2, double a,
                                 double b, double c, int n);
void mbfx_norm_hessvec_select(double* H, const double* F, const double* X, const double* V,
                              const int* offs, int nb, double a0, double a1, double a2, double a,
                              double b, double c, int n);

} // namespace talvero
