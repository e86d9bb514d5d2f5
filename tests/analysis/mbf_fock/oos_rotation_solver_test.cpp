// Newton rotation solver of the block model: the fitted model against a
// dense density built from the definition (idempotent diagonal blocks of
// D^2 - D, block traces at their targets), the iteration lines and the
// diagnostic dump of each print level, the solved start, the iteration
// limit, the floor of the energies, and the eigenvalue floor and trust
// radius of the step against closed forms.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"

#include "block_fit_reference.hpp"
#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace oos_rotation_solver_test {

using dvec = std::vector<double>;
using test::BlockFitProblem;
using test::block_fit_problem;

class OosRotationSolver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// The iteration numbers and energies of the " It=" lines of a captured run.
struct IterationLines {
  std::vector<int> it;
  std::vector<double> E;
};
IterationLines iteration_lines(const std::string& out) {
  IterationLines L;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int k = 0;
    double E = 0.0, g = 0.0;
    if (std::sscanf(line.c_str(), " It=%d: E=%lf g=%lf", &k, &E, &g) == 3) {
      L.it.push_back(k);
      L.E.push_back(E);
    }
  }
  return L;
}

int count_lines(const std::string& out, const std::string& text) {
  std::istringstream in(out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line == text;
  return n;
}

// Largest deviation of R^T R from the identity, block by block.
double orthonormality_error(const BlockFitProblem& p) {
  double err = 0.0;
  for (int b = 0; b < p.m.nblk; ++b) {
    const int n = p.m.size(b);
    const double* U = p.R.data() + p.m.uoff(b);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += U[k + i * n] * U[k + j * n];
        err = std::max(err, std::fabs(s - (i == j ? 1.0 : 0.0)));
      }
  }
  return err;
}

enum class Form { Collective, Serial };

int run_solver(BlockFitProblem& p, Form form, bool targets, int jac_mode, int maxit, int print,
               double tol = 5.960464477539063e-8, double e_floor = 0.0) {
  const double* t = targets ? p.m.c.data() : nullptr;
  if (form == Form::Serial)
    return oos_newton_rotation_solve_serial(p.R.data(), p.e.data(), p.m.F.data(), t,
                                            p.m.offs.data(), p.m.nblk, p.m.a, e_floor, tol, maxit,
                                            print);
  return oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), t, p.m.offs.data(),
                                   p.m.nblk, p.m.a, e_floor, tol, jac_mode, maxit, print);
}

struct FitCase {
  const char* name;
  Form form;
  bool targets;
  int jac_mode;
};
const FitCase kFitCases[] = {
    {"collective, block targets, columns", Form::Collective, true, 1},
    {"collective, block targets, analytic", Form::Collective, true, 0},
    {"collective, total target, columns", Form::Collective, false, 1},
    {"serial, block targets, analytic", Form::Serial, true, 0},
    {"serial, total target", Form::Serial, false, 0},
};

// A converged fit has idempotent diagonal blocks of D^2 - D and the targets
// as block traces; the last line is numbered -(k+1) after line k.
TEST_F(OosRotationSolver, ConvergedFitIsIdempotentOnTheBlocksWithTargetTraces) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
    int rc = -1;
    const std::string out = test::capture_stdout(
        [&] { rc = run_solver(p, c.form, c.targets, c.jac_mode, 1024, 0); });
    EXPECT_EQ(rc, 0);
    const IterationLines L = iteration_lines(out);
    ASSERT_GE(L.it.size(), 2u);
    const int k = L.it[L.it.size() - 2];
    EXPECT_EQ(L.it.back(), -(k + 1));
    for (std::size_t i = 0; i + 1 < L.it.size(); ++i) EXPECT_EQ(L.it[i], static_cast<int>(i));
    EXPECT_LT(test::block_idempotency_error(p.m, p.R, p.e, !c.targets), 1e-6);
    const dvec tr = test::block_traces(p.m, p.R, p.e, !c.targets);
    double total = 0.0;
    for (int b = 0; b < p.m.nblk; ++b) {
      total += tr[b];
      if (c.targets) {
        EXPECT_NEAR(tr[b], p.m.c[b], 1e-12);
      }
    }
    EXPECT_NEAR(total, p.m.a, 1e-12);
    EXPECT_LT(orthonormality_error(p), 1e-13);
  }
}

// A fit that already meets the tolerance prints line 0, still applies one
// step, prints line -1 and reports convergence; the serial form too (its
// counter once restarted at 0 here and never ended).
TEST_F(OosRotationSolver, SolvedStartPrintsLinesZeroAndMinusOne) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
    ASSERT_EQ(run_solver(p, c.form, c.targets, c.jac_mode, 1024, -1, 1e-10), 0);
    int rc = -1;
    const std::string out = test::capture_stdout(
        [&] { rc = run_solver(p, c.form, c.targets, c.jac_mode, 5, 0, 1e-6); });
    EXPECT_EQ(rc, 0);
    const IterationLines L = iteration_lines(out);
    EXPECT_EQ(L.it, (std::vector<int>{0, -1}));
  }
}

