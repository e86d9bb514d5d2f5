// Constrained Gauss-Newton fit of the orbital values: convergence to known
// solutions through both callback pairs, first-pass convergence and an
// exhausted iteration limit with their printed lines, the print levels, the
// eigenvalue floor of a singular normal matrix, the step bounds, and the
// reduced Jacobian of a bounded fit against central differences.
#include "analysis/mbf_fock/oos_gauss_newton.hpp"

#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"
#include "finite_difference.hpp"
#include "orbital_value_fit_cases.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace oos_gauss_newton_test {

using dvec = std::vector<double>;
using test::OrbitalValueFitCase;

class OosGaussNewton : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

struct FitRun {
  int rc = -1;
  dvec x;
  std::string out;
};

FitRun fit(const OrbitalValueFitCase& fc, bool targets, double b, double tol, int ctype,
           int maxit, int print, bool fine = false) {
  FitRun run;
  run.x = fc.x0;
  run.out = test::capture_stdout([&] {
    const double* J = targets ? fc.q.data() : nullptr;
    run.rc = fine ? oos_gauss_newton_fit_fine(nullptr, run.x.data(), fc.F.data(), nullptr,
                                              nullptr, J, fc.N, b, tol, fc.offs.data(), fc.nblk,
                                              ctype, maxit, print)
                  : oos_gauss_newton_fit(run.x.data(), fc.F.data(), nullptr, nullptr, J,
                                         fc.offs.data(), fc.N, b, tol, fc.nblk, ctype, maxit,
                                         print);
  });
  return run;
}

// The iteration numbers of the printed " It=" lines.
std::vector<int> iteration_numbers(const std::string& out) {
  std::vector<int> its;
  for (std::size_t p = out.find(" It="); p != std::string::npos; p = out.find(" It=", p + 1))
    its.push_back(std::atoi(out.c_str() + p + 4));
  return its;
}

// The values of the line after a label line ("h:\n").
dvec values_after(const std::string& out, const std::string& label) {
  const std::size_t p = out.find(label + "\n");
  dvec v;
  if (p == std::string::npos) return v;
  std::istringstream line(out.substr(p + label.size() + 1, out.find('\n', p + label.size() + 1) -
                                                               (p + label.size() + 1)));
  for (double t; line >> t;) v.push_back(t);
  return v;
}

TEST_F(OosGaussNewton, ConvergesToKnownSolutions) {
  struct Case {
    OrbitalValueFitCase fc;
    bool targets;
    int ctype;
  };
  const std::vector<Case> cases = {
      {test::orbital_value_pair_case(0.5, 0.45, 0.6), false, 0},
      {test::orbital_value_pair_case(0.5, 0.45, 0.6), true, 0},
      {test::orbital_value_projector_case(0.03), false, 2},
  };
  for (const Case& c : cases) {
    const FitRun r = fit(c.fc, c.targets, 0.0, 1e-12, c.ctype, 30, 0);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_LT(test::max_abs_difference(r.x, c.fc.solution), 1e-9) << r.out;
    // The last line is the check at the converged values: E far below tol^2.
    const std::vector<int> its = iteration_numbers(r.out);
    ASSERT_GE(its.size(), 2u);
    EXPECT_LT(its.back(), 0);
    EXPECT_EQ(its.back(), -static_cast<int>(its.size()) + 1) << r.out;
  }
}

TEST_F(OosGaussNewton, FirstPassConvergenceRunsOneMoreLine) {
  const OrbitalValueFitCase fc = test::orbital_value_pair_case(0.5, 0.5, 0.5);
  const FitRun r = fit(fc, false, 0.0, 1e-10, 0, 10, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "N=2 L=1\n It=   0: E=  0.000000000000 g= 0.0000000000\n"
                   " It=  -1: E=  0.000000000000 g= 0.0000000000\n");
  EXPECT_EQ(r.x, fc.solution);
}

TEST_F(OosGaussNewton, ExhaustedLimitAndPrintLevels) {
  const OrbitalValueFitCase fc = test::orbital_value_pair_case(0.5, 0.9, 0.7);
  const FitRun r1 = fit(fc, false, 0.0, 0.0, 0, 3, 1);
  EXPECT_EQ(r1.rc, 1);
  EXPECT_EQ(iteration_numbers(r1.out), (std::vector<int>{0, 1, 2})) << r1.out;
  EXPECT_EQ(r1.out.find("N=2 L=1\n"), 0u);
  for (const char* label : {"g:\n", "d:\n", "h:\n", "C:\n"})
    EXPECT_EQ(test::count_of(r1.out, label), 1) << label << r1.out;
  const FitRun r0 = fit(fc, false, 0.0, 0.0, 0, 3, 0);
  EXPECT_EQ(r0.rc, 1);
  EXPECT_EQ(test::count_of(r0.out, " It="), 3);
  EXPECT_EQ(r0.out.find("h:"), std::string::npos);
  EXPECT_EQ(r0.x, r1.x); // the print level changes nothing else
  const FitRun rs = fit(fc, false, 0.0, 0.0, 0, 3, -1);
  EXPECT_EQ(rs.rc, 1);
  EXPECT_EQ(rs.out, "");
  EXPECT_EQ(rs.x, r1.x);
  // The fine variant prints the size line even when silent; no passes: 1.
  const FitRun rf = fit(fc, false, 0.0, 0.0, 0, 0, -1, true);
  EXPECT_EQ(rf.rc, 1);
  EXPECT_EQ(rf.out, "N=2 L=1\n");
  for (double v : rf.x) EXPECT_NEAR(v, 0.8, 1e-15); // projected onto the mean, not moved
}

