// LDL^T factorisation of packed symmetric matrices (serial and collective)
// and solves with the factor; shifted symmetric tridiagonal solves.
//
// Factor layout: held in place of the packed matrix (element (i, j), i >= j,
// at i(i+1)/2 + j). Slot (i, j), i > j, holds L_ij of the unit lower
// triangle; slot (i, i) holds D_i. No pivoting, no pivot test: the caller
// passes matrices that admit the factorisation (positive definite ones).
//
// Tridiagonal T: diagonal d[0 .. n-1], couplings e[1 .. n-1] (e[i] couples
// i-1 and i; e[0] is never read). Right-hand sides: m vectors of length n,
// vector j at X[j*n], overwritten by the solutions.
#pragma once

namespace talvero {

// In-place factorisation in panels of 8 rows. n <= 1 leaves A unchanged.
void mat_packed_ldlt(double* A, int n);
// Unblocked variants with the same result: one row finished at a time, and
// each finished row pushed into the column updates of all later rows.
void mat_packed_ldlt_rows(double* A, int n);
void mat_packed_ldlt_cols(double* A, int n);

// Collective: the factor of `mat_packed_ldlt` on the master. A significant on
// the master only; every process passes the same n. n <= 0 returns at once.
void mat_packed_ldlt_mpi(double* A, int n);
// Collective solve X <- A^-1 X with the factor F for m right-hand sides.
// F and X significant on the master only; same n and m on every process.
void mat_packed_ldlt_mpi2(const double* F, double* X, int n, int m);

// Serial solve for m right-hand sides with n = |w|: w > 0 gives X = A^-1 B,
// w < 0 the half solve X = D^-1/2 L^-1 B, w = 0 does nothing. X may be B.
void mat_packed_ldlt_solve(const double* F, double* X, const double* B, int w, int m);

// X <- (T + s I)^-1 X in place. An exactly zero pivot gets the reciprocal
// 1e25 (that component is effectively projected out). Scratch: 2n doubles.
void mat_tridiag_solve(const double* d, const double* e, double* X, int n, int m, double s);
// The same solve followed by one correction step with the residual formed
// against the unshifted T: X = X1 + (T + s I)^-1 (B - T X1).
void mat_tridiag_solve_refined(const double* d, const double* e, double* X, int n, int m,
                               double s);
// y += T x.
void mat_tridiag_mult_add(const double* d, const double* e, const double* x, double* y, int n);

} // namespace talvero
