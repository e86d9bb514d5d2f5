// Matrix fit of the block model: the adjoint gradient of Tr(S D) + c.e and
// the gradient of the penalised energy against central differences that
// re-solve the block model at displaced M (with the step halved to show a
// truncation error falling by 4), the energy against its definition over
// the dense model density, the printed difference checks at truncation
// level, and the Newton iteration: convergence, its final line, maxit == 1
// and exhaustion reported as failure, and a Jacobian mode that cannot work.
#include "analysis/mbf_fock/oos_matrix_fit.hpp"

#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_cases.hpp"
#include "block_fit_reference.hpp"
#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace oos_matrix_fit_test {

using dvec = std::vector<double>;
using test::BlockFitProblem;

class OosMatrixFit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64); }
};

constexpr double kTol = 0x1p-40;

BlockFitProblem solved_problem(bool targets) {
  int rc = -1;
  BlockFitProblem p = test::solved_block_fit(targets, kTol, &rc);
  EXPECT_EQ(rc, 0);
  return p;
}

// L(M) = Tr(S D) + c.e re-solved at M (R and e start from the given ones).
double solved_product(const BlockFitProblem& p, const dvec& M, const dvec& S, const dvec* c,
                      bool targets) {
  dvec R = p.R, e = p.e;
  oos_newton_rotation_solve(R.data(), e.data(), M.data(), targets ? p.m.c.data() : nullptr,
                            p.m.offs.data(), p.m.nblk, p.m.a, 0.0, kTol, 1, 1024, -1);
  test::BlockModel m = p.m;
  m.F = M;
  const dvec D = test::block_model_density(m, R, e, !targets);
  const dvec Sd = test::packed_to_dense(S, m.N);
  double v = 0.0;
  for (int k = 0; k < m.N * m.N; ++k) v += D[k] * Sd[k];
  if (c)
    for (int i = 0; i < m.N; ++i) v += (*c)[i] * e[i];
  return v;
}

// Central difference of f along packed entry j at steps h and h/2; the
// derivative by the single element is half the packed one off the diagonal.
struct Differences {
  double at_h, at_h2;
};
Differences packed_differences(const std::function<double(const dvec&)>& f, const dvec& M, int j,
                               bool diagonal, double h) {
  auto central = [&](double s) {
    dvec a = M, b = M;
    a[j] += s;
    b[j] -= s;
    return (f(a) - f(b)) / (2 * s) * (diagonal ? 1.0 : 0.5);
  };
  return {central(h), central(h / 2)};
}

// The analytic value against both differences: exact up to the O(h^2)
// truncation, which falls by about 4 when h is halved (unless both sit at
// rounding level), so that the Richardson value agrees much closer.
void expect_second_order_agreement(double g, const Differences& d, const char* what) {
  const double e1 = std::fabs(g - d.at_h), e2 = std::fabs(g - d.at_h2);
  EXPECT_LT(e2, 1e-5 * (1 + std::fabs(g))) << what;
  EXPECT_LT(std::fabs(g - test::richardson(d.at_h, d.at_h2)), 1e-8 * (1 + std::fabs(g))) << what;
  if (e1 > 1e-8) {
    EXPECT_GT(e1 / e2, 3.5) << what << " " << e1 << " " << e2;
    EXPECT_LT(e1 / e2, 4.5) << what << " " << e1 << " " << e2;
  }
}

struct Entry {
  int k, l;
};
const Entry kEntries[] = {{0, 0}, {2, 1}, {4, 3}, {5, 0}};

TEST_F(OosMatrixFit, AdjointGradientIsTheTotalDerivative) {
  for (bool targets : {false, true}) {
    SCOPED_TRACE(targets ? "per-block targets" : "total target");
    const BlockFitProblem p = solved_problem(targets);
    const int N = p.m.N;
    const dvec S = test::random_symmetric(N, 31), c = test::random_values(N, 32);
    dvec G(N * (N + 1) / 2);
    oos_adjoint_matrix_grad(G.data(), p.R.data(), p.e.data(), c.data(), S.data(), p.m.F.data(),
                            p.m.a, targets ? p.m.c.data() : nullptr, p.m.offs.data(), p.m.nblk, 1);
    auto f = [&](const dvec& M) { return solved_product(p, M, S, &c, targets); };
    for (const Entry& x : kEntries) {
      const int j = x.k * (x.k + 1) / 2 + x.l;
      expect_second_order_agreement(G[j], packed_differences(f, p.m.F, j, x.k == x.l, 0x1p-10),
                                    "adjoint gradient");
    }
  }
}

