/*
 * Spreads the marking of a symmetric table over the processes, joins the parts by summation, and
 * offers a plain stop of the run.
 */
#include "models/nddo_sparse/owner_tables.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

void nddo_pair_owner_diagonal(std::span<int> table, int n) {
  if (n <= 0) return;
  const std::int64_t size = static_cast<std::int64_t>(n) * n;
  std::fill(table.begin(), table.begin() + size, 0);
  auto at = [&](int i, int j) -> int& { return table[static_cast<std::size_t>(i) * n + j]; };
  if (run_state.rank == 0) at(0, 0) = 1;
  for (int i = 1; i < n; ++i) {
    // With P = 2 and n = 3, process 0 marks (0, 0), (2, 0), (0, 2), (2, 1), (1, 2) and (2, 2);
    // process 1 marks (1, 0), (0, 1) and (1, 1).
    if (i % run_state.nproc != run_state.rank) continue;
    for (int j = 0; j < i; ++j) at(i, j) = at(j, i) = 1;
    at(i, i) = 1;
  }
  message_long(table.data(), size, MSG_INT, 0, '+');
  message_long(table.data(), size, MSG_INT, 0, 'b');
}

void nddo_box_stub() { run_abort(); }

} // namespace talvero
