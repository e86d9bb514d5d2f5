// Difference checks of the block fits: every printed difference sits at
// truncation or rounding level on blocks of 2, 1 and 3 functions, the
// printed analytic values agree with five-point differences of the dense
// reference densities (refitted where the check refits), the fits end at
// the undisplaced input, a gradient with a known extra term shows as a
// difference of exactly that term, and bad input stops cleanly.
#include "analysis/mbf_fock/oos_block_fit_checks.hpp"

#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "block_fit_cases.hpp"
#include "block_fit_reference.hpp"
#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "packed_block_model.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace oos_block_fit_checks_test {

using dvec = std::vector<double>;
using test::BlockFitProblem;
using test::BlockModel;
using test::lines_of;
using test::numbers_of;
using test::packed_at;
using test::PackedBlockCase;
using test::parenthesised;

class OosBlockFitChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

constexpr double kTol = 0x1p-40;

// The "label(...) = v (d)" lines (head: the label and its parenthesis):
// count, the values v and the largest |d|.
struct LabelledLines {
  int count = 0;
  dvec values;
  double worst = 0.0;
};
LabelledLines labelled_lines(const std::string& out, const std::string& head) {
  LabelledLines s;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind(head, 0) != 0 || line.find(") = ") == std::string::npos) continue;
    ++s.count;
    s.values.push_back(std::strtod(line.c_str() + line.find(") = ") + 4, nullptr));
    s.worst = std::max(s.worst, std::fabs(parenthesised(line)));
  }
  return s;
}

// The value of the first line starting with prefix (NaN-aware), or -1.
double line_value(const std::string& out, const std::string& prefix) {
  for (const std::string& line : lines_of(out))
    if (line.rfind(prefix, 0) == 0) return test::value_after(line, prefix);
  return -1.0;
}

// The packed matrix printed after the first line that starts with label (n
// rows).
dvec printed_packed(const std::string& out, const std::string& label, int n) {
  const auto L = lines_of(out);
  dvec a;
  for (std::size_t k = 0; k < L.size(); ++k)
    if (L[k].rfind(label, 0) == 0) {
      for (int r = 1; r <= n && k + r < L.size(); ++r) {
        const dvec v = numbers_of(L[k + r]);
        a.insert(a.end(), v.begin(), v.end());
      }
      break;
    }
  return a;
}

// Per-block-target residual in the functions' basis from the dense
// reference density: per block the packed triangle of (P P - P)_bb with its
// diagonal halved.
dvec dense_residual(const BlockModel& m, const dvec& U, const dvec& eps) {
  const int N = m.N;
  const dvec P = test::block_model_density(m, U, eps, false);
  const dvec P2 = test::dense_mul(P, P, N, N, N);
  dvec r;
  for (int b = 0; b < m.nblk; ++b)
    for (int i = m.offs[b]; i < m.offs[b + 1]; ++i)
      for (int j = m.offs[b]; j <= i; ++j) {
        const double x = P2[test::dense_at(i, j, N)] - P[test::dense_at(i, j, N)];
        r.push_back(i == j ? 0.5 * x : x);
      }
  return r;
}

// The "%3d:" blocks of the residual check: the columns, their differences,
// and the final "max = " value.
struct ResidualCheck {
  std::vector<dvec> cols;
  double worst = 0.0, max_line = -1.0;
};
ResidualCheck parse_residual_check(const std::string& out) {
  ResidualCheck r;
  const auto L = lines_of(out);
  for (std::size_t k = 0; k < L.size(); ++k) {
    char head[16];
    std::snprintf(head, sizeof head, "%3d:", static_cast<int>(r.cols.size() + 1));
    if (L[k] == head && k + 2 < L.size()) {
      r.cols.push_back(numbers_of(L[k + 1]));
      for (double d : numbers_of(L[k + 2])) r.worst = std::max(r.worst, std::fabs(d));
      k += 2;
    } else if (L[k].rfind("max = ", 0) == 0) {
      r.max_line = test::value_after(L[k], "max = ");
    }
  }
  return r;
}