// At a solution the residual's representation does not matter: the
// analytic eigenbasis Jacobian (jac_mode 0 with targets), eigenbasis
// columns (jac_mode 0 without) and function-basis columns give one gradient.
TEST_F(OosMatrixFit, JacobianModesGiveOneAdjointGradient) {
  for (bool targets : {true, false}) {
    SCOPED_TRACE(targets);
    const BlockFitProblem p = solved_problem(targets);
    const int N = p.m.N, T = N * (N + 1) / 2;
    const dvec S = test::random_symmetric(N, 71);
    dvec G0(T), G1(T);
    for (int mode : {0, 1})
      oos_adjoint_matrix_grad(mode ? G1.data() : G0.data(), p.R.data(), p.e.data(), nullptr,
                              S.data(), p.m.F.data(), p.m.a, targets ? p.m.c.data() : nullptr,
                              p.m.offs.data(), p.m.nblk, mode);
    for (int k = 0; k < T; ++k) EXPECT_NEAR(G0[k], G1[k], 1e-9) << k;
  }
}

// E(M) from its definition after a solve for M from (R, e).
double dense_energy(const BlockFitProblem& p, const dvec& M, const dvec& S, const dvec& w,
                    dvec& R, dvec& e) {
  oos_newton_rotation_solve(R.data(), e.data(), M.data(), nullptr, p.m.offs.data(), p.m.nblk,
                            p.m.a, 0.0, kTol, 1, 1024, -1);
  return test::penalised_fit_energy(p, M, S, w, R, e);
}

TEST_F(OosMatrixFit, PenalisedEnergyAndGradient) {
  const BlockFitProblem p = solved_problem(false);
  const int N = p.m.N, T = N * (N + 1) / 2;
  const dvec w = {0.7, 0.4, 0.3};
  dvec S = p.m.F, M = p.m.F;
  const dvec shift = test::random_symmetric(N, 41);
  for (int k = 0; k < T; ++k) M[k] += 0.02 * shift[k];
  dvec R = p.R, e = p.e, G(T);
  double E = 0.0;
  test::capture_stdout([&] {
    oos_matrix_fit_objective(&E, G.data(), M.data(), S.data(), R.data(), e.data(), p.m.a, w[0],
                             w[1], w[2], kTol, p.m.offs.data(), p.m.nblk, 1);
  });
  dvec R2 = p.R, e2 = p.e;
  EXPECT_NEAR(E, dense_energy(p, M, S, w, R2, e2), 1e-11);
  auto f = [&](const dvec& X) {
    dvec Rf = R, ef = e;
    return dense_energy(p, X, S, w, Rf, ef);
  };
  for (const Entry& x : kEntries) {
    const int j = x.k * (x.k + 1) / 2 + x.l;
    expect_second_order_agreement(G[j], packed_differences(f, M, j, x.k == x.l, 0x1p-10),
                                  "penalised energy gradient");
  }
}

// Largest |difference| of the "X(%2d,%2d) = v (d)" lines and the "diff: max"
// value.
struct CheckSummary {
  int lines = 0;
  double worst = 0.0, diff_max = -1.0;
};
CheckSummary check_summary(const std::string& out, char label) {
  CheckSummary s;
  for (const std::string& line : test::lines_of(out)) {
    if (line.size() > 2 && line[0] == label && line[1] == '(' && line.find(") = ") != std::string::npos) {
      ++s.lines;
      s.worst = std::max(s.worst, std::fabs(test::parenthesised(line)));
    }
    if (line.rfind("diff: max = ", 0) == 0) s.diff_max = test::value_after(line, "diff: max = ");
  }
  return s;
}

