// Matrix-free conjugate-gradient solves with the Hessian product of the
// idempotent density model (idem_lagrangian.hpp) on traceless symmetric
// matrices, the density for a fixed multiplier A, and the two response
// products -J H^-1 B and -H^-1 J^T D of the multiplier fit.
//
// Collective: all processes call these together with the same n, maxit and
// tol; matrices exist on the master only. The solver prints one line
// "it=%4d: gn=%13.10lf gm=%12.10lf" per step and the converged line.
#pragma once

namespace talvero {

// X traceless with the traceless part of H X + B small: conjugate
// gradients from X = 0, stopping when max|R| <= tol (or R = 0) or after
// maxit steps. A direction of zero curvature, or a residual that is not
// finite, ends the solve with a message and the last X.
void oos_idem_cg_solve(double* X, const double* B, const double* A, const double* W, int n,
                       int maxit, double s, double tol);

// Y = (N/n) I + X, X the solution for B = W∘(F + (2N/n - 1) A): the Newton
// step of the Lagrangian from (N/n) I; Tr Y = N, converged or not.
void oos_idem_density_solve(double* Y, const double* F, const double* A, const double* W, int n,
                            int maxit, double N, double s, double tol);

// M = X_W V + V X_W, X the solution for B, X_W = X∘W, V = (Y - I/2)∘W:
// -J H^-1 B. M may be the same array as B.
void oos_idem_response_forward(const double* B, double* M, const double* Y, const double* A,
                               const double* W, int n, double s, double tol, int maxit);

// M = the solution for B = W∘(D V + V D): -H^-1 J^T D.
void oos_idem_response_adjoint(double* M, const double* D, const double* Y, const double* A,
                               const double* W, int n, double s, double tol, int maxit);

// direction >= 0: M1 = oos_idem_response_adjoint of D = M2;
// direction < 0: M2 = oos_idem_response_forward of B = M1.
void oos_idem_response(double* M1, double* M2, const double* Y, const double* A, const double* W,
                       int n, double s, double tol, int direction, int maxit);

} // namespace talvero
