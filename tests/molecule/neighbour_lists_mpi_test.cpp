/*
 * Checks that the box sweep can be divided among processes: each one sweeps its share, the counts
 * are summed on the master and compared there with an undivided sweep. The second test runs the
 * developer check on every process and expects its report on the master alone.
 */
#include "molecule/neighbour_lists.hpp"

#include "numeric/kernels/index_search.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace neighbour_lists_mpi_test {
namespace {

// Every process sweeps its share (rank of nproc); the summed counts equal the
// serial sweep's.
TEST(NeighbourListsMpi, ProcessSharesSumToTheSerialCounts) {
  const int n = 180;
  // The fixed seed gives every process the same points, without which the shares would not belong
  // to one problem.
  std::mt19937 gen(61);
  std::uniform_real_distribution<double> ux(-6, 6), ur(0.1, 1.1);
  std::vector<double> x(3 * n), r(n);
  for (double& v : x) v = ux(gen);
  for (double& v : r) v = ur(gen);
  std::vector<int> boxes(3 * n), order(n), work(n);
  // Radii stay below 1.1, so no two add up to more than the edge of 2.2, and neighbours lie in the
  // same or adjoining boxes.
  vec_box_indices(boxes.data(), x.data(), n, 2.2);
  for (int i = 0; i < n; ++i) order[i] = i;
  vec_sort_index_cmp(boxes.data(), order.data(), work.data(), vec_compare_box_triples, 12, n);
  for (int self = 0; self < 2; ++self) {
    std::vector<int> own(n, 0), whole(n, 0);
    vec_pairs_boxed_sweep(nullptr, own.data(), x.data(), r.data(), boxes.data(), order.data(), n,
                          self, run_state.rank, run_state.nproc);
    // The sum arrives on process 0, so own is complete there alone and only the master compares.
    message(own.data(), n, MSG_INT, 0, '+');
    vec_pairs_boxed_sweep(nullptr, whole.data(), x.data(), r.data(), boxes.data(), order.data(), n,
                          self, 0, 1);
    if (run_state.master) {
      EXPECT_EQ(own, whole) << "self=" << self;
    }
  }
}

// The developer check is collective through its timers; the master reports.
TEST(NeighbourListsMpi, SelfCheckRunsOnEveryProcessCount) {
  // The first two points are exactly 0.75 + 0.75 apart. The strict sweep finds 3 entries, each
  // point itself, and the all-pairs builder finds 5. Point 3 is far away and gets the same list
  // from both, so it is not reported.
  const std::vector<double> x = {0, 0, 0, 1.5, 0, 0, 5, 5, 5};
  const std::vector<double> r = {0.75, 0.75, 0.5};
  const std::string out =
      test::capture_stdout([&] { vec_test_neighbour_lists(x.data(), r.data(), 3); });
  if (run_state.master) {
    EXPECT_NE(out.find("L=3,5 NN=6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("j=   2 n=   1,   2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("j=   3"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("L="), std::string::npos);
  }
}

} // namespace
}  // namespace neighbour_lists_mpi_test
} // namespace talvero
