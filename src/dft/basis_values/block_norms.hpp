// Largest block norms of quantities laid out by basis-function blocks
// (block b covers indices offset[b] ... offset[b+1] - 1).
#pragma once

namespace talvero {

// sqrt(max over blocks b of (sum of v_i^2 over b) / n_b); 0 for nblocks < 1.
double bfg_block_rms_max(const double* v, const int* offset, int nblocks);
// For a symmetric matrix held as its packed lower triangle (i(i+1)/2 + j):
// sqrt(max over block pairs J <= I of S(I, J) / min(nI, nJ)), S the sum of
// squares of the block (its lower triangle for J = I); 0 for nblocks < 1.
double bfg_packed_block_rms_max(const double* packed, const int* offset, int nblocks);

} // namespace talvero
