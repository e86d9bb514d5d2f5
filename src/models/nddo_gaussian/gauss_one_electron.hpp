// Overlap, kinetic-energy and moment integrals over the Gaussian atom
// functions of the NDDO model (gauss_sets.hpp): pair blocks of two
// half-atoms, the packed molecular matrices, the moments of a density, the
// gradient contractions of the overlap and kinetic terms, and the
// core-overlap blocks of the core projector.
//
// Pair block of half-atoms A (rows) and B (columns): n_A x n_B, column-major
// (element (a, b) at a + n_A b); components one after another: order 0 the
// integral, order 1 its derivatives with respect to A (x, y, z; those with
// respect to B are their negatives), order -1 the ten moments 1, x, y, z,
// xx, yy, zz, xy, xz, yz relative to A. Molecular matrices are packed
// symmetric over the global numbering (o functions, then v functions when
// with_v is 1); coordinates and gradients 3 doubles per atom (bohr).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

void nddo_gauss_pair_block(double* out, const double* posA, const double* posB,
                           const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                           int setA, int setB, int order);
void nddo_gauss_kinetic_pair_block(double* out, const double* posA, const double* posB,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomB, int setA, int setB, int order);

// Every packed element written, one-centre blocks included.
void nddo_gauss_overlap_matrix(double* S, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int with_v);
void nddo_gauss_kinetic_matrix(double* T, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int with_v);
// Three consecutive packed matrices of x, y and z about the origin.
void nddo_gauss_dipole_matrices(double* M, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v);

// Subtracts from moments[9] (x, y, z, xx, yy, zz, xy, xz, yz, not cleared)
// the moments about the origin of the packed density P. all_pairs 0 leaves
// out the half-atom pairs whose row atom precedes their column atom.
void nddo_gauss_density_moments(const double* P, double* moments, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v,
                                int all_pairs);

// grad (not cleared) += d/dR of sum over all p, q of W_pq S_pq (resp. P_pq
// T_pq).
void nddo_gauss_overlap_gradient(const double* W, double* grad, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v);
void nddo_gauss_kinetic_gradient(const double* P, double* grad, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v);

// <a|c> sqrt(-e_c) between the functions a of one set of atom A (rows) and
// the core functions c of atom C (columns ordered by l, core function, m),
// or its three derivatives with respect to A (order 1). Nothing is written
// when C has no core functions.
void nddo_gauss_core_overlap_block(double* out, const double* posA, const double* posC,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomC, int setA, int order);

// Size measure of an atom pair for neighbour lists: not available in this
// version (stops the run with a message).
[[noreturn]] void nddo_pair_size_estimate(double* value, const double* posA, const double* posB,
                                          const nddo_atom_type_rec* atomA,
                                          const nddo_atom_type_rec* atomB);

} // namespace talvero
