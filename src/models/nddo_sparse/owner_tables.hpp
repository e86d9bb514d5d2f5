// Small collective tables of the screened NDDO drivers.
#pragma once

#include <span>

namespace talvero {

// Zeroes the n x n int table (at least n n entries) and marks every entry 1:
// process 0 marks (0, 0), and row and column i >= 1 up to the diagonal are
// marked by the process with i mod P = rank; the table is then summed over
// the processes and broadcast, so each entry is marked exactly once.
// Collective.
void nddo_pair_owner_diagonal(std::span<int> table, int n);

// The box driver's stand-in for a step it cannot take: stops the run
// without a message.
[[noreturn]] void nddo_box_stub();

} // namespace talvero
