// The collective Newton rotation solver on every process count against the
// serial twin run on the master: both fits reach the same model density
// (dense, from the definition), with the analytic and the column Jacobian,
// and every process returns the result. The collective fit density response
// against the serial adjoint through their transpose identity. One step
// from the singular start at a size where the eigen-decomposition is
// distributed, and the penalty iteration's collective sequence.
#include "analysis/mbf_fock/oos_fit_density.hpp"
#include "analysis/mbf_fock/oos_penalty_iteration.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_reference.hpp"
#include "dense_reference.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace oos_rotation_solver_mpi_test {

using dvec = std::vector<double>;

// Blocks of four and one functions: len = 21.
TEST(OosRotationSolverMpi, CollectiveAndSerialFitsReachTheSameDensity) {
  const std::vector<int> sizes{4, 1, 4};
  struct Case {
    bool targets;
    int jac_mode;
  };
  for (const Case c : {Case{true, 0}, Case{true, 1}, Case{false, 1}}) {
    SCOPED_TRACE(c.targets ? 10 + c.jac_mode : 20 + c.jac_mode);
    test::BlockFitProblem par = test::block_fit_problem(sizes, 4, 23);
    const double* t = c.targets ? par.m.c.data() : nullptr;
    const int rc = oos_newton_rotation_solve(par.R.data(), par.e.data(), par.m.F.data(), t,
                                             par.m.offs.data(), par.m.nblk, par.m.a, 0.0, 1e-10,
                                             c.jac_mode, 1024, -1);
    EXPECT_EQ(rc, 0);
    if (!run_state.master) continue;
    test::BlockFitProblem ser = test::block_fit_problem(sizes, 4, 23);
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

// <S, dD/dM[G]> = <GM, G> over the full matrices, the response on every
// process, the adjoint on the master.
TEST(OosRotationSolverMpi, CollectiveResponseIsTheTransposeOfTheAdjoint) {
  test::BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  const int N = p.m.N;
  EXPECT_EQ(oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), p.m.c.data(),
                                      p.m.offs.data(), p.m.nblk, p.m.a, 0.0, 1e-12, 0, 1024, -1),
            0);
  const dvec S = test::random_symmetric(N, 45), G = test::random_symmetric(N, 47);
  dvec X(S.size()), GM(S.size()), gt(p.m.nblk);
  oos_fit_density_response(X.data(), p.R.data(), p.e.data(), G.data(), p.m.F.data(),
                           p.m.c.data(), p.m.a, p.m.offs.data(), p.m.nblk, 1, 0);
  if (!run_state.master) return;
  oos_fit_density_dot_adjoint(GM.data(), gt.data(), p.R.data(), p.e.data(), S.data(),
                              p.m.F.data(), p.m.c.data(), p.m.offs.data(), p.m.nblk);
  const dvec Sd = test::packed_to_dense(S, N), Xd = test::packed_to_dense(X, N);
  const dvec GMd = test::packed_to_dense(GM, N), Gd = test::packed_to_dense(G, N);
  double lhs = 0.0, rhs = 0.0;
  for (std::size_t k = 0; k < Sd.size(); ++k) lhs += Sd[k] * Xd[k], rhs += GMd[k] * Gd[k];
  EXPECT_GT(std::fabs(lhs), 1e-3);
  EXPECT_NEAR(lhs, rhs, 1e-10 * (1 + std::fabs(lhs)));
}

// From unit rotations and equal energies every rotation is a null direction
// of J^T J; with len = 200 the Householder reduction is distributed on up to
// three processes, and the floored step stays finite and within 1/64.
TEST(OosRotationSolverMpi, SingularStartGivesABoundedStep) {
  test::BlockFitProblem p = test::block_fit_problem(std::vector<int>(20, 4), 40, 29);
  const dvec e0 = p.e;
  std::string out;
  int rc = -1;
  out = test::capture_stdout([&] {
    rc = oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), p.m.c.data(),
                                   p.m.offs.data(), p.m.nblk, p.m.a, 0.0, 1e-10, 0, 1, 0);
  });
  EXPECT_EQ(rc, 1);
  if (!run_state.master) return;
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  for (std::size_t i = 0; i < p.e.size(); ++i) {
    ASSERT_TRUE(std::isfinite(p.e[i]));
    EXPECT_LE(std::fabs(p.e[i] - e0[i]), (1.0 + 1e-9) / 64);
  }
  for (double x : p.R) ASSERT_TRUE(std::isfinite(x));
}

// Two penalty steps on every process: the refits keep the block traces of
// D at the targets, and A moves.
TEST(OosRotationSolverMpi, PenaltyIterationRunsOnEveryProcess) {
  test::BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  dvec D(p.m.F.size(), 0.0), A(p.m.F.size(), 0.0);
  test::capture_stdout([&] {
    oos_idempotency_penalty_iterate(D.data(), A.data(), p.m.F.data(), p.m.c.data(), p.R.data(),
                                    p.e.data(), p.m.a, 0.5, 1e-12, p.m.offs.data(), p.m.nblk, 0,
                                    2);
  });
  if (!run_state.master) return;
  double amax = 0.0;
  for (double x : A) amax = std::max(amax, std::fabs(x));
  EXPECT_GT(amax, 1e-4);
  const dvec Dd = test::packed_to_dense(D, p.m.N);
  for (int b = 0; b < p.m.nblk; ++b) {
    double tr = 0.0;
    for (int i = p.m.offs[b]; i < p.m.offs[b + 1]; ++i) tr += Dd[test::dense_at(i, i, p.m.N)];
    EXPECT_NEAR(tr, p.m.c[b], 1e-10);
  }
}

} // namespace oos_rotation_solver_mpi_test
} // namespace talvero
