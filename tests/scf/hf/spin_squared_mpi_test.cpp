// Spin squared on every process count, with products long enough to be
// shared among the processes; only the master holds records.
#include "scf/hf/spin_squared.hpp"

#include "../spin_squared_test_support.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace spin_squared_mpi_test {
namespace {

constexpr int kM = 160;  // long enough for the products to be split

using test::orbitals::write_rotated_unit_records;

TEST(SpinSquaredMpi, SpinSquaredOnEveryProcessCount) {
  write_rotated_unit_records(kM, 0.4);
  double s2 = -1.0;
  prop_spin_squared(rec::test::mpi_S, rec::test::mpi_Ca, rec::test::mpi_Cb, &s2, kM, 40, 39);
  if (run_state.master) {
    EXPECT_NEAR(s2, 0.75 + std::sin(0.4) * std::sin(0.4), 1e-13);
  }
}

} // namespace
}  // namespace spin_squared_mpi_test
} // namespace talvero
