/*
 * Turns the bytes free on each process's memory stack into one batch size shared by all, stopping
 * the run if any process cannot hold a single item.
 */
#include "runtime/memory_batch.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

int mem_batch_count(std::int64_t per_item, int n, const char* what) {
  if (n <= 0) return 1;
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  // A block is rounded up to 64 bytes and must stay strictly below the top.
  const std::int64_t usable = std::max<std::int64_t>(0, left - 64) / 8;
  // With 800064 bytes left and per_item 30000, usable is 100000 doubles and fit is 3.
  const std::int64_t fit = per_item > 0 ? usable / per_item : n;
  double count = static_cast<double>(std::min<std::int64_t>(fit, n));
  // The minimum lands only on process 0; the broadcast after it makes every process take the same
  // branch below.
  message(&count, 1, MSG_DOUBLE, 0, '<');
  message(&count, 1, MSG_DOUBLE, 0, 'b');
  if (count < 1.0) {
    if (run_state.master)
      std::printf("\n %s: a batch of %ld doubles (%.1f MB) does not fit in the memory left"
                  " (%ld bytes on the master); raise `$system memory=`\n",
                  what, static_cast<long>(per_item), 8.0 * static_cast<double>(per_item) / 1048576.0,
                  static_cast<long>(left));
    run_stop_all();
  }
  return static_cast<int>(count);
}

} // namespace talvero
