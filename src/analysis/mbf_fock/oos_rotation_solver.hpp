// Gauss-Newton fit of the block model of the minimal-basis Fock analysis to
// one input matrix: the block rotations R and orbital energies e are moved
// until every diagonal block of D*D - D vanishes (D the model density of M,
// mbfx_model_density.hpp), with the block traces held at the targets t (or
// the total trace at n_total when t is null).
//
// Parameters x (len = nrot + N values): the rotation angles of every block
// (strictly packed, block by block), then the N orbital energies. The
// residual r has the same length (per block the packed triangle of the
// diagonal block of D*D - D, its diagonal halved). Each iteration takes the
// level-shifted step of 0.5 |r|^2 in the eigenbasis of J^T J, its
// eigenvalues floored at 2^-32 (times the largest when that exceeds 1) and
// its largest component at most 1/64.
//
// Layouts: R per block a column-major n_b x n_b matrix, blocks one after
// another; e one value per function; M packed symmetric of order
// N = off[nblk].
//
// Iteration lines " It=%4d: E=%16.12lf g=%13.10lf" (print >= 0); with
// print > 0 the converged or last permitted iteration also dumps "g:", "d:",
// "h:" and "C:". After convergence at iteration k the step is still applied
// and one more residual is printed with the iteration number -(k+1). The
// result is 0 when converged, 1 when maxit iterations passed (also when
// maxit <= 0, which leaves R and e untouched and prints nothing).
//
// e_floor > 0 keeps every e_i >= e_floor: e_i = sqrt(s_i^2 + e_floor^2)
// with the substitutes s_i as the free parameters.
#pragma once

namespace talvero {

// Collective: every process calls it with the same off, nblk and maxit; the
// master's R, e, M and t alone are read and updated, and every process
// returns the same result. jac_mode <= 0: analytic Jacobian with the
// residual in the block eigenbases (needs t); jac_mode > 0: Jacobian columns
// from directional derivatives with the residual in the functions' basis.
int oos_newton_rotation_solve(double* R, double* e, const double* M, const double* t,
                              const int* off, int nblk, double n_total, double e_floor, double tol,
                              int jac_mode, int maxit, int print);

// The same iteration on the calling process alone (no communication): the
// analytic Jacobian when t is given, else directional-derivative columns of
// the total-target residual; the residual always in the block eigenbases.
int oos_newton_rotation_solve_serial(double* R, double* e, const double* M, const double* t,
                                     const int* off, int nblk, double n_total, double e_floor,
                                     double tol, int maxit, int print);

} // namespace talvero
