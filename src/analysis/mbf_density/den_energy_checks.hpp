// Developer checks of the denominator model: the energy model's gradient
// and Hessian against central differences, and the implicit-denominator
// derivatives and the residual kernels against central differences or
// against each other. They print both sides and the largest deviation and
// never stop on a large one.
//
// Central differences with the step h = 2^-12: along a direction
// (f(+h) - f(-h)) 2048; for one packed element (row r, column c <= r) the
// difference times 0.5 * 4096 (c = r) or 0.25 * 4096 (c < r), since moving
// an off-diagonal packed entry moves both mirror elements; for one e_i times
// 0.5 * 4096. Arguments as in den_energy_model.hpp and
// den_energy_implicit.hpp; F (and e, where it is perturbed rather than
// solved) is left as it was on entry.
#pragma once

namespace talvero {

// The gradient of oos_denominator_energy_basic against central differences
// of E over every packed element of F ("E = %18.12lf", "G:", one
// "G(%2d,%2d) = %12.8lf (%12.8lf)" and one "H: " row of finite-difference
// Hessian elements per element, "Gn:", "diff: max = %5.0e" and G - Gn).
// mode >= 1 adds the Hessian analysis of the rows ("H: (%5e)" with the
// largest asymmetry, the packed Hessian, "h: %12.8lf %12.8lf" with the
// lowest and highest eigenvalue, the eigenvalues and "C:" with the vectors);
// mode >= 2 first compares every row with the Hessian-vector product
// ("H: ", "max=%5.0e", "dH:" per element, "dH(MAX) = %5.0e" at the end),
// whose rows then enter the analysis. e holds the denominators of the last
// evaluation on return. Collective.
void oos_denominator_energy_fd_check(const double* F, const double* H, double* e, const double* V,
                                     const double* U, const int* offsets, double N, double wQ,
                                     double wq, double wa, double tol, int count, int ctype,
                                     int level, int mode);

// oos_denominator_total_gradient of L = Tr(A X(F, e)) + a.e against central
// differences of L over every packed element of F, e re-solved (tolerance
// 2^-36, the solver's lines printed) at every point and finally at F.
// Collective.
void oos_check_total_gradient(double* e, const double* a, const double* A, const double* F,
                              const double* V, const double* U, double N, const int* offsets,
                              int count, int ctype);

// oos_denominator_total_gradient_deriv along S against central differences
// of oos_denominator_total_gradient2 along S ("Dx:", "D1:", "diff: max =
// %6.0e", difference); e solved to 2^-40 at F, F + hS, F - hS and F.
// Collective.
void oos_check_total_gradient_deriv(double* e, const double* a, const double* A, const double* F,
                                    const double* S, const double* V, double N, const double* U,
                                    const int* offsets, int count, int ctype);

// dX of oos_denominator_response against central differences of the model
// density along S, e re-solved as in the previous check ("Fx:" and S, "Dx:",
// "D1:", "diff: max = %6.0e", difference). Collective.
void oos_check_response(double* e, const double* S, const double* F, const double* V,
                        const double* U, const int* offsets, double N, int count, int ctype);

// The following run on the calling process (its prints appear on the
// master). Row i of G1 is the derivative along S of (dg/de) u_i, row i of G2
// that of (dg/de)^T u_i (u_i the unit vectors); prints "G:" G1, "G:" G2,
// "max=%5.0e" and G1 - G2^T (zero for transposed partners).
void oos_check_residual_matrix_deriv_symmetry(const double* e, const double* F, const double* S,
                                              const double* V, const double* U, const int* offsets,
                                              double N, int count);
// The same for the second derivatives in e: row i of G1 is the derivative
// of (dg/de) v along u_i, row i of G2 the derivative of (dg/de)^T u_i along v.
void oos_check_residual_e_deriv2_symmetry(const double* e, const double* v, const double* F,
                                          const double* V, const double* U, const int* offsets,
                                          double N, int count);
// The derivative along S of (dg/de) v against central differences of
// (dg/de) v at F +- hS ("y: max = %6.0e", "y:" and the n x 3 table of
// analytic, numeric and difference).
void oos_check_residual_matrix_deriv_fd(const double* e, const double* v, const double* F,
                                        const double* S, const double* V, const double* U,
                                        double N, const int* offsets, int count);
// The derivative along de of (dg/de) v against central differences at
// e +- h de (same prints).
void oos_check_residual_e_deriv2_fd(const double* e, const double* v, const double* de,
                                    const double* F, const double* V, const double* U, double N,
                                    const int* offsets, int count);
// The gradient by e of Tr(A X(F, e)) (X of trace N, not scaled by V)
// against central differences in every e_i ("fa(%3d) = %13.10lf
// (%13.10lf)" per component, then "g,gn,d:" and the n x 3 table).
void oos_check_density_dot_e_grad_fd(const double* e, const double* A, const double* F,
                                     const double* V, const double* U, const int* offsets,
                                     double N, int count);

} // namespace talvero
