// Gradients of scalar functions of the packed-block model density
// (oos_packed_fit.hpp): L = Tr(D W) = the sum over all N x N elements of
// D_rc W_rc for a packed symmetric weight W, its derivatives by the block
// parameters P and by the input matrix M, the adjoint of the fit residual
// by M, the quadratic block penalty, and the total derivative of L (plus a
// function of P) by M with the fitted P following M.
//
// Conventions: a gradient by M is a packed symmetric G in the full-matrix
// form, dL = sum over all N x N elements of G_rc dM_rc (an off-diagonal
// packed element of M has derivative 2 G_rc). A gradient by P is a
// len-vector by the packed parameters (an off-diagonal parameter stands for
// two entries and carries twice the entry derivative). Multiplier vectors
// lam have the layout of the residual; Lam_b, block b of lam read as a
// full symmetric matrix, gives lam^T r = sum_b <Lam_b, (D D - D)_bb>/2.
// S_ij(Q) solves P_i X + X P_j = -Q; c_W = sum_i <Y_ii, W_ii> / sum_i
// tr Y_ii with Y_ii = S_ii(I).
#pragma once

namespace talvero {

// g (len values, overwritten) = dL/dP at fixed M.
void oos_kron_density_dot_param_grad(double* g, const double* P, const double* W,
                                     const double* M, const int* off, int nblk, double n_total);

// G (packed, every block overwritten) = dL/dM at fixed P: G_ii =
// S_ii(W_ii - c_W I), G_ji = S_ji(W_ji).
void oos_kron_density_dot_matrix_grad(double* G, const double* W, const double* P,
                                      const int* off, int nblk);

// G += the gradient of lam^T r by M at fixed P (r of oos_kron_residual).
void oos_kron_residual_matrix_adjoint(double* G, const double* M, const double* lam,
                                      const double* P, const int* off, int nblk, double n_total);

// E += w sum_b ||A_b - I/2||^2 (Frobenius, A a len-vector of packed
// blocks); g (len values, overwritten) = its gradient by the packed entries.
void oos_kron_block_penalty(double* E, double* g, const double* A, const int* off, int nblk,
                            double w);

// G (packed) = the total derivative by M of Tr(D W) + Phi(P), P fitted to M
// in the least-squares sense (dP = -(J^T J)^+ J^T (dr/dM) dM); g0 = dPhi/dP
// (len values) or null for Phi = 0. The adjoint multipliers come from the
// pseudo-inverse of J^T J: eigenvalues below 2^-72 (or 2^-36 |h_max| when
// |h_max| >= 2^-36) count as null directions and are left out. Collective: every process calls it with
// the same off and nblk; arguments and result are the master's. Unusable
// block offsets stop every process with a message.
void oos_kron_fit_matrix_grad(double* G, const double* P, const double* g0, const double* W,
                              const double* M, const int* off, double n_total, int nblk);

} // namespace talvero
