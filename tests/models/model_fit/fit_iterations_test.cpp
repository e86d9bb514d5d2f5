// Iteration phase of the parametrisation on small synthetic objectives: the
// golden-ratio search along the radius, the trial counts, a search that
// never improves (the start point is kept and the fit is not converged),
// no free parameter, and the Hessian from gradient differences.
#include <algorithm>
#include "models/model_fit/fit_iterations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace fit_iterations_test {

// F(x) = 1/2 sum_k a_k (x_k - c_k)^2 + 1/2 b (x_0 - c_0)(x_1 - c_1) with
// exact g and H (a Gauss-Newton problem whose Hessian is exact).
struct Quadratic {
  std::vector<double> a{2.0, 0.5}, c{0.3, -0.7};
  double b = 0.4;
  int calls = 0, derivative_calls = 0, hessian_calls = 0;
  std::vector<std::vector<double>> points;
  double value(const std::vector<double>& x, double* g, double* H) const {
    const double u = x[0] - c[0], v = x[1] - c[1];
    if (g) g[0] = a[0] * u + 0.5 * b * v, g[1] = a[1] * v + 0.5 * b * u;
    if (H) H[0] = a[0], H[1] = 0.5 * b, H[2] = a[1];
    return 0.5 * (a[0] * u * u + a[1] * v * v) + 0.5 * b * u * v;
  }
};

fit_run two_parameter_run(int iter0, int iter1) {
  fit_run run;
  run.model = 3;
  run.nf = 2;
  run.nnames = 2;
  run.opt.iter[0] = iter0;
  run.opt.iter[1] = iter1;
  run.opt.d1 = 1e-4;
  run.opt.tol = 1e-9;
  run.opt.max = 10.0;
  run.opt.print = -2;
  run.descriptors.resize(2);
  run.numbers = {1, 2};
  run.lists = {0, 1, 2};
  run.x = {1.0, 1.0};
  return run;
}

struct Writes {
  int intermediate = 0, final = 0;
};

fit_hooks quadratic_hooks(Quadratic& q, Writes& w) {
  fit_hooks h;
  h.objective = [&q](fit_run& run, double* F, double* g, double* H, double*, double*, double*,
                     const int*, double*, int*) {
    ++q.calls;
    if (g) ++q.derivative_calls;
    if (H) ++q.hessian_calls;
    q.points.push_back(run.x);
    *F = q.value(run.x, g, H);
  };
  h.write = [&w](fit_run&, const char* header) {
    if (header[0] == '*') ++w.intermediate;
    if (header[0] == '$') ++w.final;
  };
  return h;
}

TEST(FitLineSearch, GoldenRatioBracketsTheBestRadius) {
  // F(r) = (r - 0.3)^2 from r_full = 1: the search shrinks, brackets and
  // ends at the best radius found, the last trial repeating it.
  std::vector<double> radii;
  auto trial = [&](double r) {
    radii.push_back(r);
    return (r - 0.3) * (r - 0.3);
  };
  const fit_search_result s = qm_fit_line_search(0.09, 1.0, 16, trial);
  EXPECT_EQ(s.trials, 17);
  EXPECT_EQ(s.improved, 1);
  EXPECT_NEAR(s.r, 0.3, 2e-3);
  EXPECT_DOUBLE_EQ(radii.back(), s.r);
  EXPECT_DOUBLE_EQ(radii[0], 1.0);
  EXPECT_DOUBLE_EQ(radii[1], 0.6180339887498949);  // shrinking
  EXPECT_LT(s.F, 0.09);
}

TEST(FitLineSearch, NoImprovementGoesBackToTheStart) {
  struct Case {
    int extra;
    int trials;  // the restoring trial included
  };
  for (const Case c : {Case{16, 18}, Case{1, 3}, Case{0, 2}, Case{-3, 2}}) {
    std::vector<double> radii;
    auto trial = [&](double r) {
      radii.push_back(r);
      return 1.0 + r;
    };
    const fit_search_result s = qm_fit_line_search(1.0, 0.5, c.extra, trial);
    EXPECT_EQ(s.improved, 0) << c.extra;
    EXPECT_EQ(s.trials, c.trials) << c.extra;
    EXPECT_DOUBLE_EQ(s.r, 0.0);
    EXPECT_DOUBLE_EQ(radii.back(), 0.0);
    EXPECT_DOUBLE_EQ(radii.front(), 0.5);  // the first (or only) trial: the full step
    EXPECT_DOUBLE_EQ(s.F, 1.0);
  }
}