TEST_F(OosMatrixFit, PrintedChecksSitAtTruncationLevel) {
  const BlockFitProblem p = solved_problem(false);
  const int N = p.m.N, T = N * (N + 1) / 2;
  const dvec S = test::random_symmetric(N, 51);
  // The total target with columns; the per-block targets with the analytic
  // Jacobian of the solver and of the gradient.
  for (bool targets : {false, true}) {
    const BlockFitProblem q = targets ? solved_problem(true) : p;
    dvec R = q.R, e = q.e, M = q.m.F;
    const std::string out = test::capture_stdout([&] {
      oos_adjoint_matrix_grad_check(R.data(), e.data(), nullptr, S.data(), M.data(),
                                    targets ? q.m.c.data() : nullptr, q.m.a, q.m.offs.data(),
                                    q.m.nblk, targets ? 0 : 1);
    });
    EXPECT_EQ(M, p.m.F);
    const CheckSummary s = check_summary(out, 'D');
    EXPECT_EQ(s.lines, T);
    // Step 2^-12: truncation about 1e-8 relative to the third derivative.
    EXPECT_LT(s.worst, 1e-6);
    EXPECT_GE(s.diff_max, 0.0);
    EXPECT_LT(s.diff_max, 1e-6);
    EXPECT_NE(out.find("D:\n"), std::string::npos);
    EXPECT_NE(out.find("Dn:\n"), std::string::npos);
  }
  {
    dvec R = p.R, e = p.e, M = p.m.F;
    const std::string out = test::capture_stdout([&] {
      oos_matrix_fit_gradient_check(M.data(), p.m.F.data(), R.data(), e.data(), p.m.offs.data(),
                                    p.m.nblk, p.m.a, 0.5, 0.25, 0.125, kTol, 1);
    });
    EXPECT_EQ(M, p.m.F);
    const CheckSummary s = check_summary(out, 'G');
    EXPECT_EQ(s.lines, T);
    EXPECT_LT(s.worst, 1e-6);
    EXPECT_LT(s.diff_max, 1e-6);
    EXPECT_EQ(test::count_of(out, "\nH: "), T);
  }
}

// The "IT=%3d:" numbers of the Newton output.
std::vector<int> newton_lines(const std::string& out) {
  std::vector<int> it;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("IT=", 0) == 0) it.push_back(std::atoi(line.c_str() + 3));
  return it;
}

double max_gradient(const BlockFitProblem& p, const dvec& M, const dvec& S, dvec R, dvec e,
                    const dvec& w) {
  const int T = p.m.N * (p.m.N + 1) / 2;
  dvec G(T);
  double E = 0.0;
  test::capture_stdout([&] {
    oos_matrix_fit_objective(&E, G.data(), M.data(), S.data(), R.data(), e.data(), p.m.a, w[0],
                             w[1], w[2], kTol, p.m.offs.data(), p.m.nblk, 1);
  });
  double g = 0.0;
  for (double x : G) g = std::max(g, std::fabs(x));
  return g;
}

TEST_F(OosMatrixFit, NewtonConvergesAndReportsExhaustion) {
  const BlockFitProblem p = solved_problem(false);
  const dvec w = {0.0, 4.0, 0.0};
  const double gtol = 1e-6;
  struct Run {
    int maxit, rc;
  };
  // Tr(F D) is stationary at M = F: start away from it.
  dvec M0 = p.m.F;
  const dvec shift = test::random_symmetric(p.m.N, 61);
  for (std::size_t k = 0; k < M0.size(); ++k) M0[k] += 0.03 * shift[k];
  for (const Run& run : {Run{64, 0}, Run{2, 1}, Run{1, 1}}) {
    SCOPED_TRACE(run.maxit);
    dvec M = M0, R = p.R, e = p.e;
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_matrix_fit_newton(M.data(), p.m.F.data(), R.data(), e.data(), p.m.offs.data(),
                                 p.m.nblk, p.m.a, w[0], w[1], w[2], kTol, gtol, 1, run.maxit);
    });
    EXPECT_EQ(rc, run.rc);
    const std::vector<int> it = newton_lines(out);
    if (run.rc == 0) {
      ASSERT_GE(it.size(), 2u);
      const int k = it[it.size() - 2];
      EXPECT_EQ(it.back(), k == 0 ? -1 : -k);
      // The penalty keeps M near S; the last evaluation is converged.
      EXPECT_LT(max_gradient(p, M, p.m.F, R, e, w), gtol);
    } else if (run.maxit == 1) {
      EXPECT_EQ(it, std::vector<int>({0}));
      EXPECT_EQ(M, M0);
    } else {
      EXPECT_EQ(it, std::vector<int>({0, 1}));
    }
  }
}

TEST_F(OosMatrixFit, AnalyticJacobianWithoutTargetsStops) {
  const BlockFitProblem p = test::block_fit_problem({2, 1}, 1, 5);
  const auto child = test::run_in_child([&] {
    dvec R = p.R, e = p.e, G(6);
    double E = 0.0;
    oos_matrix_fit_objective(&E, G.data(), p.m.F.data(), p.m.F.data(), R.data(), e.data(), p.m.a,
                             0, 0, 0, kTol, p.m.offs.data(), p.m.nblk, 0);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("Jacobian mode must be positive"), std::string::npos) << child.out;
}

} // namespace oos_matrix_fit_test
} // namespace talvero
