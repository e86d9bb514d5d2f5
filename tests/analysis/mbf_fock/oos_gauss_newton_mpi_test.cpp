// The Gauss-Newton fit of the orbital values is collective: every process
// calls it, the master holds the values; the same converged result and
// return value on every process count.
#include "analysis/mbf_fock/oos_gauss_newton.hpp"

#include "finite_difference.hpp"
#include "orbital_value_fit_cases.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace oos_gauss_newton_mpi_test {

TEST(OosGaussNewtonMpi, SameSolutionOnEveryProcessCount) {
  const test::OrbitalValueFitCase fc = test::orbital_value_projector_case(0.03);
  for (const int maxit : {30, 2}) {
    std::vector<double> x = fc.x0;
    const int rc = oos_gauss_newton_fit(x.data(), fc.F.data(), nullptr, nullptr, nullptr,
                                        fc.offs.data(), fc.N, 0.0, 1e-12, fc.nblk, 2, maxit, -1);
    EXPECT_EQ(rc, maxit == 30 ? 0 : 1);
    int rc_master = rc;
    message(&rc_master, 1, MSG_INT, 0, 'b');
    EXPECT_EQ(rc, rc_master);
    if (run_state.master && maxit == 30) {
      EXPECT_LT(test::max_abs_difference(x, fc.solution), 1e-9);
    }
    if (!run_state.master) {
      EXPECT_EQ(x, fc.x0); // only the master's values move
    }
  }
}

} // namespace oos_gauss_newton_mpi_test
} // namespace talvero
