// The pair-pair store mover: the store positions of both variants, the
// round trip of one element through its symmetric partner, and an empty
// extent that moves nothing.
#include "models/qm_kernels/qm_block_movers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvero {
namespace qm_block_movers_test {

using Vec = std::vector<double>;

TEST(QmBlockMovers, PairPair) {
  // N = 3 (g = 6): (2, 1, 1, 0) at 6 pp(1, 0) + pp(2, 1) = 10 for variant
  // 1 and at pp(1, 0) + 6 pp(2, 1) = 25 for variant -1.
  for (int variant : {1, -1}) {
    Vec store(36, 0.0);
    double one = 7.0;
    qm_move_block_pair_pair(store.data(), &one, 3, variant, 2, 1, 1, 0, 1, 1, 1, 1, 0);
    EXPECT_EQ(store[variant > 0 ? 10 : 25], 7.0);
    EXPECT_EQ(std::count(store.begin(), store.end(), 0.0), 35);
    double back = 0.0;
    qm_move_block_pair_pair(store.data(), &back, 3, variant, 1, 2, 0, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(back, 7.0);
  }
  Vec store(36, 1.0), buf(4, 2.0);
  qm_move_block_pair_pair(store.data(), buf.data(), 3, 1, 0, 0, 0, 0, 2, 2, 0, 1, 0);
  EXPECT_EQ(std::count(store.begin(), store.end(), 1.0), 36);
}

} // namespace qm_block_movers_test
} // namespace talvero
