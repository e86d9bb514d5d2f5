// Coordination numbers dealt over the processes: the summed partial
// numbers and gradients equal those of one process doing every pair.
#include "models/mm_terms/mm_coordination.hpp"

#include "mm_term_fixtures.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_coordination_mpi_test {
namespace {

// The value pass fills N and the gradient pass g, each from a cleared array. The weights depend on
// the atom index alone, so the parallel and the one-process run use the same dEdN.
void both_passes(const test::mm_system& s, mmdata_rec* r, std::vector<double>& N,
                 std::vector<double>& g) {
  std::vector<double> dEdN(s.n);
  for (int i = 0; i < s.n; ++i) dEdN[i] = std::sin(1.3 * i + 0.2);
  N.assign(s.n, 0.0);
  g.assign(3 * s.n, 0.0);
  mm_coordination(N.data(), nullptr, nullptr, s.lists(r));
  mm_coordination(nullptr, dEdN.data(), g.data(), s.lists(r));
}

TEST(MmCoordinationMpi, SummedPartsEqualTheSerialNumbers) {
  test::mm_record rec(test::mm_water_params);
  ASSERT_NE(rec.r, nullptr);
  const test::mm_system s = test::mm_water_dimer();
  std::vector<double> N, g, N1, g1;
  both_passes(s, rec.r, N, g);
  // N is summed on rank 0 and then sent back to the other ranks, so each process can compare it.
  // The gradient is only summed, so its total is on rank 0 alone.
  message(N.data(), s.n, MSG_DOUBLE, 0, '+');
  message(N.data(), s.n, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * s.n, MSG_DOUBLE, 0, '+');
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  run_state.master = 1;
  both_passes(s, rec.r, N1, g1);
  // Restored before the master test below: master was set to 1 on each process for the one-process
  // run, and the other ranks would otherwise compare a gradient total they do not hold.
  run_state = keep;
  for (int i = 0; i < s.n; ++i) EXPECT_NEAR(N[i], N1[i], 1e-14) << i;
  if (!run_state.master) return;
  for (int k = 0; k < 3 * s.n; ++k) EXPECT_NEAR(g[k], g1[k], 1e-14) << k;
}

} // namespace
} // namespace talvero::mm_coordination_mpi_test
