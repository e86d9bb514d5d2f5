// Message layer: chunked point-to-point, broadcast and reductions over the
// world communicator, with per-process statistics. Every call is a no-op in
// a single-process job, so parallel code runs unchanged in serial.
#include "runtime/message.hpp"

#include "runtime/run.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sched.h>

namespace talvero {

namespace {

constexpr int SEND_CHUNK_BYTES = 131072;
constexpr int REDUCE_CHUNK_BYTES = 32768;
constexpr int TAG = 0;

struct msg_statistics_rec {
  int sent_count = 0;
  int received_count = 0;
  std::int64_t sent_bytes = 0;
  std::int64_t received_bytes = 0;
  double sent_seconds = 0;
  double received_seconds = 0;
};

struct MessageState {
  int send_chunk = SEND_CHUNK_BYTES;     // bytes per send/receive/broadcast call
  int reduce_chunk = REDUCE_CHUNK_BYTES; // bytes per reduction call
  char* staging = nullptr;               // reduction results land here first
  std::size_t staging_bytes = 0;
  msg_statistics_rec stats;
};
MessageState state;

std::size_t element_size(int type) {
  switch (type) {
  case MSG_INT: return 4;
  case MSG_DOUBLE: return 8;
  case MSG_LONG: return 8;
  default: return 1;
  }
}

// Datatype for moving data. Unknown codes move as bytes, matching the
// one-byte element size that `message` gives them.
MPI_Datatype move_type(int type) {
  switch (type) {
  case MSG_CHAR: return MPI_CHAR;
  case MSG_INT: return MPI_INT;
  case MSG_DOUBLE: return MPI_DOUBLE;
  case MSG_LONG: return MPI_LONG_LONG_INT;
  default: return MPI_BYTE;
  }
}

// Datatype for reductions: MPI defines MPI_SUM, MPI_MIN and MPI_MAX on
// MPI_SIGNED_CHAR but not on MPI_CHAR.
MPI_Datatype reduce_type(int type) {
  switch (type) {
  case MSG_INT: return MPI_INT;
  case MSG_DOUBLE: return MPI_DOUBLE;
  case MSG_LONG: return MPI_LONG_LONG_INT;
  default: return MPI_SIGNED_CHAR;
  }
}

MPI_Op reduce_op(int op) {
  if (op == '>') return MPI_MAX;
  if (op == '<') return MPI_MIN;
  return MPI_SUM;
}

// Elements per chunk for the given chunk size in bytes; at least one.
std::int64_t chunk_elements(int chunk_bytes, std::size_t e) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(chunk_bytes) / static_cast<std::int64_t>(e));
}

// The staging buffer; taken here if set-up was skipped or it was freed.
char* staging_buffer() {
  if (!state.staging) {
    state.staging_bytes = std::max<std::size_t>(static_cast<std::size_t>(std::max(state.reduce_chunk, 0)), 8);
    state.staging = static_cast<char*>(std::malloc(state.staging_bytes));
  }
  return state.staging;
}

void book(bool sent, std::int64_t bytes, double seconds) {
  auto& s = state.stats;
  if (sent) {
    ++s.sent_count;
    s.sent_bytes += bytes;
    s.sent_seconds += seconds;
  } else {
    ++s.received_count;
    s.received_bytes += bytes;
    s.received_seconds += seconds;
  }
}

MsgStatisticsExport export_statistics() {
  const auto& s = state.stats;
  MsgStatisticsExport x{};
  x.sent_count = s.sent_count;
  x.received_count = s.received_count;
  x.sent_kb = static_cast<int>(s.sent_bytes / 1024);
  x.received_kb = static_cast<int>(s.received_bytes / 1024);
  x.sent_seconds = s.sent_seconds;
  x.received_seconds = s.received_seconds;
  return x;
}

