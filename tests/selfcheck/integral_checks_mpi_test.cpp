// The collective integral checks on any number of processes: records
// loaded on every process, coordinates displaced on every process together,
// results and lines on the master. The differences stay as small as on one
// process: the Coulomb-fit gradient and the nuclear-attraction derivative
// matrices against their central differences, the local-fit Hessian with
// the row atoms dealt over the processes, and the grid integrals of the
// fitted model density against its electron count.
#include "selfcheck/integral_coordinate_checks.hpp"
#include "selfcheck/integral_kernel_checks.hpp"

#include "coulomb_fit_check_cases.hpp"
#include "grid_fitted_coulomb_inputs.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace integral_checks_mpi_test {
namespace {

TEST(IntegralChecksMpi, CoulombFitGradientAndAttractionDerivativesOnEveryProcessCount) {
  const bool master = run_state.master;
  const coulomb_fit_check_records r = test::store_coulomb_fit_gradient_case(0);
  double worst = 1.0, attraction = 1.0;
  const std::string out = test::capture_stdout([&] {
    worst = test_coulomb_fit_gradient_check(r);
    attraction = test_nuclear_attraction_deriv_fd(0);
  });
  if (!master) {
    EXPECT_TRUE(out.empty()) << out;
    return;
  }
  EXPECT_LT(worst, 1e-7) << out;
  EXPECT_LT(attraction, 1e-6) << out;
}

TEST(IntegralChecksMpi, LocalFitHessianWithDealtRows) {
  std::vector<int> owner(3);
  for (int i = 0; i < 3; ++i) owner[i] = (2 - i) % run_state.nproc;
  const test::StoredCoulombFitHessian stored({.xyz = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9},
                                              .elements = {0, 1, 1},
                                              .z = {8, 1, 1},
                                              .owner = owner,
                                              .seed = 5u});
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_coulomb_fit_hessian_fd(stored.records); });
  if (run_state.master) {
    EXPECT_LT(worst, 1e-5) << out;
  }
}

TEST(IntegralChecksMpi, GridFittedDensityIntegratesToItsElectrons) {
  test::init_runtime(128, 64);
  test::GridFixture F(test::water_atoms(80, 60));
  test::store_grid_fitted_coulomb_inputs(F);
  grid_fitted_coulomb_result res;
  const std::string out = test::capture_stdout([&] { res = test_grid_fitted_coulomb(); });
  if (run_state.master) {
    EXPECT_NEAR(res.d0, F.electrons(), 1e-5) << out;
  }
}

} // namespace
}  // namespace integral_checks_mpi_test
} // namespace talvero
