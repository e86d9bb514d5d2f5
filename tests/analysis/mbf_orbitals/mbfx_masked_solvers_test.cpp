// Solvers of the masked orbital fit: the Newton solver converges to a
// stationary point (gradient zero, rows of unit length), keeps fixed
// centroids fixed, stops at once for a zero gradient and for maxit 0, and
// refuses a Hessian beyond the memory stack with the need named; the
// conjugate-direction solver lowers the objective to its threshold and
// keeps fixed centroids fixed.
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"

#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "runtime/memory_stack.hpp"

#include "masked_fit_case.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_masked_solvers_test {
namespace {

using test::MaskedFitCase;

// Coefficient and centroid gradients are kept apart because with fixed centroids only the
// coefficient part has to vanish at the end of a fit.
struct State {
  double f = 0.0, gmax = 0.0, gbmax = 0.0;
};

State state_of(const MaskedFitCase& c, const std::vector<double>& B,
               const std::vector<double>& b) {
  std::vector<double> G(c.n * c.m), Gb(3 * c.m);
  State s;
  mbfx_masked_objective(&s.f, G.data(), Gb.data(), c.F.data(), B.data(), b.data(), c.a, c.d,
                        c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, c.R.data(), c.offs.data(), c.nblk,
                        c.m);
  for (double g : G) s.gmax = std::max(s.gmax, std::fabs(g));
  for (double g : Gb) s.gbmax = std::max(s.gbmax, std::fabs(g));
  return s;
}

// Takes the root before comparing with 1, so the result is an error in length, not in squared
// length; the worst row decides.
double max_row_norm_error(const MaskedFitCase& c, const std::vector<double>& B) {
  double worst = 0.0;
  for (int i = 0; i < c.m; ++i) {
    double s = 0.0;
    for (int mu = 0; mu < c.n; ++mu) s += B[i * c.n + mu] * B[i * c.n + mu];
    worst = std::max(worst, std::fabs(std::sqrt(s) - 1.0));
  }
  return worst;
}

class MbfxMaskedSolvers : public ::testing::Test {
protected:
  // Runs once before the first test of the suite, since the solvers need the memory stack set up.
  static void SetUpTestSuite() { test::init_runtime(); }
};

TEST_F(MbfxMaskedSolvers, NewtonReachesStationaryPoint) {
  // Flag 0 holds the centroids fixed, flag 1 lets them move with the rows.
  for (int flag : {0, 1}) {
    MaskedFitCase c;
    c.m = 2;
    // The rows are stored one after another, so shrinking to c.n * c.m keeps the first two rows
    // intact; c.m has to be lowered first.
    c.B.resize(c.n * c.m);
    c.b.resize(3 * c.m);
    const State start = state_of(c, c.B, c.b);
    const std::vector<double> b0 = c.b;
    int status = -1;
    test::capture_stdout([&] {
      status = mbfx_masked_fit_newton(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                      c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws, c.wc,
                                      c.wr, c.wq, c.m, flag, 200);
    });
    ASSERT_EQ(status, 0) << "flag " << flag;
    const State end = state_of(c, c.B, c.b);
    // A vanishing gradient alone would also fit a maximum or an untouched stationary start; the
    // required drop rules both out.
    EXPECT_LT(end.f, start.f - 1e-3);
    EXPECT_LT(end.gmax, 1e-6);
    if (flag)
      EXPECT_LT(end.gbmax, 1e-6);
    else
      EXPECT_EQ(c.b, b0);
    // A few units of rounding at 1.0, so the rows must be normalised after the last step, not
    // merely stay close to unit length.
    EXPECT_LT(max_row_norm_error(c, c.B), 1e-15);
  }
}

TEST_F(MbfxMaskedSolvers, NewtonStopsAtOnceForZeroGradientOrNoIterations) {
  MaskedFitCase c;
  const std::vector<double> B0 = c.B;
  std::string out = test::capture_stdout([&] {
    EXPECT_EQ(mbfx_masked_fit_newton(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                     c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws, c.wc,
                                     c.wr, c.wq, c.m, 1, 0),
              1);
  });
  // With maxit 0 no iteration line appears, and the rows stay bitwise equal: not even the
  // rescaling to unit length takes place. The result is 1, not converged.
  EXPECT_EQ(out, "");
  EXPECT_EQ(c.B, B0);
  // All weights 0: zero gradient, zero step, converged in iteration 0 with
  // the rows only rescaled.
  c.wE = c.wf = c.ws = c.wc = c.wr = c.wq = 0.0;
  out = test::capture_stdout([&] {
    EXPECT_EQ(mbfx_masked_fit_newton(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                     c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws, c.wc,
                                     c.wr, c.wq, c.m, 0, 5),
              0);
  });
  // Five iterations are allowed but one line is printed, so convergence is recognised within the
  // first.
  EXPECT_EQ(test::count_of(out, "It="), 1);
  // The expected rows come from B0, because the solver has overwritten c.B.
  for (int i = 0; i < c.m; ++i) {
    double s = 0.0;
    for (int mu = 0; mu < c.n; ++mu) s += B0[i * c.n + mu] * B0[i * c.n + mu];
    for (int mu = 0; mu < c.n; ++mu)
      EXPECT_NEAR(c.B[i * c.n + mu], B0[i * c.n + mu] / std::sqrt(s), 1e-15);
  }
}

// Each row has one entry that is not free, so with fixed centroids the order is 300 * (6 - 1) =
// 1500, and 200 * 199 = 39800 for the larger case. That matrix alone takes 39800^2 * 8, about
// 12.7e9 bytes, so the 13e9 bound also demands that further workspace is counted.
TEST_F(MbfxMaskedSolvers, NewtonRefusesHessianBeyondMemoryStack) {
  // 300 rows of 6: 1500 parameters, a Hessian of about 27 MB against 8 MiB.
  EXPECT_GT(mbfx_masked_newton_bytes(1500, 6, 300), 8.0 * 1048576.0);
  // The size the issue names: n = 200 in mode 3 needs about 13 GB.
  EXPECT_GT(mbfx_masked_newton_bytes(200LL * 199, 200, 200), 13e9);
  // The refusal ends the process with status 1, so it runs in a child, which also gets its own
  // small stack.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(8, 8);
    MaskedFitCase c;
    c.m = 300;
    // Sized for the raised c.m; c.B and c.b are not resized here and must not be passed.
    std::vector<double> B(c.n * c.m, 1.0), b(3 * c.m, 0.0);
    mbfx_masked_fit_newton(c.F.data(), B.data(), b.data(), c.R.data(), c.offs.data(), c.nblk,
                           c.a, c.d, c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, c.m, 0, 5);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Hessian of order 1500 needs"), std::string::npos) << r.out;
}

TEST_F(MbfxMaskedSolvers, ConjugateLowersObjectiveToThreshold) {
  for (int flag : {1, 0}) {
    MaskedFitCase c;
    c.m = 2;
    c.B.resize(c.n * c.m);
    c.b.resize(3 * c.m);
    const std::vector<double> b0 = c.b;
    const State start = state_of(c, c.B, c.b);
    int status = -1;
    const std::string out = test::capture_stdout([&] {
      status = mbfx_masked_fit_conjugate(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                         c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws,
                                         c.wc, c.wr, c.wq, 1e-5, c.m, flag, 2000);
    });
    // Shows only the last 3000 characters on failure. The size test matters: for 1200 characters
    // the unsigned difference would wrap round and substr would throw.
    ASSERT_EQ(status, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    const State end = state_of(c, c.B, c.b);
    EXPECT_LT(end.f, start.f - 1e-3);
    // The same 1e-5 is passed to the solver as its threshold, here checked on a gradient
    // recomputed from the returned rows.
    EXPECT_LT(end.gmax, 1e-5);
    if (!flag) {
      // Exact equality: fixed centroids may not change even by rounding.
      EXPECT_EQ(c.b, b0);
      EXPECT_NE(out.find(", 0.0000000000\n"), std::string::npos);
    }
  }
}

TEST_F(MbfxMaskedSolvers, ConjugateWithoutIterationsDoesNothing) {
  MaskedFitCase c;
  const std::vector<double> B0 = c.B;
  const std::string out = test::capture_stdout([&] {
    EXPECT_EQ(mbfx_masked_fit_conjugate(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                        c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws, c.wc,
                                        c.wr, c.wq, 1e-5, c.m, 1, 0),
              1);
  });
  // As for Newton, maxit 0 returns 1 with no output and untouched rows.
  EXPECT_EQ(out, "");
  EXPECT_EQ(c.B, B0);
}

// A row whose mask keeps none of its coefficients has no orbital: both
// solvers say so and stop unconverged instead of dividing by its norm.
TEST_F(MbfxMaskedSolvers, RowMaskedOutStopsBothSolvers) {
  for (int solver = 0; solver < 2; ++solver) {
    MaskedFitCase c;
    // Leaves row 2 with entry 5 as its only nonzero coefficient; moving that row's centroid to (5,
    // 0, 0) below puts this entry outside the mask. The other rows keep theirs, hence the count of
    // 1 in the message.
    for (int mu = 0; mu < 5; ++mu) c.B[2 * c.n + mu] = 0.0;
    c.b[6] = 5.0;
    c.b[7] = c.b[8] = 0.0;
    // Copied after the centroid was moved, so the comparison at the end is with what the solver
    // received.
    const std::vector<double> b0 = c.b;
    int status = -1;
    const std::string out = test::capture_stdout([&] {
      status = solver == 0
                   ? mbfx_masked_fit_newton(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                            c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws,
                                            c.wc, c.wr, c.wq, c.m, 1, 10)
                   : mbfx_masked_fit_conjugate(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                               c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf,
                                               c.ws, c.wc, c.wr, c.wq, 1e-5, c.m, 1, 10);
    });
    EXPECT_EQ(status, 1) << solver;
    // Status 1 also means running out of iterations, so the message is what shows that the empty
    // row caused the stop.
    EXPECT_NE(out.find("1 orbitals have every coefficient masked out"), std::string::npos) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    // The centroids are free here (flag 1), yet must be unchanged: the solver stops before taking
    // a step.
    EXPECT_EQ(c.b, b0);
  }
}

} // namespace
} // namespace mbfx_masked_solvers_test
} // namespace talvero
