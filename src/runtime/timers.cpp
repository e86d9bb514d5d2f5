#include "runtime/timers.hpp"
#include "runtime/timer_record.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

constexpr int TIMER_SLOTS = timer_table_limit + 1; // rows allocated
constexpr int TIMER_NAME = 32;
constexpr int CACHE_SLOTS = 16;
constexpr int STAGE_SLOTS = 16; // stages that book timers
constexpr int STAGE_NAME = 64;

struct TimerTable {
  double* rows = nullptr; // [timer][2][n+2]: accumulator, run total; then the work row
  char names[TIMER_SLOTS][TIMER_NAME] = {};
  int running[TIMER_SLOTS] = {};
  int stage[TIMER_SLOTS] = {}; // the booking stage that created the timer (0: none)
  int count = 0;
  int cache[CACHE_SLOTS] = {};
  int width = 0; // n + 4 (table_width)
};
TimerTable timers;

// The stages that book timers (1-based; kept when the table starts anew)
// and the innermost booking that lives.
struct Stages {
  char names[STAGE_SLOTS][STAGE_NAME] = {};
  int count = 0;
  int current = 0;
};
Stages stages;

// The index of the stage named `name`, 0 when it never booked; with `add`
// a new stage gets an index (a fatal stop past STAGE_SLOTS stages).
int stage_index(const char* name, bool add) {
  for (int s = 0; s < stages.count; ++s)
    if (std::strncmp(stages.names[s], name, STAGE_NAME - 1) == 0) return s + 1;
  if (!add) return 0;
  if (stages.count == STAGE_SLOTS) {
    std::printf("\n too many timer booking stages (at most %d): '%s'\n", STAGE_SLOTS, name);
    run_abort();
  }
  std::snprintf(stages.names[stages.count], STAGE_NAME, "%s", name);
  return ++stages.count;
}

double* accumulator(int t) { return timers.rows + static_cast<size_t>(2 * t) * timers.width; }
double* run_total(int t) { return timers.rows + static_cast<size_t>(2 * t + 1) * timers.width; }
double* work_row() { return timers.rows + static_cast<size_t>(2 * TIMER_SLOTS) * timers.width; }

// Columns of a row: one per process, their total, the wall time and, in
// the work row of a collective step, the processes whose report is lost
// and those that ran short of their work space.
int table_width() { return run_state.nproc + 4; }

// The table holds one column per process; a test that changes the process
// count between runs gets a fresh table instead of rows of the old width.
void set_up() {
  if (timers.rows && timers.width == table_width()) return;
  std::free(timers.rows);
  timers.count = 0;
  timers.width = table_width();
  size_t n = static_cast<size_t>(2 * TIMER_SLOTS + 1) * timers.width;
  timers.rows = static_cast<double*>(std::calloc(n, sizeof(double)));
  if (!timers.rows) run_abort();
  std::memset(timers.cache, 0, sizeof timers.cache);
}

int lookup(const char* key) {
  for (int s = 0; s < CACHE_SLOTS; ++s) {
    int t = timers.cache[s];
    if (t < timers.count && std::memcmp(timers.names[t], key, TIMER_NAME) == 0) {
      std::memmove(timers.cache + 1, timers.cache, sizeof(int) * s);
      timers.cache[0] = t;
      return t;
    }
  }
  for (int t = 0; t < timers.count; ++t) {
    if (std::memcmp(timers.names[t], key, TIMER_NAME) == 0) {
      timers.cache[CACHE_SLOTS - 1] = t;
      return t;
    }
  }
  if (timers.count + 1 >= TIMER_SLOTS) {
    std::printf("\n too many timers (at most %d): '%.32s'\n", TIMER_SLOTS - 1, key);
    run_abort();
  }
  int t = timers.count++;
  std::memcpy(timers.names[t], key, TIMER_NAME);
  timers.running[t] = 0;
  timers.stage[t] = stages.current;
  for (int i = 0; i < timers.width; ++i) accumulator(t)[i] = run_total(t)[i] = 0;
  return t;
}

void add_row(double* y, const double* x, int n) {
  for (int i = 0; i < n; ++i) y[i] += x[i];
}
void sub_row(double* y, const double* x, int n) {
  for (int i = 0; i < n; ++i) y[i] -= x[i];
}

