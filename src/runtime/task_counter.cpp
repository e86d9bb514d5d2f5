// Shared task counter over MPI shared memory or one-sided fetch-and-add.
#include "runtime/task_counter.hpp"

#include "runtime/run.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

namespace talvero {

namespace {

// Whether all processes share one host; asked once per run (collective on
// the first counter, which every process creates).
bool one_host() {
  // Kept for the life of the process, so the collective split below runs on the first call only,
  // and every process must make that call together.
  static int known = -1;
  if (known < 0) {
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int size = 0;
    MPI_Comm_size(node, &size);
    // The split groups processes that can share memory; 8 processes on two hosts of 4 give size 4,
    // not 8, so the answer is 0.
    known = size == run_state.nproc ? 1 : 0;
    MPI_Comm_free(&node);
  }
  return known == 1;
}

} // namespace

task_counter::task_counter(std::int64_t total) : total_(total) {
  if (run_state.nproc <= 1) return;
  auto* win = new MPI_Win;
  window_ = win;
  // Only the master gives memory to the window, which is why the query and the fetch-and-add both
  // name rank 0.
  const MPI_Aint bytes = run_state.master ? 64 : 0;
  if (one_host()) {
    void* base = nullptr;
    MPI_Win_allocate_shared(bytes, 8, MPI_INFO_NULL, MPI_COMM_WORLD, &base, win);
    MPI_Aint size = 0;
    int unit = 0;
    // The query gives each process its own address of rank 0's segment; those that allocated zero
    // bytes have no counter of their own.
    MPI_Win_shared_query(*win, 0, &size, &unit, &base);
    shared_ = static_cast<std::int64_t*>(base);
  } else {
    void* base = nullptr;
    MPI_Win_allocate(bytes, 8, MPI_INFO_NULL, MPI_COMM_WORLD, &base, win);
    if (run_state.master) *static_cast<std::int64_t*>(base) = 0;
  }
  if (shared_ && run_state.master) std::atomic_ref<std::int64_t>(*shared_).store(0);
  // This access epoch stays open until the destructor, so next() takes no lock per draw.
  MPI_Win_lock_all(MPI_MODE_NOCHECK, *win);
  MPI_Win_sync(*win);
  // No process may pass before the master has stored the zero, or its first draw could read an
  // unset counter.
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Win_sync(*win);
}

task_counter::~task_counter() {
  if (!window_) return;
  auto* win = static_cast<MPI_Win*>(window_);
  MPI_Win_unlock_all(*win);
  MPI_Win_free(win);
  delete win;
}

std::int64_t task_counter::next() {
  std::int64_t t;
  if (!window_) {
    t = local_++;
  } else if (shared_) {
    t = std::atomic_ref<std::int64_t>(*shared_).fetch_add(1);
  } else {
    auto* win = static_cast<MPI_Win*>(window_);
    const std::int64_t one = 1;
    MPI_Fetch_and_op(&one, &t, MPI_INT64_T, 0, 0, MPI_SUM, *win);
    // The fetched value is in t only once the flush has completed the operation.
    MPI_Win_flush(0, *win);
  }
  // The counter runs on past the total: with total 3, the draws 0, 1 and 2 are tasks and 3 or more
  // gives -1.
  return t < total_ ? t : -1;
}

std::vector<std::vector<std::int64_t>> task_bins_by_cost(const std::int64_t* cost, std::int64_t n,
                                                         std::int64_t bins) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t a, std::int64_t b) { return cost[a] > cost[b]; });
  const std::int64_t k = std::min(bins, n);
  std::vector<std::vector<std::int64_t>> out(static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
  // (cost so far, bin): the smallest first.
  using Load = std::pair<std::int64_t, std::int64_t>;
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> load;
  for (std::int64_t b = 0; b < k; ++b) load.push({0, b});
  // Costs 5, 3, 3, 2 in two bins: task 0 goes to bin 0 (5), tasks 1 and 2 to bin 1 (3, then 6),
  // task 3 to bin 0 (7).
  for (const std::int64_t t : order) {
    Load l = load.top();
    load.pop();
    out[static_cast<std::size_t>(l.second)].push_back(t);
    l.first += cost[t];
    load.push(l);
  }
  return out;
}

} // namespace talvero
