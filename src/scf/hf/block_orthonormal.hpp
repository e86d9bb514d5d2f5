// Starting orbitals from the basis functions themselves, orthonormal in
// three ordered groups (core, occupied, virtual): each group is projected
// against the earlier ones and orthonormalised symmetrically within itself.
// The block Lagrangian takes a gradient with respect to such orbitals back
// to the basis functions.
#pragma once

namespace talvero {

// Collective. S_rec: packed overlap; perm_rec: n ints, entry j the basis
// function that takes position j. Writes the n x n orbitals (column k =
// orbital k; the first nc span the first nc permuted functions, the first
// nc + no the first nc + no) to out_rec on the master, which prints
// " Nc=%d No=%d Nv=%d".
void ri_block_orthonormal_orbitals(const char* out_rec, const char* S_rec, const char* perm_rec,
                                   int nc, int no, int n);

// Collective. R_rec: n x n matrix against the orbitals (column k belongs to
// orbital k), U_rec: the n x n orbitals, groups core (nc), occupied (no),
// virtual (the rest). With G = U^T R, H_bb = -(G_bb + G_bb^T)/2 and
// H_bc = -G_bc for groups b before c, W = the block-upper-triangular matrix
// of 1/2 H_bb on the diagonal and H_bc above it; the master writes the
// packed 1/2 U (W + W^T) U^T to out_rec. When R is the derivative of an
// energy by the orbitals and the orbitals follow a change dS of the overlap
// by block orthonormalisation, the energy changes by Tr(out dS).
void ri_block_lagrangian_backtransform(const char* out_rec, const char* R_rec, const char* U_rec,
                                       int nc, int no, int n);

} // namespace talvero
