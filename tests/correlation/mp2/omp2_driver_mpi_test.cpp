// MP2 with an optimised virtual space on every process count: the driver
// over the stored AO integrals dealt over the processes, its orbital steps
// collective, reaches the minimum of the serial in-core Newton steps over
// difference products, and the orbitals it writes make the serial energy
// stationary.
#include "omp2_water.hpp"

#include "integrals/eri/eri_stage.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace omp2_driver_mpi_test {
namespace {

using namespace test::omp2;

TEST(Omp2DriverMpi, ReachesTheSerialMinimumOnEveryProcessCount) {
  test::init_runtime(64, 64);
  // The timer table is laid out for the process count on first use.
  timer_op("Optimized Virtual Space", '0');
  timer_op("Linear Equations", '0');
  const int nc = 1, nva = 2;
  // The in-core SCF and the serial minimum on the master, as if alone.
  Water w;
  corr_omp2_point ref;
  if (run_state.master) {
    const int nproc = run_state.nproc;
    run_state.nproc = 1;
    w = water("6-31G");
    test::capture_stdout(
        [&] { ref = corr_omp2_optimise(space_of(w, w.p.Ca, nc, nva), 1e-8, 0.0); });
    run_state.nproc = nproc;
  }
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  int n = w.p.n;
  message(&n, 1, MSG_INT, 0, 'b');
  const DriverRun r = run_driver(w, w.p.Ca, nc, nva, true, 0.0, n);
  double master_total = r.total;
  message(&master_total, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(r.total, master_total);
  if (!run_state.master) return;
  EXPECT_NEAR(r.total, ref.e2, 1e-12);
  const corr_omp2_point p = corr_omp2_evaluate(space_of(w, r.C, nc, nva), unit(n - 5));
  EXPECT_NEAR(p.e2, r.total, 1e-12);
  for (double g : p.grad) EXPECT_NEAR(g, 0.0, 1e-7);
}

} // namespace
}  // namespace omp2_driver_mpi_test
} // namespace talvero
