// Finite-difference checks of the orbital objectives and the block-deletion
// scan: every printed analytic gradient agrees with the test's own central
// difference (rotations by the exponential of the generator, coefficient
// steps), every printed difference and the "max=" line stay at step-squared
// or rounding level, the Hessian rows of the rotation check match the
// gradient differences at a stationary point, the coefficient gradients are
// orthogonal to their columns, and the deletion table equals the change of
// the objective with the segment removed.
#include "analysis/mbf_rotations/mbfx_orbital_fd_checks.hpp"

#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"
#include "jacobi_eigen.hpp"
#include "orbital_objective_cases.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_orbital_fd_checks_test {

using dvec = std::vector<double>;

class OrbitalFdChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

struct CheckLines {
  dvec g, dg, h, dh;
  std::vector<dvec> rows; // after each h line: Hv, then Hv - D
  double max = NAN;
};

CheckLines parse(const std::string& out) {
  CheckLines c;
  const std::vector<std::string> lines = test::lines_of(out);
  for (size_t k = 0; k < lines.size(); ++k) {
    int p = 0;
    double v = 0.0, d = 0.0;
    if (std::sscanf(lines[k].c_str(), "g(%d) = %lf (%lf)", &p, &v, &d) == 3) {
      c.g.push_back(v);
      c.dg.push_back(d);
    } else if (std::sscanf(lines[k].c_str(), "h(%d) = %lf (%lf)", &p, &v, &d) == 3) {
      c.h.push_back(v);
      c.dh.push_back(d);
      c.rows.push_back(test::numbers_of(lines[k + 1]));
      c.rows.push_back(test::numbers_of(lines[k + 2]));
    } else if (lines[k].rfind("max=", 0) == 0) {
      c.max = test::value_after(lines[k], "max=");
    }
  }
  return c;
}

double rot_value(const test::OrbitalCase& oc, const dvec& X, int e, double w, double a, double b,
                 double c) {
  double f = 0.0;
  dvec g(oc.n * (oc.n - 1) / 2 + 1);
  mbfx_rot_objective_value_grad(&f, g.data(), oc.F.data(), X.data(), oc.offs.data(), oc.nb, w, a,
                                b, c, oc.n, e);
  return f;
}

TEST_F(OrbitalFdChecks, RotationCheckAgreesWithExponentialRotations) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 1}, 3, 21, true);
  const int m = 3, e = 2;
  const double w = 1.0, a = 0.3, b = 0.0, c = 0.2;
  const std::string out = test::capture_stdout([&] {
    mbfx_rot_objective_fd_check(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, e, w, a, b,
                                c);
  });
  const CheckLines lines = parse(out);
  ASSERT_EQ(lines.g.size(), size_t(m)) << out;
  ASSERT_EQ(lines.h.size(), size_t(m));
  const double h = 1e-4;
  for (int p = 0; p < m; ++p) {
    dvec tp(m, 0.0), tm(m, 0.0);
    tp[p] = h;
    tm[p] = -h;
    const auto at = [&](const dvec& t) {
      return rot_value(oc, test::rotate_by_exponential(oc.X, t, oc.N, oc.n), e, w, a, b, c);
    };
    const double fp = at(tp), fm = at(tm);
    const double f0 = rot_value(oc, oc.X, e, w, a, b, c);
    EXPECT_NEAR(lines.g[p], (fp - fm) / (2 * h), 1e-7);
    EXPECT_NEAR(lines.h[p], (fp + fm - 2 * f0) / (h * h), 1e-5);
    EXPECT_LT(std::fabs(lines.dg[p]), 2e-8);
    EXPECT_LT(std::fabs(lines.dh[p]), 1e-5);
    // The first row is the Hessian column: its own diagonal entry.
    ASSERT_EQ(lines.rows[2 * p].size(), size_t(m));
    EXPECT_NEAR(lines.rows[2 * p][p], lines.h[p], 1e-8);
  }
  EXPECT_LT(lines.max, 1e-5);
}

TEST_F(OrbitalFdChecks, RotationHessianRowsMatchGradientDifferencesAtAStationaryPoint) {
  // Eigenvectors of F make the off-diagonal objective stationary (g = 0):
  // there the Hessian column equals the difference of the gradients.
  test::OrbitalCase oc = test::orbital_case({1, 4}, 5, 5, true);
  dvec wv, V;
  test::jacobi_eigen(test::packed_to_dense(oc.F, oc.N), oc.N, wv, &V);
  oc.X = V;
  const std::string out = test::capture_stdout([&] {
    mbfx_rot_objective_fd_check(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0, 1.0, 0.0,
                                0.0, 0.0);
  });
  const CheckLines lines = parse(out);
  ASSERT_EQ(lines.g.size(), 10u) << out;
  for (size_t p = 0; p < lines.g.size(); ++p) {
    EXPECT_NEAR(lines.g[p], 0.0, 1e-8);
    for (double x : lines.rows[2 * p + 1]) EXPECT_LT(std::fabs(x), 1e-6);
  }
  // One orbital: no angles, nothing printed.
  test::OrbitalCase one = test::orbital_case({1, 4}, 1, 5, true);
  const std::string none = test::capture_stdout([&] {
    mbfx_rot_objective_fd_check(one.F.data(), one.X.data(), one.offs.data(), one.nb, 1, 1, 1.0,
                                0.3, 0.0, 0.2);
  });
  EXPECT_EQ(none, "");
}

