// Rotational matching of per-atom fitted densities: the smallest Coulomb
// distance between two atoms' fits over all relative rotations, found from
// a Lebedev set of rotation axes and angles by trust-region Newton steps in
// quaternion space, and the distance matrices of element groups.
#pragma once

#include "scf/ri/ri_atom_fits.hpp"

namespace talvero {

// Per l = 0 ... L (L <= 6): out[l] receives nb blocks of (2l+1)^2 doubles,
// the real-solid-harmonic form of the Cartesian power matrices of the nb
// blocks of 9 in m (value, first, second parameter derivatives; nb = 1, 4
// or 10 for order 0, 1, 2), element (p, q) at p + q (2l+1) of the
// transposed block.
void ri_solid_harmonic_rotations(double* const* out, const double* m, int L, int order);

// Rotated coefficients for the rotation of parameters x around the 4 x 4
// tangent basis B (column 0 the current quaternion): out holds 1, 4 or 10
// vectors of b numbers (value, derivatives by x1..x3, second derivatives
// (1,1), (2,1), (2,2), (3,1), (3,2), (3,3)) for order 0, 1, 2. counts:
// radial functions per l of the fit basis, functions of one l together.
void ri_rotate_fit_coefficients(double* out, const double* c, const double* B, const double* x,
                                const int* counts, int L, int order);

// Half the squared metric distance between fit A and the rotated fit B,
// charges (s-type coefficients) left out: r = R(x) c_B' - c_A with the
// s-type entries zero, value = r.M r / 2 with M the packed metric of A;
// values[1..3] the gradient and values[4..9] the packed Hessian by x for
// order >= 1, >= 2.
void ri_rotated_distance(double* values, const double* cA, const double* cB, const double* MA,
                         const double* B, const double* x, const int* counts, int L, int order);

// Constants of one refinement from a start quaternion.
struct ri_rotation_refine_settings {
  double eigen_floor;  // Hessian eigenvalues below this in magnitude are lifted to it
  double trust_radius;
  double step_tolerance;
  int iteration_limit;
};

// Newton refinement of the rotation from quaternion u (4, unit; replaced by
// the final one). Returns 1 and the distance when converged, 0 when the
// limit is reached (prints "?").
int ri_refine_rotation_single(double* distance, double* u, const double* cA, const double* cB,
                              const double* MA, const int* counts, int L,
                              const ri_rotation_refine_settings& s);

// The smallest distance over all rotations of B (see ri_rotated_distance),
// from the starts of a Lebedev rule of order 2L+3 or higher below 22; -1
// when no start converged or no rule exists.
void ri_best_rotation_distance(double* distance, const double* cA, const double* cB,
                               const double* MA, const int* counts, int L);

// Collective: packed k x k matrix of the smallest distances between the
// atoms of a group (element (r, i), r > i, from atom A = records[i] and
// B = records[r]); pairs are dealt cyclically over the processes and summed
// onto the master.
void ri_group_distance_matrix(double* out, const ri_atom_fit_rec* records, int k);

// Sets to zero the first of the 2l+1 coefficients of every radial function.
void ri_zero_first_components(double* c, const int* counts, int L);

} // namespace talvero
