// CID with an optimised virtual space on every process count: the driver
// over the stored AO integrals dealt over the processes, its orbital steps
// collective, reaches the minimum of the serial in-core Newton steps over
// difference products, and the orbitals it writes make the serial energy
// stationary.
#include "ocid_water.hpp"
#include "omp2_water.hpp"

#include "integrals/eri/eri_stage.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ocid_driver_mpi_test {
namespace {

TEST(OcidDriverMpi, ReachesTheSerialMinimumOnEveryProcessCount) {
  test::init_runtime(64, 64);
  // The timer table is laid out for the process count on first use.
  timer_op("Configuration Interaction", '0');
  timer_op("Linear Equations", '0');
  const int nc = 1, nva = 2;
  const double threshold = 1e-8;
  // The in-core SCF and the serial minimum on the master, as if alone.
  test::omp2::Water w;
  double ref = 0.0;
  if (run_state.master) {
    const int nproc = run_state.nproc;
    run_state.nproc = 1;
    w = test::omp2::water("6-31G");
    std::vector<double> U;
    test::capture_stdout([&] {
      ref = corr_ocid_optimise(test::ocid::water_space(w.p, w.p.Ca, nc, nva), threshold, 200, 0.0,
                               U);
    });
    run_state.nproc = nproc;
  }
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  int n = w.p.n;
  message(&n, 1, MSG_INT, 0, 'b');
  const test::ocid::DriverRun r = test::ocid::run_driver(w.F, w.p.Ca, n, nc, nva, threshold);
  double master_total = r.total;
  message(&master_total, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(r.total, master_total);
  if (!run_state.master) return;
  EXPECT_NEAR(r.total, ref, 1e-10);
  std::vector<double> U(static_cast<std::size_t>(n - 5) * (n - 5), 0.0);
  for (int x = 0; x < n - 5; ++x) U[static_cast<std::size_t>(x) * (n - 4)] = 1.0;
  const corr_ocid_point p =
      corr_ocid_evaluate(test::ocid::water_space(w.p, r.C, nc, nva), U, {}, {1e-11, 200, false});
  EXPECT_NEAR(p.ec, r.total, 1e-10);
  for (double g : p.grad) EXPECT_NEAR(g, 0.0, 1e-7);
}

} // namespace
}  // namespace ocid_driver_mpi_test
} // namespace talvero
