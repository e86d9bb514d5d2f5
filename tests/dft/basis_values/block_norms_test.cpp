/*
 * Checks the largest block norm of a vector and of a packed symmetric matrix, where an offset
 * array marks the block boundaries. Hand-sized cases come first, then random data against direct
 * loops.
 */
#include "dft/basis_values/block_norms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace block_norms_test {
namespace {

TEST(BlockNorms, SmallCases) {
  const int none[1] = {0};
  // With zero blocks the data pointer is never needed and the result is 0.
  EXPECT_EQ(bfg_block_rms_max(nullptr, none, 0), 0.0);
  EXPECT_EQ(bfg_packed_block_rms_max(nullptr, none, 0), 0.0);
  const double v[2] = {3, 4};
  const int one[2] = {0, 2};
  // sqrt((9 + 16) / 2), the root mean square of one block of two.
  EXPECT_DOUBLE_EQ(bfg_block_rms_max(v, one, 1), 3.5355339059327378);
  const double m[3] = {1, 2, 3};
  const int two[3] = {0, 1, 2};
  EXPECT_DOUBLE_EQ(bfg_packed_block_rms_max(m, two, 2), 3.0);
  // One 2x2 block: the stored triangle gives 1 + 4 + 9 = 14, divided by the block size 2, so
  // sqrt(7). With two blocks of size one above, the largest element 3 wins.
  EXPECT_DOUBLE_EQ(bfg_packed_block_rms_max(m, one, 1), 2.6457513110645907);
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(bfg_packed_block_rms_max(zero, two, 2), 0.0);
}

// Against plain loops over a full symmetric matrix.
TEST(BlockNorms, AgainstPlainLoops) {
  const std::vector<int> off = {0, 1, 4, 9, 10, 13, 20};
  const int nb = static_cast<int>(off.size()) - 1, n = off.back();
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n), full(n * n), packed(n * (n + 1) / 2);
  for (double& x : v) x = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) full[i * n + j] = full[j * n + i] = packed[i * (i + 1) / 2 + j] = u(gen);
  double mv = 0.0, mm = 0.0;
  for (int b = 0; b < nb; ++b) {
    double s = 0.0;
    for (int i = off[b]; i < off[b + 1]; ++i) s += v[i] * v[i];
    mv = std::max(mv, s / (off[b + 1] - off[b]));
    for (int c = 0; c <= b; ++c) {
      double t = 0.0;
      for (int i = off[b]; i < off[b + 1]; ++i)
        for (int j = off[c]; j < off[c + 1]; ++j)
          if (j <= i) t += full[i * n + j] * full[i * n + j];
      // Squares are divided by the smaller block dimension, not by the element count, and diagonal
      // blocks count only their lower triangle.
      mm = std::max(mm, t / std::min(off[b + 1] - off[b], off[c + 1] - off[c]));
    }
  }
  EXPECT_NEAR(bfg_block_rms_max(v.data(), off.data(), nb), std::sqrt(mv), 1e-15);
  EXPECT_NEAR(bfg_packed_block_rms_max(packed.data(), off.data(), nb), std::sqrt(mm), 1e-15);
}

} // namespace
}  // namespace block_norms_test
} // namespace talvero
