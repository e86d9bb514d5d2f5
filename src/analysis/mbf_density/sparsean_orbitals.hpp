// Sparse-orbital analysis of one Fock matrix over atom blocks: block
// localising transforms, clusters of strongly coupled functions diagonalised
// one by one, then occupied-virtual decoupling and orthonormality repair by
// rotations that drop block segments too small to matter. Every stage
// prints its energy error against the exact occupied energy, the sparsity
// of the orbitals and their orthonormality defect.
#pragma once

namespace talvero {

// F: packed n x n Fock matrix (n = offs[nblk]), read on the master only;
// offs, penalty (5 weights: penalty[0] and penalty[1] weigh the block
// quartic objective), No (0 < No < n) and the sub-code k are the same on
// every process. Sub-codes: 0 the block-transform derivative report only;
// odd 1 .. 95 refine the transforms by Jacobi passes, even 2 .. 94 by the
// Newton solver of the quartic objective, then clusters, occupied-virtual
// passes (k = 1 plain Jacobi rotations, others pruned rotations) and clean-
// up; 98 and 99 the pair-eigenvalue table and the greedy pairing; 96 and 97
// stop after the transforms. Collective: every process calls it.
void mbfx_sparse_orbitals(const double* F, const int* offs, const double* penalty, int No,
                          int nblk, int k);

} // namespace talvero
