// Test main for the multi-process tests: every process runs every test;
// only process 0 prints, and any failing process makes the job fail.
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  talvero::run_mpi_start(&argc, &argv);
  if (talvero::run_state.rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  talvero::test::init_runtime(16, 64);
  int rc = RUN_ALL_TESTS();
  talvero::run_mpi_stop();
  return rc;
}