TEST_F(OosBlockFitChecks, ResidualDerivCheckAtTruncationLevelInBothBases) {
  const BlockModel m;
  const int len = m.nr;
  for (int flag : {0, 1}) {
    const std::string out = test::capture_stdout([&] {
      oos_residual_deriv_check(m.U.data(), m.eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                               m.nblk, flag);
    });
    EXPECT_EQ(test::count_of(out, "d( "), m.nblk);
    const ResidualCheck r = parse_residual_check(out);
    ASSERT_EQ(static_cast<int>(r.cols.size()), m.nU + m.N) << "flag " << flag;
    for (const dvec& c : r.cols) EXPECT_EQ(static_cast<int>(c.size()), len);
    // Step 2^-16: truncation about 1e-10, rounding about 1e-11.
    EXPECT_LT(r.worst, 1e-7);
    EXPECT_GE(r.max_line, 0.0);
    EXPECT_LT(r.max_line, 1e-7);
    EXPECT_LE(r.worst, r.max_line + 1e-8);
    if (flag != 1) continue;
    // The printed columns against five-point differences of the dense
    // reference residual: an entry of each block matrix and two energies.
    for (int pos : {1, m.uoff(2) + 4, m.nU, m.nU + m.N - 1}) {
      const dvec fd = test::central_difference_vector([&](double h) {
        dvec U = m.U, eps = m.eps;
        (pos < m.nU ? U[pos] : eps[pos - m.nU]) += h;
        return dense_residual(m, U, eps);
      });
      EXPECT_LT(test::max_abs_difference(r.cols[pos], fd), 2e-8) << "position " << pos + 1;
    }
  }
}

