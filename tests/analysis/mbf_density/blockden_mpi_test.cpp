// The collective block-density routines on every process count: the same
// values on the master (against references formed here), nothing printed
// elsewhere, and every process back from each call.
#include "analysis/mbf_density/blockden_penalty_fit.hpp"
#include "analysis/mbf_density/blockden_power_series.hpp"
#include "analysis/mbf_density/blockden_reports.hpp"

#include "blockden_test_support.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace blockden_mpi_test {

using dvec = std::vector<double>;
using test::pk;

// Every process reaches the end of the test with the same count of calls.
void expect_all_back() {
  // Each process adds 1 and process 0 receives the sum. The call stands outside the master branch
  // because the reduction needs all processes to take part; only the master has the total to
  // compare.
  int count = 1;
  message(&count, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(count, run_state.nproc);
  }
}

TEST(BlockdenMpi, SpectrumDefectAndNaturalOrbitals) {
  // Three blocks of sizes 1, 4 and 1. The occupations are in descending order, which is also the
  // order in which the printed list is compared.
  const std::vector<int> off = {0, 1, 5, 6};
  const dvec occ = {1.0, 0.96, 0.9, 0.1, 0.03, 0.0};
  const dvec P = test::packed_with_spectrum(test::spectrum_basis(6, 3), occ, 6);
  const std::string out = test::capture_stdout([&] {
    oos_occupation_spectrum(P.data(), 6, 3, 1);
    oos_idempotency_defect_print(P.data(), off.data(), 3);
    oos_natural_orbital_print(P.data(), off.data(), 3, 3);
  });
  if (run_state.master) {
    // With three occupied orbitals the four numbers are the largest occupation, the third (0.9),
    // the fourth (0.1) and the smallest, thus both ends of the spectrum and the two values around
    // the gap.
    const dvec od = test::numbers_after(out, "oD:", 4);
    ASSERT_EQ(od.size(), 4u) << out;
    EXPECT_NEAR(od[0], 1.0, 1e-8);
    EXPECT_NEAR(od[1], 0.9, 1e-8);
    EXPECT_NEAR(od[2], 0.1, 1e-8);
    EXPECT_NEAR(od[3], 0.0, 1e-8);
    const dvec o = test::numbers_after(out, "\n\no:", 6);
    ASSERT_EQ(o.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(o[k], occ[k], 1e-5);
    EXPECT_NE(out.find("D - DD:"), std::string::npos);
  } else {
    EXPECT_EQ(out, "");
  }
  expect_all_back();
}

TEST(BlockdenMpi, PowerSeriesSplitOverTheProcesses) {
  // n = 100: the products are long enough to be split over 3 processes.
  const int n = 100, nblk = 4;
  const std::vector<int> off = {0, 25, 50, 75, 100};
  dvec F = test::random_symmetric(n, 17);
  // With the norm below 1 the powers can't grow, so one absolute tolerance serves for all eight of
  // them.
  for (double& x : F) x *= 0.04; // spectral norm below 1
  const double xyz[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double dist[2] = {0.0, 1.0};
  const std::string out = test::capture_stdout(
      [&] { oos_fock_eigen_power_report(F.data(), xyz, off.data(), dist, 10, nblk, 0); });
  if (run_state.master) {
    const test::DenseMat Fd = test::packed_to_dense(F, n);
    test::DenseMat Fk = Fd;
    // Fk holds F^k at the top of each pass and is multiplied by F after the comparison. Each
    // printed power is a packed triangle of 100 * 101 / 2 = 5050 numbers.
    for (int k = 1; k <= 8; ++k) {
      const dvec p = test::numbers_after(out, "F(" + std::to_string(k) + "):", n * (n + 1) / 2);
      ASSERT_EQ(p.size(), static_cast<std::size_t>(n * (n + 1) / 2));
      EXPECT_LT(test::dense_max_diff(test::packed_to_dense(p, n), Fk), 1e-8) << k;
      Fk = test::dense_mul(Fk, Fd, n, n, n);
    }
  } else {
    EXPECT_EQ(out, "");
  }
  expect_all_back();
}

TEST(BlockdenMpi, PenaltyNewtonAndDriver) {
  const std::vector<int> off = {0, 1, 3, 4};
  const double w[5] = {1.0, 1.0, 0.5, 1.0, 0.25};
  const dvec D = test::packed_with_spectrum(test::spectrum_basis(4, 12), {1, 1, 0, 0}, 4);
  dvec X = D;
  const double tol = 5.960464477539063e-8;
  const std::string out = test::capture_stdout([&] {
    // Only the master passes a matrix to update; the others pass null but must still enter the
    // call. Their X therefore remains the copy of D that is checked below.
    oos_block_penalty_newton(run_state.master ? X.data() : nullptr, D.data(), off.data(), w, 3,
                             64, tol, 0.015625);
  });
  if (run_state.master) {
    dvec G(10);
    double E = 0.0;
    oos_block_penalty_energy(&E, G.data(), X.data(), D.data(), off.data(), w, 3);
    // The gradient is evaluated afresh at the returned X, so convergence is judged by stationarity
    // and not by what the solver printed.
    EXPECT_LE(test::max_abs_difference(G, dvec(10, 0.0)), tol) << out;
    int it = 0;
    // rfind picks the last iteration line, whose number is expected to be negative.
    ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("It="), "It=%d:", &it), 1);
    EXPECT_LT(it, 0);
  } else {
    EXPECT_EQ(X, D);
  }
  const dvec H = test::random_symmetric(4, 15);
  const double p[3] = {0.5, 1.0, 0.25};
  const std::string fit = test::capture_stdout([&] {
    oos_block_penalty_fit(H.data(), off.data(), p, 2, 3, 0);
    oos_block_penalty_fit(H.data(), off.data(), p, 2, 3, 1);
  });
  if (run_state.master) {
    EXPECT_NE(fit.find("db: max="), std::string::npos);
    double gdev = 1.0, hdev = 1.0;
    // Both fits print into one string, so the last "max=" belongs to the second call. The
    // deviations start at 1.0, far above the limits.
    ASSERT_EQ(std::sscanf(fit.c_str() + fit.rfind("max="), "max=%lf,%lf", &gdev, &hdev), 2);
    EXPECT_LE(gdev, 1e-8);
    EXPECT_LE(hdev, 1e-7);
  } else {
    EXPECT_EQ(fit, "");
  }
  expect_all_back();
}

} // namespace blockden_mpi_test
} // namespace talvero
