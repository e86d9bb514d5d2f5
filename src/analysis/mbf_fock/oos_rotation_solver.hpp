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

// The step of one iteration from g' = V^T J^T r and the eigenpairs (h
// ascending, V eigenvector k at k*len) of J^T J: hp = h with every
// |h_k| < o replaced by o (o = 2^-32, or 2^-32 |h_max| when |h_max| >= 1),
// d_k = -g'_k/(hp_k + mu) and step = V d with the smallest shift mu that
// keeps every |step_i| <= 1/64.
void oos_newton_rotation_step(double* step, double* d, double* hp, const double* gp,
                              const double* h, const double* V, int len);

// The same step with another bound on the largest component (the constrained
// Gauss-Newton fit of per-function parameters takes its own radius).
void oos_floored_trust_step(double* step, double* d, double* hp, const double* gp,
                            const double* h, const double* V, int len, double radius);

// "g:", "d:", "h:" and "C:", each label on its own line followed by g', d,
// the unfloored eigenvalues h (1 x len each) and the eigenvectors V
// (len x len): the closing dump of the Gauss-Newton fits.
void oos_gauss_newton_print(const double* gp, const double* d, const double* h, const double* V,
                            int len);

// Shared by the fits and their responses.
// nrot and len of the block layout; false (outputs untouched) when the
// offsets do not start at 0 or decrease.
bool oos_fit_parameter_counts(int* nrot, int* len, const int* off, int nblk);
// The master's verdict on a fit's input, with the reason printed: 0 usable,
// 1 bad offsets or an analytic Jacobian without targets.
int oos_fit_setup_status(const int* off, int nblk, const double* t, int analytic);
// Shares the verdict (collective != 0: broadcast from the master, so that
// every process stops together) and stops the run unless it is 0.
void oos_fit_stop_on_status(int status, int collective);
// J (len x len, column-major, column j the derivative of the residual by
// parameter j): analytic (residual in the block eigenbases, t required) or
// from the directional derivative along every unit parameter vector (u: len
// doubles of scratch) with residual flag `flag`, per-block targets t or the
// total target n_total when t is null.
void oos_fit_residual_jacobian(double* J, double* u, const double* R, const double* e,
                               const double* M, const double* t, double n_total, const int* off,
                               int nblk, int analytic, int flag);

} // namespace talvero
