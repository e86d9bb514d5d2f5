// The eigenbasis Newton solvers on small gapped cases with known minima:
// the minimum reached, the pass lines and blocks printed, exhaustion of
// maxit reported as non-convergence, the trust radius on a flat Hessian and
// the stop on non-finite objectives.
#include "analysis/mbf_density/eigfit_newton.hpp"

#include "analysis/mbf_density/eigfit_objectives.hpp"
#include "analysis/mbf_density/eigfit_penalty.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace eigfit_newton_test {

using test::BlockModel;
using test::dense_at;
using test::packed_at;
using Vec = std::vector<double>;

class EigfitNewton : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// The density of a block model at (U, e) as the target A of the fit.
struct FitTarget {
  BlockModel m;
  Vec A;
  FitTarget() : m({2, 1, 3}, 51) {
    A = test::dense_to_packed(test::block_model_density(m, m.U, m.eps, false), m.N);
  }
  double f(const Vec& U, const Vec& e) const {
    double v = 0.0;
    Vec GU(m.nU), Ge(m.N);
    oos_denominator_fit_value_grad(&v, GU.data(), Ge.data(), A.data(), m.F.data(), U.data(),
                                   e.data(), m.offs.data(), m.nblk);
    return v;
  }
  // U rotated by the angles t * k and e shifted by t * d.
  void perturbed(Vec& U, Vec& e, double t) const {
    U = m.U;
    e = m.eps;
    const Vec k = test::random_values(m.nth, 3, -t, t);
    mbfx_apply_block_rotations(U.data(), k.data(), m.offs.data(), m.nblk);
    const Vec d = test::random_values(m.N, 4, -t, t);
    for (int i = 0; i < m.N; ++i) e[i] += d[i];
  }
};

TEST_F(EigfitNewton, DenominatorFitReachesTheExactFit) {
  const FitTarget ft;
  Vec U, e;
  ft.perturbed(U, e, 0.1);
  ASSERT_GT(ft.f(U, e), 1e-4);
  int rc = -1;
  const std::string out = test::capture_stdout([&] {
    rc = oos_denominator_fit_solve(ft.A.data(), ft.m.F.data(), U.data(), e.data(), ft.m.offs.data(),
                                   ft.m.nblk, 1e-10, 100);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_LT(ft.f(U, e), 1e-18);
  EXPECT_NE(out.find("It=  0: f="), std::string::npos);
  EXPECT_NE(out.find("It= -1: f="), std::string::npos);
  EXPECT_EQ(test::count_of(out, "Z:"), 1);
}

TEST_F(EigfitNewton, DenominatorFitSolvedAtEntryAndOutOfPasses) {
  const FitTarget ft;
  {
    Vec U = ft.m.U, e = ft.m.eps;
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_denominator_fit_solve(ft.A.data(), ft.m.F.data(), U.data(), e.data(),
                                     ft.m.offs.data(), ft.m.nblk, 1e-10, 5);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(test::count_of(out, "It="), 2); // pass 0 and the final line -1
    EXPECT_NE(out.find("It= -1:"), std::string::npos);
    EXPECT_EQ(test::count_of(out, "g:\n"), 1);
  }
  for (const int maxit : {0, 2}) {
    Vec U, e;
    ft.perturbed(U, e, 0.3);
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_denominator_fit_solve(ft.A.data(), ft.m.F.data(), U.data(), e.data(),
                                     ft.m.offs.data(), ft.m.nblk, 1e-10, maxit);
    });
    EXPECT_EQ(rc, 1) << "maxit " << maxit;
    EXPECT_EQ(test::count_of(out, "It="), maxit);
    EXPECT_EQ(test::count_of(out, "Z:"), maxit > 0 ? 1 : 0); // in pass maxit-1
    EXPECT_EQ(out.find("It= -"), std::string::npos);
  }
}

// F = [[-1, t], [t, 1]] with one electron: the minimum has both widths
// equal to sqrt(1 + t^2), where the model density is the projector
// (I - F/sqrt(1 + t^2))/2 (E = (1 + t^2)/(2a) + a/2 along a common width).
TEST_F(EigfitNewton, DenominatorPotentialReachesTheProjector) {
  const double t = 0.4, a_min = std::sqrt(1.0 + t * t);
  const int offs[3] = {0, 1, 2};
  const Vec F{-1.0, t, 1.0}, W(3, 1.0), V(3, 0.0);
  for (const int ctype : {0, 3})
    for (const double s : {1.0 / 32, -1.0}) {
      Vec x{1.3, 0.9};
      int rc = -1;
      const std::string out = test::capture_stdout([&] {
        rc = oos_denominator_potential_solve(x.data(), F.data(), W.data(), V.data(), offs, 2, 1.0,
                                             s, 1e-12, ctype, 100, 1);
      });
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find(ctype == 0 ? "N=2 L=1" : "N=2 L=2"), std::string::npos);
      EXPECT_EQ(test::count_of(out, "C:"), 1);
      const Vec a{s < 0 ? x[0] : x[0] * x[0] + s, s < 0 ? x[1] : x[1] * x[1] + s};
      if (ctype == 0) {
        EXPECT_NEAR(a[0], a_min, 1e-10) << s;
        EXPECT_EQ(a[0], a[1]);
      }
      // Free widths have a line of minima (one condition per 2 x 2 trace-1
      // projector): the model density is idempotent on its diagonal.
      const double mu = (1.0 - 1.0 + 0.5 * (F[0] / a[0] + F[2] / a[1])) / (0.5 / a[0] + 0.5 / a[1]);
      const double n0 = 0.5 - 0.5 * (F[0] - mu) / a[0], p = -t / (a[0] + a[1]);
      EXPECT_NEAR(n0 - n0 * n0 - p * p, 0.0, 1e-10) << ctype << " " << s;
    }
}

