#include "numeric/linear_algebra/eigen_sort.hpp"

#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace talvero {
namespace eigen_sort_mpi_test {
namespace {

TEST(IndexListsUnionMpi, MergedListsOnEveryProcess) {
  const int P = run_state.nproc, me = run_state.rank;
  const int c = 8, g = 3;
  // Group 0: {1, 4} on process 0 and {4, 2} on process 1 (just {1, 4} alone).
  // Group 1: process p lists {p, p + 3} (p + 3 only while below c).
  // Group 2: empty everywhere.
  std::vector<int> in(c * g, 0), in_cnt(g, 0);
  if (me == 0) in[0] = 1, in[1] = 4, in_cnt[0] = 2;
  if (me == 1) in[0] = 2, in[1] = 4, in_cnt[0] = 2;
  in[c] = me % c;
  in_cnt[1] = 1;
  if (me + 3 < c) in[c + 1] = me + 3, in_cnt[1] = 2;

  std::vector<int> out(c * g, -5), out_cnt(g, -5);
  vec_index_lists_union_mpi(out.data(), out_cnt.data(), in.data(), in_cnt.data(), c, g);

  const std::vector<int> want0 = P > 1 ? std::vector<int>{1, 2, 4} : std::vector<int>{1, 4};
  std::set<int> s1;
  for (int p = 0; p < P; ++p) {
    s1.insert(p % c);
    if (p + 3 < c) s1.insert(p + 3);
  }
  const std::vector<int> want1(s1.begin(), s1.end());

  ASSERT_EQ(out_cnt[0], static_cast<int>(want0.size()));
  ASSERT_EQ(out_cnt[1], static_cast<int>(want1.size()));
  EXPECT_EQ(out_cnt[2], 0);
  for (int k = 0; k < g; ++k) {
    const auto& want = k == 0 ? want0 : k == 1 ? want1 : std::vector<int>{};
    for (int i = 0; i < c; ++i)
      EXPECT_EQ(out[k * c + i], i < static_cast<int>(want.size()) ? want[i] : 0)
          << "group " << k << " slot " << i;
  }

  // No groups: only the empty exchanges.
  vec_index_lists_union_mpi(out.data(), out_cnt.data(), in.data(), in_cnt.data(), c, 0);
}

} // namespace
}  // namespace eigen_sort_mpi_test
} // namespace talvero
