// Process frame helpers: path building, processes per host, fatal stop and
// the stand-in for jobs that are not available.
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace run_test {

namespace {

using namespace talvero;

TEST(RunExpandPath, PatternsWithHomeAndStar) {
  setenv("HOME", "/home/u", 1);
  struct Case {
    const char* dir;
    const char* name;
    const char* expect;
  } cases[] = {
      {"~/lib/*.dat", "abc", "/home/u/lib/abc.dat"},
      {"/data", "abc", "/data/abc"},
      {"~/x", "y", "/home/u/x/y"},
      {"*", "f", "f"},
      {"pre*post", "mid", "premidpost"},
  };
  for (const Case& c : cases) {
    char out[256];
    run_expand_path(out, sizeof out, c.dir, c.name);
    EXPECT_STREQ(out, c.expect) << c.dir;
  }
}

TEST(RunExpandPath, TooLongResultStopsInsteadOfOverflowing) {
  auto r = test::run_in_child([] {
    char out[8];
    run_expand_path(out, sizeof out, "/a/long/directory", "name");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("path too long"), std::string::npos) << r.out;
}

std::string host_block(const std::vector<std::string>& hosts) {
  std::string names(hosts.size() * 256, '\0');
  for (size_t i = 0; i < hosts.size(); ++i) std::memcpy(&names[i * 256], hosts[i].data(), hosts[i].size());
  return names;
}

TEST(RunHostRunLength, RunsOfEqualHostNames) {
  struct Case {
    std::vector<std::string> hosts;
    int expect;
  } cases[] = {
      {{"a"}, 1},
      {{"a", "a", "a", "a", "a", "a", "a", "a"}, 1},                 // one host
      {{"a", "a", "a", "a", "b", "b", "b", "b"}, 4},                 // two hosts of four
      {{"a", "a", "a", "b", "b", "b", "b", "b"}, 1},                 // 3 and 5
      {{"a", "a", "b", "b", "c", "c"}, 2},                           // three hosts of two
      {{"a", "a", "b", "b", "b", "b", "c", "c"}, 1},                 // 2, 4, 2
      {{"a", "b", "a", "b"}, 1},                                     // interleaved: runs of one
  };
  for (const Case& c : cases) {
    std::string names = host_block(c.hosts);
    EXPECT_EQ(run_host_run_length(names.data(), static_cast<int>(c.hosts.size()), 256), c.expect);
  }
}

TEST(RunAbort, FlushesReportAndExitsWithOne) {
  auto r = test::run_in_child([] {
    std::printf("last words");
    run_abort();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "last words");
}

// A fatal stop inside own work ends that piece only: the later pieces of
// the round are skipped, and the meeting names the place, repeats the
// piece's last paragraph and stops with status 1. A stop in a nested piece
// belongs to the outermost one; a round without a fault goes on.
TEST(RunOwnWork, AStopEndsThePieceAndTheMeetingNamesItsPlace) {
  auto r = test::run_in_child([] {
    bool later = false;
    const bool first = run_own_work("molecule 1", [] { std::printf("fine\n"); });
    run_own_work_meet();
    const bool second = run_own_work("molecule 2", [] {
      std::printf("\n early lines\n\n the value is wrong\n");
      run_abort();
    });
    const bool third = run_own_work("molecule 3", [&] { later = true; });
    std::printf("%d %d %d %d %d\n", first, second, third, later, run_own_work_flag());
    run_own_work_meet();
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "fine\n\n early lines\n\n the value is wrong\n1 0 0 0 1\n"
                   "\n process 0 stops at molecule 2:\n the value is wrong\n");
  auto nested = test::run_in_child([] {
    run_own_work("pair 1,2", [] { run_own_work("inner", [] { run_stop_all(); }); });
    run_own_work_meet();
  });
  EXPECT_EQ(nested.status, 1);
  EXPECT_EQ(nested.out, "\n process 0 stops at pair 1,2:\n (no message)\n");
}

TEST(RunNotAvailable, PrintsOneLineAndStops) {
  auto r = test::run_in_child([] { run_not_available("geometry optimisation (opt_x)"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n not available in this version: geometry optimisation (opt_x)\n");
}

TEST(RunClocks, WallAndCpuTimesAdvance) {
  double w0 = run_wall_time();
  double c0 = run_cpu_seconds();
  volatile double x = 0;
  for (int i = 0; i < 20000000; ++i) x = x + 1e-9 * i;
  EXPECT_GT(run_cpu_seconds(), c0);
  EXPECT_GE(run_wall_time(), w0);
  EXPECT_GE(w0, 0.0);
}

} // namespace

}  // namespace run_test
