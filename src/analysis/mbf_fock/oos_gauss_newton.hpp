// Constrained Gauss-Newton fit of per-function parameters x (one per basis
// function, N = offs[nblk]) that drives the idempotency residual r(x) of the
// orbital-value model to zero, with x restricted to the span of the
// averaging constraints of type ctype (0 one overall value, 1 one per block,
// 2 one per shell, other: free).
//
// The callbacks: with the per-block targets J given, oos_diag_residual_targets
// and oos_diag_residual_jvp_targets over (x, P, J); with J null,
// oos_diag_residual and oos_diag_residual_jvp over (x, P, A, B, a), A and B
// the pair switch and its complement (may be null) and a the total trace.
//
// Collective: every process calls the fits with the same offsets, ctype and
// maxit; x and the callback data matter on the master only, where x is
// updated. Reports on standard output: "N=%d L=%d" and one iteration line per
// pass (print >= 0), the final reduced quantities (print > 0).
#pragma once

namespace talvero {

// b > 0 bounds every parameter from below by b (x = sqrt(s^2 + b^2));
// b <= 0: no bound. Returns 1 when maxit passes were spent (also for
// maxit <= 0), 0 when max |T^T r| <= tol was reached. No blocks, no
// functions, or shell averaging over a block that is not a square stop the
// run with a message.
int oos_gauss_newton_fit(double* x, const double* P, const double* A, const double* B,
                         const double* J, const int* offs, double a, double b, double tol,
                         int nblk, int ctype, int maxit, int print);

// The same iteration with the step bound 1/64; the size line is printed
// whatever the print level. The first argument is not used.
int oos_gauss_newton_fit_fine(const void* unused, double* x, const double* P, const double* A,
                              const double* B, const double* J, double a, double b, double tol,
                              const int* offs, int nblk, int ctype, int maxit, int print);

// Developer check on the calling process: prints "G:" and the Jacobian from
// the directional derivatives along the unit vectors, "G:" and the matrix of
// the transposed products with the unit vectors, then "max=%5.0e" of the
// largest element of the first minus the transpose of the second, and that
// difference (zeros for a consistent pair of callbacks).
void oos_check_jacobian_transpose(const double* x, const double* P, const double* A,
                                  const double* B, const double* J, const int* offs, double a,
                                  int nblk);

} // namespace talvero