// Reduction with MPI_SUM, MPI_MIN or MPI_MAX, chunk by chunk through the
// staging buffer at the root.
void reduce_chunks(char* buf, std::int64_t n, int type, int root, int op) {
  const std::size_t e = element_size(type);
  const std::int64_t c = std::min(n, chunk_elements(state.reduce_chunk, e));
  char* stage = staging_buffer();
  const bool is_root = run_state.rank == root;
  for (std::int64_t start = 0; start < n; start += c) {
    const int len = static_cast<int>(std::min(c, n - start));
    char* chunk = buf + static_cast<std::size_t>(start) * e;
    mpi_reduce(chunk, stage, len, type, op, root);
    if (is_root) std::memcpy(chunk, stage, static_cast<std::size_t>(len) * e);
  }
}

// Exact 64-bit integer sum to the root by point-to-point messages.
void sum_long_long(long long* buf, std::int64_t n, int root) {
  const std::int64_t c = std::min(n, chunk_elements(state.reduce_chunk, sizeof(long long)));
  auto* stage = reinterpret_cast<long long*>(staging_buffer());
  for (std::int64_t start = 0; start < n; start += c) {
    const int len = static_cast<int>(std::min(c, n - start));
    long long* chunk = buf + start;
    if (run_state.rank == root) {
      for (int p = 0; p < run_state.nproc; ++p) {
        if (p == root) continue;
        mpi_recv(stage, len, MSG_LONG, p);
        for (int i = 0; i < len; ++i)
          chunk[i] = static_cast<long long>(static_cast<unsigned long long>(chunk[i]) +
                                            static_cast<unsigned long long>(stage[i]));
      }
    } else {
      mpi_send(chunk, len, MSG_LONG, root);
    }
  }
}

} // namespace

void msg_buffer_sizes(int sizes[2]) {
  sizes[0] = SEND_CHUNK_BYTES;
  sizes[1] = REDUCE_CHUNK_BYTES;
}

void message_long(void* buffer, std::int64_t n, int type, int peer, int op) {
  constexpr std::int64_t piece = std::int64_t{1} << 26;
  char* at = static_cast<char*>(buffer);
  const std::int64_t e = static_cast<std::int64_t>(element_size(type));
  for (std::int64_t done = 0; done < n; done += piece)
    message(at + done * e, static_cast<int>(std::min(piece, n - done)), type, peer, op);
}

void message(void* buffer, int n, int type, int peer, int op) {
  if (run_state.nproc == 1) return;

  switch (op) {
  case 0: {
    const int* sizes = static_cast<const int*>(buffer);
    state.send_chunk = sizes[0];
    state.reduce_chunk = sizes[1];
    std::free(state.staging);
    state.staging = nullptr;
    staging_buffer();
    state.stats = msg_statistics_rec{};
    return;
  }
  case -1:
    std::free(state.staging);
    state.staging = nullptr;
    state.staging_bytes = 0;
    return;
  case 'i': {
    const MsgStatisticsExport x = export_statistics();
    std::memcpy(buffer, &x, sizeof x);
    return;
  }
  case 's':
  case 'r':
  case 'b':
  case '+':
  case '<':
  case '>': break;
  default: return;
  }

  const std::size_t e = element_size(type);
  const std::int64_t count = std::max(n, 0);
  const std::int64_t bytes = count * static_cast<std::int64_t>(e);
  char* buf = static_cast<char*>(buffer);
  const int rank = run_state.rank;
  const double t0 = run_cpu_seconds();
  bool sent = false;

  if (op == 's' || op == 'r' || op == 'b') {
    const std::int64_t c = std::min(count, chunk_elements(state.send_chunk, e));
    for (std::int64_t start = 0; start < count; start += c) {
      const int len = static_cast<int>(std::min(c, count - start));
      char* chunk = buf + static_cast<std::size_t>(start) * e;
      if (op == 's') mpi_send(chunk, len, type, peer);
      else if (op == 'r') mpi_recv(chunk, len, type, peer);
      else mpi_bcast(chunk, len, type, peer);
    }
    sent = op == 's' || (op == 'b' && rank == peer);
  } else if (op == '+') {
    if (type == MSG_LONG) sum_long_long(static_cast<long long*>(buffer), count, peer);
    else reduce_chunks(buf, count, type, peer, op);
    sent = rank != peer;
  } else {
    // Minimum and maximum always go to the master.
    reduce_chunks(buf, count, type, 0, op);
    sent = rank != 0;
  }

  book(sent, bytes, run_cpu_seconds() - t0);
}

