// Pair-fit block builders with the row atoms spread over the processes:
// the master's results equal the dense sums.
#include "local_exchange_blocks_support.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace local_exchange_blocks_mpi_test {
namespace {

TEST(LocalExchangeBlocksMpi, BuildersMatchDenseSums) {
  const BuilderErrors e = check_builders();
  if (!run_state.master) return;
  EXPECT_LT(e.density, 1e-12);
  EXPECT_LT(e.coulomb, 1e-12);
  EXPECT_LT(e.exchange, 1e-10);
  EXPECT_LT(e.metric, 1e-12);
  EXPECT_LT(e.back, 1e-12);
  EXPECT_LT(e.adjoint, 1e-12);
  EXPECT_LT(e.three, 1e-14);
}

TEST(LocalExchangeBlocksMpi, ExchangeGradientDensities) {
  const double err = check_grad_densities();
  if (run_state.master) {
    EXPECT_LT(err, 1e-12);
  }
}

} // namespace
}  // namespace local_exchange_blocks_mpi_test
} // namespace talvero::test