// maxit <= 0: result 1, nothing printed, R and e untouched.
TEST_F(OosRotationSolver, NoIterationsLeaveTheParameters) {
  for (const FitCase& c : kFitCases)
    for (int maxit : {0, -2}) {
      SCOPED_TRACE(c.name);
      BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
      p.e[1] = 0.7;
      const dvec R0 = p.R, e0 = p.e;
      int rc = -1;
      const std::string out = test::capture_stdout(
          [&] { rc = run_solver(p, c.form, c.targets, c.jac_mode, maxit, 1); });
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(out.empty()) << out;
      EXPECT_EQ(p.R, R0);
      EXPECT_EQ(p.e, e0);
    }
}

// Print levels: -1 silent; 0 the iteration lines alone; 1 also the dump of
// the converged iteration, or of the last permitted one.
TEST_F(OosRotationSolver, PrintLevelsSelectLinesAndDump) {
  struct Level {
    int print, maxit, rc, dumps;
    bool lines;
  };
  const Level levels[] = {{-1, 1024, 0, 0, false}, {0, 1024, 0, 0, true},
                          {1, 1024, 0, 1, true},   {1, 3, 1, 1, true}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.print * 10000 + l.maxit);
    BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
    int rc = -1;
    const std::string out = test::capture_stdout(
        [&] { rc = run_solver(p, Form::Serial, false, 0, l.maxit, l.print); });
    EXPECT_EQ(rc, l.rc);
    const IterationLines L = iteration_lines(out);
    EXPECT_EQ(!L.it.empty(), l.lines);
    if (l.rc == 1) {
      EXPECT_EQ(L.it.size(), 3u);
    }
    for (const char* label : {"g:", "d:", "h:", "C:"}) EXPECT_EQ(count_lines(out, label), l.dumps);
    if (l.dumps == 1) {
      // The dump comes before the last line of a converged run.
      const std::size_t at = out.find("C:\n");
      const std::size_t last = out.rfind(" It=");
      EXPECT_EQ(at < last, l.rc == 0);
    }
  }
}

// Energies below the floor are raised to it before the first residual (the
// first line shows E of the raised energies) and every energy stays at or
// above it; with the floor below the energies the fit converges as without.
TEST_F(OosRotationSolver, EnergyFloorRaisesLowEnergiesFirst) {
  BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
  const double floor = 0.9;
  p.e = {1.2, 0.5, 0.95, 0.3, 1.1, 0.8};
  dvec raised = p.e;
  for (double& x : raised) x = std::max(x, floor);
  dvec r(p.len);
  oos_idem_residual_total(r.data(), p.R.data(), raised.data(), p.m.F.data(), p.m.offs.data(),
                          p.m.nblk, p.m.a, 0);
  double E = 0.0;
  for (double x : r) E += 0.5 * x * x;
  const std::string out = test::capture_stdout(
      [&] { run_solver(p, Form::Serial, false, 0, 20, 0, 5.960464477539063e-8, floor); });
  const IterationLines L = iteration_lines(out);
  ASSERT_EQ(L.E.size(), 20u);
  EXPECT_NEAR(L.E[0], E, 1e-11);
  for (double x : p.e) EXPECT_GE(x, floor);

  BlockFitProblem q = block_fit_problem({2, 1, 3}, 3, 11);
  EXPECT_EQ(run_solver(q, Form::Serial, false, 0, 1024, -1, 5.960464477539063e-8, 0.05), 0);
  for (double x : q.e) EXPECT_GE(x, 0.05);
  EXPECT_LT(test::block_idempotency_error(q.m, q.R, q.e, true), 1e-6);
}

