// Sigma of the unrestricted CI from the block kernels, the work dealt over
// the processes.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

// sigma (levels 0..L, overwritten) = (H - E[0]) v with v truncated at level
// L: for every block of the levels 0..L the same-level kernels, the
// kernels from the blocks one and two levels up and down, and the two
// sideways kernels. With `deal` set the call is collective: every kernel's
// determinants are shared out over the processes and the partial vectors
// summed, so that every process returns the whole sigma; otherwise each
// process computes all of it alone.
void uci_block_sigma(const uci_operands_rec& op, const uci_space_rec& sp, double* sigma,
                     const double* v, int L, bool deal = true);

} // namespace talvero