void msg_trace(void* buffer, int n, int type, int peer, int op, const char* file, int line) {
  std::printf("%04d: %s:%d message(%p,%d,%d,%d,%c)\n", run_state.rank, file, line, buffer, n, type,
              peer, op);
  std::fflush(stdout);
  message(buffer, n, type, peer, op);
}

void msg_print_statistics() {
  if (run_state.nproc == 1) return;
  // The record is taken before the exchange, which therefore is not counted.
  int block[16] = {};
  const MsgStatisticsExport own = export_statistics();
  std::memcpy(block, &own, sizeof own);
  if (!run_state.master) {
    message(block, 16, MSG_INT, 0, 's');
    return;
  }
  std::puts(" Message passing statistics:\n node     sent KB   # msg    time          received      time");
  for (int p = 0; p < run_state.nproc; ++p) {
    if (p > 0) message(block, 16, MSG_INT, p, 'r');
    MsgStatisticsExport x;
    std::memcpy(&x, block, sizeof x);
    std::printf(" %4d  %10d %7d %7.1lf  %10d %7d %7.1lf\n", p, x.sent_kb, x.sent_count, x.sent_seconds,
                x.received_kb, x.received_count, x.received_seconds);
  }
}

// ---- waits ----

namespace {

// More processes on this host than cores they may run on: the library's
// waits spin, and a spinning process takes the core that the one it waits
// for needs (a job then runs ten and more times slower). Such a job waits
// by polling with short sleeps in between instead.
bool oversubscribed = false;

// The cores are those any process of the host may run on (processes bound
// to one core each are not oversubscribed). When the processes of the host
// may all run on the same cores and those are exactly as many as the
// processes (a job given its cores by taskset or a cpuset), each process is
// bound to one of them: left free, two of them can land on one core while
// other work takes another, and then every message between them waits for
// the scheduler's time slice (a job becomes hundreds of times slower).
void note_oversubscription() {
  MPI_Comm host;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
  int here = 1, k = 0;
  MPI_Comm_size(host, &here);
  MPI_Comm_rank(host, &k);
  cpu_set_t own, all;
  CPU_ZERO(&own);
  if (sched_getaffinity(0, sizeof own, &own) != 0)
    for (int c = 0; c < here; ++c) CPU_SET(c, &own);
  MPI_Allreduce(&own, &all, static_cast<int>(sizeof own), MPI_BYTE, MPI_BOR, host);
  int shared = CPU_EQUAL(&own, &all) ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &shared, 1, MPI_INT, MPI_MIN, host);
  MPI_Comm_free(&host);
  oversubscribed = here > CPU_COUNT(&all);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  const int core = msg_own_core(cores, here, k, shared == 1);
  if (core < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  sched_setaffinity(0, sizeof one, &one);
}

// Completes a request of an oversubscribed job. For the first millisecond
// it polls and yields the core between polls: a peer that shares the core
// then runs at once, and most waits end here. After that it sleeps between
// polls (5 us, doubling up to 50 us), which leaves the core to the others
// during long waits (a process that waits for a slow partner).
void wait_for(MPI_Request& r) {
  constexpr double kYieldSeconds = 1e-3;
  constexpr long kFirstPauseNs = 5000, kLongestPauseNs = 50000;
  int done = 0;
  const double start = MPI_Wtime();
  long pause = kFirstPauseNs;
  while (MPI_Test(&r, &done, MPI_STATUS_IGNORE), !done) {
    if (MPI_Wtime() - start < kYieldSeconds) {
      sched_yield();
      continue;
    }
    const timespec ts{0, pause};
    nanosleep(&ts, nullptr);
    pause = std::min(2 * pause, kLongestPauseNs);
  }
}

// Reduction to every process: blocking on a job with a core per process,
// a poll through wait_for otherwise (the task queue's collectives and
// msg_sum_all).
void allreduce_waiting(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op) {
  if (!oversubscribed) {
    MPI_Allreduce(send, receive, count, type, op, MPI_COMM_WORLD);
    return;
  }
  MPI_Request r;
  MPI_Iallreduce(send, receive, count, type, op, MPI_COMM_WORLD, &r);
  wait_for(r);
}

} // namespace

