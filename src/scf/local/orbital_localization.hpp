// Foster-Boys localisation of orbital ranges, the Jacobi sweeps that
// maximise the sum of squared centroids (or jointly diagonalise any set of
// packed matrices), and the expectation values of AO matrices in orbitals.
//
// Packed n x n matrices hold element (p, q), p >= q, at p(p+1)/2 + q.
// Rotation matrices U are n x n column-major: column j holds the
// coefficients of new vector j in the old ones.
#pragma once

namespace talvero {

// Localises columns first .. first+n-1 (each nbf long) of in_rec with the
// first three packed nbf x nbf matrices of dip_rec and writes the localised
// columns to the same columns of out_rec (which may be in_rec); the n x n
// rotation goes to rot_rec when it is not null. Collective; the master
// holds the data.
void lri_localize_orbitals_boys(const char* out_rec, const char* rot_rec, const char* in_rec,
                                const char* dip_rec, int first, int n, int nbf);

// Boys sweeps over the three packed matrices X (3 n(n+1)/2 doubles, left as
// U^T X_k U); U (n^2) is set; centroids, when not null, receives the
// diagonal triples. Prints the " localize:" summary line. Serial.
void lri_boys_jacobi_sweeps(double* X, double* U, double* centroids, int n, double tol);

// The same sweeps over m packed n x n matrices M (joint diagonalisation).
void lri_joint_jacobi_sweeps(double* M, double* U, int n, int m, double tol);

// value(k, j) = c_j^T M_k c_j for the m packed matrices of mom_rec and the n
// orbitals from column first of orb_rec, stored at k + j m in out_rec and
// printed after "xo:". Collective.
void lri_orbital_moments(const char* mom_rec, const char* orb_rec, const char* out_rec, int first,
                         int n, int nbf, int m);

// Mixes the n Cartesian vectors of V (3 natoms components each, atom by
// atom) into the Boys-localised combinations of their atomic centroids, in
// place; coords are the atomic positions (bohr). With weights (the n
// eigenvalues of the vectors) the localised vectors are ordered by their
// expectation values, which replace the weights. Serial; prints " C:" and
// the rotation.
void lri_localize_cartesian_modes(double* V, const double* coords, double* weights, int natoms,
                                  int n);

} // namespace talvero
