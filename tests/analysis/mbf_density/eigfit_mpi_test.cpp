// The collective penalty objective and the four eigenbasis Newton solvers
// on every process count: derivatives consistent with central differences
// of the collective value, the same minimum on the master, the same result
// on every process, and the other processes' variables left alone.
#include "analysis/mbf_density/eigfit_checks.hpp"
#include "analysis/mbf_density/eigfit_newton.hpp"
#include "analysis/mbf_density/eigfit_objectives.hpp"
#include "analysis/mbf_density/eigfit_penalty.hpp"

#include "block_model_reference.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace eigfit_mpi_test {

using Vec = std::vector<double>;

// The master's value on every process, to compare the result codes.
int from_master(int v) {
  message(&v, 1, MSG_INT, 0, 'b');
  return v;
}

// The small case runs the products on the master; with 100 functions the
// summation of every product is split over the processes.
TEST(EigfitMpi, CollectivePenaltyDerivatives) {
  struct Case {
    std::vector<int> offs;
    double scale;
  };
  for (const Case& cs : {Case{{0, 1, 4, 6}, 0.5}, Case{{0, 30, 64, 100}, 0.04}}) {
    const int* offs = cs.offs.data();
    const int N = cs.offs.back(), c = N * (N + 1) / 2;
    Vec P = test::random_symmetric(N, 3);
    for (double& x : P) x *= cs.scale;
    const Vec Q = test::random_symmetric(N, 4), q{0.4, 1.2, 0.8};
    const Vec d = test::random_values(c, 5, -cs.scale, cs.scale);
    for (const int mode : {0, 1}) {
      auto value = [&](double t) {
        Vec X = P;
        for (int k = 0; k < c; ++k) X[k] += t * d[k];
        double f = 0.0;
        Vec G(c);
        oos_density_penalty_value_grad(&f, G.data(), X.data(), Q.data(), q.data(), offs, mode, 3,
                                       0.8, 0.6);
        return G.insert(G.begin(), f), G;
      };
      const Vec fg = value(0.0);
      Vec HV(c);
      oos_density_penalty_hessvec(HV.data(), d.data(), P.data(), Q.data(), q.data(), offs, mode, 3,
                                  0.8, 0.6);
      const Vec fd = test::central_difference_vector(value);
      if (!run_state.master) continue;
      double gd = 0.0, hscale = 1.0;
      for (int k = 0; k < c; ++k) gd += fg[k + 1] * d[k], hscale = std::fmax(hscale, std::fabs(HV[k]));
      EXPECT_NEAR(gd, fd[0], 1e-9 * (1 + std::fabs(gd))) << N << " mode " << mode;
      EXPECT_LT(test::max_abs_difference(HV, Vec(fd.begin() + 1, fd.end())), 1e-8 * hscale)
          << N << " mode " << mode;
      if (mode == 0) {
        double f2 = 0.0;
        Vec G2(c);
        oos_idempotency_penalty_value_grad_blocked(&f2, G2.data(), P.data(), Q.data(), offs, 0, 3, 0.8);
        oos_block_population_penalty(&f2, G2.data(), P.data(), q.data(), offs, 3, 0.6);
        EXPECT_NEAR(f2, fg[0], 1e-12 * (1 + std::fabs(f2)));
        EXPECT_LT(test::max_abs_difference(G2, Vec(fg.begin() + 1, fg.end())), 1e-12 * hscale);
      }
    }
  }
}

TEST(EigfitMpi, SolversAgreeOnEveryProcessCount) {
  // Denominator fit from a perturbed exact fit.
  const test::BlockModel m({2, 1, 3}, 51);
  const Vec A = test::dense_to_packed(test::block_model_density(m, m.U, m.eps, false), m.N);
  Vec U = m.U, e = m.eps;
  for (double& x : e) x += 0.05;
  int rc = 0;
  test::capture_stdout([&] {
    rc = oos_denominator_fit_solve(A.data(), m.F.data(), U.data(), e.data(), m.offs.data(), m.nblk,
                                   1e-10, 100);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rc, from_master(rc));
  if (run_state.master) {
    double f = 1.0;
    Vec GU(m.nU), Ge(m.N);
    oos_denominator_fit_value_grad(&f, GU.data(), Ge.data(), A.data(), m.F.data(), U.data(),
                                   e.data(), m.offs.data(), m.nblk);
    EXPECT_LT(f, 1e-18);
  } else {
    EXPECT_EQ(U, m.U);
  }
  // Denominator potential with one width: sqrt(1 + t^2).
  const int offs2[3] = {0, 1, 2};
  const Vec F2{-1.0, 0.4, 1.0}, W(3, 1.0), V(3, 0.0);
  Vec x{1.3, 0.9};
  test::capture_stdout([&] {
    rc = oos_denominator_potential_solve(x.data(), F2.data(), W.data(), V.data(), offs2, 2, 1.0, -1.0,
                                         1e-12, 0, 100, 0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rc, from_master(rc));
  if (run_state.master) {
    EXPECT_NEAR(x[0], std::sqrt(1.16), 1e-10);
  }
  // Block quartic: diagonalise one block of three.
  const int offs3[2] = {0, 3};
  const Vec F3{1.0, 0.3, 2.0, -0.2, 0.25, 3.1};
  Vec U3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  test::capture_stdout([&] { rc = oos_block_quartic_solve(U3.data(), F3.data(), offs3, 1, 64, 1.0, 0.0, 1e-12); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rc, from_master(rc));
  if (run_state.master) {
    Vec D(6);
    oos_blockdiag_transform(D.data(), F3.data(), U3.data(), offs3, 1);
    EXPECT_LT(std::fabs(D[1]) + std::fabs(D[3]) + std::fabs(D[4]), 1e-6);
  }
  // Density penalty, collective (0) and master-only (2) modes; a run out
  // of passes reports 1 everywhere.
  const int offs4[2] = {0, 2};
  const Vec Q4(3, 0.0), q4{1.0};
  for (const int mode : {0, 2})
    for (const int maxit : {64, 1}) {
      Vec P{0.95, 0.28, 0.1};
      const Vec P0 = P;
      test::capture_stdout([&] {
        rc = oos_density_penalty_solve(P.data(), Q4.data(), q4.data(), offs4, mode, 1, maxit, 1.0, 1.0, 1e-12);
      });
      EXPECT_EQ(rc, maxit == 64 ? 0 : 1);
      EXPECT_EQ(rc, from_master(rc));
      if (run_state.master && maxit == 64) {
        EXPECT_NEAR(P[0] + P[2], 1.0, 1e-10);
        EXPECT_NEAR(P[0] * P[0] + P[1] * P[1], P[0], 1e-10);
      }
      if (!run_state.master) {
        EXPECT_EQ(P, P0);
      }
    }
}

TEST(EigfitMpi, CollectivePenaltyCheck) {
  const int offs[3] = {0, 1, 3};
  const Vec Q = test::random_symmetric(3, 7), q{0.6, 1.1};
  Vec P = test::random_symmetric(3, 8);
  const std::string out = test::capture_stdout(
      [&] { oos_density_penalty_check(P.data(), Q.data(), q.data(), offs, 0, 2, 0.8, 0.5); });
  if (run_state.master) {
    EXPECT_EQ(test::count_of(out, "  h ="), 6);
    EXPECT_EQ(test::count_of(out, "\n" + std::string(42, ' ')), 6);
  } else {
    EXPECT_EQ(out, "");
  }
}

} // namespace eigfit_mpi_test
} // namespace talvero
