// Test main for the multi-process tests: every process runs every test;
// only process 0 prints, and any failing process makes the job fail.
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
// Every test starts with a fresh memory stack and an empty scratch store, so
// records one test leaves behind cannot collide with the next test's.
class FreshRuntime : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { talvero::test::init_runtime(16, 64); }
};
// On the other processes only failures are printed (on standard error, as
// their standard output may be closed), tagged with the process.
class FailurePrinter : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    std::fprintf(stderr, "[process %d] %s:%d: failure\n%s\n", talvero::run_state.rank,
                r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
    std::fflush(stderr);
  }
};
} // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvero::run_mpi_start(&argc, &argv);
  if (talvero::run_state.rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRuntime);
  int rc = RUN_ALL_TESTS();
  talvero::run_mpi_stop();
  return rc;
}
