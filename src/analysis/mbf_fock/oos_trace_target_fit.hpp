// The per-block trace targets t of the block model as the variables of an
// outer fit at a fixed input matrix M: with (R, e) the solution of the block
// model for (M, t), the reduced energy E(t) = Tr(D M) of its model density,
// its gradient and Hessian by t through the adjoint of the residual
// equations, a Newton iteration over t = t0 + S v, and a difference check.
//
// Layouts: R per block a column-major n_b x n_b matrix, e one value per
// function, M packed symmetric of order N = off[nblk]; t, t0, v, Gt nblk
// values; S and Ht packed symmetric nblk x nblk. Every routine is
// collective: every process calls it with the same off, nblk and integer
// arguments; arrays are read and written on the master only.
#pragma once

namespace talvero {

// E = Tr(D M) and Gt = dE/dt; Ht (may be null: not formed) = d2E/dt2. R and
// e must be the solution for (M, t): nothing is solved here. jac_mode 0:
// analytic Jacobians and Hessians with the residual in the block
// eigenbases; otherwise directional derivatives with the residual in the
// functions' basis. The inverse of J^T J floors its eigenvalues at 2^-40 of
// the largest (2^-80 when that is below 2^-40).
void oos_trace_target_objective(double* E, double* Gt, double* Ht, const double* R,
                                const double* e, const double* M, const double* t,
                                const int* off, int nblk, int jac_mode);

// Newton iteration on v (in/out): per iteration t = t0 + S v, the solve
// for (M, t) to gtol 2^-16 (silent), "It=%3d: E=%16.12lf g=%13.10lf" with the
// largest component of the gradient S Gt, and the level-shifted step in the
// eigenbasis of S Ht S (eigenvalues floored at 2^-24, times the largest
// when that exceeds 1; largest component 1/8) with "g:", "d:", "h:", "C:".
// Converged (gradient at most gtol) at iteration k, the step is applied and
// one more evaluation is printed with the number -(k+1); returns 0. Returns
// 1 when maxit iterations pass (maxit <= 0: nothing done) or the gradient or
// Hessian is not finite. t keeps the targets of the last evaluation, R and e
// their solution.
int oos_trace_target_newton(double* R, double* e, const double* M, double* t, const double* t0,
                            const double* S, double gtol, double* v, const int* off, int nblk,
                            int jac_mode, int maxit);

// Solves for (M, t) (tolerance 2^-40), prints "E = %15.10lf", "u:" with Gt
// and "v:" with Ht; then per block i, from solves at t_i -+ 2^-12: "u(%2d) =
// %12.8lf (%12.8lf)" (the gradient and its difference from differences of
// E) and "v:" with row i of Ht, followed by "  " and its difference from
// differences of Gt. t is displaced and restored.
void oos_trace_target_objective_check(double* R, double* e, const double* M, double* t,
                                      const int* off, int nblk, int jac_mode);

} // namespace talvero
