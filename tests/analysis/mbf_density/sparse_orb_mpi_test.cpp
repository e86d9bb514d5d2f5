// The square-root density fit and the far-density suppression are
// collective: every process calls them, the master holds the results, and
// they are the same on every process count.
#include "analysis/mbf_density/sparse_orb_far_density.hpp"
#include "analysis/mbf_density/sparse_orb_sqrt_fit.hpp"

#include "random_data.hpp"
#include "runtime/run.hpp"
#include "sparse_orb_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace sparse_orb_mpi_test {

using test::packed_at;

TEST(SparseOrbMpi, SqrtDensityFitReachesTheExactDensity) {
  const int n = 4, No = 2;
  const std::vector<double> F = test::random_symmetric(n, 101);
  const std::vector<double> mask(10, 1.0);
  const std::vector<double> exact = test::lowest_density(F, n, No);
  // The start occupations 0.9 + 0.8 + 0.2 + 0.1 add up to No = 2, but none is 0 or 1, so the fit
  // has to move all of them.
  const std::vector<double> start = test::occupied_density(F, n, {0.9, 0.8, 0.2, 0.1});
  std::vector<double> D0 = start;
  testing::internal::CaptureStdout();
  oos_sqrt_density_fit(D0.data(), F.data(), mask.data(), n, No, 16, 16);
  testing::internal::GetCapturedStdout();
  if (run_state.master) {
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(D0[k], exact[k], 1e-6) << k;
  } else {
    // Other processes take part in the fit but keep their input density unchanged, to the last
    // bit.
    EXPECT_EQ(D0, start);
  }
}

TEST(SparseOrbMpi, SqrtDensityCheckModeKeepsTheDensity) {
  const int n = 4;
  const std::vector<double> F = test::random_symmetric(n, 101);
  std::vector<double> mask(10, 1.0);
  mask[packed_at(3, 0)] = 0.0;
  const std::vector<double> start = test::occupied_density(F, n, {0.9, 0.8, 0.2, 0.1});
  std::vector<double> D0 = start;
  testing::internal::CaptureStdout();
  // With both last arguments zero the density must come back unchanged on every process, master
  // included. The printed report is looked for on the master alone.
  oos_sqrt_density_fit(D0.data(), F.data(), mask.data(), n, 2, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(D0, start);
  if (run_state.master) {
    EXPECT_NE(out.find("g(  29)="), std::string::npos);
  }
}

TEST(SparseOrbMpi, FarDensitySuppressionLeavesNoFarDensity) {
  const int n = 6, No = 3;
  const std::vector<int> off{0, 2, 3, 6};
  std::vector<double> F = test::random_symmetric(n, 201), mask(21, 1.0);
  for (int i = 3; i < 6; ++i)
    for (int j = 0; j < 2; ++j) mask[packed_at(i, j)] = 0.0;
  for (int i = 0; i < 6; ++i) {
    // The diagonal shift grows from 0 to 2.0 and spreads the levels, while the six far couplings
    // between functions 3 to 5 and 0 to 1 shrink to a fifth.
    F[packed_at(i, i)] += 0.4 * i;
    for (int j = 0; j < i; ++j)
      if (mask[packed_at(i, j)] <= 0) F[packed_at(i, j)] *= 0.2;
  }
  std::vector<double> V(n * n), e(n), D(21);
  // Without far elements (L = 0) the loop ends after two passes.
  const std::vector<double> near(21, 1.0);
  testing::internal::CaptureStdout();
  oos_far_density_suppress(V.data(), e.data(), D.data(), F.data(), near.data(), off.data(), 1e-8,
                           n, No, 3);
  testing::internal::GetCapturedStdout();
  // With no far element nothing has to be suppressed, so the density must equal the exact one of
  // F. The second call reuses V, e and D.
  if (run_state.master) {
    const std::vector<double> ref = test::lowest_density(F, n, No);
    for (int k = 0; k < 21; ++k) {
      EXPECT_NEAR(D[k], ref[k], 1e-12) << k;
    }
  }
  testing::internal::CaptureStdout();
  oos_far_density_suppress(V.data(), e.data(), D.data(), F.data(), mask.data(), off.data(), 1e-8,
                           n, No, 3);
  testing::internal::GetCapturedStdout();
  // Leave only after both collective calls: a process that returned earlier would be missing from
  // the second one.
  if (!run_state.master) return;
  for (int k = 0; k < 21; ++k)
    if (mask[k] <= 0) { EXPECT_LT(std::fabs(D[k]), 1e-8) << k; }
  // The trace counts the occupied orbitals. Removing the far density must keep it at No = 3.
  double tr = 0.0;
  for (int i = 0; i < n; ++i) tr += D[packed_at(i, i)];
  EXPECT_NEAR(tr, No, 1e-12);
}

} // namespace sparse_orb_mpi_test
} // namespace talvero
