// Curved steps of the reaction path: a curve segment of arc length d leaves
// X0 along the unit tangent T; its parameters are solved by Newton
// iterations so that the gradient predicted at its end (G + H S, or G
// without a Hessian), plus a bending term, lies along the end tangent.
// Three models: circular arc (variable: curvature vector x), spiral with
// linearly growing curvature (x: curvature-rate vector) and the general
// curve with start normal K and start curvature c0 (x: torsion vector and a
// scalar curvature rate). The Jacobians are used in factored form
//   J v = b1 H v + b2 v + sum_k B_k (A_k . v)   (+ v[n] Wc, general model)
// and the corrections come from the projected minimal-residual solvers.
// All vectors have n doubles; H is packed symmetric or null.
#pragma once

namespace talvero {

// dx (n) solves J dx = -y in the least-squares sense along minimal-residual
// directions kept orthogonal to T, with |dx| <= rho_t (rho_t > 0); k = 2
// rank pairs (A, B rows of n doubles), stagnation factor 1e-4.
void opt_curve_minres_solve(double* dx, const double* y, const double* H, const double* A,
                            const double* B, const double* T, int n, double b1, double b2,
                            double rho_t, double tol);
// General form: k rank pairs, an optional extra column W for the scalar
// variable dx[n] (dx then has n + 1 entries), m orthonormal projection rows F
// and the stagnation factor sigma.
void opt_curve_minres_solve_ext(double* dx, const double* y, const double* H, const double* A,
                                const double* B, const double* W, const double* F, int n, int k,
                                int m, double b1, double b2, double rho_t, double tol,
                                double sigma);

// Residual routines at the variables x: S (step from X0), P (end tangent)
// and y; with A given also b1, b2, A, B (2n each) and the general model's
// column Wc.
void opt_curve_arc_residual(double* S, double* P, double* y, double* b1, double* b2, double* A,
                            double* B, const double* T, const double* x, const double* K,
                            const double* G, const double* H, int n, double c0, double d,
                            double bend0);
void opt_curve_spiral_residual(double* S, double* P, double* y, double* b1, double* b2, double* A,
                               double* B, const double* T, const double* x, const double* G,
                               const double* H, int n, double d, double bend0);
void opt_curve_general_residual(double* S, double* P, double* y, double* Wc, double* b1,
                                double* b2, double* A, double* B, const double* T,
                                const double* K, const double* x, const double* G,
                                const double* H, int n, double c0, double kappa1, double d,
                                double bend0);

// Newton drivers (at most 32 iterations, one "It=" line each). The arc
// returns its curvature in *c1; the spiral sets c = {0, rate, 0}; the
// general model reads c[0] and sets c[1] = rate, c[2] = torsion.
void opt_curve_arc_solve(double* S, double* P, const double* T, const double* K, double* c1,
                         const double* G, const double* H, int n, double c0, double d,
                         double bend0, double tol);
void opt_curve_spiral_solve(double* S, double* P, const double* T, double* c, const double* G,
                            const double* H, int n, double d, double bend0, double tol);
void opt_curve_general_solve(double* S, double* P, const double* T, const double* K, double* c,
                             const double* G, const double* H, int n, double d, double bend0,
                             double tol);

// Dense forms: y and, with J given, the full Jacobian (n x n, column j =
// dy/dx_j); the general form also the column Wc = dy/dkappa1. H required.
void opt_curve_arc_dense(double* y, double* J, const double* T, const double* x, const double* K,
                         const double* G, const double* H, int n, double c0, double d,
                         double bend0);
void opt_curve_spiral_dense(double* y, double* J, const double* T, const double* x,
                            const double* G, const double* H, int n, double d, double bend0);
void opt_curve_general_dense(double* y, double* J, double* Wc, const double* T, const double* K,
                             const double* x, const double* G, const double* H, int n, double c0,
                             double kappa1, double d, double bend0);

// Developer checks: the factored Jacobian against central differences
// (step 1e-4) of the residual, printed with "diff: max=".
void opt_curve_arc_check(const double* T, const double* x, const double* K, const double* G,
                         const double* H, int n, double c0, double d, double bend0);
void opt_curve_spiral_check(const double* T, const double* x, const double* G, const double* H,
                            int n, double d, double bend0);
void opt_curve_general_check(const double* T, const double* K, const double* x, const double* G,
                             const double* H, int n, double c0, double kappa1, double d,
                             double bend0);

} // namespace talvero