// The key of a collective timer step: its timer's name and op, as a whole
// number from 1 to 4093.
double step_key(const char* name, int op) {
  std::uint32_t h = 2166136261u;
  for (int i = 0; i < TIMER_NAME && name[i]; ++i)
    h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
  h = (h ^ static_cast<unsigned char>(op)) * 16777619u;
  return static_cast<double>(h % 4093u + 1u);
}

// Every process, when the processes met at different timer steps (a
// process reached this step while another was at another one): the master
// names the step of each, and every process stops.
[[noreturn]] void steps_out_of_order(const char* name, int op) {
  constexpr int kBlock = TIMER_NAME + 2;
  char own[kBlock] = {};
  std::memcpy(own, name, strnlen(name, TIMER_NAME));
  own[TIMER_NAME + 1] = static_cast<char>(op);
  if (!run_state.master) {
    message(own, kBlock, MSG_CHAR, 0, 's');
    run_stop_all();
  }
  std::printf("\n the processes met at different timer steps; each process reaches the"
              " collective steps\n of the timers in the same order, and these did not:\n");
  char block[kBlock];
  for (int p = 0; p < run_state.nproc; ++p) {
    if (p == 0) std::memcpy(block, own, kBlock);
    else message(block, kBlock, MSG_CHAR, p, 'r');
    std::printf(" process %d: timer '%.32s', op '%c'\n", p, block, block[TIMER_NAME + 1]);
  }
  std::fflush(stdout);
  run_stop_all();
}

// Sums the first n entries of the work row (one per process) onto the
// master, the others keeping their own, and checks that all processes are
// at the same step: the two entries behind carry the step's key and its
// square, whose sums are n times the own ones only when every process
// holds the same key. Every process learns the verdict in the same step.
// The next entry counts the processes whose report is lost (each said so
// on standard error), the last those that ran short of their work space or
// scratch (run_short_of_space): the step is their meeting, where all of
// them stop.
void sum_row(double* work, const char* name, int op) {
  const int n = run_state.nproc;
  if (n == 1) return;
  const double key = step_key(name, op), own = work[run_state.rank];
  work[n] = key;
  work[n + 1] = key * key;
  work[n + 2] = run_report_lost() ? 1 : 0;
  work[n + 3] = run_short_of_space() ? 1 : 0;
  msg_sum_all(work, n + 4, MSG_DOUBLE);
  if (work[n] != n * key || work[n + 1] != n * key * key) steps_out_of_order(name, op);
  if (work[n + 2] != 0) run_stop_all();
  run_meet_shortages(work[n + 3] != 0 ? 1 : 0);
  work[n] = work[n + 1] = work[n + 2] = work[n + 3] = 0;
  if (run_state.master) return;
  for (int p = 0; p < n; ++p) work[p] = 0;
  work[run_state.rank] = own;
}

// The work row of a step with every process's own seconds: summed onto
// the master (sum_row) and their total behind them.
double* summed_row(const char* name, int op, double own) {
  const int n = run_state.nproc, w = timers.width;
  double* work = work_row();
  for (int i = 0; i < w; ++i) work[i] = 0;
  work[run_state.rank] = own;
  sum_row(work, name, op);
  double sum = 0;
  for (int p = 0; p < n; ++p) sum += work[p];
  work[n] = sum;
  return work;
}

// The work row of a collective timer step: every process's CPU seconds
// summed, their total and the wall time (after a barrier at a start, so
// that a stage starts at one instant everywhere).
double* collect_row(const char* name, int op) {
  if (op == '-') run_barrier();
  double* work = summed_row(name, op, run_cpu_seconds());
  work[run_state.nproc + 1] = run_wall_time();
  return work;
}

// Applies op to the timer `name` with the row of collect_row (changed in
// place) on the master; the value timer_op returns. A start marks the timer
// running as `started` says: 1 with the CPU starts in its accumulator, 2
// for a pair, whose starts each process keeps (read while running, such a
// timer shows its finished intervals).
double apply_row(const char* name, int op, double* work, int started = 1) {
  const int n = run_state.nproc, w = timers.width;
  if (run_state.master) {
    char key[TIMER_NAME] = {};
    std::memcpy(key, name, strnlen(name, TIMER_NAME));
    const int t = lookup(key);
    double* acc = accumulator(t);
    double* tot = run_total(t);
    switch (op) {
    case '0':
      for (int i = 0; i < w; ++i) acc[i] = work[i] = 0;
      timers.running[t] = 0;
      break;
    case '-':
      sub_row(acc, work, w);
      sub_row(tot, work, w);
      timers.running[t] = started;
      // The result is the accumulator as it was before this start.
      add_row(work, acc, w);
      break;
    case '+':
      add_row(acc, work, w);
      add_row(tot, work, w);
      timers.running[t] = 0;
      for (int i = 0; i < w; ++i) work[i] = 0;
      break;
    default:
      if (timers.running[t] != 1)
        for (int i = 0; i < w; ++i) work[i] = 0;
      break;
    }
    if (op != '-') add_row(work, acc, w);
    if (op == 'r') {
      if (work[n] == 0) return 0;
      char label[TIMER_NAME + 1] = {};
      std::memcpy(label, timers.names[t], TIMER_NAME);
      timer_print_line(label, work);
    }
  }
  return op == 'T' ? work[n + 1] : work[n];
}

} // namespace

