// Iterative solvers of the gradient-extremal path: the conjugate-residual
// solve of H x = -b for a possibly indefinite packed symmetric H, and the
// hypersphere corrector that moves a trial step onto the gradient-extremal
// curve at a prescribed distance from the previous path point. Master only;
// both print one progress line per iteration and never report failure.
#pragma once

namespace talvero {

// x (n doubles, out): the solution of H x = -b by the conjugate-residual
// method (indefinite H allowed). Stops when the last correction is no longer
// than tol, when the residual or the product vanishes, or after n steps.
void opt_conjugate_residual_solve(double* x, const double* b, const double* H, int n, double tol);

// Moves the step S (in/out) from X until X + S satisfies H g = lambda g for
// the linearised gradient g = G + H S and product y = Y + J S, and its
// superposition distance from Xp equals R. At most 8 Gauss-Newton passes,
// each solved by a preconditioned conjugate-residual loop; tol bounds the
// last correction and eps is the relative-progress threshold.
void opt_extremal_sphere_corrector(double* S, const double* X, const double* Xp, const double* G,
                                   const double* Y, const double* H, const double* J, int n,
                                   double R, double tol, double eps);

} // namespace talvero
