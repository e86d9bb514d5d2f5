// The block-rotation solver runs are collective: on every process count all
// processes return together, only the master prints, and the master's
// report is the same as on one process up to rounding: the exact occupied
// energy (the test's Jacobi solver) for the Newton run from the identity
// and the pair-rotation search, the Newton runs over occupied, virtual and
// all orbitals, the coefficient Newton solver and the rotation check.
#include "analysis/mbf_rotations/mbfx_rotation_solver_runs.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_rotation_runs_mpi_test {

double last_value(const std::string& out, const std::string& prefix) {
  double v = NAN;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) v = test::value_after(line, prefix);
  return v;
}

TEST(RotationRunsMpi, SolverRunsOnEveryProcessCount) {
  const std::vector<int> off{0, 4, 5, 6};
  const int n = 6, No = 3;
  std::vector<double> F = test::random_symmetric(n, 29);
  for (double& x : F) x *= 0.3;
  for (int i = 0; i < n; ++i) F[test::packed_at(i, i)] = -1.0 + 0.4 * i;
  const std::vector<double> w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  const double E0 = w[0] + w[1] + w[2];
  const double none[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
  const double smooth[5] = {1.0, 0.05, 0.0, 0.1, 0.0};
  struct Case {
    int k;
    const double* penalty;
  };
  for (const Case c : {Case{4, none}, Case{5, none}, Case{2, smooth}, Case{9, smooth},
                       Case{0, smooth}}) {
    testing::internal::CaptureStdout();
    mbfx_rotation_solver_runs(run_state.master ? F.data() : nullptr, off.data(), c.penalty, No, 3,
                              c.k);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!run_state.master) {
      EXPECT_EQ(out, "") << c.k;
      continue;
    }
    EXPECT_NEAR(last_value(out, " E0 = "), E0, 1e-9) << c.k;
    if (c.k == 4 || c.k == 5) {
      EXPECT_NEAR(last_value(out, " dE = "), 0.0, 1e-9) << c.k << out;
    }
    if (c.k == 2 || c.k == 9) {
      EXPECT_NE(out.find("It=  0:"), std::string::npos) << c.k;
    }
    if (c.k == 0) {
      EXPECT_LT(last_value(out, "max="), 1e-5) << out;
    }
  }
}

} // namespace mbfx_rotation_runs_mpi_test
} // namespace talvero
