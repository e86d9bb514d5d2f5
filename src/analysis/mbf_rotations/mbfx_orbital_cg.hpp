// Nonlinear conjugate-gradient solvers of the orbital objectives: each
// direction is made conjugate to the previous one with an exact
// Hessian-vector product, the first trial step is the Newton step along
// it (clamped to [-1/8, 1/8]), and a secant search on the directional
// derivative follows (at most 12 trials). The rotation solvers move the
// orbitals by pair rotations (they stay orthonormal); the coefficient
// solver moves the raw coefficients of free, normalised columns.
//
// Prints on the master "It=%4d: f=%16.12lf g=%13.10lf" per iteration and
// " d = %10.8lf f = %13.10lf g = %11.8lf" per line-search point (step,
// f - f0, d.g). Collective: every process calls them with the same sizes
// and weights; X (and F, mask) are read and updated on the master; every
// loop decision is broadcast from there. Non-convergence shows only in
// the printed lines.
#pragma once

namespace talvero {

// The secant line search of the solvers: the start A = (0, f0, d.g), the
// bracket point B once set, and f0.
struct mbfx_secant_point {
  double t = 0, f = 0, g = 0; // step, value, directional derivative
};
struct mbfx_secant_search {
  mbfx_secant_point A, B;
  bool have_b = false;
  double f0 = 0;
};

// The next trial step *t after the trial point `trial` (of step *t): a
// trial that raises f while A is the start halves the step; otherwise the
// trial replaces B (when unset or when f_A <= f_B) or A, and the secant of
// the directional derivatives through A and B (curvature at least 1e-6,
// move clamped to [-1/8, 1/8], a negative step replaced by the midpoint)
// gives the step. Returns false, with a printed line, when A and B lie at
// the same step (no secant exists): the search ends there.
bool mbfx_secant_next_step(double* t, mbfx_secant_search* s, mbfx_secant_point trial);

// The block-sparsity penalty alone over the rotations of the n orbitals;
// stops at a largest gradient element <= 1e-8, at most 8192 iterations.
void mbfx_rot_penalty_cg(double* X, const int* offs, int nb, int n, double a, double b, double c);

// The rotation objective (energy of the first e orbitals, weight w of the
// off-diagonal Fock elements, penalty a, b, c); stops at a largest gradient
// element <= tol, at most maxit iterations (none when maxit < 1).
void mbfx_rot_objective_cg(const double* F, double* X, const int* offs, int nb, int n, int e,
                           int maxit, double w, double a, double b, double c, double tol);

// The normalised-orbital objectives, weighted (a1 >= 0) or projector
// (a1 < 0). mask (null or N x n) multiplies the coefficients at the start
// of every iteration and every gradient; the columns are normalised at the
// start of every iteration. Stops at a largest gradient column norm <= tol.
void mbfx_norm_objective_cg(const double* F, double* X, const double* mask, const int* offs,
                            int nb, int n, int maxit, double a0, double a1, double a2, double a,
                            double b, double c, double tol);

} // namespace talvero