// The step against closed forms: eigenvalues below the floor o = 2^-32 (or
// 2^-32 |h_max| once |h_max| >= 1) are raised to o, and a long step is
// shortened by a common shift mu until its largest component is 1/64.
TEST_F(OosRotationSolver, StepFloorsEigenvaluesAndLimitsTheLargestComponent) {
  const double o = std::ldexp(1.0, -32);
  struct StepCase {
    dvec h, g, hp;
  };
  const StepCase cases[] = {
      {{0.0, 1e-20, 0.5}, {1e-13, -2e-13, 1e-3}, {o, o, 0.5}},
      {{-1e-12, 3.0, 8.0}, {1e-12, 1e-3, -2e-3}, {8 * o, 3.0, 8.0}},
      {{-3 * o, 2 * o, 0.25}, {1e-13, 1e-13, 1e-3}, {-3 * o, 2 * o, 0.25}},
  };
  const dvec I{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const StepCase& c : cases) {
    dvec step(3), d(3), hp(3);
    oos_newton_rotation_step(step.data(), d.data(), hp.data(), c.g.data(), c.h.data(), I.data(), 3);
    // d_k = -g_k/(hp_k + mu) with one shift mu for every k: 0 for the two
    // positive cases, whose steps are short; above the negative eigenvalue
    // in the third, where the step is cut to 1/64.
    dvec mu(3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(hp[k], c.hp[k]);
      EXPECT_EQ(step[k], d[k]);
      mu[k] = -c.g[k] / d[k] - hp[k];
      EXPECT_NEAR(mu[k], mu[0], 1e-6 * o);
    }
    if (c.hp[0] > 0) {
      EXPECT_NEAR(mu[0], 0.0, 1e-6 * o);
    } else {
      EXPECT_GT(mu[0], -c.hp[0]);
      EXPECT_NEAR(std::fabs(d[0]), 1.0 / 64, 1e-12);
    }
  }
  // Rotated eigenbasis and a long step: max |step| = 1/64, d_k = -g_k/(h_k
  // + mu) with one mu > 0.
  const double cs = std::cos(0.3), sn = std::sin(0.3);
  const dvec V{cs, sn, -sn, cs};
  const dvec h{1.0, 2.0}, g{1.0, -0.5};
  dvec step(2), d(2), hp(2);
  oos_newton_rotation_step(step.data(), d.data(), hp.data(), g.data(), h.data(), V.data(), 2);
  EXPECT_NEAR(std::max(std::fabs(step[0]), std::fabs(step[1])), 1.0 / 64, 1e-12);
  const double mu0 = -g[0] / d[0] - h[0], mu1 = -g[1] / d[1] - h[1];
  EXPECT_GT(mu0, 0.0);
  EXPECT_NEAR(mu0, mu1, 1e-9 * mu0);
  EXPECT_NEAR(step[0], V[0] * d[0] + V[2] * d[1], 1e-15);
  EXPECT_NEAR(step[1], V[1] * d[0] + V[3] * d[1], 1e-15);
}

// At the start (unit rotations, every energy 1) each block's energies are
// equal, so its rotations leave r unchanged: J^T J is singular, yet the
// step stays finite with no component above 1/64 in either form (serial
// Jacobi and collective Householder eigen-solvers).
TEST_F(OosRotationSolver, SingularNormalMatrixGivesABoundedStep) {
  for (Form form : {Form::Serial, Form::Collective}) {
    BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
    const dvec e0 = p.e;
    int rc = -1;
    const std::string out =
        test::capture_stdout([&] { rc = run_solver(p, form, false, 1, 1, 1); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    for (int i = 0; i < p.m.N; ++i) {
      ASSERT_TRUE(std::isfinite(p.e[i]));
      EXPECT_LE(std::fabs(p.e[i] - e0[i]), (1.0 + 1e-9) / 64);
    }
    // One step from the identity by plane rotations of angles <= 1/64.
    EXPECT_LT(orthonormality_error(p), 1e-14);
    double off_diagonal = 0.0;
    for (int b = 0; b < p.m.nblk; ++b) {
      const int n = p.m.size(b);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (i != j) off_diagonal = std::max(off_diagonal, std::fabs(p.R[p.m.uoff(b) + i + j * n]));
    }
    EXPECT_LE(off_diagonal, 1.0 / 64 + 1e-3);
  }
}

// Bad input stops the run with a reason: decreasing offsets, and the
// analytic Jacobian without targets.
TEST_F(OosRotationSolver, BadInputStopsWithAReason) {
  BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
  const test::ChildResult bad_offsets = test::run_in_child([&] {
    std::vector<int> offs{0, 2, 1, 6};
    oos_newton_rotation_solve_serial(p.R.data(), p.e.data(), p.m.F.data(), nullptr, offs.data(),
                                     3, 3.0, 0.0, 1e-6, 10, 0);
  });
  EXPECT_NE(bad_offsets.status, 0);
  EXPECT_NE(bad_offsets.out.find("block offsets must start at 0 and not decrease"),
            std::string::npos)
      << bad_offsets.out;
  const test::ChildResult no_targets =
      test::run_in_child([&] { run_solver(p, Form::Collective, false, 0, 10, 0); });
  EXPECT_NE(no_targets.status, 0);
  EXPECT_NE(no_targets.out.find("the analytic Jacobian needs per-block trace targets"),
            std::string::npos)
      << no_targets.out;
}

} // namespace oos_rotation_solver_test
} // namespace talvero
