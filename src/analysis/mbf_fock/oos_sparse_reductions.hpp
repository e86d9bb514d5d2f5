// Reductions over distributed sparse block matrices (one dense block per
// stored atom pair, each process holding a share of the block rows):
// off (nb + 1) the first function of every atom, rowptr (nb + 1) and col the
// stored entries of each block row, blk the block of every entry, n_i x n_col
// values. A symmetric matrix keeps one triangle of blocks.
#pragma once

namespace talvero {

// out = the trace over the stored diagonal blocks (col == i) of all
// processes (collective: sum to the master and broadcast).
void oos_sparse_block_trace(double* out, double* const* blk, const int* off, const int* col, const int* rowptr,
                            int nb);
// out = Tr(A A) of the symmetric matrix: the squared elements of every
// stored block, off-diagonal blocks twice, over all processes (collective).
void oos_sparse_block_sumsq(double* out, double* const* blk, const int* off, const int* col, const int* rowptr,
                            int nb);
// Every stored diagonal block becomes (A + A^T) / 2; local, no messages.
void oos_sparse_block_symmetrize_diag(double* const* blk, const int* off, const int* col, const int* rowptr, int nb);

} // namespace talvero
