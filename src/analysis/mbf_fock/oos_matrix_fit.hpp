// The input matrix M of the block model as the variable of an outer fit:
// for a trial M the block model is solved (one total trace target n_total),
// and the penalised energy
//   E(M) = Tr(S D) + w1 ||D^2 - D||^2 + w2 ||M - S||^2 + w3 sum_i (e_i - 1/2)^2
// of its model density D (Frobenius norms over the full matrices) is
// returned with its total gradient by M, which follows the solution (R, e)
// through the adjoint of the residual equations.
//
// M, S and the gradients are packed symmetric of order N = off[nblk]; a
// gradient G holds dE/dM_ij for the single elements, so that a packed
// off-diagonal entry (moving M_ij and M_ji) changes E by 2 G_ij per unit.
// R (block matrices) and e (orbital energies) start each inner solve and are
// left at its solution. Every routine is collective: every process calls it
// with the same off, nblk and integer arguments; arrays are read and written
// on the master only.
#pragma once

namespace talvero {

// E and G of the penalised energy. jac_mode must be positive (the inner solve
// has no per-block targets; the run stops otherwise); tol is the tolerance of
// the inner solve.
void oos_matrix_fit_objective(double* E, double* G, const double* M, const double* S, double* R,
                              double* e, double n_total, double w1, double w2, double w3,
                              double tol, const int* off, int nblk, int jac_mode);

// G = total derivative by M of L = Tr(S D) + c.e at the solution (R, e) for
// M: per-block targets t, or the total target n_total when t is null; c (N
// values) may be null. jac_mode 0 with t: analytic Jacobian in the block
// eigenbases; otherwise directional-derivative columns with the residual in
// the functions' basis (jac_mode != 0) or the eigenbases (jac_mode 0). The
// inverse of J^T J is regularised by flooring its eigenvalues at 2^-36 of
// the largest (2^-72 when that is below 2^-36).
void oos_adjoint_matrix_grad(double* G, const double* R, const double* e, const double* c,
                             const double* S, const double* M, double n_total, const double* t,
                             const int* off, int nblk, int jac_mode);

// Newton iteration on M (in/out) with the Hessian from central differences
// (step 2^-12) of the gradient and a level-shifted step in its eigenbasis,
// largest component 1/32. Prints per iteration the blocks, "\nIT=%3d: E =
// %16.10lf g = %12.10lf" and the gradient, then "g:", "d:", "h:", "C:" of
// the step; converged (largest |G| below gtol) at iteration k, it applies
// that step, prints one more evaluation with the number -k (-1 for k = 0)
// and returns 0. Returns 1 when maxit evaluations pass without convergence
// (maxit == 1: one evaluation, no step; 0 only if it is converged) or when
// the gradient is not finite. maxit <= 0 does nothing and returns 1.
int oos_matrix_fit_newton(double* M, const double* S, double* R, double* e, const int* off,
                          int nblk, double n_total, double w1, double w2, double w3, double tol,
                          double gtol, int jac_mode, int maxit);

// Prints "G:" and the gradient, then per packed entry "G(%2d,%2d) = %12.8lf
// (%12.8lf)" against central differences of E (step 2^-12) and "H: " with
// the differenced gradient, then "Gn:", "diff: max = %5.0e" and the
// differences. M is displaced and restored.
void oos_matrix_fit_gradient_check(double* M, const double* S, double* R, double* e,
                                   const int* off, int nblk, double n_total, double w1, double w2,
                                   double w3, double tol, int jac_mode);

// Prints "D:" and oos_adjoint_matrix_grad at the solution for M (tolerance
// 2^-36), then per packed entry "D(%2d,%2d) = %12.8lf (%12.8lf)" against
// central differences of Tr(S D) re-solved at M -+ 2^-12, then "Dn:",
// "diff: max = %5.0e" and the differences. c enters the analytic side only.
void oos_adjoint_matrix_grad_check(double* R, double* e, const double* c, const double* S,
                                   double* M, const double* t, double n_total, const int* off,
                                   int nblk, int jac_mode);

} // namespace talvero
