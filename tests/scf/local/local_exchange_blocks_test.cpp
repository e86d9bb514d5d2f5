// Pair-fit block builders on hand-made records (four atoms, one pair of
// atoms not partners) against dense sums of the coefficient array.
#include "local_exchange_blocks_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace local_exchange_blocks_test {
namespace {

TEST(LocalExchangeBlocks, BuildersMatchDenseSums) {
  init_runtime(64, 16);
  const BuilderErrors e = check_builders();
  EXPECT_LT(e.density, 1e-12);
  EXPECT_LT(e.coulomb, 1e-12);
  EXPECT_LT(e.exchange, 1e-10);
  EXPECT_LT(e.metric, 1e-12);
  EXPECT_LT(e.back, 1e-12);
  EXPECT_LT(e.adjoint, 1e-12);
  EXPECT_LT(e.three, 1e-14);
}

TEST(LocalExchangeBlocks, ExchangeGradientDensities) {
  init_runtime(64, 16);
  EXPECT_LT(check_grad_densities(), 1e-12);
}

} // namespace
}  // namespace local_exchange_blocks_test
} // namespace talvero::test