int msg_own_core(const std::vector<int>& cores, int here, int k, bool shared) {
  if (here < 2 || !shared || static_cast<int>(cores.size()) != here || k < 0 || k >= here)
    return -1;
  return cores[static_cast<std::size_t>(k)];
}

// ---- shared blocks ----

namespace {

struct SharedBlocks {
  int host = 0; // 1: all processes share one host, -1: they do not, 0: not asked yet
  MPI_Comm node = MPI_COMM_NULL;
  std::vector<MPI_Win> wins;  // by id; MPI_WIN_NULL once closed
  std::vector<double*> data;
};
SharedBlocks shared;

// Whether a shared window of `bytes` in all stays within the file-size limit
// of every process of comm (collective): the library keeps a window's memory
// in a file (MPICH: one in /dev/shm), which the limit counts, and a window
// past it has pages without backing (a bus error at their first touch).
// Each process's part may be rounded up, and the library adds a header.
bool window_within_file_limit(std::int64_t bytes, MPI_Comm comm) {
  const std::int64_t limit = run_file_size_limit();
  int size = 1;
  MPI_Comm_size(comm, &size);
  constexpr std::int64_t kRounding = 65536;
  int fits = limit < 0 || bytes + (size + 1) * kRounding <= limit ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &fits, 1, MPI_INT, MPI_MIN, comm);
  return fits != 0;
}

void shared_free_all() {
  for (std::size_t id = 0; id < shared.wins.size(); ++id) msg_shared_close(static_cast<int>(id));
  shared.wins.clear();
  shared.data.clear();
  if (shared.node != MPI_COMM_NULL) MPI_Comm_free(&shared.node);
  shared.host = 0;
}

} // namespace

int msg_shared_open(std::int64_t n) {
  if (run_state.nproc <= 1 || n <= 0) return -1;
  if (shared.host == 0) {
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &shared.node);
    int size = 0;
    MPI_Comm_size(shared.node, &size);
    shared.host = size == run_state.nproc ? 1 : -1;
    if (shared.host < 0) MPI_Comm_free(&shared.node);
    else MPI_Comm_set_errhandler(shared.node, MPI_ERRORS_RETURN);
  }
  if (shared.host < 0) return -1;
  // The whole block in the first process's part of the window. Where the
  // shared memory runs out, or would pass a file-size limit, every process
  // hears of it and the caller goes without.
  if (!window_within_file_limit(8 * n, shared.node)) return -1;
  const MPI_Aint bytes = run_state.rank == 0 ? static_cast<MPI_Aint>(8 * n) : 0;
  double* base = nullptr;
  MPI_Win win = MPI_WIN_NULL;
  int made = MPI_Win_allocate_shared(bytes, 8, MPI_INFO_NULL, shared.node, &base, &win) == MPI_SUCCESS ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &made, 1, MPI_INT, MPI_MIN, shared.node);
  // (A window made on some processes only stays until the job's end:
  // freeing it would wait for the others.)
  if (made == 0) return -1;
  MPI_Aint size = 0;
  int unit = 0;
  MPI_Win_shared_query(win, 0, &size, &unit, &base);
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win);
  shared.wins.push_back(win);
  shared.data.push_back(base);
  return static_cast<int>(shared.wins.size()) - 1;
}

