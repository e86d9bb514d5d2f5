// Named timers on one process: accumulation, reset, readings, reports.
#include "runtime/run.hpp"
#include "runtime/timers.hpp"
#include "runtime/timer_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace timers_test {

namespace {

using namespace talvero;

void burn_cpu(double seconds) {
  double start = run_cpu_seconds();
  volatile double x = 0;
  while (run_cpu_seconds() - start < seconds)
    for (int i = 0; i < 10000; ++i) x = x + 1e-9;
}

TEST(Timers, StartStopAccumulatesBothIntervalsAndResetStartsOver) {
  timer_op("stage a", '0');
  timer_op("stage a", '-');
  burn_cpu(0.05);
  double first = timer_op("stage a", '+');
  EXPECT_GE(first, 0.05);
  timer_op("stage a", '-');
  burn_cpu(0.05);
  double both = timer_op("stage a", '+');
  EXPECT_GE(both, first + 0.05);
  EXPECT_DOUBLE_EQ(timer_op("stage a", 't'), both);
  EXPECT_GE(timer_op("stage a", 'T'), 0.0);

  EXPECT_EQ(timer_op("stage a", '0'), 0.0);
  EXPECT_EQ(timer_op("stage a", 't'), 0.0);
}

// A recorded interval replaces what the timer held, like a reset, start and
// stop around it; later intervals add to it.
TEST(Timers, RecordedIntervalReplacesTheAccumulatedTime) {
  timer_op("recorded", '-');
  burn_cpu(0.02);
  timer_op("recorded", '+');
  timer_record("recorded", 1.5, 2.0);
  EXPECT_DOUBLE_EQ(timer_op("recorded", 't'), 1.5);
  EXPECT_DOUBLE_EQ(timer_op("recorded", 'T'), 2.0);
  timer_record("recorded", 0.25, 0.5);
  EXPECT_DOUBLE_EQ(timer_op("recorded", 't'), 0.25);
  EXPECT_DOUBLE_EQ(timer_op("recorded", 'T'), 0.5);
  timer_op("recorded", '-');
  burn_cpu(0.02);
  EXPECT_GE(timer_op("recorded", '+'), 0.27);
}

TEST(Timers, ReadingOfRunningTimerIncludesCurrentInterval) {
  timer_op("running", '-');
  burn_cpu(0.05);
  double mid = timer_op("running", 't');
  EXPECT_GE(mid, 0.05);
  burn_cpu(0.02);
  EXPECT_GT(timer_op("running", 't'), mid);
  // A start returns the accumulated time before it.
  double stopped = timer_op("running", '+');
  EXPECT_DOUBLE_EQ(timer_op("running", '-'), stopped);
  timer_op("running", '+');
}

TEST(Timers, ReportPrintsOnlyNonZeroAndFinalReportListsAll) {
  auto r = test::run_in_child([] {
    EXPECT_EQ(timer_op("never", 'r'), 0.0); // zero CPU sum: nothing printed
    timer_op("busy", '-');
    burn_cpu(0.02);
    timer_op("busy", '+');
    timer_op("busy", 'r');
    timer_op("busy", '0');
    std::printf("--\n");
    timer_op(nullptr, 'r');
  });
  EXPECT_EQ(r.status, 0);
  size_t sep = r.out.find("--\n");
  ASSERT_NE(sep, std::string::npos);
  std::string stage = r.out.substr(0, sep), final = r.out.substr(sep);
  EXPECT_EQ(stage.find("never"), std::string::npos);
  EXPECT_EQ(stage.rfind(" time: busy                             : ", 0), 0u) << stage;
  // Final report: every timer in order of creation, reset ones included.
  size_t never = final.find(" time: never "), busy = final.find(" time: busy ");
  EXPECT_NE(never, std::string::npos);
  EXPECT_NE(busy, std::string::npos);
  EXPECT_LT(never, busy);
}

TEST(Timers, NamesCompareOnFirst32Characters) {
  std::string a(32, 'x');
  timer_op((a + "one").c_str(), '-');
  burn_cpu(0.02);
  timer_op((a + "two").c_str(), '+');
  EXPECT_GE(timer_op(a.c_str(), 't'), 0.02);
}

TEST(Timers, The128thTimerStopsTheRun) {
  // Timers made by earlier tests in this process count too: the final report
  // lists them, so the child first counts what exists.
  auto r = test::run_in_child([] {
    timer_op(nullptr, 'r');
    std::printf("--\n");
    for (int i = 0; i < 200; ++i) {
      timer_op(("new timer " + std::to_string(i)).c_str(), 't');
      std::printf("made\n");
    }
  });
  EXPECT_EQ(r.status, 1);
  const size_t sep = r.out.find("--\n");
  ASSERT_NE(sep, std::string::npos);
  int existing = 0, made = 0;
  for (size_t at = r.out.find(" time: "); at < sep; at = r.out.find(" time: ", at + 1)) ++existing;
  for (size_t at = r.out.find("made\n", sep); at != std::string::npos;
       at = r.out.find("made\n", at + 1))
    ++made;
  EXPECT_EQ(existing + made, 127);
}

// A booking books the timers created while it lives to its stage (the
// innermost of nested bookings); timers found again by name, created
// before or outside it stay where they were. Forgetting the table forgets
// the bookings with it.
TEST(Timers, BookingCountsTheTimersItsStageCreated) {
  timer_op("made before", 't');
  const int before = timer_table_count();
  {
    const timer_booking outer("stage one");
    timer_op("made before", 't');
    timer_op("one a", 't');
    {
      const timer_booking inner("stage two");
      timer_op("two a", 't');
      timer_op("one a", 't');
    }
    timer_op("one b", 't');
  }
  timer_op("made after", 't');
  EXPECT_EQ(timer_table_count(), before + 4);
  EXPECT_EQ(timer_table_booked("stage one"), 2);
  EXPECT_EQ(timer_table_booked("stage two"), 1);
  EXPECT_EQ(timer_table_booked("stage never opened"), 0);
  {
    // A second run of the stage finds its timers: the count stays.
    const timer_booking again("stage one");
    timer_op("one a", 't');
    timer_op("one b", 't');
    EXPECT_EQ(timer_table_booked("stage one"), 2);
  }
  timer_forget_all();
  EXPECT_EQ(timer_table_booked("stage one"), 0);
  EXPECT_EQ(timer_table_count(), 0);
}

TEST(Timers, LineFormatAndEfficiency) {
  struct Case {
    int nproc;
    double row[4];
    const char* expect;
  } cases[] = {
      {1, {2.5, 2.5, 5.0}, " time: x                                :     2.5  50.0%     5.0\n"},
      {2, {10, 10, 20, 10}, " time: x                                :    20.0  [    10.0    10.0 ] 100.0%    10.0\n"},
      {2, {5, 5, 10, 10}, " time: x                                :    10.0  [     5.0     5.0 ]  50.0%    10.0\n"},
      {1, {3, 3, 1}, " time: x                                :     3.0 100.0%     1.0\n"},
  };
  for (const Case& c : cases) {
    auto r = test::run_in_child([&] {
      run_state.nproc = c.nproc;
      timer_print_line("x", c.row);
    });
    EXPECT_EQ(r.out, c.expect);
  }
}

} // namespace

}  // namespace timers_test
