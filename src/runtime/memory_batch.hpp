// Batch sizing for work that holds several equal items (slices, columns) on
// the memory stack at once.
#pragma once

#include <cstdint>

namespace talvero {

// Collective: how many items of per_item doubles each fit into the bytes
// left on this process's memory stack, at least 1 and at most n, the
// minimum over the processes (so all run the same number of batches). A
// process needing nothing per item (per_item <= 0) allows n. When the
// memory left on some process holds no item, the master names `what` (the
// work, in words) and the setting to raise, and the run stops. n <= 0 gives
// 1 without communication (every process passes the same n).
int mem_batch_count(std::int64_t per_item, int n, const char* what);

} // namespace talvero
