// Subset gather and scatter of packed matrices against the element-by-
// element definition over a list with repeated positions, and the two
// vector helpers.
#include "models/nddo/packed_subsets.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace packed_subsets_test {
namespace {

TEST(NddoPackedSubsets, GatherAndScatterOverRanges) {
  test::init_runtime(8, 8);
  const int n = 9;
  const auto big = test::random_symmetric(n, 1);
  // Ranges {6, 7}, {1}, {2, 3, 4}: r = 6 7 1 2 3 4 (unsorted order kept).
  const int start[3] = {6, 1, 2}, len[3] = {2, 1, 3};
  const std::vector<int> r = {6, 7, 1, 2, 3, 4};
  const int m = 6;
  std::vector<double> small(m * (m + 1) / 2, -1.0);
  nddo_packed_gather(big.data(), small.data(), start, len, 3);
  for (int j = 0; j < m; ++j)
    for (int k = 0; k <= j; ++k)
      EXPECT_EQ(small[test::packed_at(j, k)], big[test::packed_at(r[j], r[k])]);
  // Scatter with x: every element of the subset, once.
  std::vector<double> sum = big;
  const auto add = test::random_symmetric(m, 2);
  nddo_packed_scatter_add(sum.data(), add.data(), start, len, 3, 0.5);
  std::vector<double> want = big;
  for (int j = 0; j < m; ++j)
    for (int k = 0; k <= j; ++k) want[test::packed_at(r[j], r[k])] += 0.5 * add[test::packed_at(j, k)];
  EXPECT_EQ(sum, want);
  // A position listed twice receives every contribution: the three stored
  // elements of the subset {3, 3} all fall on (3, 3).
  const int s2[2] = {3, 3}, l2[2] = {1, 1};
  std::vector<double> z(n * (n + 1) / 2, 0.0);
  const std::vector<double> ones = {1.0, 2.0, 4.0};
  nddo_packed_scatter_add(z.data(), ones.data(), s2, l2, 2, 1.0);
  EXPECT_EQ(z[test::packed_at(3, 3)], 7.0);
  // count = 0: nothing read or written.
  nddo_packed_scatter_add(z.data(), nullptr, nullptr, nullptr, 0, 1.0);
  nddo_packed_gather(z.data(), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(z[test::packed_at(3, 3)], 7.0);
}

TEST(NddoPackedSubsets, VectorHelpers) {
  std::vector<double> y = {1.0, 2.0, 3.0};
  const std::vector<double> x = {2.0, -1.0, 0.5};
  nddo_vec_add_scaled_squares(y.data(), x.data(), 3, 0.5);
  EXPECT_EQ(y, (std::vector<double>{3.0, 2.5, 3.125}));
  const std::vector<double> v = {0.05, 1.0, 1.05, -1.0, 2.0};
  std::vector<double> distinct(5);
  std::vector<int> pairs(10);
  int np = -1, nd = -1;
  nddo_distinct_values(v.data(), distinct.data(), pairs.data(), &np, &nd, 5, 0.1);
  EXPECT_EQ(np, 4);
  EXPECT_EQ(nd, 3);
  EXPECT_EQ(std::vector<double>(distinct.begin(), distinct.begin() + 3),
            (std::vector<double>{1.0, -1.0, 2.0}));
  EXPECT_EQ(std::vector<int>(pairs.begin(), pairs.begin() + 8),
            (std::vector<int>{1, 0, 2, 0, 3, 1, 4, 2}));
  nddo_distinct_values(v.data(), distinct.data(), pairs.data(), &np, &nd, 0, 0.1);
  EXPECT_EQ(np + nd, 0);
}

} // namespace
}  // namespace packed_subsets_test
} // namespace talvero
