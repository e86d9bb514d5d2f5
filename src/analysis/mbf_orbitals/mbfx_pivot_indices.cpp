/*
 * Three independent loops that fill caller-owned arrays with vector entries, function pairs or
 * block marks; block A holds the functions offs[A] to offs[A + 1] - 1.
 */
#include "analysis/mbf_orbitals/mbfx_pivot_indices.hpp"

#include "numeric/kernels/index_search.hpp"

namespace talvero {

int mbfx_pivot_free_indices(int* list, const double* V, int w, int ncols) {
  if (ncols < 1 || w < 1) return 0;
  int count = 0;
  for (int c = 0; c < ncols; ++c) {
    const double* v = V + static_cast<long>(c) * w;
    const int pivot = static_cast<int>(vec_index_max_abs(v, w));
    // With w = 3 and pivots 1 and 0 in two vectors, the list becomes 0, 2, 4, 5.
    for (int k = 0; k < w; ++k)
      if (k != pivot) list[count++] = c * w + k;
  }
  return count;
}

int mbfx_block_pair_list(int* pairs, const int* offs, int nblk) {
  int count = 0;
  for (int A = 0; A < nblk; ++A)
    for (int l = offs[A]; l < offs[A + 1]; ++l)
      for (int k = offs[A]; k < l; ++k) {
        // pairs needs two ints per pair: a block of 3 functions takes 6.
        pairs[2 * count] = k;
        pairs[2 * count + 1] = l;
        ++count;
      }
  return count;
}

void mbfx_block_indicator(double* M, const int* offs, int nblk) {
  for (int A = 0; A < nblk; ++A)
    for (int j = offs[A]; j < offs[A + 1]; ++j) M[static_cast<long>(j) * nblk + A] = 1.0;
}

} // namespace talvero
