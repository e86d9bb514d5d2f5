// The box driver's stand-in step stops the run with status 1 and prints
// nothing.
#include "models/nddo_sparse/owner_tables.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace talvero {
namespace owner_tables_test {
namespace {

TEST(NddoBoxStub, StopsWithStatusOneAndNoMessage) {
  EXPECT_EXIT(
      {
        dup2(2, 1); // anything printed would reach the matcher
        nddo_box_stub();
      },
      ::testing::ExitedWithCode(1), "^$");
}

} // namespace
} // namespace owner_tables_test
} // namespace talvero
