// Parallel annealing of domain centres on every process count: all
// processes receive the same centres, assignment and cost, and these are
// the best of the serial runs with the streams of processes 1 .. P, each
// started from the master's centres when a start is given.
#include "models/qm_large/qm_partition_atoms.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvero {
namespace qm_partition_atoms_mpi_test {

// Equal on every process: compared with the master's copy.
template <class T>
bool same_everywhere(std::vector<T> v, int type) {
  std::vector<T> master = v;
  message(master.data(), static_cast<int>(master.size()), type, 0, 'b');
  int differ = master == v ? 0 : 1;
  message(&differ, 1, MSG_INT, 0, '+');
  message(&differ, 1, MSG_INT, 0, 'b');
  return differ == 0;
}

TEST(QmPartitionAtomsMpi, ParallelAnnealingTakesTheBestProcess) {
  const int n = 10, count = 3, steps = 60;
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-4, 4);
  std::vector<double> r(3 * n);
  for (double& x : r) x = u(rng);
  const std::vector<double> start = {1, 0, 0, -1, 1, 0, 0, -1, 1};
  for (int given : {0, 1}) {
    std::vector<double> centres(3 * count, 0.0);
    if (given) {
      centres = start;
      if (!run_state.master) centres.assign(3 * count, 9.0 + run_state.rank);
    }
    std::vector<int> nearest(n, -1);
    const double E = qm_anneal_centres_parallel(nearest.data(), centres.data(), r.data(), n, count, steps, 0.5, given);
    EXPECT_TRUE(same_everywhere(centres, MSG_DOUBLE));
    EXPECT_TRUE(same_everywhere(nearest, MSG_INT));
    EXPECT_TRUE(same_everywhere(std::vector<double>{E}, MSG_DOUBLE));
    // Serial reference over the streams of all processes.
    double best = 0;
    std::vector<double> best_centres;
    std::vector<int> best_nearest;
    for (int p = 0; p < run_state.nproc; ++p) {
      std::vector<double> c = given ? start : std::vector<double>(3 * count, 0.0);
      std::vector<int> a(n);
      spf_random_uniform48(p + 1);
      const double e = qm_anneal_centres(a.data(), c.data(), r.data(), n, count, steps, 0.5, given);
      if (p == 0 || e < best) best = e, best_centres = c, best_nearest = a;
    }
    EXPECT_EQ(E, best);
    EXPECT_EQ(centres, best_centres);
    EXPECT_EQ(nearest, best_nearest);
  }
}

} // namespace qm_partition_atoms_mpi_test
} // namespace talvero