double norm_value(const test::OrbitalCase& oc, const dvec& X, const double* wt) {
  double f = 0.0;
  dvec G(X.size());
  mbfx_norm_value_grad_select(&f, G.data(), oc.F.data(), X.data(), oc.offs.data(), oc.nb, wt[0],
                              wt[1], wt[2], wt[3], wt[4], wt[5], oc.n);
  return f;
}

TEST_F(OrbitalFdChecks, CoefficientCheckOfBothObjectives) {
  const double weights[][6] = {
      {1.0, 0.125, 0.7, 0.3, 0.0, 0.2}, // weighted, smooth penalty
      {1.0, -1.0, 0.5, 0.3, 0.0, 0.0},  // projector, group penalty
  };
  for (const auto& wt : weights) {
    test::OrbitalCase oc = test::orbital_case({1, 4}, 2, 13, false);
    const dvec X0 = oc.X;
    const std::string out = test::capture_stdout([&] {
      mbfx_norm_objective_fd_check(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, wt[0],
                                   wt[1], wt[2], wt[3], wt[4], wt[5]);
    });
    EXPECT_EQ(oc.X, X0);
    const CheckLines lines = parse(out);
    const int len = oc.N * oc.n;
    ASSERT_EQ(lines.g.size(), size_t(len)) << out;
    const double h = 1e-5;
    for (int i = 0; i < len; ++i) {
      dvec Xp = X0, Xm = X0;
      Xp[i] += h;
      Xm[i] -= h;
      EXPECT_NEAR(lines.g[i], (norm_value(oc, Xp, wt) - norm_value(oc, Xm, wt)) / (2 * h), 2e-7)
          << i;
      EXPECT_LT(std::fabs(lines.dg[i]), 2e-8);
      for (double x : lines.rows[2 * i + 1]) EXPECT_LT(std::fabs(x), 1e-6);
    }
    // Scale invariance: the gradient is orthogonal to its column.
    for (int k = 0; k < oc.n; ++k) {
      double s = 0.0;
      for (int r = 0; r < oc.N; ++r) s += X0[k * oc.N + r] * lines.g[k * oc.N + r];
      EXPECT_NEAR(s, 0.0, 1e-7);
    }
    EXPECT_LT(lines.max, 1e-5);
  }
}

TEST_F(OrbitalFdChecks, DeletionScanMeasuresEachSmallSegmentAlone) {
  const std::vector<int> sizes{1, 4, 1};
  test::OrbitalCase oc = test::orbital_case(sizes, 2, 17, false);
  // Small segments: block 0 of column 0 and block 2 of column 1.
  oc.X[0] = 0.05;
  oc.X[oc.N + 5] = -0.04;
  const double wt[6] = {1.0, 0.0, 0.6, 0.3, 0.0, 0.0};
  const double thr = 0.01;
  const auto table = [&](double t) {
    const std::string out = test::capture_stdout([&] {
      mbfx_norm_block_deletion_scan(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, wt[0],
                                    wt[1], wt[2], wt[3], wt[4], wt[5], t);
    });
    const std::vector<std::string> lines = test::lines_of(out);
    std::vector<dvec> rows;
    for (size_t k = 0; k < lines.size(); ++k)
      if (lines[k] == "dE:")
        for (size_t q = k + 1; q < lines.size(); ++q) rows.push_back(test::numbers_of(lines[q]));
    return rows;
  };
  const std::vector<dvec> dE = table(thr);
  ASSERT_EQ(dE.size(), 3u);
  const double f0 = norm_value(oc, oc.X, wt);
  for (int A = 0; A < 3; ++A)
    for (int k = 0; k < 2; ++k) {
      double s = 0.0;
      for (int r = oc.offs[A]; r < oc.offs[A + 1]; ++r)
        s += oc.X[k * oc.N + r] * oc.X[k * oc.N + r];
      double want = 0.0;
      if (s < thr) {
        dvec Xw = oc.X;
        for (int r = oc.offs[A]; r < oc.offs[A + 1]; ++r) Xw[k * oc.N + r] = 0.0;
        want = norm_value(oc, Xw, wt) - f0;
      }
      EXPECT_NEAR(dE[A][k], want, 1e-8) << A << " " << k;
    }
  EXPECT_NE(dE[0][0], 0.0);
  EXPECT_NE(dE[2][1], 0.0);
  for (const dvec& row : table(0.0))
    for (double x : row) EXPECT_EQ(x, 0.0);
}

} // namespace mbfx_orbital_fd_checks_test
} // namespace talvero
