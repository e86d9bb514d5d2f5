// Trust-region Newton solvers in the eigenbasis of the full Hessian for the
// objectives of eigfit_objectives.hpp and eigfit_penalty.hpp. Each pass the
// master evaluates the objective and its gradient and prints the pass line,
// builds the Hessian column by column (or explicitly), all processes
// diagonalise it together, and the master takes the level-shifted Newton
// step whose largest component is at most 1/16, with eigenvalues of small
// magnitude raised to a floor. After convergence one more pass evaluates and
// prints the final point with a negative pass number.
//
// Collective: every process calls a solver with the same sizes, mode and
// maxit; the variables matter, and are updated, on the master only. Each
// returns (on every process) 0 when the largest gradient component reached
// tol, 1 when maxit passes ran out (also for maxit <= 0). A non-finite
// objective, gradient or Hessian stops the run on every process with a
// message, as do the zero denominators of the potential.
#pragma once

namespace talvero {

// Variables: the block rotation parameters of U (Nr) and the energies e (N).
// Minimises oos_denominator_fit_value_grad of (A, B).
int oos_denominator_fit_solve(const double* A, const double* B, double* U, double* e,
                              const int* offsets, int count, double tol, int maxit);

// Minimises the denominator potential over the widths a_i = x_i^2 + s (s >=
// 0) or a_i = x_i (s < 0), with x held to the group means of the averaging
// constraints of ctype (0 one group, 1 per block, 2 per shell, other per
// function; x is replaced by its group means on entry). Prints "N=%d L=%d"
// and the pass lines when print >= 0, the final blocks when print > 0.
int oos_denominator_potential_solve(double* x, const double* F, const double* W,
                                    const double* V, const int* offsets, int count,
                                    double target, double s, double tol, int ctype, int maxit,
                                    int print);

// Variables: the block rotation parameters of U (Nr); minimises the block
// quartic objective of F with weights A and B.
int oos_block_quartic_solve(double* U, const double* F, const int* offsets, int count,
                            int maxit, double A, double B, double tol);

// Variables: the packed elements of P; minimises the density penalty
// objective of mode 0 .. 3 (Q the band-energy matrix, q the block targets).
int oos_density_penalty_solve(double* P, const double* Q, const double* q, const int* offsets,
                              int mode, int count, int maxit, double w, double wq, double tol);

} // namespace talvero
