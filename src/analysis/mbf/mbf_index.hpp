// Index helpers of the dense (column-major) and packed lower-triangle
// matrices of the minimal-basis analyses.
#pragma once

#include <algorithm>
#include <cstddef>

namespace talvero {

// Elements of an a x b matrix.
inline std::size_t mbf_sz(int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); }
// Elements of an a x b matrix, a negative count taken as none.
inline std::size_t mbf_sz_clamped(int a, int b) {
  return static_cast<std::size_t>(std::max(a, 0)) * static_cast<std::size_t>(std::max(b, 0));
}
// Element (i, j) of a column-major matrix with leading dimension ld.
inline std::size_t mbf_at(int i, int j, int ld) {
  return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld);
}
// Elements of a packed n x n triangle.
inline std::size_t mbf_packed(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }
// Element (i, j) = (j, i) of a packed triangle.
inline std::size_t mbf_pk(int i, int j) { return i >= j ? mbf_packed(i) + j : mbf_packed(j) + i; }

} // namespace talvero
