// Shared task counter for dynamic load balancing: during one collective pass
// every process draws task numbers 0, 1, 2, ... from one counter, so that a
// process that finishes its tasks early simply draws more. Callers number
// their tasks by decreasing estimated cost, which keeps the last draws small.
//
// The counter lives in memory shared by the processes when they run on one
// host (an atomic add, no message); otherwise in an MPI window on process 0
// (one-sided fetch-and-add). A single-process job counts locally.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

class task_counter {
public:
  // Collective: every process creates the counter of a pass together; the
  // tasks are 0 .. total-1.
  explicit task_counter(std::int64_t total);
  // Collective: every process has drawn its last task (next() returned -1).
  ~task_counter();
  task_counter(const task_counter&) = delete;
  task_counter& operator=(const task_counter&) = delete;

  // The next task of this process, or -1 when every task is given out.
  std::int64_t next();

private:
  std::int64_t total_;
  std::int64_t local_ = 0;    // single process
  std::int64_t* shared_ = nullptr; // the counter in shared memory
  void* window_ = nullptr;    // MPI window of the counter (null: single process)
};

// Calls f(task) for every task this process draws from a counter over
// 0 .. total-1; collective.
template <class F>
void for_each_drawn_task(std::int64_t total, F&& f) {
  task_counter counter(total);
  for (std::int64_t t = counter.next(); t >= 0; t = counter.next()) f(t);
}

// Tasks 0 .. n-1 with estimated costs, gathered into at most `bins` bins of
// nearly equal cost: the tasks by decreasing cost (ties by number), each
// into the bin with the least cost so far (lowest bin on ties). A bin lists
// its tasks in the order they were added. The bins depend only on the costs,
// not on the process count, so that results summed bin by bin in bin order
// are the same for any number of processes.
std::vector<std::vector<std::int64_t>> task_bins_by_cost(const std::int64_t* cost, std::int64_t n,
                                                         std::int64_t bins);

} // namespace talvero
