// Rigid dimer: fragment A fixed in its principal-axis frame, fragment B a
// rigid body placed by a configuration of seven numbers (centroid t of B in
// A's frame, then B's orientation: a unit quaternion (x, y, z, w) for a
// non-linear B, the unit axis and a zero for a linear B, four zeros for an
// atom). Searches step in a parameter vector a of kA + kB numbers: the
// translation parameters, then tangent coordinates of the orientation about a
// reference basis (kB = 3: four 4-vectors, kB = 2: three 3-vectors, the
// reference orientation first).
#pragma once

namespace talvero {

// Parameter count of the fragment kinds kA (1 atom, 2 linear, 3 other) and
// kB (0 atom, 2 linear, 3 other).
inline int opt_dimer_param_count(int kA, int kB) { return kA + kB; }

// Conversions and placement, by mode:
//  -1: configuration q -> parameters a; the basis is rebuilt from q's
//      orientation, so the rotation parameters are zero.
//  -2: parameter-space direction a -> configuration-space direction q
//      (linear map about the basis, the reference not entering).
//  d >= 0: places the d points P (body frame) at X = R P + t, taking t and
//      the orientation from a with the basis when a is given (and then
//      writing q when q is given), else from q (orientation normalised).
//      dX (optional, with a): npar blocks of 3d, dX/da; d2X (optional):
//      npar(npar+1)/2 blocks in packed order p(p+1)/2 + s, s <= p.
void opt_rigid_rotation_with_derivatives(double* X, double* dX, double* d2X, const double* P,
                                         double* q, double* basis, double* a, int kA, int kB,
                                         int mode);

// Smallest distance between two of n points (0 for n < 2).
double opt_min_pair_distance(const double* points, int n);

// Squared Euclidean distance of two n-vectors.
double opt_vec_distance_sq(const double* x, const double* y, int n);

// printf on the master only: the searches run on every process alike.
void opt_dimer_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fragment set-up of a dimer of nA + nB atoms (A first): moves every atom
// into A's frame, then B's atoms into B's own frame. X0 (3(nA + nB)): A's
// atoms in A's frame, B's atoms in B's frame; u0: the configuration that
// places B back where it was (in A's frame); rA, rB the fragment radii; kA,
// kB the kinds. Prints the moments and B's centre.
void opt_dimer_setup_fragments(double* X0, const double* coords, double* u0, double* rA,
                               double* rB, int* kA, int* kB, int nA, int nB);

} // namespace talvero
