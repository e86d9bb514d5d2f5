// The collective Newton rotation solver on every process count against the
// serial twin run on the master: both fits reach the same model density
// (dense, from the definition), and every process returns the result.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_reference.hpp"
#include "dense_reference.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace oos_rotation_solver_mpi_test {

using dvec = std::vector<double>;

// Blocks of four and one functions: len = 32.
TEST(OosRotationSolverMpi, CollectiveAndSerialFitsReachTheSameDensity) {
  const std::vector<int> sizes{4, 1, 4, 1, 4};
  struct Case {
    bool targets;
    int jac_mode;
  };
  for (const Case c : {Case{false, 1}}) {
    SCOPED_TRACE(c.targets ? "block targets" : "total target");
    test::BlockFitProblem par = test::block_fit_problem(sizes, 6, 23);
    const double* t = c.targets ? par.m.c.data() : nullptr;
    const int rc = oos_newton_rotation_solve(par.R.data(), par.e.data(), par.m.F.data(), t,
                                             par.m.offs.data(), par.m.nblk, par.m.a, 0.0, 1e-10,
                                             c.jac_mode, 1024, -1);
    EXPECT_EQ(rc, 0);
    if (!run_state.master) continue;
    test::BlockFitProblem ser = test::block_fit_problem(sizes, 6, 23);
    EXPECT_EQ(oos_newton_rotation_solve_serial(ser.R.data(), ser.e.data(), ser.m.F.data(), t,
                                               ser.m.offs.data(), ser.m.nblk, ser.m.a, 0.0, 1e-10,
                                               1024, -1),
              0);
    const bool total = !c.targets;
    EXPECT_LT(test::block_idempotency_error(par.m, par.R, par.e, total), 1e-8);
    const dvec Dp = test::block_model_density(par.m, par.R, par.e, total);
    const dvec Ds = test::block_model_density(ser.m, ser.R, ser.e, total);
    EXPECT_LT(test::dense_max_diff(Dp, Ds), 1e-7);
  }
}

} // namespace oos_rotation_solver_mpi_test
} // namespace talvero
