// The rotation block of one orbital space: equal orthonormal sets and
// degenerate levels (the whole chain is checked on several processes in
// overlap_rotation_mpi_test.cpp).
#include "correlation/incore/overlap_rotation.hpp"


#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace overlap_rotation_test {

using namespace talvero;
using Vec = std::vector<double>;
using i64 = std::int64_t;

TEST(OverlapRotation, EqualOrthonormalSetsAndDegenerateLevels) {
  const int m = 3;
  const double nd[] = {0.4, -0.2, 0.7}, eps[] = {-1.0, 0.5, 0.5};
  Vec O(m * m, 0.0), Z(6), W(6);
  for (int i = 0; i < m; ++i) O[i + i * m] = 1.0;
  icc_overlap_rotation_block(Z.data(), W.data(), O.data(), nd, eps, m, 1e-12);
  for (int n = 0; n < m; ++n) {
    EXPECT_EQ(Z[n * (n + 1) / 2 + n], nd[n]);
    EXPECT_DOUBLE_EQ(W[n * (n + 1) / 2 + n], -1.0 - eps[n] * nd[n]);
    for (int i = 0; i < n; ++i) EXPECT_EQ(Z[n * (n + 1) / 2 + i], 0.0);
  }
  // An antisymmetric overlap between degenerate levels 1 and 2 gives no
  // rotation (and no division); between levels 0 and 1 it does.
  O[2 + 1 * m] = 0.3, O[1 + 2 * m] = -0.3, O[1 + 0 * m] = 0.2;
  icc_overlap_rotation_block(Z.data(), W.data(), O.data(), nd, eps, m, 1e-12);
  EXPECT_EQ(Z[3 + 1], 0.0);
  EXPECT_DOUBLE_EQ(W[3 + 1], 0.0);
  EXPECT_DOUBLE_EQ(Z[1], 0.2 / (2.0 * (eps[0] - eps[1])));
}

} // namespace overlap_rotation_test
