// Idempotency penalty iteration: one outer step against the same step built
// from dense densities of refits (the change Y of the fixed-point residual
// from central differences along the update direction), the decrease of
// the printed residual norm, block traces kept at the targets, niter = 0,
// and the guarded zero direction of w0 = 0.
#include "analysis/mbf_fock/oos_penalty_iteration.hpp"

#include "analysis/mbf_fock/oos_rotation_solver.hpp"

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
namespace oos_penalty_iteration_test {

using dvec = std::vector<double>;
using test::BlockFitProblem;
using test::dense_mul;

constexpr double kTol = 1e-12;

class OosPenaltyIteration : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

struct PenaltyRun {
  dvec D, A;
  std::string out;
};

// niter outer steps from A = 0 on a fitted start.
PenaltyRun penalty_run(BlockFitProblem& p, bool targets, int jac_mode, double w0, int niter) {
  PenaltyRun r;
  r.D.assign(p.m.F.size(), 0.0);
  r.A.assign(p.m.F.size(), 0.0);
  const double* t = targets ? p.m.c.data() : nullptr;
  r.out = test::capture_stdout([&] {
    oos_idempotency_penalty_iterate(r.D.data(), r.A.data(), p.m.F.data(), t, p.R.data(),
                                    p.e.data(), p.m.a, w0, kTol, p.m.offs.data(), p.m.nblk,
                                    jac_mode, niter);
  });
  return r;
}

std::vector<double> printed_values(const std::string& out, const char* key) {
  std::vector<double> v;
  std::istringstream in(out);
  std::string line;
  const std::string k(key);
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) v.push_back(std::stod(line.substr(k.size())));
  return v;
}

// Dense density of the fit to F + A, refitted from p's parameters.
dvec fitted_density(BlockFitProblem p, const dvec& A, bool targets) {
  for (std::size_t i = 0; i < A.size(); ++i) p.m.F[i] += A[i];
  const double* t = targets ? p.m.c.data() : nullptr;
  EXPECT_EQ(oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), t, p.m.offs.data(),
                                      p.m.nblk, p.m.a, 0.0, kTol, 1, 1024, -1),
            0);
  return test::block_model_density(p.m, p.R, p.e, !targets);
}

// Dense fixed-point residual w0 (Q D + D Q - Q) - A, Q = D D - D.
dvec residual(const dvec& D, const dvec& Ad, double w0, int N) {
  dvec Q = dense_mul(D, D, N, N, N);
  for (std::size_t k = 0; k < Q.size(); ++k) Q[k] -= D[k];
  const dvec QD = dense_mul(Q, D, N, N, N), DQ = dense_mul(D, Q, N, N, N);
  dvec G(Q.size());
  for (std::size_t k = 0; k < G.size(); ++k) G[k] = w0 * (QD[k] + DQ[k] - Q[k]) - Ad[k];
  return G;
}

double full_dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// One step: G at A = 0, Y = dG/ds along Gs = G from refits at A = +-h G,
// s = -<G, Y>/<Y, Y> and A = s G; D the density of the fit to F.
TEST_F(OosPenaltyIteration, OneStepMatchesTheStepFromRefits) {
  const double w0 = 0.5;
  for (const bool targets : {true, false}) {
    SCOPED_TRACE(targets);
    BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
    const int N = p.m.N;
    ASSERT_EQ(oos_newton_rotation_solve_serial(p.R.data(), p.e.data(), p.m.F.data(),
                                               targets ? p.m.c.data() : nullptr, p.m.offs.data(),
                                               p.m.nblk, p.m.a, 0.0, kTol, 1024, -1),
              0);
    const BlockFitProblem start = p;
    const PenaltyRun r = penalty_run(p, targets, targets ? 0 : 1, w0, 1);

    const dvec zero(static_cast<std::size_t>(N) * N, 0.0);
    const dvec D0 = fitted_density(start, dvec(p.m.F.size(), 0.0), targets);
    const dvec G = residual(D0, zero, w0, N);
    const double h = 1e-5;
    const dvec Gp = test::dense_to_packed(G, N);
    dvec Ap(Gp.size()), Am(Gp.size());
    for (std::size_t i = 0; i < Gp.size(); ++i) Ap[i] = h * Gp[i], Am[i] = -h * Gp[i];
    const dvec Yp = residual(fitted_density(start, Ap, targets), test::packed_to_dense(Ap, N), w0, N);
    const dvec Ym = residual(fitted_density(start, Am, targets), test::packed_to_dense(Am, N), w0, N);
    dvec Y(G.size());
    for (std::size_t k = 0; k < Y.size(); ++k) Y[k] = (Yp[k] - Ym[k]) / (2 * h);
    const double s = -full_dot(G, Y) / full_dot(Y, Y);

    EXPECT_LT(test::dense_max_diff(test::packed_to_dense(r.D, N), D0), 1e-10);
    double scale = 0.0, err = 0.0;
    for (std::size_t i = 0; i < Gp.size(); ++i) {
      scale = std::max(scale, std::fabs(s * Gp[i]));
      err = std::max(err, std::fabs(r.A[i] - s * Gp[i]));
    }
    EXPECT_GT(scale, 1e-4);
    EXPECT_LT(err, 1e-6 * scale);
    const dvec gg = printed_values(r.out, "gg = ");
    ASSERT_EQ(gg.size(), 1u);
    EXPECT_NEAR(gg[0], full_dot(G, G), 1e-7);
  }
}

// Over several steps the printed residual norm falls, and with per-block
// targets the last refit's block traces are the targets.
TEST_F(OosPenaltyIteration, ResidualNormFallsAndTracesStayAtTargets) {
  BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  const PenaltyRun r = penalty_run(p, true, 0, 0.5, 3);
  const dvec gg = printed_values(r.out, "gg = ");
  ASSERT_EQ(gg.size(), 3u);
  EXPECT_LT(gg[2], gg[0]);
  const dvec D = test::packed_to_dense(r.D, p.m.N);
  for (int b = 0; b < p.m.nblk; ++b) {
    double tr = 0.0;
    for (int i = p.m.offs[b]; i < p.m.offs[b + 1]; ++i) tr += D[test::dense_at(i, i, p.m.N)];
    EXPECT_NEAR(tr, p.m.c[b], 1e-10);
  }
}

// niter = 0 does nothing; w0 = 0 makes G, X, Y and yy zero, and the zero
// direction leaves A at zero instead of adding 0/0.
TEST_F(OosPenaltyIteration, NoStepsAndZeroWeight) {
  BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  const dvec R0 = p.R, e0 = p.e;
  const PenaltyRun none = penalty_run(p, true, 0, 0.5, 0);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(p.R, R0);
  EXPECT_EQ(p.e, e0);
  for (double x : none.D) EXPECT_EQ(x, 0.0);

  const PenaltyRun r = penalty_run(p, true, 0, 0.0, 2);
  for (double x : r.A) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(r.out.find("nan"), std::string::npos);
  for (double yy : printed_values(r.out, "yy = ")) EXPECT_EQ(yy, 0.0);
  const dvec s = printed_values(r.out, "s  = ");
  ASSERT_EQ(s.size(), 2u);
  for (double x : s) EXPECT_EQ(x, 0.0);
}

} // namespace oos_penalty_iteration_test
} // namespace talvero
