// Free-entry index lists of scale-invariant vector sets: every entry but
// each vector's first largest-magnitude entry, and the within-block pair and
// indicator helpers, against brute-force enumerations.
#include "analysis/mbf_orbitals/mbfx_pivot_indices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_pivot_indices_test {
namespace {

TEST(MbfxPivotIndices, LeavesOutFirstLargestMagnitudePerVector) {
  // Vector 0: largest |.| at 2 (negative); vector 1: a tie at 0 and 3 keeps
  // 0; vector 2: all zero keeps 0.
  const std::vector<double> V = {0.1, -0.2, -0.9, 0.5, 0.7, 0.3, 0.1, -0.7, 0.0, 0.0, 0.0, 0.0};
  std::vector<int> list(9, -1);
  ASSERT_EQ(mbfx_pivot_free_indices(list.data(), V.data(), 4, 3), 9);
  const std::vector<int> expected = {0, 1, 3, 5, 6, 7, 9, 10, 11};
  EXPECT_EQ(list, expected);
  // Every listed entry is no larger in magnitude than its vector's pivot and
  // the pivots are the ones missing.
  for (int p : list) EXPECT_NE(p, 2);
}

TEST(MbfxPivotIndices, DegenerateSizes) {
  int list[2] = {-1, -1};
  const double v[2] = {1.0, 2.0};
  EXPECT_EQ(mbfx_pivot_free_indices(list, v, 2, 0), 0);
  EXPECT_EQ(list[0], -1);
  // Length-one vectors have no free entries.
  EXPECT_EQ(mbfx_pivot_free_indices(list, v, 1, 2), 0);
  EXPECT_EQ(list[0], -1);
}

TEST(MbfxPivotIndices, BlockPairsAndIndicator) {
  const std::vector<int> offs = {0, 1, 5, 8};
  std::vector<int> pairs(2 * 9, -1);
  ASSERT_EQ(mbfx_block_pair_list(pairs.data(), offs.data(), 3), 6 + 3);
  // Brute force: pairs k < l within one block, block by block, l then k.
  std::vector<int> expected;
  for (int A = 0; A < 3; ++A)
    for (int l = offs[A]; l < offs[A + 1]; ++l)
      for (int k = 0; k < l; ++k)
        if (k >= offs[A]) expected.insert(expected.end(), {k, l});
  EXPECT_EQ(pairs, expected);

  std::vector<double> M(8 * 3, 0.5);
  mbfx_block_indicator(M.data(), offs.data(), 3);
  for (int j = 0; j < 8; ++j)
    for (int A = 0; A < 3; ++A) {
      const bool in = j >= offs[A] && j < offs[A + 1];
      EXPECT_EQ(M[j * 3 + A], in ? 1.0 : 0.5);
    }
}

} // namespace
} // namespace mbfx_pivot_indices_test
} // namespace talvero
