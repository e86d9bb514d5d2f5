// The run's start under MPI.
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdio_ext.h>

namespace talvero {
namespace {

// MPI's start leaves standard output unbuffered (a write per printf); the
// report must go out a line at a time instead, each line as soon as it ends.
TEST(RunMpi, ReportIsLineBufferedAfterTheStart) {
  EXPECT_NE(__flbf(stdout), 0);
  EXPECT_GT(__fbufsize(stdout), std::size_t{1000});
}

} // namespace
} // namespace talvero
