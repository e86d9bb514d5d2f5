// Theory MM over the processes: the summed energy, gradient and dipole
// equal those of one process and those of the serial MM_1 driver on the
// parameters without MM_1-only fields.
#include "models/mm/mm_drivers.hpp"

#include "mm_driver_fixtures.hpp"
#include "mm_term_fixtures.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_drivers_mpi_test {
namespace {

TEST(MmDriversMpi, SameEnergyGradientAndDipoleOnEveryProcessCount) {
  test::mm_record rec(test::mm_driver_params());
  ASSERT_NE(rec.r, nullptr);
  const test::mm_driver_molecule m = test::mm_driver_methanol_water();
  const int n3 = 3 * m.n();
  double E = 0.0, dipole[3];
  std::vector<double> g(n3);
  mm_driver_mm(&E, dipole, g.data(), m.view(), rec.r);
  if (!run_state.master) return;
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  double E1 = 0.0, d1[3];
  std::vector<double> g1(n3);
  mm_driver_mm(&E1, d1, g1.data(), m.view(), rec.r);
  run_state = keep;
  double E2 = 0.0, d2[3];
  std::vector<double> g2(n3);
  mm_driver_mm1_io io;
  io.energy = &E2;
  io.gradient = g2.data();
  io.dipole = d2;
  mm_driver_mm1(io, m.view(), rec.r);
  EXPECT_NEAR(E, E1, 1e-10 * (1 + std::fabs(E1)));
  EXPECT_NEAR(E, E2, 1e-10 * (1 + std::fabs(E2)));
  for (int k = 0; k < n3; ++k) {
    EXPECT_NEAR(g[k], g1[k], 1e-10) << k;
    EXPECT_NEAR(g[k], g2[k], 1e-10) << k;
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(dipole[c], d1[c], 1e-10) << c;
    EXPECT_NEAR(dipole[c], d2[c], 1e-10) << c;
  }
}

} // namespace
} // namespace talvero::mm_drivers_mpi_test
