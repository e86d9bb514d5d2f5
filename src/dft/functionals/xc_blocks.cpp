// Derivative-block helpers.
#include "dft/functionals/xc_blocks.hpp"

#include <algorithm>

namespace talvero {

// The tests are cumulative: order 2 clears the d1 and d2 blocks, 44 doubles in all, and an order
// above 3 acts as 3. Whole blocks are cleared, so even density-only callers must supply
// full-length arrays.
void xc_blocks_clear(int order, double* d1a, double* d1b, double* d2aa,
                     double* d2ab, double* d2bb, double* d3aaa, double* d3aab,
                     double* d3abb, double* d3bbb) {
  if (order >= 1) {
    std::fill_n(d1a, xc_d1_len, 0.0);
    std::fill_n(d1b, xc_d1_len, 0.0);
  }
  if (order >= 2) {
    std::fill_n(d2aa, xc_d2_len, 0.0);
    std::fill_n(d2ab, xc_d2ab_len, 0.0);
    std::fill_n(d2bb, xc_d2_len, 0.0);
  }
  if (order >= 3) {
    std::fill_n(d3aaa, xc_d3_len, 0.0);
    std::fill_n(d3aab, xc_d3ab_len, 0.0);
    std::fill_n(d3abb, xc_d3ab_len, 0.0);
    std::fill_n(d3bbb, xc_d3_len, 0.0);
  }
}

} // namespace talvero