double* msg_shared_data(int id) {
  return id >= 0 && id < static_cast<int>(shared.data.size()) ? shared.data[static_cast<std::size_t>(id)] : nullptr;
}

void msg_shared_close(int id) {
  if (id < 0 || id >= static_cast<int>(shared.wins.size())) return;
  MPI_Win& win = shared.wins[static_cast<std::size_t>(id)];
  if (win == MPI_WIN_NULL) return;
  MPI_Win_unlock_all(win);
  MPI_Win_free(&win);
  shared.data[static_cast<std::size_t>(id)] = nullptr;
}

void msg_shared_sync() {
  if (run_state.nproc <= 1) return;
  // The own writes leave for the shared memory, the barrier orders them
  // before every process's reads, the second sync drops stale views.
  for (MPI_Win win : shared.wins)
    if (win != MPI_WIN_NULL) MPI_Win_sync(win);
  mpi_barrier();
  for (MPI_Win win : shared.wins)
    if (win != MPI_WIN_NULL) MPI_Win_sync(win);
}

// ---- shared task queue ----

namespace {

// Per process one segment of a shared window: a 64-byte head whose first
// word packs the list's front (high half) and back (low half) positions,
// then the list. The owner advances the front, others take from the back,
// both by compare-and-swap on the word, so a task goes to exactly one.
constexpr std::int64_t kQueueHead = 64;

struct TaskQueue {
  bool probed = false;           // whether the processes share one host was asked
  bool window = false;           // window created (they do)
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Win win = MPI_WIN_NULL;
  std::int64_t capacity = 0;     // tasks per segment
  std::vector<char*> segments;   // segment of every process
  std::vector<int> local;        // the own list when nothing is shared
  std::int64_t local_next = 0;
  bool pass_shared = false;      // the current pass goes through the window
  int taken_over = 0;
};
TaskQueue queue;

std::atomic_ref<std::uint64_t> queue_word(int p) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(queue.segments[p]));
}
int* queue_list(int p) { return reinterpret_cast<int*>(queue.segments[p] + kQueueHead); }

void queue_free() {
  if (!queue.window) return;
  MPI_Win_unlock_all(queue.win);
  MPI_Win_free(&queue.win);
  MPI_Comm_free(&queue.node);
  queue.window = false;
  queue.segments.clear();
  queue.capacity = 0;
}

// (Re)creates the window with room for `capacity` tasks per process when
// all processes share one host; collective.
void queue_window(std::int64_t capacity) {
  queue_free();
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &queue.node);
  int size = 0;
  MPI_Comm_size(queue.node, &size);
  if (size != run_state.nproc) {
    MPI_Comm_free(&queue.node);
    return;
  }
  queue.capacity = (capacity + 15) / 16 * 16;
  // Past a file-size limit every process works from its own list; a later
  // pass asks again (the limit may be raised).
  if (!window_within_file_limit(size * (kQueueHead + 4 * queue.capacity), queue.node)) {
    MPI_Comm_free(&queue.node);
    queue.probed = false;
    return;
  }
  char* base = nullptr;
  MPI_Win_allocate_shared(static_cast<MPI_Aint>(kQueueHead + 4 * queue.capacity), 1, MPI_INFO_NULL,
                          queue.node, &base, &queue.win);
  queue.segments.assign(static_cast<std::size_t>(size), nullptr);
  for (int p = 0; p < size; ++p) {
    MPI_Aint bytes = 0;
    int unit = 0;
    MPI_Win_shared_query(queue.win, p, &bytes, &unit, &queue.segments[p]);
  }
  MPI_Win_lock_all(MPI_MODE_NOCHECK, queue.win);
  queue.window = true;
}

} // namespace

