// MP2 with an optimised virtual space on every process count: the driver
// over the stored AO integrals dealt over the processes, its orbital steps
// collective, reaches the minimum of the serial in-core Newton steps over
// difference products, and the orbitals it writes make the serial energy
// stationary; the density step over the driver's dealt records gives the
// in-core gradient intermediate and its change at fixed amplitudes.
#include "omp2_water.hpp"

#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_lagrangian.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/mp2/first_index_transform.hpp"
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
  on_master_alone([&] {
    w = water("6-31G");
    test::capture_stdout(
        [&] { ref = corr_omp2_optimise(space_of(w, w.p.Ca, nc, nva), 1e-8, 0.0); });
  });
  const int n = stored_integrals_everywhere(w.p.n);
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

// Water 6-31G, two of the virtuals correlated, first-order amplitudes of
// the canonical orbitals: the density step over the amplitudes' dealt
// records and the occupied integrals gives, over the orbitals, the in-core
// intermediate Y(p, u) = 4 sum_ijb T~(ij,ub) (ip|jb) and, over the
// first-order orbitals of a random rotation K, its change
// 4 sum_ijb T~(ij,ub) sum_q K(q, b) (ip|jq).
TEST(Omp2DriverMpi, DensityStepGivesTheInCoreIntermediateAndItsChange) {
  test::init_runtime(64, 64);
  const int nc = 1, na = 5, nva = 2, no = na - nc;
  using i64 = std::int64_t;
  Water w;
  corr_omp2_space s;
  std::vector<double> t, tt;
  on_master_alone([&] {
    w = water("6-31G");
    s = space_of(w, w.p.Ca, nc, nva);
  });
  const int n = stored_integrals_everywhere(w.p.n);
  const int m = n - na;
  const i64 nn = i64{n} * n;
  // K0 over all virtuals at ((i m + a) no + j) m + b; t over the correlated ones.
  auto k0 = [&](int i, int a, int j, int b) { return s.K0[((i64{i} * m + a) * no + j) * m + b]; };
  auto at = [&](int i, int a, int j, int b) { return ((i64{i} * nva + a) * no + j) * nva + b; };
  if (run_state.master) {
    t.assign(i64{no} * nva * no * nva, 0.0);
    tt = t;
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nva; ++a)
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nva; ++b)
            t[at(i, a, j, b)] = k0(i, a, j, b) / (s.eo[i] + s.eo[j] - s.fvv0[a * i64{m + 1}] -
                                                  s.fvv0[b * i64{m + 1}]);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nva; ++a)
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nva; ++b) tt[at(i, a, j, b)] = 2.0 * t[at(i, a, j, b)] - t[at(i, b, j, a)];
  }
  rec_alloc(rec::Ca, 8 * nn);
  if (run_state.master) {
    rec_write(rec::Ca, 0, w.p.Ca.data(), 8 * nn);
    rec_alloc(rec::C1p, 8 * nn);
    rec_alloc(rec::Y1p, 8 * nn);
  }
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, n, nc, no);
  corr_transform_second_index(rec::Rnonopq, nullptr, rec::Rnnnop, rec::Ca, n, nc, no);
  mcscf_dist_amplitude_record_alloc(rec::Tvovopq, no, nva, 1);
  mcscf_dist_amplitude_record_alloc(rec::Pvovopq, no, nva, 1);
  corr_omp2_point_records(t, no, nva);
  const std::vector<double> K = random_rotation(m, nva, 3);
  std::vector<std::vector<double>> Y;
  for (const bool first_order : {false, true}) {
    if (run_state.master)
      test::write_doubles(rec::C1p, first_order ? first_order_orbitals(w.p.Ca, K, n, na) : w.p.Ca);
    mcscf_ocid_density_step(rec::Pvovopq, no_record, rec::Rnonopq, no_record, rec::C1p, rec::Y1p, n,
                            nc, no, nva);
    if (run_state.master) Y.push_back(virtual_projections(w.p.Ca, n, na, nva));
  }
  for (const char* r : {rec::Pvovopq.text, rec::Tvovopq.text, rec::Rnonopq.text, rec::Rnnnop.text})
    rec_free(r);
  if (!run_state.master) return;
  double worst[2] = {0.0, 0.0}, size[2] = {0.0, 0.0};
  for (int u = 0; u < nva; ++u)
    for (int p = 0; p < m; ++p) {
      double y = 0.0, y1 = 0.0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int b = 0; b < nva; ++b) {
            const double x = 4.0 * tt[at(i, u, j, b)];
            y += x * k0(i, p, j, b);
            for (int q = 0; q < m; ++q) y1 += x * K[q + i64{b} * m] * k0(i, p, j, q);
          }
      const double want[2] = {y, y1};
      for (int c = 0; c < 2; ++c) {
        worst[c] = std::max(worst[c], std::fabs(Y[c][p + i64{u} * m] - want[c]));
        size[c] = std::max(size[c], std::fabs(want[c]));
      }
    }
  for (int c = 0; c < 2; ++c) {
    EXPECT_GT(size[c], 1e-2) << c;
    EXPECT_LT(worst[c], 1e-12) << c;
  }
}

} // namespace
}  // namespace omp2_driver_mpi_test
} // namespace talvero
