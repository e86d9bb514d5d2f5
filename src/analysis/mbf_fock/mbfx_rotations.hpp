// Block rotation kernels of the minimal-basis Fock analysis: each atom block
// keeps its own orthonormal vector set and changes it only by rotations
// inside the block.
//
// Layouts (r: block offsets, r[0] = 0, block b of n_b = r[b+1] - r[b]
// functions):
// - vector set: per block n_b vectors of length n_b, block b's area after
//   the sum of n_c^2 over the blocks before it, vector i at i*n_b inside it
//   (the columns of a column-major n_b x n_b matrix);
// - angle / generator set: per block the strictly packed lower triangle,
//   entry (i, j), i > j, at i(i-1)/2 + j, read as kappa_ij of an
//   antisymmetric kappa (kappa_ji = -kappa_ij);
// - block packed set: per block a packed lower triangle (p(p+1)/2 + q);
// - value vector: one value per function, block b's at r[b] .. r[b+1]-1.
// All kernels are serial and treat the blocks independently.
#pragma once

namespace talvero {

// Rotates each block's vectors in place by its angles: for c = 1 .. n_b-1
// and k = 0 .. c-1 in that order, (a_k, a_c) <- (cos a_k - sin a_c,
// sin a_k + cos a_c) with the angle (c, k).
void mbfx_apply_block_rotations(double* a, const double* angles, const int* r, int nblk);
// out_ij = b_i.a_j - b_j.a_i for i > j: with b the gradient of E with
// respect to the vectors, the gradient of E(exp(kappa) a) at kappa = 0.
void mbfx_block_antisym_product(double* out, const double* b, const double* a, const int* r,
                                int nblk);
// out vector j = sum_l kappa_jl a_l (the first-order change of the vectors).
void mbfx_block_apply_antisym(double* out, const double* a, const double* kappa, const int* r,
                              int nblk);
// The exact second derivative of E(exp(kappa) a) at kappa = 0 applied to
// kappa: G the vector gradient, da = kappa a, dG the change of G along da.
void mbfx_block_rotation_hessvec(double* h, const double* G, const double* dG, const double* a,
                                 const double* da, const double* kappa, const int* r, int nblk);
// F_pq = sum_l e_l x_l[p] x_l[q] per block, into the block packed set F.
void mbfx_block_spectral_sum(double* F, const double* x, const double* e, const int* r, int nblk);
// Prints "d(%2d):" and the packed triangle of every block.
void mbfx_print_packed_blocks(const double* F, const int* r, int nblk);

} // namespace talvero