void timer_print_line(const char* name, const double* row) {
  int n = run_state.nproc;
  std::printf(" time: %-32.32s : %7.1lf", name, row[n]);
  if (n > 1) {
    std::printf("  [ ");
    for (int p = 0; p < n; ++p) std::printf("%7.1lf ", row[p]);
    std::printf("]");
  }
  double eff = 100.0 * row[n] / (n * row[n + 1] + 1e-6);
  if (eff >= 100.0) eff = 100.0;
  std::printf(" %5.1lf%% %7.1lf\n", eff, row[n + 1]);
  std::fflush(stdout);
}

void timer_record(const char* name, double cpu_seconds, double wall_seconds) {
  set_up();
  const int n = run_state.nproc, w = timers.width;
  double* work = summed_row(name, 'R', cpu_seconds);
  if (!run_state.master) return;
  char key[TIMER_NAME] = {};
  std::memcpy(key, name, strnlen(name, TIMER_NAME));
  const int t = lookup(key);
  work[n + 1] = wall_seconds;
  double* acc = accumulator(t);
  for (int i = 0; i < w; ++i) acc[i] = work[i];
  add_row(run_total(t), work, w);
  timers.running[t] = 0;
}

int timer_table_count() { return run_state.master ? timers.count : 0; }

timer_booking::timer_booking(const char* stage) : previous_(stages.current) {
  stages.current = stage_index(stage, true);
}

timer_booking::~timer_booking() { stages.current = previous_; }

int timer_table_booked(const char* stage) {
  if (!run_state.master) return 0;
  const int s = stage_index(stage, false);
  if (s == 0) return 0;
  int n = 0;
  for (int t = 0; t < timers.count; ++t) n += timers.stage[t] == s;
  return n;
}

void timer_forget_all() {
  timers.count = 0;
  std::memset(timers.cache, 0, sizeof timers.cache);
}

double timer_op(const char* name, int op) {
  if (!name) {
    if (op == 'r' && timers.rows && timers.width == table_width() && run_state.master) {
      char label[TIMER_NAME + 1];
      for (int t = 0; t < timers.count; ++t) {
        std::memcpy(label, timers.names[t], TIMER_NAME);
        label[TIMER_NAME] = 0;
        timer_print_line(label, run_total(t));
      }
    }
    return 0;
  }
  set_up();
  double* work = collect_row(name, op);
  return apply_row(name, op, work);
}

// A pair starts at a barrier with no other message: each process keeps its
// own CPU seconds at the start (pairs nest, so a stack), the master books
// the wall start; the stop sums each process's CPU seconds since its start
// onto the master. One reduction per interval where collect_row at both
// ends takes two, with the same rows on the master.
void timer_op_pair(const char* first, const char* second, int op) {
  set_up();
  static std::vector<double> starts;
  double* work = nullptr;
  if (op == '-') {
    run_barrier();
    starts.push_back(run_cpu_seconds());
    work = work_row();
    for (int i = 0; i < timers.width; ++i) work[i] = 0;
    work[run_state.nproc + 1] = run_wall_time();
  } else if (op == '+') {
    const double now = run_cpu_seconds();
    double since = 0.0;
    if (!starts.empty()) {
      since = now - starts.back();
      starts.pop_back();
    }
    work = summed_row(first, op, since);
    work[run_state.nproc + 1] = run_wall_time();
  } else {
    work = collect_row(first, op);
  }
  std::vector<double> copy(work, work + timers.width);
  apply_row(first, op, work, 2);
  apply_row(second, op, copy.data(), 2);
}

} // namespace talvero
