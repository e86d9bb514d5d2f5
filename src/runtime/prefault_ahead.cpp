// Backing of a large memory block ahead of its first writes (see the header).
#include "runtime/prefault_ahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace talvero {

namespace {

// The helper starts only once this many bytes have been written for the
// first time: runs that fill little of a large block (or rewrite the same
// records) never start a thread.
constexpr std::int64_t kStartBytes = std::int64_t{64} << 20;

std::uintptr_t page_bytes() {
  const long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<std::uintptr_t>(p) : 4096;
}

} // namespace

struct prefault_ahead::state {
  char* base = nullptr;     // first whole page of the block
  std::int64_t limit = 0;   // bytes of whole pages from base
  std::int64_t offset = 0;  // base - block
  std::int64_t page = 4096;
  std::mutex m;
  std::condition_variable wake, idle;
  std::int64_t target = 0;  // populate [0, target) from base (guarded)
  std::int64_t done = 0;    // populated so far (guarded)
  bool quit = false;        // guarded
  std::atomic<bool> failed{false};
  std::int64_t asked = 0;   // the writer's last target (writer thread only)
  std::int64_t high = 0;    // end of the highest write so far (writer thread only)
  std::int64_t fresh = 0;   // bytes written beyond `high` when written (writer thread only)
  bool started = false;
  pid_t owner = 0;
  std::thread worker;
  state* next_kept = nullptr; // the chain of states a forked child keeps
  // States a forked child cannot release (their thread object belongs to
  // the parent and their lock may be held), kept reachable until it ends.
  static inline state* kept_in_child = nullptr;

  void run() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      wake.wait(lock, [&] { return quit || done < target; });
      if (quit) break;
      const std::int64_t from = done, to = std::min(target, done + kChunk);
      lock.unlock();
      bool ok = false;
#ifdef MADV_POPULATE_WRITE
      ok = madvise(base + from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0;
#endif
      lock.lock();
      if (!ok) {
        // Unsupported here (or memory short): the writer faults its pages
        // itself, as without the helper.
        failed = true;
        target = done;
        idle.notify_all();
        break;
      }
      done = std::max(done, to); // the writer may have moved it on past a gap
      if (done >= target) idle.notify_all();
    }
  }
};

prefault_ahead::prefault_ahead(char* block, std::int64_t size) : s_(new state) {
  const std::uintptr_t page = page_bytes();
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + static_cast<std::uintptr_t>(std::max<std::int64_t>(size, 0))) & ~(page - 1);
  s_->base = block + (first - begin);
  s_->offset = static_cast<std::int64_t>(first - begin);
  s_->limit = end > first ? static_cast<std::int64_t>(end - first) : 0;
  s_->page = static_cast<std::int64_t>(page);
  s_->owner = getpid();
#ifndef MADV_POPULATE_WRITE
  s_->failed = true;
#endif
}

prefault_ahead::~prefault_ahead() {
  // In a child made by fork the helper thread does not exist: a state whose
  // helper never started is released; one whose helper ran is left as it is.
  if (s_->owner != getpid()) {
    if (!s_->started) {
      delete s_;
      return;
    }
    s_->next_kept = state::kept_in_child;
    state::kept_in_child = s_;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->quit = true;
  }
  s_->wake.notify_all();
  if (s_->started) s_->worker.join();
  delete s_;
}

void prefault_ahead::wrote_up_to(std::int64_t begin, std::int64_t end) {
  state& s = *s_;
  if (s.failed.load(std::memory_order_relaxed)) return;
  const std::int64_t b = std::max<std::int64_t>(0, begin - s.offset);
  const std::int64_t e = end - s.offset;
  if (e > s.high) {
    s.fresh += e - std::max(b, s.high);
    s.high = e;
  }
  // The window ahead grows with the bytes written so far (at most kWindow):
  // a run that has filled little is not given much more than it used.
  const std::int64_t ahead = std::min(kWindow, s.fresh);
  if (s.fresh < kStartBytes || e + ahead / 2 <= s.asked || s.asked >= s.limit) return;
  // Whole pages only: the kernel takes page-aligned ranges.
  const std::int64_t want = std::min(s.limit, (e + ahead + s.page - 1) / s.page * s.page);
  // A child made by fork has no helper (and may find its lock taken).
  if (s.owner != getpid()) return;
  // A write that starts beyond all asked for so far leaves the bytes in
  // between unwritten: they are not populated (they may never be used).
  const std::int64_t skip = b / s.page * s.page;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (skip > s.target) s.done = std::max(s.done, std::min(skip, s.limit));
    s.target = std::max(s.target, want);
  }
  s.asked = want;
  if (!s.started) {
    try {
      s.worker = std::thread([&s] { s.run(); });
      s.started = true;
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the writer faults its pages.
      s.failed = true;
      return;
    }
  }
  s.wake.notify_one();
}

void prefault_ahead::wait_idle() {
  std::unique_lock<std::mutex> lock(s_->m);
  s_->idle.wait(lock, [&] { return s_->failed || s_->done >= s_->target; });
}

std::int64_t prefault_ahead::populated() const {
  std::lock_guard<std::mutex> lock(s_->m);
  return s_->done;
}

bool prefault_ahead::supported() const { return !s_->failed.load(); }

} // namespace talvero