int msg_tasks_open(const int* tasks, int n, int total, int takeover) {
  // Count, two checksums and the out-of-range entries of the own list; the
  // union of the lists is accepted when they sum to those of 0 .. total-1.
  std::uint64_t own[4] = {static_cast<std::uint64_t>(std::max(n, 0)), 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(tasks[i]) + 1;
    own[1] += t;
    own[2] += t * t;
    own[3] += tasks[i] < 0 || tasks[i] >= total;
  }
  std::uint64_t want[4] = {static_cast<std::uint64_t>(std::max(total, 0)), 0, 0, 0};
  for (std::uint64_t t = 1; t <= want[0]; ++t) {
    want[1] += t;
    want[2] += t * t;
  }
  std::uint64_t all[4] = {own[0], own[1], own[2], own[3]};
  long long longest = n;
  queue.taken_over = 0;
  if (run_state.nproc > 1) {
    // Every process has left its previous pass once these complete.
    allreduce_waiting(own, all, 4, MPI_UINT64_T, MPI_SUM);
    allreduce_waiting(MPI_IN_PLACE, &longest, 1, MPI_LONG_LONG, MPI_MAX);
  }
  const bool whole = all[0] == want[0] && all[1] == want[1] && all[2] == want[2] && all[3] == 0;
  queue.local.clear();
  queue.local_next = 0;
  queue.pass_shared = false;
  // After a completed pass every list is empty, so nothing stale is taken.
  if (!whole) return 0;
  if (run_state.nproc > 1 && !queue.probed) {
    queue.probed = true;
    queue_window(std::max<long long>(longest, 1024));
  } else if (queue.window && longest > queue.capacity) {
    queue_window(longest);
  }
  // A single process (also one that runs a routine alone while the others
  // do the same) works from its own list.
  if (!queue.window || run_state.nproc == 1 || !takeover) {
    queue.local.assign(tasks, tasks + n);
    return 1;
  }
  queue.pass_shared = true;
  const int me = run_state.rank;
  // A process may have no tasks of its own (and no list): nothing to copy.
  if (n > 0) std::memcpy(queue_list(me), tasks, 4 * static_cast<std::size_t>(n));
  queue_word(me).store(static_cast<std::uint64_t>(n));
  MPI_Win_sync(queue.win);
  mpi_barrier();
  MPI_Win_sync(queue.win);
  return 1;
}

int msg_tasks_next() {
  if (!queue.pass_shared) {
    if (queue.local_next < static_cast<std::int64_t>(queue.local.size()))
      return queue.local[static_cast<std::size_t>(queue.local_next++)];
    return -1;
  }
  constexpr std::uint64_t kLow = 0xffffffffu;
  const int me = run_state.rank;
  auto mine = queue_word(me);
  for (std::uint64_t w = mine.load(); (w >> 32) < (w & kLow);) {
    if (mine.compare_exchange_weak(w, w + (std::uint64_t{1} << 32)))
      return queue_list(me)[w >> 32];
  }
  // Taking over: the back of the list with the most tasks left.
  for (;;) {
    int victim = -1;
    std::uint64_t most = 0, seen = 0;
    for (int p = 0; p < run_state.nproc; ++p) {
      if (p == me) continue;
      const std::uint64_t w = queue_word(p).load();
      const std::uint64_t left = (w & kLow) > (w >> 32) ? (w & kLow) - (w >> 32) : 0;
      if (left > most) {
        most = left;
        victim = p;
        seen = w;
      }
    }
    if (victim < 0) return -1;
    // The list does not change during the pass: read the entry, then claim it.
    const int task = queue_list(victim)[(seen & kLow) - 1];
    if (queue_word(victim).compare_exchange_strong(seen, seen - 1)) {
      ++queue.taken_over;
      return task;
    }
  }
}

int msg_tasks_taken_over() { return queue.taken_over; }

// ---- transfers in flight ----