TEST_F(OosBlockFitChecks, ResidualDerivCheckReportsNaNAndMissingTargets) {
  BlockModel m;
  m.F[packed_at(4, 1)] = std::nan("");
  const std::string out = test::capture_stdout([&] {
    oos_residual_deriv_check(m.U.data(), m.eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                             m.nblk, 1);
  });
  EXPECT_TRUE(std::isnan(line_value(out, "max = ")));
  const BlockModel g;
  const auto child = test::run_in_child([&] {
    oos_residual_deriv_check(g.U.data(), g.eps.data(), g.F.data(), nullptr, g.offs.data(),
                             g.nblk, 0);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("per-block trace targets are required"), std::string::npos);
}

// The model density (dense) of the fit redone by the serial solver for A.
dvec refitted_density(const BlockFitProblem& p, const dvec& A, bool targets) {
  BlockModel m = p.m;
  m.F = A;
  dvec R = p.R, e = p.e;
  test::capture_stdout([&] {
    oos_newton_rotation_solve_serial(R.data(), e.data(), A.data(), targets ? m.c.data() : nullptr,
                                     m.offs.data(), m.nblk, m.a, 0.0, kTol, 1024, -1);
  });
  return test::block_model_density(m, R, e, !targets);
}

TEST_F(OosBlockFitChecks, FitDensityResponseCheckAgreesWithRefittedDifferences) {
  struct Case {
    bool targets;
    int jac_mode;
  };
  for (const Case& k : {Case{true, 0}, Case{false, 1}}) {
    int rc = -1;
    const BlockFitProblem p = test::solved_block_fit(k.targets, kTol, &rc);
    ASSERT_EQ(rc, 0);
    const int N = p.m.N;
    const dvec G = test::random_symmetric(N, 61);
    dvec R = p.R, e = p.e;
    const std::string out = test::capture_stdout([&] {
      oos_fit_density_response_check(R.data(), e.data(), G.data(), p.m.F.data(),
                                     k.targets ? p.m.c.data() : nullptr, p.m.offs.data(), p.m.a,
                                     p.m.nblk, k.jac_mode);
    });
    const double dmax = line_value(out, "diff: max = ");
    EXPECT_GE(dmax, 0.0);
    EXPECT_LT(dmax, 1e-6) << "targets " << k.targets;
    // Dx against a five-point difference of refitted dense densities.
    const dvec X = printed_packed(out, "Dx:", N);
    ASSERT_EQ(static_cast<int>(X.size()), N * (N + 1) / 2);
    const dvec fd = test::central_difference_vector(
        [&](double h) {
          dvec A = p.m.F;
          for (std::size_t q = 0; q < A.size(); ++q) A[q] += h * G[q];
          return test::dense_to_packed(refitted_density(p, A, k.targets), N);
        },
        1e-3);
    EXPECT_LT(test::max_abs_difference(X, fd), 1e-7);
    // Per-block targets hold the block traces: traceless diagonal blocks.
    if (k.targets)
      for (int b = 0; b < p.m.nblk; ++b) {
        double tr = 0.0;
        for (int i = p.m.offs[b]; i < p.m.offs[b + 1]; ++i) tr += X[packed_at(i, i)];
        EXPECT_LT(std::fabs(tr), 1e-7) << "block " << b;
      }
    // The last refit leaves the solution for M.
    EXPECT_LT(test::block_idempotency_error(p.m, R, e, !k.targets), 1e-10);
  }
}

// The step along G is 2^-12 |G|: the response is linear in G and the
// truncation error of the central difference cubic, so a G four times as
// long prints differences 64 times as large (a fault would scale as G).
TEST_F(OosBlockFitChecks, FitDensityResponseCheckDifferencesAreTruncation) {
  int rc = -1;
  const BlockFitProblem p = test::solved_block_fit(true, kTol, &rc);
  ASSERT_EQ(rc, 0);
  const int N = p.m.N;
  double worst[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    dvec G = test::random_symmetric(N, 61), R = p.R, e = p.e;
    for (double& x : G) x *= k == 0 ? 2.0 : 8.0;
    const std::string out = test::capture_stdout([&] {
      oos_fit_density_response_check(R.data(), e.data(), G.data(), p.m.F.data(), p.m.c.data(),
                                     p.m.offs.data(), p.m.a, p.m.nblk, 0);
    });
    for (double d : printed_packed(out, "diff: max", N))
      worst[k] = std::max(worst[k], std::fabs(d));
  }
  EXPECT_GT(worst[0], 5e-8);
  EXPECT_NEAR(worst[1] / worst[0], 64.0, 16.0);
}

TEST_F(OosBlockFitChecks, FitDensityAdjointCheckAgreesWithRefittedDifferences) {
  int rc = -1;
  const BlockFitProblem p = test::solved_block_fit(true, kTol, &rc);
  ASSERT_EQ(rc, 0);
  const int N = p.m.N, T = N * (N + 1) / 2;
  const dvec S = test::random_symmetric(N, 71);
  dvec R = p.R, e = p.e;
  const std::string out = test::capture_stdout([&] {
    oos_fit_density_dot_adjoint_check(R.data(), e.data(), S.data(), p.m.F.data(), p.m.c.data(),
                                      p.m.offs.data(), p.m.nblk);
  });
  const LabelledLines u = labelled_lines(out, "u("), d = labelled_lines(out, "D(");
  ASSERT_EQ(u.count, p.m.nblk);
  ASSERT_EQ(d.count, T);
  EXPECT_LT(u.worst, 1e-6);
  EXPECT_LT(d.worst, 1e-6);
  EXPECT_LT(test::block_idempotency_error(p.m, R, e, false), 1e-10);
  // Independent five-point differences of Tr(D S) over the dense density:
  // one target and a diagonal and an off-diagonal entry of M (both mirror
  // entries move, so the full-matrix gradient is half the slope).
  const dvec Sd = test::packed_to_dense(S, N);
  auto dot = [&](const dvec& A, const dvec& c) {
    BlockFitProblem q = p;
    q.m.c = c;
    const dvec D = refitted_density(q, A, true);
    double s = 0.0;
    for (int k = 0; k < N * N; ++k) s += D[k] * Sd[k];
    return s;
  };
  auto slope = [&](const std::function<double(double)>& f) {
    return test::central_difference(f, 0.0, 1e-3);
  };
  const double gt = slope([&](double h) {
    dvec c = p.m.c;
    c[2] += h;
    return dot(p.m.F, c);
  });
  EXPECT_NEAR(u.values[2], gt, 1e-7);
  const int qd = static_cast<int>(packed_at(1, 1)), qo = static_cast<int>(packed_at(4, 1));
  for (int q : {qd, qo}) {
    const bool diag = q == qd;
    const double g = slope([&](double h) {
      dvec A = p.m.F;
      A[q] += h;
      return dot(A, p.m.c);
    });
    EXPECT_NEAR(d.values[q], diag ? g : 0.5 * g, 1e-7) << "entry " << q;
  }
}

// A packed-block case of blocks 2, 1, 3 with P fitted to M.
PackedBlockCase fitted_case(dvec* P) {
  const PackedBlockCase c = test::packed_block_case({0, 2, 3, 6}, 23);
  *P = c.P0;
  int rc = -1;
  test::capture_stdout([&] {
    rc = oos_kron_fit_solve(P->data(), c.M.data(), c.off.data(), c.nblk, 400, -1, c.n_total,
                            1e-13);
  });
  EXPECT_EQ(rc, 0);
  return c;
}

TEST_F(OosBlockFitChecks, KronFitMatrixGradCheckShowsExactlyTheExtraTerm) {
  dvec P0;
  const PackedBlockCase c = fitted_case(&P0);
  const int N = c.N, T = N * (N + 1) / 2;
  const dvec W = test::random_symmetric(N, 81);
  auto run = [&](const double* g0, dvec& P) {
    return test::capture_stdout([&] {
      oos_kron_fit_matrix_grad_check(P.data(), g0, W.data(), c.M.data(), c.off.data(), c.nblk,
                                     c.n_total);
    });
  };
  dvec P = P0;
  const std::string out = run(nullptr, P);
  const LabelledLines d = labelled_lines(out, "D(");
  ASSERT_EQ(d.count, T);
  EXPECT_LT(d.worst, 1e-6);
  const double dmax = line_value(out, "diff: max = ");
  EXPECT_GE(dmax, 0.0);
  EXPECT_LT(dmax, 1e-6);
  EXPECT_LT(test::diagonal_block_idempotency_error(c, test::packed_block_dense_density(c, P, c.M)),
            1e-9);
  // A parameter term g0 enters the analytic side only: every printed
  // difference is the total gradient of that term alone (W = 0).
  const dvec g0 = test::random_values(static_cast<std::size_t>(c.len), 82);
  dvec P2 = P0;
  const LabelledLines d2 = labelled_lines(run(g0.data(), P2), "D(");
  ASSERT_EQ(d2.count, T);
  const dvec zero(static_cast<std::size_t>(T), 0.0);
  dvec Gg(static_cast<std::size_t>(T));
  dvec Pf = P;
  test::capture_stdout([&] {
    oos_kron_fit_matrix_grad(Gg.data(), Pf.data(), g0.data(), zero.data(), c.M.data(),
                             c.off.data(), c.n_total, c.nblk);
  });
  double gmax = 0.0;
  for (int q = 0; q < T; ++q) {
    EXPECT_NEAR(d2.values[q] - d.values[q], Gg[q], 2e-8) << "entry " << q;
    gmax = std::max(gmax, std::fabs(Gg[q]));
  }
  EXPECT_GT(gmax, 1e-2);
  EXPECT_GT(d2.worst, 0.5 * gmax);
}

TEST_F(OosBlockFitChecks, KronDensityDotParamGradCheckAgreesWithDenseDifferences) {
  const PackedBlockCase c = test::packed_block_case({0, 2, 3, 6}, 29);
  const dvec W = test::random_symmetric(c.N, 91);
  const std::string out = test::capture_stdout([&] {
    oos_kron_density_dot_param_grad_check(c.P0.data(), W.data(), c.M.data(), c.off.data(),
                                          c.nblk, c.n_total);
  });
  const LabelledLines f = labelled_lines(out, "fa(");
  ASSERT_EQ(f.count, c.len);
  EXPECT_LT(f.worst, 1e-6);
  // "g,gn:" rows: ga and gn, whose difference is the printed one.
  const auto L = lines_of(out);
  const auto at = std::find(L.begin(), L.end(), "g,gn:");
  ASSERT_NE(at, L.end());
  ASSERT_GE(L.end() - at, c.len + 1);
  const dvec Wd = test::packed_to_dense(W, c.N);
  for (int i = 0; i < c.len; ++i) {
    const dvec row = numbers_of(*(at + 1 + i));
    ASSERT_EQ(row.size(), 2u);
    EXPECT_NEAR(row[0], f.values[i], 1e-8);
    const double fd = test::central_difference(
        [&](double h) {
          dvec P = c.P0;
          P[i] += h;
          const dvec D = test::packed_block_dense_density(c, P, c.M);
          double s = 0.0;
          for (int k = 0; k < c.N * c.N; ++k) s += D[k] * Wd[k];
          return s;
        },
        0.0, 1e-3);
    EXPECT_NEAR(f.values[i], fd, 1e-7) << "parameter " << i + 1;
  }
}

TEST_F(OosBlockFitChecks, ChecksStopCleanlyOnUnusableInput) {
  const int off[] = {0};
  const auto child = test::run_in_child(
      [&] { oos_kron_density_dot_param_grad_check(nullptr, nullptr, nullptr, off, 0, 0.0); });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("unusable block offsets (0 blocks)"), std::string::npos);
  const int bad[] = {0, 3, 2};
  const double t[] = {1.0, 1.0};
  const auto child2 = test::run_in_child([&] {
    oos_fit_density_dot_adjoint_check(nullptr, nullptr, nullptr, nullptr, t, bad, 2);
  });
  EXPECT_EQ(child2.status, 1);
  EXPECT_NE(child2.out.find("block offsets must start at 0 and not decrease"), std::string::npos);
  // The analytic Jacobian of the response check needs per-block targets.
  const BlockModel m;
  dvec R = m.U, e = m.eps;
  const auto child3 = test::run_in_child([&] {
    oos_fit_density_response_check(R.data(), e.data(), m.F.data(), m.F.data(), nullptr,
                                   m.offs.data(), m.a, m.nblk, 0);
  });
  EXPECT_EQ(child3.status, 1);
  EXPECT_NE(child3.out.find("needs per-block trace targets"), std::string::npos);
  EXPECT_EQ(child3.out.find("Dx:"), std::string::npos);
}

