// The parametrisation objective over the processes: with the molecules
// dealt out to different owners, F, g, H, the residual vector, the reaction
// errors and the status words on the master equal those of the evaluation
// with every molecule on the master, also when the workers hold neither x
// nor the reaction coefficients.
#include "models/model_fit/fit_objective.hpp"

#include "fit_im_case.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::fit_objective_mpi_test {
namespace {

void expect_close(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(a[i], b[i], 1e-12 * (1 + std::fabs(b[i]))) << what << " " << i;
}

TEST(FitObjectiveMpi, TotalsDoNotDependOnTheOwners) {
  test::fit_im_case c = test::fit_im_make_case(5, 2, 2);
  test::fit_im_reference_at_x0(c);
  const std::vector<double> x1 = {c.x0[0] + 0.05, c.x0[1] - 0.04, c.x0[2] + 0.03};
  // Every molecule on the master: no process but the master evaluates.
  const test::fit_im_result serial = test::fit_im_objective(c, x1, 2);
  // Molecules dealt out round-robin, the last ones kept together.
  for (int k = 0; k < 5; ++k) c.owners[k] = (k < 3 ? k : 4 - k) % run_state.nproc;
  const test::fit_im_result spread = test::fit_im_objective(c, x1, 2);
  const test::fit_im_result spread1 = test::fit_im_objective(c, x1, 1);
  // The workers need not hold x nor the reaction coefficients.
  if (!run_state.master) c.reaction_coefs.clear();
  const test::fit_im_result bare = test::fit_im_objective(c, run_state.master ? x1 : std::vector<double>{}, 2);
  if (!run_state.master) return;
  EXPECT_NEAR(spread.F, serial.F, 1e-12 * serial.F);
  EXPECT_GT(serial.F, 0.0);
  expect_close(spread.g, serial.g, "g");
  expect_close(spread.H, serial.H, "second derivatives");
  expect_close(spread.residuals, serial.residuals, "residuals");
  expect_close(spread.errors, serial.errors, "reaction errors");
  expect_close(spread1.g, serial.g, "g (mode 1)");
  expect_close(bare.H, serial.H, "second derivatives (workers without x)");
  EXPECT_EQ(spread.status, serial.status);
  EXPECT_NEAR(spread1.F, serial.F, 1e-12 * serial.F);
  for (double s : spread.seconds) EXPECT_GE(s, 0.0);
}

} // namespace
} // namespace talvero::fit_objective_mpi_test