namespace {
std::vector<MPI_Request> posted;
} // namespace

void msg_post(void* buffer, std::int64_t n, int type, int peer, int op) {
  if (run_state.nproc == 1 || n <= 0 || (op != 's' && op != 'r')) return;
  constexpr std::int64_t piece = std::int64_t{1} << 26;
  const std::size_t e = element_size(type);
  char* at = static_cast<char*>(buffer);
  for (std::int64_t done = 0; done < n; done += piece) {
    const int len = static_cast<int>(std::min(piece, n - done));
    MPI_Request r;
    if (op == 's') MPI_Isend(at + done * static_cast<std::int64_t>(e), len, move_type(type), peer, TAG, MPI_COMM_WORLD, &r);
    else MPI_Irecv(at + done * static_cast<std::int64_t>(e), len, move_type(type), peer, TAG, MPI_COMM_WORLD, &r);
    posted.push_back(r);
  }
  book(op == 's', n * static_cast<std::int64_t>(e), 0.0);
}

void msg_complete_posted() {
  if (posted.empty()) return;
  if (oversubscribed) {
    for (MPI_Request& r : posted) wait_for(r);
  } else {
    MPI_Waitall(static_cast<int>(posted.size()), posted.data(), MPI_STATUSES_IGNORE);
  }
  posted.clear();
}

namespace {

// Element-wise reduction with op over all processes, the result on every
// process, in chunks of the reduction size through the staging buffer.
void reduce_all(void* buffer, int n, int type, MPI_Op op) {
  if (run_state.nproc == 1 || n <= 0) return;
  const std::size_t e = element_size(type);
  const std::int64_t c = std::min<std::int64_t>(n, chunk_elements(state.reduce_chunk, e));
  char* stage = staging_buffer();
  char* buf = static_cast<char*>(buffer);
  const double t0 = run_cpu_seconds();
  for (std::int64_t start = 0; start < n; start += c) {
    const int len = static_cast<int>(std::min<std::int64_t>(c, n - start));
    char* chunk = buf + static_cast<std::size_t>(start) * e;
    allreduce_waiting(chunk, stage, len, reduce_type(type), op);
    std::memcpy(chunk, stage, static_cast<std::size_t>(len) * e);
  }
  book(true, static_cast<std::int64_t>(n) * static_cast<std::int64_t>(e), run_cpu_seconds() - t0);
}

} // namespace

void msg_sum_all(void* buffer, int n, int type) { reduce_all(buffer, n, type, MPI_SUM); }

void msg_min_all(void* buffer, int n, int type) { reduce_all(buffer, n, type, MPI_MIN); }

// ---- MPI wrappers ----

// The MPI library's start surveys the machine (hwloc): its PCI and I/O
// device scan and the processor's own cache tables (read again from the
// kernel's) take half of a small job's start-up and serve nothing this
// program uses. Its waits poll without pause unless told to yield the core
// between polls: a waiting process then leaves the core to a partner (or
// other work) that shares it, and an unshared wait costs the same. Both are
// left to the user where the variables are set.
//
// Under a file-size limit (ulimit -f) the library must not keep its shared
// memory in files: UCX's POSIX transport backs it with files in /dev/shm,
// which the limit counts (4 MiB at the start), and the start fails. The
// System V transport shares the same memory through segments that no
// file-size limit counts, so the transport list takes it instead (see
// msg_transports_outside_files).
namespace {
void library_defaults() {
  setenv("HWLOC_COMPONENTS", "-pci,-linuxio,-x86", 0);
  setenv("MPIR_CVAR_POLLS_BEFORE_YIELD", "1", 0);
  if (run_file_size_limit() >= 0) {
    const char* given = std::getenv("UCX_TLS");
    setenv("UCX_TLS", msg_transports_outside_files(given ? given : "").c_str(), 1);
  }
}
} // namespace

