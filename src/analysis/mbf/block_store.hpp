// Copies of small contiguous blocks (first index fastest) into larger
// column-major arrays at given offsets: element (i, j, k) of the destination
// at i + j*ld1 + k*ld1*ld2. Values are copied, never added; every kernel does
// nothing when one of its extents is not positive. Source and destination
// must not overlap.
#pragma once

namespace talvero {

// dst(i0+r, j0+s, k0+t) = src(r, s, t) for r < e1, s < e2, t < e3 (ld3 unused).
void mbf_store_block3(double* dst, const double* src, int ld1, int ld2, int ld3, int i0, int j0,
                      int k0, int e1, int e2, int e3);
// The same for complex elements (two doubles each, real then imaginary).
void mbf_store_block3_complex(double* dst, const double* src, int ld1, int ld2, int ld3, int i0,
                              int j0, int k0, int e1, int e2, int e3);
// dst(i0+r, j0+s) = src(r, s) for r < e1, s < e2.
void mbf_store_block2(double* dst, const double* src, int ld1, int i0, int j0, int e1, int e2);
// dst(i0, j0+s, k0+t) = src(s + t*e2) for s < e2, t < e3.
void mbf_store_block_jk(double* dst, const double* src, int ld1, int ld2, int i0, int j0, int k0,
                        int e2, int e3);

} // namespace talvero
