// Denominator-weighted terms of the QM model's second-order mixing and
// element operations on packed symmetric matrices.
//
// Occupied x virtual arrays are n_o x n_v, row-major ([i][a] at i n_v + a);
// e holds the n_o occupied then the n_v virtual energies and the
// denominator is Delta[i][a] = e[n_o + a] - e[i] + sigma; "/" below is the
// element-wise division by Delta and rows(A, h) scales row i by h[i]. X, P
// and Q are packed symmetric n_o x n_o. A block list is a zero-terminated
// list of positive sizes partitioning the n_o rows; the block average puts
// each block's mean on all of its members.
#pragma once

namespace talvero {

// D = R/Delta; unless X is null: X = -(D R^T + R D^T)/2 and
// Y = -(P R)/Delta/2 - P D/2 (X and Y overwritten).
void qm_denominator_terms(double* X, double* Y, double* D, const double* P, const double* R, const double* e,
                          double sigma, int no, int nv);
// First-order change of qm_denominator_terms. Here W is the change of D
// (the change of R divided by Delta), V the change of R, Q the change of P
// and Q2 the unperturbed P (null: P taken as zero); R is unperturbed.
void qm_denominator_terms_linear(double* X, double* Y, const double* W, const double* Q, const double* Q2,
                                 const double* V, double sigma, const double* R, const double* e, int no, int nv);
// D = R/Delta, nu_i = sum_a D^2 (block-averaged), h = 1/(1 + nu), T =
// rows(D, h); X = -(T R^T + R T^T)/2 (X given); Z = -Q R/2; Y (given) =
// rows(Z/Delta, h) - Q T/2 - 2 rows(T/Delta, mu) with mu_i = sum_a R Y1
// (block-averaged), Y1 the first term.
void qm_normalised_denominator_terms(double* X, double* Y, double* T, double* Z, const double* Q, const double* R,
                                     double sigma, const int* blocks, const double* e, int no, int nv);
// First-order change of qm_normalised_denominator_terms for a change W of
// R and Q2 of Q (null: Q fixed). Unlike the plain variant, U is the
// unperturbed T and V the unperturbed Z of that call, and Q the
// unperturbed Q.
void qm_normalised_denominator_terms_linear(double* X, double* Y, const double* U, const double* V,
                                            const double* Q, const double* Q2, double sigma, const double* R,
                                            const double* W, const int* blocks, const double* e, int no, int nv);
// out over each block of the list = the block's mean of in (in place allowed).
void qm_block_average(double* out, const double* in, const int* blocks);
// x_i <- 1/(1 + x_i); p (given) p_i <- -2 x_i^2 p_i with the new x_i.
void qm_inverse_one_plus(double* x, double* p, int n);

// diag(A) += S diag(B), S the full symmetric matrix of the packed S.
void qm_packed_diag_matvec_add(double* A, const double* B, const double* S, int n);
// Y_ij = X_ii X_jj (overwriting).
void qm_packed_diag_outer(const double* X, double* Y, int n);
// A_ij += x B_ij G_ij.
void qm_packed_hadamard_axpy(double* A, const double* B, const double* G, int n, double x);
// Y_ij += x X_ij^2.
void qm_packed_square_axpy(const double* X, double* Y, int n, double x);

} // namespace talvero
