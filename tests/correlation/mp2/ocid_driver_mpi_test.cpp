// CID with an optimised virtual space on every process count: the driver
// over the stored AO integrals dealt over the processes, its orbital steps
// collective, reaches the minimum of the serial in-core Newton steps over
// difference products, and the orbitals it writes make the serial energy
// stationary; the density kernels over the driver's dealt records give the
// in-core gradient intermediate and its change at fixed amplitudes.
#include "ocid_water.hpp"
#include "omp2_water.hpp"

#include "correlation/doubles/doubles_lagrangian.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
  test::omp2::on_master_alone([&] {
    w = test::omp2::water("6-31G");
    std::vector<double> U;
    test::capture_stdout([&] {
      ref = corr_ocid_optimise(test::ocid::water_space(w.p, w.p.Ca, nc, nva), threshold, 200, 0.0,
                               U);
    });
  });
  const int n = test::omp2::stored_integrals_everywhere(w.p.n);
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

using i64 = std::int64_t;
using test::omp2::times;
using test::omp2::virtual_projections;

// Water 6-31G, two of the virtuals correlated: over the orbitals
// themselves the vovo/vvoo step and a third of the vvvv step (cubic in the
// virtual orbitals) give the in-core intermediate Y; over the first-order
// orbitals of a random rotation both steps give its change at fixed
// amplitudes (four-point central differences of the in-core Y over the
// rotated orbitals).
TEST(OcidDriverMpi, DensityKernelsGiveTheInCoreIntermediateAndItsChange) {
  test::init_runtime(64, 64);
  const int nc = 1, na = 5, nva = 2;
  test::omp2::Water w;
  corr_ocid_space s;
  corr_ocid_intermediate X;
  const corr_ocid_ci tight{1e-12, 200, false}, fixed{1e300, 1, false};
  test::omp2::on_master_alone([&] {
    w = test::omp2::water("6-31G");
    s = test::ocid::water_space(w.p, w.p.Ca, nc, nva);
    X = corr_ocid_evaluate_intermediate(s, test::omp2::unit(s.nvir), {}, tight);
  });
  const int n = test::omp2::stored_integrals_everywhere(w.p.n);
  const int m = n - na;
  const i64 nn = i64{n} * n;
  rec_alloc(rec::Ca, 8 * nn);
  if (run_state.master) {
    rec_write(rec::Ca, 0, w.p.Ca.data(), 8 * nn);
    rec_alloc(rec::C1p, 8 * nn);
    rec_alloc(rec::Y1p, 8 * nn);
  }
  const corr_ocid_records r{rec::VNNNN, rec::Ca, n, nc, na, nva};
  corr_ocid_records_open(r);
  corr_ocid_point_records(r, X.P.T, X.P.tt);
  const std::vector<double> K = test::omp2::random_rotation(m, nva, 5);
  const std::vector<double> C1 =
      run_state.master ? test::omp2::first_order_orbitals(w.p.Ca, K, n, na) : std::vector<double>{};
  // Over the orbitals: each step alone.
  std::vector<double> density_part, vvvv_part;
  if (run_state.master) rec_write(rec::C1p, 0, w.p.Ca.data(), 8 * nn);
  mcscf_ocid_density_step(rec::Pvovopq, rec::Pvvoopq, rec::Rnonopq, rec::Rnnoopq, rec::C1p, rec::Y1p,
                          n, nc, na - nc, nva);
  if (run_state.master) {
    density_part = virtual_projections(w.p.Ca, n, na, nva);
    rec_write(rec::Y1p, 0, std::vector<double>(nn, 0.0).data(), 8 * nn);
  }
  mcscf_ocid_vvvv_gradient_step(rec::Pvvvvpq, rec::Rnvnvpq, rec::Rnnvvpq, rec::C1p, rec::Y1p, n, na,
                                nva);
  if (run_state.master) vvvv_part = virtual_projections(w.p.Ca, n, na, nva);
  // Over the first-order orbitals: the driver's pair of steps.
  if (run_state.master) rec_write(rec::C1p, 0, C1.data(), 8 * nn);
  corr_ocid_density_products(r);
  corr_ocid_records_close();
  if (!run_state.master) return;
  const std::vector<double> Y1 = virtual_projections(w.p.Ca, n, na, nva);
  double worst = 0.0, size = 0.0, vvvv = 0.0;
  for (i64 k = 0; k < i64{m} * nva; ++k) {
    worst = std::max(worst, std::fabs(density_part[k] + vvvv_part[k] / 3.0 - X.Y[k]));
    size = std::max(size, std::fabs(X.Y[k]));
    vvvv = std::max(vvvv, std::fabs(vvvv_part[k]));
  }
  EXPECT_GT(size, 1e-2);
  EXPECT_GT(vvvv, 1e-4);
  EXPECT_LT(worst, 1e-10);
  // (R Y)(p, e) of the orbitals turned by R = exp(h K), amplitudes as they are.
  auto turned = [&](double h) {
    std::vector<double> hK(K.size()), R(K.size());
    for (std::size_t k = 0; k < K.size(); ++k) hK[k] = h * K[k];
    corr_exp_antisymmetric(hK.data(), R.data(), m);
    return times(R, corr_ocid_evaluate_intermediate(s, R, X.P.T, fixed).Y, m, m, nva);
  };
  const double h = 1e-3;
  const std::vector<double> p1 = turned(h), m1 = turned(-h), p2 = turned(2 * h), m2 = turned(-2 * h);
  worst = 0.0;
  size = 0.0;
  for (i64 k = 0; k < i64{m} * nva; ++k) {
    const double d = (8.0 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12.0 * h);
    worst = std::max(worst, std::fabs(Y1[k] - d));
    size = std::max(size, std::fabs(d));
  }
  EXPECT_GT(size, 1e-2);
  EXPECT_LT(worst, 1e-10);
}

} // namespace
}  // namespace ocid_driver_mpi_test
} // namespace talvero
