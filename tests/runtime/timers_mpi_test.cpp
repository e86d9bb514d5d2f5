// Named timers across processes: the table follows the process count.
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace timers_mpi_test {
namespace {

// A master that computes alone (process count set to 1 for a serial step)
// uses the timers with one column per process; afterwards every process
// times again with the full count. The table then has rows of the new width
// (the old narrow rows would be written past their end).
TEST(TimersMpi, TableFollowsAChangedProcessCount) {
  const int n = run_state.nproc;
  if (run_state.master) {
    run_state.nproc = 1;
    timer_op("master alone", '-');
    timer_op("master alone", '+');
    run_state.nproc = n;
  }
  run_barrier();
  timer_op("every process", '-');
  timer_op("every process", '+');
  const double t = timer_op("every process", 't');
  EXPECT_TRUE(std::isfinite(t));
  EXPECT_GE(t, 0.0);
  // A new width starts a new table: only the timer used since is in it.
  if (run_state.master && n > 1) {
    EXPECT_EQ(timer_table_count(), 1);
  }
  run_barrier();
}

// A pair of timers started and stopped in one step: both take the same
// interval (summed over the processes on the master), whatever either held
// before.
TEST(TimersMpi, PairTakesOneIntervalForBothTimers) {
  timer_op("pair group", '0');
  timer_op("pair term", '0');
  timer_op("pair group", '-');
  timer_op("pair group", '+');
  const double before = timer_op("pair group", 't');
  timer_op_pair("pair group", "pair term", '-');
  volatile double x = 0;
  for (int i = 0; i < 200000; ++i) x = x + 1e-9;
  timer_op_pair("pair term", "pair group", '+');
  const double group = timer_op("pair group", 't'), term = timer_op("pair term", 't');
  const double group_wall = timer_op("pair group", 'T'), term_wall = timer_op("pair term", 'T');
  if (run_state.master) {
    EXPECT_GE(term, 0.0);
    EXPECT_NEAR(group - before, term, 1e-9);
    EXPECT_GE(group_wall, term_wall);
  }
  run_barrier();
}

// Pairs nest (a kernel timed inside another): each pair takes its own
// interval, the inner one inside the outer one, on every process count; a
// running pair reads as its finished intervals.
TEST(TimersMpi, NestedPairsTakeTheirOwnIntervals) {
  for (const char* t : {"outer group", "outer term", "inner group", "inner term"}) timer_op(t, '0');
  volatile double x = 0;
  auto work = [&] {
    for (int i = 0; i < 200000; ++i) x = x + 1e-9;
  };
  timer_op_pair("outer group", "outer term", '-');
  work();
  timer_op_pair("inner group", "inner term", '-');
  // Read while running, a pair shows its finished intervals (none yet).
  const double during = timer_op("outer group", 't');
  work();
  timer_op_pair("inner term", "inner group", '+');
  work();
  timer_op_pair("outer term", "outer group", '+');
  const double og = timer_op("outer group", 't'), ot = timer_op("outer term", 't');
  const double ig = timer_op("inner group", 't'), it = timer_op("inner term", 't');
  const double ow = timer_op("outer group", 'T'), iw = timer_op("inner group", 'T');
  if (run_state.master) {
    EXPECT_EQ(during, 0.0);
    EXPECT_EQ(og, ot);
    EXPECT_EQ(ig, it);
    EXPECT_GT(ig, 0.0);
    EXPECT_GT(og, ig);
    EXPECT_GE(ow, iw);
  }
  run_barrier();
}

} // namespace
}  // namespace timers_mpi_test
} // namespace talvero
