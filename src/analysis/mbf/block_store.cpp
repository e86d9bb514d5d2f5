/*
 * Places small dense blocks in a larger column-major array as a series of contiguous runs. Three
 * of the kernels check their extents and then share one loop nest, which sees complex elements
 * only as runs of twice the length. The fourth has its own loops, because its elements need not be
 * adjacent in the destination.
 */
#include "analysis/mbf/block_store.hpp"

#include <cstddef>
#include <cstring>

namespace talvero {

namespace {

using idx = std::ptrdiff_t;

// Column-by-column copy of an e1-long contiguous run of `width` doubles each.
void store_columns(double* dst, const double* src, idx ld1, idx ld2, idx i0, idx j0, idx k0,
                   idx e1, idx e2, idx e3, idx width) {
  const idx run = e1 * width;
  for (idx t = 0; t < e3; ++t)
    for (idx s = 0; s < e2; ++s) {
      const double* from = src + (s + t * e2) * run;
      // With ld1 = 10, ld2 = 4 and offsets (2, 1, 0), the run s = t = 1 starts at element 2 + 2*10
      // + 1*40 = 62, or double 124 for width 2.
      double* to = dst + (i0 + (j0 + s) * ld1 + (k0 + t) * ld1 * ld2) * width;
      for (idx r = 0; r < run; ++r) to[r] = from[r];
    }
}

} // namespace

void mbf_store_block3(double* dst, const double* src, int ld1, int ld2, int ld3, int i0, int j0,
                      int k0, int e1, int e2, int e3) {
  if (e1 <= 0 || e2 <= 0 || e3 <= 0) return;
  store_columns(dst, src, ld1, ld2, i0, j0, k0, e1, e2, e3, 1);
}

void mbf_store_block3_complex(double* dst, const double* src, int ld1, int ld2, int ld3, int i0,
                              int j0, int k0, int e1, int e2, int e3) {
  if (e1 <= 0 || e2 <= 0 || e3 <= 0) return;
  store_columns(dst, src, ld1, ld2, i0, j0, k0, e1, e2, e3, 2);
}

void mbf_store_block2(double* dst, const double* src, int ld1, int i0, int j0, int e1, int e2) {
  if (e1 <= 0 || e2 <= 0) return;
  // A single layer at k0 = 0 cancels the ld1*ld2 term, so the 0 passed for ld2 has no effect.
  store_columns(dst, src, ld1, 0, i0, j0, 0, e1, e2, 1, 1);
}

void mbf_store_block_jk(double* dst, const double* src, int ld1, int ld2, int i0, int j0, int k0,
                        int e2, int e3) {
  if (e2 <= 0 || e3 <= 0) return;
  const idx l1 = ld1, l2 = ld2;
  for (idx t = 0; t < e3; ++t) {
    double* to = dst + i0 + (j0 + (k0 + t) * l2) * l1;
    const double* from = src + t * e2;
    // With ld1 = 1 neighbouring j are adjacent in memory; otherwise they lie ld1 apart.
    if (ld1 == 1) {
      std::memcpy(to, from, sizeof(double) * static_cast<std::size_t>(e2));
    } else {
      for (idx s = 0; s < e2; ++s) to[s * l1] = from[s];
    }
  }
}

} // namespace talvero
