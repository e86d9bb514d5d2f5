// Index lists of the free entries of scale-invariant vector sets: an
// objective that does not change when a vector is scaled keeps one entry of
// each vector fixed, its pivot, and optimises the others.
#pragma once

namespace talvero {

// For ncols vectors of length w stored one after another (vector c at c*w),
// writes the flat indices c*w + k of every entry except each vector's pivot
// (the first entry of largest magnitude), vector by vector, k ascending.
// list must hold ncols*(w - 1) ints. Returns the number written. Nothing
// when ncols < 1 or w < 1.
int mbfx_pivot_free_indices(int* list, const double* V, int w, int ncols);

// All pairs (k, l), k < l, of functions of one block, block by block, as
// consecutive int pairs (l ascending, then k ascending). Returns their
// number.
int mbfx_block_pair_list(int* pairs, const int* offs, int nblk);

// Sets M[j*nblk + A] = 1 for every function j of block A; M is not cleared.
void mbfx_block_indicator(double* M, const int* offs, int nblk);

} // namespace talvero