TEST_F(EigfitNewton, DenominatorPotentialHeadingOnlyWithoutPasses) {
  const int offs[2] = {0, 2};
  const Vec F{-1.0, 0.1, 1.0}, W(3, 1.0), V(3, 0.0);
  Vec x{1.0, 3.0};
  int rc = -1;
  const std::string out = test::capture_stdout([&] {
    rc = oos_denominator_potential_solve(x.data(), F.data(), W.data(), V.data(), offs, 1, 1.0, -1.0,
                                         1e-12, 0, 0, 1);
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "N=2 L=1\n");
  EXPECT_EQ(x, Vec(2, 2.0)); // the group mean
}

TEST_F(EigfitNewton, DenominatorPotentialStopsOnZeroDenominators) {
  const int offs[2] = {0, 2};
  const Vec F{-1.0, 0.1, 1.0}, W{1.0, 0.0, 1.0}, V(3, 0.0);
  Vec x{1.0, 1.0};
  EXPECT_EXIT((to_stderr(), oos_denominator_potential_solve(x.data(), F.data(), W.data(), V.data(),
                                                            offs, 1, 1.0, -1.0, 1e-12, 3, 5, 0)),
              ::testing::ExitedWithCode(1), "1 zero denominators");
}

// A = 1, B = 0 and one block: the minimum f = 0 diagonalises the block.
TEST_F(EigfitNewton, BlockQuarticDiagonalisesOneBlock) {
  const int n = 3, offs[2] = {0, 3};
  const Vec F{1.0, 0.3, 2.0, -0.2, 0.25, 3.1};
  Vec U(n * n, 0.0);
  for (int k = 0; k < n; ++k) U[k * (n + 1)] = 1.0;
  int rc = -1;
  const std::string out = test::capture_stdout(
      [&] { rc = oos_block_quartic_solve(U.data(), F.data(), offs, 1, 64, 1.0, 0.0, 1e-12); });
  EXPECT_EQ(rc, 0);
  Vec D(6);
  oos_blockdiag_transform(D.data(), F.data(), U.data(), offs, 1);
  Vec diag{D[0], D[2], D[5]};
  std::sort(diag.begin(), diag.end());
  const Vec w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(diag[k], w[k], 1e-10);
  EXPECT_NEAR(D[1], 0.0, 1e-6);
  EXPECT_NEAR(D[3], 0.0, 1e-6);
  EXPECT_NEAR(D[4], 0.0, 1e-6);
  // The blocks come every pass that builds a Hessian.
  EXPECT_EQ(test::count_of(out, "Z:"), test::count_of(out, "It=") - 1);
}

// Q = 0 and a population target of 1 in one block of two functions: the
// minima f = 0 are the projectors of rank one.
TEST_F(EigfitNewton, DensityPenaltyReachesAProjector) {
  const int offs[2] = {0, 2};
  const Vec Q(3, 0.0), q{1.0};
  for (const int mode : {0, 2, 3}) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    Vec P{c * c + 0.03, c * s - 0.02, s * s + 0.01};
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_density_penalty_solve(P.data(), Q.data(), q.data(), offs, mode, 1, 64, 1.0, 1.0, 1e-12);
    });
    EXPECT_EQ(rc, 0) << "mode " << mode;
    EXPECT_NEAR(P[0] + P[2], 1.0, 1e-10);
    EXPECT_NEAR(P[0] * P[0] + P[1] * P[1], P[0], 1e-10);
    EXPECT_NEAR(P[1] * P[1] + P[2] * P[2], P[2], 1e-10);
    EXPECT_NE(out.find("It= -"), std::string::npos);
  }
}

// A linear objective has a zero Hessian: every eigenvalue is floored and the
// step stops at the trust radius, finite.
TEST_F(EigfitNewton, FlatHessianStepStaysInsideTheRadius) {
  const int offs[3] = {0, 1, 3};
  const Vec Q{0.3, -0.2, 0.5, 0.1, 0.4, -0.6}, q{0.0, 0.0};
  Vec P(6, 0.0);
  test::capture_stdout(
      [&] { oos_density_penalty_solve(P.data(), Q.data(), q.data(), offs, 2, 2, 1, 0.0, 0.0, 1e-12); });
  double smax = 0.0;
  for (double x : P) {
    ASSERT_TRUE(std::isfinite(x));
    smax = std::max(smax, std::fabs(x));
  }
  EXPECT_NEAR(smax, 0.0625, 1e-9);
}

TEST_F(EigfitNewton, NonFiniteObjectiveStopsTheRun) {
  const int offs[2] = {0, 2};
  const Vec Q(3, 0.0), q{1.0};
  Vec P{0.5, NAN, 0.5};
  EXPECT_EXIT((to_stderr(), oos_density_penalty_solve(P.data(), Q.data(), q.data(), offs, 2, 1, 5,
                                                      1.0, 1.0, 1e-12)),
              ::testing::ExitedWithCode(1), "Density penalty: the objective or its gradient is not finite in pass 0");
}

} // namespace eigfit_newton_test
} // namespace talvero
