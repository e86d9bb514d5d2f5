#include "molecule/basis_segments.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

void bas_copy_segment_overlap(double* dst, const double* src, const int* doff, const int* soff,
                              const int* dlist, const int* slist, int nd, int ns) {
  // One merge over the two ascending runs of index intervals; pa and pb are
  // the positions of the current intervals within the two vectors.
  int a = 0, b = 0;
  std::int64_t pa = 0, pb = 0;
  while (a < nd && b < ns) {
    const int a0 = doff[dlist[a]], a1 = doff[dlist[a] + 1];
    const int b0 = soff[slist[b]], b1 = soff[slist[b] + 1];
    const int lo = std::max(a0, b0), hi = std::min(a1, b1);
    if (lo < hi) std::copy(src + pb + (lo - b0), src + pb + (hi - b0), dst + pa + (lo - a0));
    if (a1 <= b1) {
      pa += a1 - a0;
      ++a;
    } else {
      pb += b1 - b0;
      ++b;
    }
  }
}

} // namespace talvero
