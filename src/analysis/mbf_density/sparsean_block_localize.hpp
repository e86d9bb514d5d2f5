// Per-block orthogonal transforms of a Fock matrix over atom blocks that
// concentrate the couplings of every block's functions to the rest of the
// matrix, by Jacobi sweeps that maximise a quartic concentration sum.
//
// F: packed symmetric N x N (N = offs[nblk]); block b holds the functions
// offs[b] .. offs[b+1]-1 (n_b of them). U: the column-major n_b x n_b
// transforms of the blocks one after another (block b after the sum of the
// n_c^2 of the blocks before it); column k of U_b is the k-th rotated
// function of the block in terms of its original functions. Both routines
// are serial (the callers run them on the master); work space comes from the
// memory stack and is released before they return.
#pragma once

namespace talvero {

// Builds U from the identity: for each block of two or more functions, the
// columns of F on the block with the block's own rows zeroed are swept with
// the atom-block concentration sum (sum over blocks B of the squared
// population of each column on B), at most nsweep sweeps, threshold thr. F
// is not changed. Nothing when nblk < 1.
void mbfx_block_localize_start(double* U, const double* F, const int* offs, int nblk, int nsweep,
                               double thr);

// Refines U: T = U^T F U block by block, then passes over the blocks of two
// or more functions, each sweeping the block's coupling strip of T (its
// columns without its own rows) with the per-element sum of fourth powers
// and writing the rotated strip back into T. Prints "It=%2d: Nt=%3d" after
// every pass (Nt the summed sweep counts); stops after a pass with Nt = 0
// or after npass passes. npass <= 0 leaves U as it is and prints nothing.
void mbfx_block_localize_iterate(double* U, const double* F, const int* offs, int nblk,
                                 int nsweep, int npass, double thr);

} // namespace talvero
