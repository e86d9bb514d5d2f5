// Trace-target fit of the block model and the chain of its intermediates:
// the tensor-based chain (selector 0) reproduces the reduced gradient and
// Hessian of the adjoint objective at any point; the partial links match
// central differences in the targets at fixed rotations and energies; an
// unknown selector stops the run. At a solution: the analytic and the
// column derivatives agree, gradient and Hessian match differences that
// re-solve the model (step halved: truncation falls by 4), the printed
// checks sit at truncation level (the chain links whose totals do not
// follow the frame of the angles only in their frame-free rows), and the
// Newton iteration keeps the sum of the targets, converges, and reports
// exhaustion as failure.
#include "analysis/mbf_fock/oos_trace_target_chain.hpp"
#include "analysis/mbf_fock/oos_trace_target_fit.hpp"

#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_cases.hpp"
#include "block_fit_reference.hpp"
#include "block_model_reference.hpp"
#include "finite_difference.hpp"
#include "printed_values.hpp"
#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace oos_trace_target_fit_test {

using dvec = std::vector<double>;
using test::BlockModel;

class OosTraceTargetFit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64); }
};

int len_of(const BlockModel& m) { return m.nth + m.N; }

TEST_F(OosTraceTargetFit, ChainSelectorZeroIsTheReducedGradientAndHessian) {
  const BlockModel m;
  const int nb = m.nblk;
  double E = 0.0;
  dvec Gt(nb), Ht(nb * (nb + 1) / 2), u(nb), V(nb * nb);
  oos_trace_target_objective(&E, Gt.data(), Ht.data(), m.U.data(), m.eps.data(), m.F.data(),
                             m.c.data(), m.offs.data(), nb, 1);
  oos_trace_target_chain_derivs(u.data(), V.data(), m.U.data(), m.eps.data(), m.F.data(),
                                m.c.data(), m.offs.data(), nb, 0);
  double scale = 0.0;
  for (double x : Ht) scale = std::max(scale, std::fabs(x));
  ASSERT_GT(scale, 1e-3);
  for (int b = 0; b < nb; ++b) EXPECT_NEAR(u[b], Gt[b], 1e-10 * (1 + std::fabs(Gt[b])));
  for (int h = 0; h < nb; ++h)
    for (int b = 0; b < nb; ++b)
      EXPECT_NEAR(V[b + h * nb], Ht[test::packed_at(b, h)], 1e-9 * scale) << b << "," << h;
}

