// The owner-marked pair table: every entry of the n x n table ends as 1 on
// every process, for tables smaller than, equal to and larger than the
// process count (processes left without a row still take part), and the
// storage past n n is left alone.
#include "models/nddo_sparse/owner_tables.hpp"

#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace owner_tables_mpi_test {
namespace {

TEST(NddoPairOwnerDiagonal, EveryEntryMarkedOnceOnEveryProcess) {
  for (int n : {1, 2, 3, 7}) {
    std::vector<int> table(static_cast<std::size_t>(n) * n + 3, -5);
    nddo_pair_owner_diagonal(table, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(table[static_cast<std::size_t>(i) * n + j], 1) << n << " " << i << " " << j << " rank " << run_state.rank;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(table[static_cast<std::size_t>(n) * n + k], -5);
  }
}

} // namespace
} // namespace owner_tables_mpi_test
} // namespace talvero
