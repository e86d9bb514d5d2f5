// Movers between compact tensor stores and dense blocks.
#include "models/qm_kernels/qm_block_movers.hpp"

#include <cstddef>

namespace talvero {

void qm_move_block_pair_pair(double* store, double* buffer, int N, int variant, int o1, int o2, int o3, int o4,
                             int e1, int e2, int e3, int e4, int flag) {
  if (e1 <= 0 || e2 <= 0 || e3 <= 0 || e4 <= 0) return;
  const std::ptrdiff_t g = static_cast<std::ptrdiff_t>(N) * (N + 1) / 2;
  // Advances in step with the loops, so i1 must stay innermost to keep index 1 fastest.
  std::ptrdiff_t b = 0;
  for (int i4 = 0; i4 < e4; ++i4)
    for (int i3 = 0; i3 < e3; ++i3) {
      const std::ptrdiff_t outer = qm_packed_pair(o3 + i3, o4 + i4);
      for (int i2 = 0; i2 < e2; ++i2)
        for (int i1 = 0; i1 < e1; ++i1, ++b) {
          // Swapping I1 and I2 gives the same index, so a gather fills both mirror elements.
          const std::ptrdiff_t inner = qm_packed_pair(o1 + i1, o2 + i2);
          // The pair index not scaled by g must stay below g to keep elements apart: N = 3 gives g
          // = 6, so outer 2 and inner 4 land at 16, or at 26 for a negative variant.
          const std::ptrdiff_t at = variant >= 0 ? g * outer + inner : outer + g * inner;
          if (flag)
            buffer[b] = store[at];
          else
            store[at] = buffer[b];
        }
    }
}

} // namespace talvero
