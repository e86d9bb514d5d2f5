// Helpers of the reaction-path, gradient-extremal and two-state jobs: the
// rigid-body modes of a geometry and the projections and shifts built from
// them, and the second-state check of the two-state jobs. Master only unless
// stated.
#pragma once
#include "runtime/record_name.hpp"

#include <vector>

namespace talvero {

// The k orthonormal rigid-body modes of the geometry x (n = 3N doubles), k
// rows of n doubles.
struct surface_rigid_modes {
  int k = 0;
  std::vector<double> V;
};
surface_rigid_modes surface_rigid_body_modes(const double* x, int n);

// v -= V^T (V v): the rigid-body components of v removed.
void surface_project_rigid(const surface_rigid_modes& m, double* v, int n);

// A (packed n x n) <- P A P + sum_c shift_c u_c u_c^T for the count
// orthonormal rows u_c of U, P = 1 - U^T U: W = A U^T - U^T (U A U^T)/2 less
// shift_c u_c / 2 in column c, then A -= W U + U^T W^T.
void surface_shift_projected(double* A, const double* U, const double* shift, int count, int n);

// Largest |A_ij| of a packed n x n matrix.
double surface_max_abs(const double* A, int n);

// The rigid-body motions of the geometry x (n = 3N values, bohr) made
// eigenvectors of the packed n x n Hessian H with the eigenvalue `above`
// (orth_householder_metric), in the coordinates w o x: w the square roots of
// the atomic masses for a mass-weighted H, null for a Cartesian one. The
// model and updated Hessians give these motions no curvature and a
// gradient only rounding along them, so that a level-shifted step or a
// lowest mode would take them in a sense set by rounding; above the
// spectrum no step or followed mode does. Returns their number.
int path_shift_rigid_modes(double* H, const double* x, const double* w, int n, double above);

// n max|H_ij| + 1, above every eigenvalue of the packed n x n H.
double path_above_spectrum(const double* H, int n);

// Collective: stops the run with "not available in this version" unless
// the evaluation gives the energies and gradients of the states a and b and
// the vector of the pair (a, b).
void surface_require_states(int a, int b);

// Collective: stops the run with "not available in this version" when the
// master's flag is set: the evaluation left an all-zero Hessian for a
// molecule of several atoms, which no theory gives (the theory has no
// second derivatives in this build).
void surface_require_hessian(int missing);
// Master: 1 when the packed Hessian of n = 3N coordinates is all zero and
// N > 1.
int surface_hessian_missing(const double* H, int n);

// Collective: energy, gradient and Hessian at the stored "Molecule" and at
// +-0.002 bohr along the unit gradient; writes the records named: energy,
// gradient and H g (rigid-body parts removed), Hessian, half the squared
// gradient, and H H plus the derivative of H along g. "Molecule" is left
// at the geometry it had.
void opt_extremal2_evaluate(record_name<double> nameE, record_name<double> nameG, record_name<double> nameH,
                            record_name<double> nameF, record_name<double> nameHG, record_name<double> nameHH);

} // namespace talvero