// Far from the solution every step is cut to the radius: 1/16, or 1/64 for
// the fine variant.
TEST_F(OosGaussNewton, StepsAreBoundedByTheTrustRadius) {
  const OrbitalValueFitCase fc = test::orbital_value_pair_case(0.5, 3.0, 3.0);
  for (const bool fine : {false, true}) {
    const FitRun r = fit(fc, false, 0.0, 0.0, 0, 1, -1, fine);
    const double radius = fine ? 1.0 / 64 : 1.0 / 16;
    for (double v : r.x) EXPECT_NEAR(std::fabs(v - 3.0), radius, 1e-9) << fine;
  }
}

// F = f I in one block: g = -1/8 whatever a, so K = 0 (exactly, with values
// that are powers of two). The floored eigenvalues keep the step finite
// (zero) and the values unchanged.
TEST_F(OosGaussNewton, SingularJacobianIsFloored) {
  OrbitalValueFitCase fc;
  fc.offs = {0, 4};
  fc.nblk = 1;
  fc.n = 4;
  fc.N = 2.0;
  fc.F.assign(10, 0.0);
  for (int k = 0; k < 4; ++k) fc.F[k * (k + 3) / 2] = 0.25;
  fc.x0 = {0.5, 0.25, 1.0, 2.0};
  const FitRun r = fit(fc, false, 0.0, 0.0, 3, 1, 1);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.x, fc.x0);
  EXPECT_EQ(values_after(r.out, "h:"), dvec(4, 0.0)) << r.out;
  EXPECT_EQ(values_after(r.out, "d:"), dvec(4, 0.0)) << r.out;
  EXPECT_NE(r.out.find("g= 0.1250000000"), std::string::npos) << r.out;
}

// With a lower bound the reduced Jacobian is T^T J diag(s_k/x_k) T, the
// derivative of T^T r(sqrt((s + T p)^2 + b^2)) by p. Blocks of 4 and 1
// functions with averages per block: the printed eigenvalues of K^T K
// against central differences (a column scaled by the ratio of the function
// whose index equals the column's would fail here).
TEST_F(OosGaussNewton, BoundedReducedJacobianMatchesCentralDifferences) {
  OrbitalValueFitCase fc;
  fc.offs = {0, 4, 5};
  fc.nblk = 2;
  fc.n = 5;
  fc.N = 2.3;
  fc.F = test::random_symmetric(5, 91);
  fc.x0 = {0.8, 1.0, 0.9, 1.1, 1.6};
  const double b = 0.5;
  const FitRun r = fit(fc, false, b, 0.0, 1, 1, 1);
  const dvec h = values_after(r.out, "h:");
  ASSERT_EQ(h.size(), 2u) << r.out;

  const int n = 5, L = 2;
  dvec T(n * L), xm = fc.x0;
  ASSERT_EQ(mbfx_shell_average_constraints(T.data(), xm.data(), fc.offs.data(), 2, 1), L);
  dvec s(n);
  for (int k = 0; k < n; ++k) s[k] = std::sqrt(xm[k] * xm[k] - b * b);
  auto reduced = [&](int col, double t) {
    dvec x(n), g(n), out(L, 0.0);
    for (int k = 0; k < n; ++k) {
      const double sk = s[k] + t * T[col * n + k];
      x[k] = std::sqrt(sk * sk + b * b);
    }
    oos_diag_residual(g.data(), x.data(), fc.F.data(), nullptr, nullptr, fc.offs.data(), fc.N,
                      fc.nblk);
    for (int i = 0; i < L; ++i)
      for (int k = 0; k < n; ++k) out[i] += T[i * n + k] * g[k];
    return out;
  };
  dvec K;
  for (int col = 0; col < L; ++col) {
    const dvec c = test::central_difference_vector([&](double t) { return reduced(col, t); });
    K.insert(K.end(), c.begin(), c.end());
  }
  // Eigenvalues of the 2 x 2 K^T K.
  const double p = K[0] * K[0] + K[1] * K[1], q = K[2] * K[2] + K[3] * K[3];
  const double o = K[0] * K[2] + K[1] * K[3];
  const double m = 0.5 * (p + q), d = std::sqrt(0.25 * (p - q) * (p - q) + o * o);
  EXPECT_NEAR(h[0], m - d, 2e-8 * (1 + m)) << r.out;
  EXPECT_NEAR(h[1], m + d, 2e-8 * (1 + m)) << r.out;
}

TEST_F(OosGaussNewton, BadInputStopsWithAMessage) {
  struct Case {
    std::vector<int> offs;
    int nblk, ctype;
    dvec x;
    const char* line;
  };
  // The last case: a_0 + a_1 = 0 makes a denominator of the pair vanish.
  const std::vector<Case> cases = {
      {{0}, 0, 0, {1.0}, "no atom blocks or no basis functions"},
      {{0, 0}, 1, 1, {1.0}, "no atom blocks or no basis functions"},
      {{0, 1, 3}, 2, 2, {1.0, 1.0, 1.0}, "shell averaging needs blocks of (L+1)^2 functions"},
      {{0, 1, 2, 3}, 3, 3, {0.5, -0.5, 1.0}, "the residual is not finite at iteration 0"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(8, 1);
      dvec x = c.x;
      const dvec F = test::random_symmetric(3, 5);
      oos_gauss_newton_fit(x.data(), F.data(), nullptr, nullptr, nullptr, c.offs.data(), 1.0,
                           0.0, 1e-8, c.nblk, c.ctype, 5, 0);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

} // namespace oos_gauss_newton_test
} // namespace talvero
