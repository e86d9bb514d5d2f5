// Short-range forms of the QM model's pair tensors and charge blocks: the
// full interaction of two atoms minus its bare multipole part, the part
// that the point-multipole and shell-charge terms of the atoms' density
// blocks (qm_charges_multipoles.hpp) give back over a pair list. A pair
// taken once in short-range form and once through those terms therefore
// carries exactly its full interaction; a pair taken only through them
// carries the multipole expansion.
//
// Bare part of the pair tensor of entry (i, g), g != i (the [ii|gg] layout
// of qm_pair_tensor_store.hpp, i's pair slow): element (p, r) of the pair
// numbers p over i's functions and r over g's is c_g(r) . T(R_g, R_i) c_i(p),
// T the Cartesian interaction tensor of the atoms' multipole orders
// (qm_multipole_potentials.hpp) and c(p) the moments of the unit symmetric
// block of pair p (both elements 1), halved for an off-diagonal pair, so
// that the contraction with two symmetric diagonal blocks is the product of
// their moments through T. The diagonal entry has no bare part.
//
// Bare part of the charge block: -c_A c_B / r^6 for every function pair,
// the shell-charge term of the two atoms' diagonals (qm_terms_pairs.hpp).
#pragma once

#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Moment coefficients of atom `atom`'s pairs: T(n) rows of
// qm_moment_length(order) values each (n the atom's first-set size).
void qm_pair_moment_coefficients(double* out, const int* z, const qmdata_rec* q, int atom, int order);

// out (T(n_i) T(n_g)) = the bare multipole part of entry (i, g), g != i.
void qm_pair_bare_multipole_tensor(double* out, const double* pos, const int* z, const qmdata_rec* q,
                                   const int* orders, int i, int g);

// The pair tensors of every entry of the list (cols, rows) as
// qm_build_pair_2e_tensors builds them (one set, the diagonal entries with
// the field terms of the environment rows), sign 1 the full form, -1 the
// short-range form.
void qm_build_pair_2e_tensors_signed(double* const* blocks, const double* pos, const int* z, const qmdata_rec* q,
                                     const int* cols, const int* rows, const int* env_cols, const int* env_rows,
                                     const int* orders, int n_atoms, int sign);

// Adds the nuclear gradient of the Coulomb energy of the diagonal blocks
// a.blocks through the pair tensors of a's list in the given form: that of
// qm_grad_2e_sparse_coulomb, less (sign -1) the gradient of the bare
// multipole part with the blocks' moments `moments` (orders as above).
void qm_coulomb_gradient_signed(const qm_grad_2e_sparse_args& a, const double* const* moments, const int* orders,
                                int sign);

// Adds the nuclear gradient of sum over the off-diagonal entries of
// K(j, i) o (a_j a_i^T), a the diagonals of the atoms' total density blocks,
// K the charge blocks in the given form (qm_build_pair_blocks, same sign).
void qm_charge_block_gradient_signed(double* gradient, const double* const* diag_blocks, const double* pos,
                                     const int* z, const qmdata_rec* q, const int* cols, const int* rows,
                                     int n_atoms, int sign);

} // namespace talvero