TEST_F(OosBlockFitChecks, BlockEnergyGradCheckAgreesAndHessianIsSymmetric) {
  const PackedBlockCase c = test::packed_block_case({0, 2, 3, 6}, 23);
  const int N = c.N, T = N * (N + 1) / 2;
  dvec F0 = c.M;
  const dvec d = test::random_symmetric(N, 24);
  for (int k = 0; k < T; ++k) F0[k] += 0.1 * d[k];
  const dvec pw =
      test::random_values(static_cast<std::size_t>(c.nblk) * (c.nblk + 1) / 2, 25, 0.2, 1.0);
  const double w_idem = 0.8, w_dev = 0.6, w_blk = 0.3, tol = 1e-13;
  dvec P = c.P0;
  const std::string out = test::capture_stdout([&] {
    oos_block_energy_grad_check(c.M.data(), F0.data(), P.data(), pw.data(), c.off.data(), 1,
                                c.n_total, w_idem, w_dev, w_blk, tol, c.nblk);
  });
  const LabelledLines g = labelled_lines(out, "G(");
  ASSERT_EQ(g.count, T);
  // The energy has large third derivatives here: the differences of step
  // 2^-12 are truncation errors of about 1e-5 (shown below to quarter when
  // the step is halved).
  EXPECT_LT(g.worst, 3e-5);
  const double dmax = line_value(out, "diff: max = ");
  EXPECT_GE(dmax, 0.0);
  EXPECT_LT(dmax, 3e-5);
  // The printed gradient and difference of the entry (5, 1) against
  // central differences of the dense energy with the fit redone: at the
  // check's step the difference is the printed one, at half the step a
  // quarter of it, and a five-point difference matches the gradient.
  const int q = static_cast<int>(packed_at(4, 0));
  auto energy = [&](double h) {
    dvec M = c.M, Q = c.P0;
    M[q] += h;
    test::capture_stdout([&] {
      oos_kron_fit_solve(Q.data(), M.data(), c.off.data(), c.nblk, 1024, -1, c.n_total, tol);
    });
    return test::packed_block_dense_energy(c, F0, pw, M, Q, w_idem, w_dev, w_blk, 1);
  };
  auto gradient_difference = [&](double h) {
    return g.values[q] - (energy(h) - energy(-h)) / (2 * h) * 0.5;
  };
  const auto L = lines_of(out);
  const auto line = std::find_if(L.begin(), L.end(),
                                 [](const std::string& x) { return x.rfind("G( 1, 5)", 0) == 0; });
  ASSERT_NE(line, L.end());
  const double d1 = parenthesised(*line), d2 = gradient_difference(0x1p-13);
  EXPECT_GT(std::fabs(d1), 1e-6);
  EXPECT_NEAR(gradient_difference(0x1p-12), d1, 2e-8 + 0.01 * std::fabs(d1));
  EXPECT_NEAR(d2 / d1, 0.25, 0.03);
  EXPECT_NEAR(g.values[q], 0.5 * test::central_difference(energy, 0.0, 1e-3), 1e-7);
  // The energy line against the dense formula at the refitted P.
  dvec Pr = c.P0;
  test::capture_stdout([&] {
    oos_kron_fit_solve(Pr.data(), c.M.data(), c.off.data(), c.nblk, 1024, -1, c.n_total, tol);
  });
  EXPECT_NEAR(line_value(out, "E = "),
              test::packed_block_dense_energy(c, F0, pw, c.M, Pr, w_idem, w_dev, w_blk, 1), 1e-10);
  // The "H: " rows are the columns of the packed-entry Hessian of E in the
  // full-matrix scaling on both sides: symmetric up to truncation.
  std::vector<dvec> H;
  for (const std::string& line : lines_of(out))
    if (line.rfind("H: ", 0) == 0) H.push_back(numbers_of(line.substr(3)));
  ASSERT_EQ(static_cast<int>(H.size()), T);
  double asym = 0.0, hmax = 0.0;
  for (int p = 0; p < T; ++p) {
    ASSERT_EQ(static_cast<int>(H[p].size()), T);
    for (int q = 0; q < T; ++q) {
      asym = std::max(asym, std::fabs(H[p][q] - H[q][p]));
      hmax = std::max(hmax, std::fabs(H[p][q]));
    }
  }
  EXPECT_GT(hmax, 0.1);
  EXPECT_LT(asym, 1e-5 * hmax);
}

} // namespace oos_block_fit_checks_test
} // namespace talvero