std::string msg_transports_outside_files(const std::string& given) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= given.size();) {
    const std::size_t comma = std::min(given.find(',', at), given.size());
    if (comma > at) words.push_back(given.substr(at, comma - at));
    at = comma + 1;
  }
  auto has = [&words](const char* w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  if (!words.empty() && words[0].starts_with('^')) {
    // A list of transports left out: POSIX joins them unless they hold it.
    const std::string first = words[0].substr(1);
    for (const char* w : {"posix", "mm", "sm", "shm"})
      if (first == w || has(w)) return given;
    return given + ",posix";
  }
  // Every transport but the POSIX one.
  if (words.empty() || has("all")) return "^posix";
  // The aliases of the shared-memory transports (posix, sysv, cma and the
  // kernel modules) become the System V and cross-memory ones; a list that
  // names posix itself is the user's choice.
  std::vector<std::string> out;
  auto add = [&out](const std::string& w) {
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  };
  for (const std::string& w : words) {
    if (w == "sm" || w == "shm") {
      add("sysv");
      add("cma");
    } else if (w == "mm") {
      add("sysv");
    } else {
      add(w);
    }
  }
  std::string joined;
  for (const std::string& w : out) joined += (joined.empty() ? "" : ",") + w;
  return joined;
}

void mpi_init(int* argc, char*** argv) {
  library_defaults();
  MPI_Init(argc, argv);
  note_oversubscription();
}

void mpi_init_thread(int* argc, char*** argv, int* provided) {
  int level = 0;
  library_defaults();
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &level);
  note_oversubscription();
  if (level <= 0) *provided = 0;
  else if (level <= 3) *provided = level;
  else *provided = -1;
}

void mpi_comm_size(int* size) { MPI_Comm_size(MPI_COMM_WORLD, size); }

void mpi_comm_rank(int* rank) { MPI_Comm_rank(MPI_COMM_WORLD, rank); }

void mpi_send(const void* buffer, int count, int type, int destination) {
  if (!oversubscribed) {
    MPI_Send(buffer, count, move_type(type), destination, TAG, MPI_COMM_WORLD);
    return;
  }
  MPI_Request r;
  MPI_Isend(buffer, count, move_type(type), destination, TAG, MPI_COMM_WORLD, &r);
  wait_for(r);
}

void mpi_recv(void* buffer, int count, int type, int source) {
  if (!oversubscribed) {
    MPI_Recv(buffer, count, move_type(type), source, TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return;
  }
  MPI_Request r;
  MPI_Irecv(buffer, count, move_type(type), source, TAG, MPI_COMM_WORLD, &r);
  wait_for(r);
}

void mpi_bcast(void* buffer, int count, int type, int root) {
  if (!oversubscribed) {
    MPI_Bcast(buffer, count, move_type(type), root, MPI_COMM_WORLD);
    return;
  }
  MPI_Request r;
  MPI_Ibcast(buffer, count, move_type(type), root, MPI_COMM_WORLD, &r);
  wait_for(r);
}

void mpi_reduce(const void* send, void* receive, int count, int type, int op, int root) {
  if (!oversubscribed) {
    MPI_Reduce(send, receive, count, reduce_type(type), reduce_op(op), root, MPI_COMM_WORLD);
    return;
  }
  MPI_Request r;
  MPI_Ireduce(send, receive, count, reduce_type(type), reduce_op(op), root, MPI_COMM_WORLD, &r);
  wait_for(r);
}

void mpi_barrier() {
  if (!oversubscribed) {
    MPI_Barrier(MPI_COMM_WORLD);
    return;
  }
  MPI_Request r;
  MPI_Ibarrier(MPI_COMM_WORLD, &r);
  wait_for(r);
}

double mpi_wtime() { return MPI_Wtime(); }

void mpi_finalize() {
  queue_free();
  shared_free_all();
  MPI_Finalize();
}

void mpi_abort() {
  std::fflush(stdout);
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

} // namespace talvero