TEST(FitLineSearch, SpentSearchEndsWhateverTheTrialCount) {
  // With a huge trial count the search ends once its bracket (or its
  // shrinking step) holds one radius, where every further trial repeats
  // the same one: the same result as a count that ends there anyway.
  struct Case {
    double F0;
    double (*f)(double);
  };
  const Case cases[] = {{0.09, [](double r) { return (r - 0.3) * (r - 0.3); }},
                        {1.0, [](double r) { return 1.0 + r; }},
                        // flat beyond r = 0.4, as a trust step longer than its Newton step
                        {0.0, [](double r) { return -std::min(r, 0.4); }}};
  for (const Case& c : cases) {
    int n_big = 0, n_small = 0;
    const fit_search_result big =
        qm_fit_line_search(c.F0, 1.0, 2147483647, [&](double r) { return ++n_big, c.f(r); });
    const fit_search_result small =
        qm_fit_line_search(c.F0, 1.0, 400, [&](double r) { return ++n_small, c.f(r); });
    EXPECT_LT(big.trials, 200);
    EXPECT_EQ(big.trials, small.trials);
    EXPECT_EQ(big.trials, n_big);
    EXPECT_EQ(big.improved, small.improved);
    EXPECT_DOUBLE_EQ(big.r, small.r);
    EXPECT_DOUBLE_EQ(big.F, small.F);
  }
}

TEST(FitIterations, QuadraticConvergesWithTwoTrialsPerIteration) {
  Quadratic q;
  Writes w;
  fit_run run = two_parameter_run(5, 1);
  fit_outcome out;
  test::capture_stdout([&] { out = qm_fit_iterate(run, quadratic_hooks(q, w)); });
  EXPECT_EQ(out.converged, 1);
  EXPECT_EQ(out.stalled, 0);
  EXPECT_NEAR(run.x[0], q.c[0], 1e-9);
  EXPECT_NEAR(run.x[1], q.c[1], 1e-9);
  // Each iteration: one evaluation with derivatives and two trials; the
  // last iteration ends at its full step.
  EXPECT_EQ(q.calls, 3 * (out.iterations - 1) + 1);
  EXPECT_EQ(q.derivative_calls, out.iterations);
  EXPECT_EQ(w.intermediate, out.iterations - 1);
  EXPECT_EQ(w.final, 1);
}

TEST(FitIterations, NoImprovingTrialKeepsTheStartPointAndIsNotConverged) {
  // The objective reports a slope that points uphill: every trial is worse.
  Writes w;
  fit_run run = two_parameter_run(8, 3);
  const std::vector<double> start = run.x;
  int calls = 0;
  fit_hooks h;
  h.objective = [&](fit_run& r, double* F, double* g, double* H, double*, double*, double*,
                    const int*, double*, int*) {
    ++calls;
    const double dx = r.x[0] - start[0], dy = r.x[1] - start[1];
    *F = 2.0 + std::sqrt(dx * dx + dy * dy);
    if (g) g[0] = 1.0, g[1] = -1.0;
    if (H) H[0] = 1.0, H[1] = 0.0, H[2] = 1.0;
  };
  Quadratic unused;
  h.write = quadratic_hooks(unused, w).write;
  fit_outcome out;
  const std::string text = test::capture_stdout([&] { out = qm_fit_iterate(run, h); });
  EXPECT_EQ(out.converged, 0);
  EXPECT_EQ(out.stalled, 1);
  EXPECT_EQ(out.iterations, 1);
  EXPECT_EQ(run.x, start);
  EXPECT_DOUBLE_EQ(out.F, 2.0);
  EXPECT_EQ(calls, 1 + 4 + 1);  // derivatives, four trials, the return to the start
  EXPECT_NE(text.find("not converged"), std::string::npos) << text;
  EXPECT_EQ(w.final, 1);
}

TEST(FitIterations, NoFreeParameterEndsAfterTheFirstIteration) {
  Writes w;
  fit_run run = two_parameter_run(64, 16);
  run.nf = 0;
  run.nnames = 0;
  run.descriptors.clear();
  run.numbers.clear();
  run.lists = {0};
  run.x.clear();
  int calls = 0;
  fit_hooks h;
  h.objective = [&](fit_run&, double* F, double*, double*, double*, double*, double*,
                    const int*, double*, int*) {
    ++calls;
    *F = 0.5;
  };
  h.write = [&w](fit_run&, const char* header) { w.final += header[0] == '$'; };
  fit_outcome out;
  const std::string text = test::capture_stdout([&] { out = qm_fit_iterate(run, h); });
  EXPECT_EQ(out.iterations, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.final, 1);
  EXPECT_NE(text.find("h=0e+00,0e+00 d=0.0000000000"), std::string::npos) << text;
}

TEST(FitIterations, DifferenceHessianNeverAsksForHAndReachesTheMinimum) {
  Quadratic q;
  Writes w;
  fit_run run = two_parameter_run(1, 0);
  run.opt.nd = 1;
  run.opt.d1 = 1e-3;
  const std::string text = test::capture_stdout([&] { qm_fit_iterate(run, quadratic_hooks(q, w)); });
  EXPECT_EQ(q.hessian_calls, 0);
  EXPECT_EQ(q.derivative_calls, 1 + 2 * 2);
  // Central differences of a linear gradient are exact: one Newton step.
  EXPECT_NEAR(run.x[0], q.c[0], 1e-9);
  EXPECT_NEAR(run.x[1], q.c[1], 1e-9);
  EXPECT_EQ(test::count_of(text, " H="), 2) << text;
}

} // namespace fit_iterations_test
} // namespace talvero
