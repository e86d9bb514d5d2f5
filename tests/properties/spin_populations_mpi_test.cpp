// The collective population ordering of local orbitals on every process
// count, with products long enough to be shared among the processes; only
// the master holds records.
#include "properties/spin_populations.hpp"

#include "../scf/spin_squared_test_support.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace spin_populations_mpi_test {
namespace {

constexpr int kM = 160;  // long enough for the products to be split

using test::orbitals::write_rotated_unit_records;

TEST(SpinPopulationsMpi, LocalOrbitalOrderOnEveryProcessCount) {
  write_rotated_unit_records(kM, 0.4);
  // Block of 3 beta orbitals from column 1: populations on the first 100
  // functions 1, cos^2 0.4, 1; the equal pair in reverse order first.
  prop_local_orbital_populations(rec::test::mpi_S, rec::test::mpi_Cb, kM, 100, 1, 3);
  if (!run_state.master) return;
  std::vector<double> C(4 * kM);
  rec_read(rec::test::mpi_Cb, 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
  EXPECT_EQ(C[1 * kM + 3], 1.0);  // orbital 3 first
  EXPECT_EQ(C[2 * kM + 1], 1.0);  // then orbital 1
  EXPECT_EQ(C[3 * kM + 120], std::sin(0.4));
}

} // namespace
}  // namespace spin_populations_mpi_test
} // namespace talvero
