// Block layouts of the block model: offsets of every block in the
// eigenvector (n_b^2 per block), residual (n_b(n_b+1)/2) and rotation-angle
// (n_b(n_b-1)/2) arrays, and the parameter count d = n_theta + N.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct mbfx_model_blocks {
  std::vector<std::int64_t> u, r, th;
  std::int64_t nU = 0, nr = 0, nth = 0, d = 0;
  int N = 0;
  mbfx_model_blocks(const int* offs, int nblk);
};

} // namespace talvero
