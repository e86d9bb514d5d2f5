// Penalty fit of a symmetric matrix X to a reference density D over atom
// blocks: keep the diagonal blocks of X close to those of D and consistent
// with idempotency, and suppress the couplings between blocks.
//
// X, D packed n x n over nblk blocks (n = off[nblk]); X_kA is the block with
// the rows of block k and the columns of block A. The variables are the
// L = n(n+1)/2 packed elements of X (one stands for X_ij and X_ji). Weights
// w[0..4]. For every block A and every block k != A:
//   1/2 w0 ||X_AA - D_AA||^2
//   1/4 w1 ||P_A||^2, P_A = D_AA D_AA - D_AA + sum over k != A of X_kA^T X_kA
//   1/2 w2 Tr(X_kA Q_kA X_kA^T), Q_kA = (I/4 - D_kA^T D_kA)^2
//   1/4 w3 ||X_kA^T X_kA||^2 (k < A only)
//   1/4 w4 Tr((X_kA^T X_kA)(Delta_kA^T Delta_kA)), Delta = X - D.
// Blocks hold at most 16 functions (fixed work arrays); larger ones stop the
// run with a message.
#pragma once

namespace talvero {

// Largest block the fixed work arrays of the penalty routines hold.
constexpr int kBlockPenaltyMaxBlock = 16;

// E and the packed gradient G (L values) at X. Serial.
void oos_block_penalty_energy(double* E, double* G, const double* X, const double* D,
                              const int* off, const double* w, int nblk);

// HY = the Hessian of E at X times the packed direction Y. Serial.
void oos_block_penalty_hessvec(double* HY, const double* Y, const double* X, const double* D,
                               const int* off, const double* w, int nblk);

// Trust-region Newton minimisation over the L elements of X: one line
// "It=" per pass; per step the gradient, step and Hessian eigenvalues in the
// Hessian eigenbasis and the eigenvectors. Stops after maxit passes, or once
// max |G| <= tol (the last pass then prints a negative counter). Collective:
// every process calls it with the same off, nblk and maxit; X and D are used
// on the master.
void oos_block_penalty_newton(double* X, const double* D, const int* off, const double* w,
                              int nblk, int maxit, double tol, double radius);

// Central differences (h = 2^-16) of E and G against the analytic gradient
// and Hessian columns, one "G(" and one "max=" line per element, then
// "max=%5.0e,%5.0e" with both largest deviations. Serial (master).
void oos_block_penalty_check(const double* X, const double* D, const int* off, const double* w,
                             int nblk);

// P = (A + I/4)^2 for the packed m x m A, m <= 16.
void oos_packed_shift_square(double* P, const double* A, int m);

// Driver: D from the No lowest eigenvectors of H, w = (1, 1, p[0], p[1],
// p[2]); sub = 0 fits X from X = D and compares it with D block by block,
// any other sub checks the derivatives at X = -H. Collective; needs
// 0 <= No <= n and blocks of at most 16 functions.
void oos_block_penalty_fit(const double* H, const int* off, const double* p, int No, int nblk,
                           int sub);

} // namespace talvero
