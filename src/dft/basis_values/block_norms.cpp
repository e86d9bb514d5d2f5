// Block root-mean-square maxima over basis-function blocks.
#include "dft/basis_values/block_norms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

double bfg_block_rms_max(const double* v, const int* offset, int nblocks) {
  double m = 0.0;
  for (int b = 0; b < nblocks; ++b) {
    double s = 0.0;
    for (int i = offset[b]; i < offset[b + 1]; ++i) s += v[i] * v[i];
    // An empty block gives 0/0, a NaN that std::max drops because m is its first argument.
    m = std::max(m, s / static_cast<double>(offset[b + 1] - offset[b]));
  }
  return std::sqrt(m);
}

double bfg_packed_block_rms_max(const double* packed, const int* offset, int nblocks) {
  double m = 0.0;
  for (int I = 0; I < nblocks; ++I) {
    const int nI = offset[I + 1] - offset[I];
    for (int J = 0; J <= I; ++J) {
      const int nJ = offset[J + 1] - offset[J];
      const int jlast = offset[J + 1] - 1;
      double s = 0.0;
      for (int i = offset[I]; i < offset[I + 1]; ++i) {
        // Formed in 64 bits, since i * (i + 1) exceeds a 32-bit int from i = 46341 on.
        const double* row = packed + static_cast<std::int64_t>(i) * (i + 1) / 2;
        // Cuts the row at the diagonal when J = I: in a block of indices 2 and 3, row 2 stops at j
        // = 2.
        const int jend = std::min(i, jlast);
        for (int j = offset[J]; j <= jend; ++j) s += row[j] * row[j];
      }
      m = std::max(m, s / static_cast<double>(std::min(nI, nJ)));
    }
  }
  // The root preserves order, so taking it once after the maximum suffices.
  return std::sqrt(m);
}

} // namespace talvero
