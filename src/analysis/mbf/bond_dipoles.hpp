// Localisation of atom-grouped orthonormal functions: the orthogonal
// rotation that minimises F = 1/2 sum over function pairs (i, j) of
// different atoms A, B of (X_ij . e_AB)^2, the dipole coupling projected on
// the bond vector e_AB = (R_A - R_B)/|R_A - R_B|^2. Angles are strictly
// packed (pair i > j at i(i-1)/2 + j); a rotation by angles turns the
// columns of R as mat_rotate_by_angles does.
#pragma once

namespace talvero {

// Collective. R (n x n) the rotation reached; X three packed n x n dipole
// matrices (x, y, z), not changed; R_atoms three coordinates per atom; nA
// functions per atom. Prints " It=%2d: F=%12.10lf g=%12.10lf" per outer
// iteration and " g=%15.13lf" per inner step. Returns 0 when converged,
// -1 when the outer limit is reached.
int mbf_minimize_bond_dipoles(double tol, double* R, const double* X, const double* R_atoms,
                              const int* nA, int natoms, int max_outer, int max_inner);
// F (or null) and G_c(i, j) = (X_ij . e_AB) e_AB,c for inter-atom pairs, 0
// inside the atom blocks.
void mbf_bond_dipole_objective(double* F, double* G, const double* X, const double* R_atoms,
                               const int* nA, int natoms);
// Start direction of the inner solve: per inter-atom pair the negated sine
// of the 2 x 2 Jacobi rotation that zeroes its projected element.
void mbf_bond_dipole_start_angles(double* angles, const double* X, const double* R_atoms,
                                  const int* nA, int natoms);
// Jacobi sweeps over the inter-atom pairs: each pair whose element
// projected on the unit bond vector exceeds the sweep threshold in
// magnitude is zeroed by a plane rotation of the three packed matrices X
// (in place) and of the coefficient rows of the two functions in C (n rows
// of n, row k at C + k n, in place). The threshold of a sweep is
// max(sqrt(F / (n(n+1)/2)), thr), F = 1/2 the sum of the squared projected
// inter-atom elements before it. Prints "it=%2d: xx=%20.16lf nt=%5d,%6d"
// per sweep. Returns 0 after a sweep without rotation, else minus the
// rotations of the last sweep (max_sweeps reached).
int mbf_jacobi_bond_dipole_sweeps(double* X, double* C, const double* R_atoms, const int* nA,
                                  int natoms, int max_sweeps, double thr);

} // namespace talvero
