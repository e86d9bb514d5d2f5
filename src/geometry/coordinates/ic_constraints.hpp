// Internal-coordinate constraints on a Cartesian geometry: moving it onto
// the surface where the L listed coordinates take their targets, and
// projecting vectors onto the tangent space of that surface. Serial, on the
// caller's arrays.
#pragma once

namespace talvero {

// Gauss-Newton corrections of x (n doubles, in place); e (n doubles or
// null) holds x . e at its entry value as one more constraint; closest
// nonzero ends at the surface point nearest to the entry geometry.
// Returns 0 when converged, 1 when max_steps ran out.
int opt_constraint_solve(double* x, const double* e, const double* targets, const int* list, int n,
                         int L, double tol, int closest, int max_steps);

// v -= B^T y with (B B^T) y = B v: no first-order change of the
// constrained coordinates. Returns 0.
int opt_constraint_project(double* v, const double* x, const int* list, int n, int L, double tol);

// Variants of the solve: alternating plain corrections and projections,
// Newton steps on the Lagrangian, and corrections along the derivatives of
// the entry geometry.
int opt_constraint_solve_alternating(double* x, const double* targets, const int* list, int n,
                                     int L, int max_steps, double tol);
int opt_constraint_solve_newton(double* x, const double* targets, const int* list, int n, int L,
                                int max_steps, double tol);
int opt_constraint_solve_frozen(double* x, const double* targets, const int* list, int n, int L,
                                int max_steps, double tol);

} // namespace talvero
