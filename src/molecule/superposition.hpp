// Superposition of one geometry X on a reference geometry Y of the same
// atoms in the same order: the proper rotation minimising
//   f = sum_i w_i |R (x_i - cx) - (y_i - cy)|^2
// (cx, cy the weighted centroids, unit weights when weights is null), by
// trust-radius Newton steps on three rotation parameters r about the
// current unit quaternion q: the rotation of r is that of the quaternion
// sqrt(1 - |r|^2) q + r1 e1 + r2 e2 + r3 e3 (mol_rotation_from_params with
// the basis from orth_complement_basis). Geometries are n points of three
// doubles; 3 x 3 matrices column-major.
#pragma once

namespace talvero {

// Returns 0 when the search converged, -1 when it stopped after 12 outer
// iterations. f receives the minimal deviation; grad_x and grad_y (both
// given or both null) its gradients with respect to X and Y. apply nonzero
// replaces X by its best-oriented form centred at the origin.
int mol_superpose(double* f, double* grad_x, double* grad_y, double* X, const double* Y,
                  const double* weights, int n, int apply);

// The same search without apply and coordinate gradients: f receives the
// final objective.
void mol_superpose_value(double* f, const double* X, const double* Y, const double* weights, int n);

// f at the rotation R; grad[k] (k < count, count <= 16) its contraction
// sum_i 2 w_i (D_k x'_i).d_i with the matrices D (9 doubles each, one after
// another), x'_i = x_i - cx, d_i = R x'_i - y'_i; hess (packed, order h <=
// count) the Gauss-Newton part sum_i 2 w_i (D_j x'_i).(D_k x'_i). grad and
// hess may be null. n < 1: f, grad and hess zero.
void mol_superpose_objective(double* f, double* grad, double* hess, const double* X,
                             const double* Y, const double* weights, const double* R,
                             const double* D, int n, int count, int h);

// mol_superpose_objective and, with grad_x given, the gradients of f with
// respect to the points: grad_y_i = -2 w_i d_i, grad_x_i = 2 w_i R^T d_i,
// each less w_i/W times the sum of its rows.
void mol_superpose_objective_grad(double* f, double* grad, double* hess, double* grad_x,
                                  double* grad_y, const double* X, const double* Y,
                                  const double* weights, const double* R, const double* D, int n,
                                  int count, int h);

// x_i <- R (x_i - c), c the weighted centroid of X (not added back).
void mol_rotate_about_centroid(double* X, const double* weights, const double* R, int n);

// mol_rotate_about_centroid with the matrix of the unit quaternion q.
void mol_rotate_by_quaternion(double* X, const double* weights, const double* q, int n);

// The objective at the parameters r about basis (4 x 4, column 0 the
// reference quaternion): f; grad (3) when given; the full packed 3 x 3
// Hessian when hess is given; coordinate gradients when grad_x is given.
// quaternion (optional) receives the quaternion of r.
void mol_superpose_at_params(double* f, double* grad, double* hess, double* grad_x, double* grad_y,
                             const double* X, const double* Y, const double* weights,
                             double* quaternion, const double* basis, const double* r, int n);

// Developer checks: parameter derivatives at r about basis against central
// differences, and the coordinate gradients of mol_superpose against
// central differences of mol_superpose_value. Printing only.
void mol_superpose_check_params(const double* X, const double* Y, const double* weights,
                                const double* basis, const double* r, int n);
void mol_superpose_check_coords(const double* X, const double* Y, const double* weights, int n);

} // namespace talvero
