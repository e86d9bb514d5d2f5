// Dealing of grid spheres: a hand-worked case, more processes than spheres,
// and the greedy bound (loads differ by at most the largest cost).
#include "scf/pseudospectral_scf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace talvero {
namespace {

TEST(PseudospectralShells, LargestFirstToTheLeastLoadedProcess) {
  // 5 -> p0; 3 -> p1; 3 -> p1 (6); 2 -> p0 (7); 2 -> p1 (8); 1 -> p0 (8).
  const int cost[6] = {2, 5, 1, 3, 2, 3};
  int owner[6], load[2];
  scf_ps_assign_shells(owner, load, cost, 6, 2);
  EXPECT_EQ(load[0], 8);
  EXPECT_EQ(load[1], 8);
  const int expect[6] = {0, 0, 0, 1, 1, 1};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(owner[s], expect[s]) << s;

  int owner2[2], load4[4];
  const int two[2] = {50, 110};
  scf_ps_assign_shells(owner2, load4, two, 2, 4);
  EXPECT_EQ(owner2[1], 0);
  EXPECT_EQ(owner2[0], 1);
  EXPECT_EQ(load4[2], 0);
  EXPECT_EQ(load4[3], 0);
}

TEST(PseudospectralShells, LoadsAddUpAndStayWithinOneSphere) {
  std::vector<int> cost;
  for (int s = 0; s < 40; ++s) cost.push_back(26 + (s * 37) % 290);
  for (int np : {1, 3, 7}) {
    std::vector<int> owner(cost.size()), load(static_cast<std::size_t>(np));
    scf_ps_assign_shells(owner.data(), load.data(), cost.data(), static_cast<int>(cost.size()), np);
    std::vector<int> sum(load.size(), 0);
    for (std::size_t s = 0; s < cost.size(); ++s) sum[static_cast<std::size_t>(owner[s])] += cost[s];
    EXPECT_EQ(sum, load) << np;
    const auto [lo, hi] = std::minmax_element(load.begin(), load.end());
    EXPECT_LE(*hi - *lo, *std::max_element(cost.begin(), cost.end())) << np;
  }
}

} // namespace
} // namespace talvero