// Five-point differences of the chain value in target i at fixed R and e.
dvec target_differences(const BlockModel& m, int sel, int d, int i) {
  const double h = 1e-3;
  auto at = [&](double s) {
    dvec c = m.c, u(d);
    c[i] += s;
    oos_trace_target_chain_value(u.data(), m.U.data(), m.eps.data(), m.F.data(), c.data(),
                                 m.offs.data(), m.nblk, sel);
    return u;
  };
  const dvec p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
  dvec g(d);
  for (int k = 0; k < d; ++k) g[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return g;
}

TEST_F(OosTraceTargetFit, PartialChainLinksMatchTargetDifferences) {
  const BlockModel m;
  for (int sel : {-2, 1}) {
    const int d = sel < 0 ? len_of(m) : m.nblk;
    dvec u(d), V(d * m.nblk);
    oos_trace_target_chain_derivs(u.data(), V.data(), m.U.data(), m.eps.data(), m.F.data(),
                                  m.c.data(), m.offs.data(), m.nblk, sel);
    for (int i = 0; i < m.nblk; ++i) {
      const dvec g = target_differences(m, sel, d, i);
      for (int k = 0; k < d; ++k)
        EXPECT_NEAR(V[k + i * d], g[k], 1e-8 * (1 + std::fabs(g[k]))) << sel << " " << k << " " << i;
    }
  }
}

TEST_F(OosTraceTargetFit, UnknownSelectorStops) {
  const BlockModel m;
  for (int sel : {-6, 3}) {
    const auto child = test::run_in_child([&] {
      dvec u(len_of(m));
      oos_trace_target_chain_value(u.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                                   m.offs.data(), m.nblk, sel);
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.out.find("is not one of -5 .. 2"), std::string::npos) << child.out;
  }
}

constexpr double kTol = 0x1p-40;

test::BlockFitProblem solved_problem() {
  int rc = -1;
  test::BlockFitProblem p = test::solved_block_fit(true, kTol, &rc);
  EXPECT_EQ(rc, 0);
  return p;
}

struct Reduced {
  double E = 0.0;
  dvec Gt, Ht;
};

// The reduced objective re-solved at targets t (from the given R, e).
Reduced reduced_at(const test::BlockFitProblem& p, const dvec& t, int jac_mode, bool hessian,
                   bool resolve = true) {
  dvec R = p.R, e = p.e;
  if (resolve)
    oos_newton_rotation_solve(R.data(), e.data(), p.m.F.data(), t.data(), p.m.offs.data(),
                              p.m.nblk, 0.0, 0.0, kTol, 1, 1024, -1);
  const int nb = p.m.nblk;
  Reduced r;
  r.Gt.assign(nb, 0.0);
  r.Ht.assign(nb * (nb + 1) / 2, 0.0);
  oos_trace_target_objective(&r.E, r.Gt.data(), hessian ? r.Ht.data() : nullptr, R.data(),
                             e.data(), p.m.F.data(), t.data(), p.m.offs.data(), nb, jac_mode);
  return r;
}

TEST_F(OosTraceTargetFit, AnalyticAndColumnDerivativesAgreeAtTheSolution) {
  const test::BlockFitProblem p = solved_problem();
  const Reduced a = reduced_at(p, p.m.c, 0, true, false), b = reduced_at(p, p.m.c, 1, true, false);
  EXPECT_NEAR(a.E, b.E, 1e-13);
  for (std::size_t k = 0; k < a.Gt.size(); ++k) EXPECT_NEAR(a.Gt[k], b.Gt[k], 1e-10);
  for (std::size_t k = 0; k < a.Ht.size(); ++k) EXPECT_NEAR(a.Ht[k], b.Ht[k], 1e-8);
}

TEST_F(OosTraceTargetFit, GradientAndHessianAreTotalDerivatives) {
  const test::BlockFitProblem p = solved_problem();
  const int nb = p.m.nblk;
  const Reduced r0 = reduced_at(p, p.m.c, 1, true, false);
  for (int i = 0; i < nb; ++i) {
    double dE[2];
    dvec dG[2];
    for (int half = 0; half < 2; ++half) {
      const double h = half ? 0x1p-11 : 0x1p-10;
      dvec tp = p.m.c, tm = p.m.c;
      tp[i] += h;
      tm[i] -= h;
      const Reduced a = reduced_at(p, tp, 1, false), b = reduced_at(p, tm, 1, false);
      dE[half] = (a.E - b.E) / (2 * h);
      dG[half].resize(nb);
      for (int k = 0; k < nb; ++k) dG[half][k] = (a.Gt[k] - b.Gt[k]) / (2 * h);
    }
    auto expect = [&](double g, double d1, double d2) {
      const double e1 = std::fabs(g - d1), e2 = std::fabs(g - d2);
      EXPECT_LT(std::fabs(g - test::richardson(d1, d2)), 1e-8 * (1 + std::fabs(g))) << g << " " << d1 << " " << d2;
      if (e1 > 1e-8) {
        EXPECT_GT(e1 / e2, 3.5) << e1 << " " << e2;
        EXPECT_LT(e1 / e2, 4.5) << e1 << " " << e2;
      }
    };
    expect(r0.Gt[i], dE[0], dE[1]);
    for (int k = 0; k < nb; ++k) expect(r0.Ht[test::packed_at(k, i)], dG[0][k], dG[1][k]);
  }
}

TEST_F(OosTraceTargetFit, ObjectiveCheckSitsAtTruncationLevel) {
  const test::BlockFitProblem p = solved_problem();
  for (int jac_mode : {1, 0}) {
    SCOPED_TRACE(jac_mode);
    dvec R = p.R, e = p.e, t = p.m.c;
    const std::string out = test::capture_stdout([&] {
      oos_trace_target_objective_check(R.data(), e.data(), p.m.F.data(), t.data(),
                                       p.m.offs.data(), p.m.nblk, jac_mode);
    });
    EXPECT_EQ(t, p.m.c);
    const auto L = test::lines_of(out);
    int u_lines = 0, v_rows = 0;
    for (std::size_t k = 0; k < L.size(); ++k) {
      if (L[k].rfind("u(", 0) == 0) {
        ++u_lines;
        EXPECT_LT(std::fabs(test::parenthesised(L[k])), 1e-6) << L[k];
      }
      if (L[k].rfind("v: ", 0) == 0 && k + 1 < L.size()) {
        ++v_rows;
        const dvec row = test::numbers_of(L[k].substr(2)), diff = test::numbers_of(L[k + 1]);
        ASSERT_EQ(static_cast<int>(diff.size()), p.m.nblk);
        EXPECT_EQ(static_cast<int>(row.size()), p.m.nblk);
        for (double x : diff) EXPECT_LT(std::fabs(x), 1e-5) << L[k + 1];
      }
    }
    EXPECT_EQ(u_lines, p.m.nblk);
    EXPECT_EQ(v_rows, p.m.nblk);
    EXPECT_EQ(std::count_if(L.begin(), L.end(),
                            [](const std::string& l) { return l.rfind("E = ", 0) == 0; }),
              1);
  }
}

// The largest |difference| of the chain check over the rows [r0, r1) of
// every printed difference column, and the printed "max = ".
struct ChainCheck {
  double rows = 0.0, max_line = -1.0;
  int columns = 0;
};
ChainCheck run_chain_check(const test::BlockFitProblem& p, int sel, int resolve, int r0, int r1) {
  dvec R = p.R, e = p.e, t = p.m.c;
  const std::string out = test::capture_stdout([&] {
    oos_trace_target_chain_check(R.data(), e.data(), p.m.F.data(), t.data(), p.m.offs.data(),
                                 p.m.nblk, sel, resolve);
  });
  EXPECT_EQ(t, p.m.c);
  ChainCheck c;
  const auto L = test::lines_of(out);
  for (std::size_t k = 0; k + 1 < L.size(); ++k) {
    if (L[k].rfind("v: ", 0) != 0) continue;
    ++c.columns;
    const dvec diff = test::numbers_of(L[k + 1]);
    EXPECT_GE(static_cast<int>(diff.size()), r1);
    for (int r = r0; r < r1 && r < static_cast<int>(diff.size()); ++r)
      c.rows = std::max(c.rows, std::fabs(diff[r]));
  }
  if (!L.empty() && L.back().rfind("max = ", 0) == 0) c.max_line = test::value_after(L.back(), "max = ");
  return c;
}

TEST_F(OosTraceTargetFit, ChainCheckLinksAtTruncationLevel) {
  const test::BlockFitProblem p = solved_problem();
  const int len = p.m.nth + p.m.N, nb = p.m.nblk;
  struct Case {
    int sel, resolve, r0, r1;
    double tol;
  };
  // The inner solve stops at 2^-20: re-solved differences carry its noise.
  const Case cases[] = {
      {0, 1, 0, nb, 1e-4},   {1, 0, 0, nb, 1e-8},   {2, 1, 0, nb, 1e-4},
      {-2, 0, 0, len, 1e-8}, {-3, 1, 0, len, 1e-4}, {-5, 1, 0, len, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel * 10 + c.resolve);
    const ChainCheck r = run_chain_check(p, c.sel, c.resolve, c.r0, c.r1);
    EXPECT_EQ(r.columns, nb);
    EXPECT_LT(r.rows, c.tol);
    EXPECT_NEAR(r.max_line, r.rows, 1e-8);
  }
  // Selector 1 is the part at fixed x: re-solved it shows the implicit part;
  // selector 2 adds that part.
  EXPECT_GT(run_chain_check(p, 1, 1, 0, nb).rows, 1e-3);
  EXPECT_GT(run_chain_check(p, -2, 1, 0, len).rows, 1e-3);
}

// The totals of the chain against differences that re-solve the model
// tightly (steps h and h/2, Richardson): in full for the links that do not
// depend on the frame of the angles, in the energy rows for grad_x L and y,
// whose angle rows follow the frame of the solution.
TEST_F(OosTraceTargetFit, ChainTotalsFollowTheSolution) {
  const test::BlockFitProblem p = solved_problem();
  const int len = p.m.nth + p.m.N, nb = p.m.nblk, nrot = p.m.nth;
  auto value = [&](int sel, const dvec& t) {
    dvec R = p.R, e = p.e, u(sel < 0 ? len : nb);
    oos_newton_rotation_solve(R.data(), e.data(), p.m.F.data(), t.data(), p.m.offs.data(), nb,
                              0.0, 0.0, kTol, 1, 1024, -1);
    oos_trace_target_chain_value(u.data(), R.data(), e.data(), p.m.F.data(), t.data(),
                                 p.m.offs.data(), nb, sel);
    return u;
  };
  struct Case {
    int sel, r0;
  };
  for (const Case& c : {Case{-5, 0}, Case{-4, nrot}, Case{-3, 0}, Case{-1, nrot}, Case{0, 0},
                        Case{2, 0}}) {
    SCOPED_TRACE(c.sel);
    const int d = c.sel < 0 ? len : nb;
    dvec u(d), V(d * nb);
    oos_trace_target_chain_derivs(u.data(), V.data(), p.R.data(), p.e.data(), p.m.F.data(),
                                  p.m.c.data(), p.m.offs.data(), nb, c.sel);
    for (int i = 0; i < nb; ++i) {
      dvec D[2];
      for (int half = 0; half < 2; ++half) {
        const double h = half ? 0x1p-11 : 0x1p-10;
        dvec tp = p.m.c, tm = p.m.c;
        tp[i] += h;
        tm[i] -= h;
        const dvec a = value(c.sel, tp), b = value(c.sel, tm);
        D[half].resize(d);
        for (int k = 0; k < d; ++k) D[half][k] = (a[k] - b[k]) / (2 * h);
      }
      for (int k = c.r0; k < d; ++k) {
        const double g = V[k + i * d];
        EXPECT_NEAR(g, test::richardson(D[0][k], D[1][k]), 1e-6 * (1 + std::fabs(g)))
            << "row " << k << " target " << i;
      }
    }
  }
}

// "It=%3d:" numbers of the Newton output.
std::vector<int> newton_lines(const std::string& out) {
  std::vector<int> it;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("It=", 0) == 0) it.push_back(std::atoi(line.c_str() + 3));
  return it;
}

TEST_F(OosTraceTargetFit, NewtonKeepsTheTargetSumAndConverges) {
  const test::BlockFitProblem p = solved_problem();
  const int nb = p.m.nblk;
  // Every entry 1, the diagonal 1 - nblk: columns summing to zero.
  dvec S(nb * (nb + 1) / 2, 1.0);
  for (int b = 0; b < nb; ++b) S[test::packed_at(b, b)] = 1.0 - nb;
  double sum0 = 0.0;
  for (double x : p.m.c) sum0 += x;
  struct Run {
    int maxit, jac_mode, rc;
  };
  for (const Run& run : {Run{64, 1, 0}, Run{64, 0, 0}, Run{2, 1, 1}, Run{0, 1, 1}}) {
    SCOPED_TRACE(run.maxit * 10 + run.jac_mode);
    dvec R = p.R, e = p.e, t = p.m.c, v(nb, 0.0);
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_trace_target_newton(R.data(), e.data(), p.m.F.data(), t.data(), p.m.c.data(),
                                   S.data(), 0x1p-24, v.data(), p.m.offs.data(), nb, run.jac_mode,
                                   run.maxit);
    });
    EXPECT_EQ(rc, run.rc);
    const std::vector<int> it = newton_lines(out);
    double sum = 0.0;
    for (double x : t) sum += x;
    EXPECT_NEAR(sum, sum0, 1e-12);
    if (run.rc == 0) {
      ASSERT_GE(it.size(), 2u);
      EXPECT_EQ(it.back(), -(it[it.size() - 2] + 1));
      // Converged: the gradient projected by S vanishes, i.e. the target
      // gradients are all equal.
      const Reduced r = reduced_at(p, t, 1, false);
      for (int b = 1; b < nb; ++b) EXPECT_NEAR(r.Gt[b], r.Gt[0], 1e-7);
    } else if (run.maxit == 0) {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(t, p.m.c);
    } else {
      EXPECT_EQ(it, std::vector<int>({0, 1}));
    }
  }
}

} // namespace oos_trace_target_fit_test
} // namespace talvero
