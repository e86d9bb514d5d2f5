// Block energy of the packed-block model: the energy against its dense
// formula on the refitted density, the special weights, the gradient
// against central differences with the fit re-solved at every displaced
// matrix; the conjugate-gradient and Newton minimisers reaching the same
// stationary minimum, their converged-start and iteration-count edges and
// print formats, and the line-search step helpers on their degenerate
// inputs.
#include "analysis/mbf_fock/oos_block_energy.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "packed_block_model.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace oos_block_energy_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::packed_at;
using test::PackedBlockCase;

class OosBlockEnergy : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

struct Weights {
  double idem, dev, blk;
  int second_order;
};

constexpr double fit_tol = 1e-13;

// A case with its reference Fock matrix F0 (M perturbed) and pair weights.
struct EnergyCase {
  PackedBlockCase c;
  dvec F0, pw;
  explicit EnergyCase(const std::vector<int>& off, unsigned seed) : c(test::packed_block_case(off, seed)) {
    F0 = c.M;
    const dvec d = test::random_symmetric(c.N, seed + 1);
    for (std::size_t k = 0; k < F0.size(); ++k) F0[k] += 0.1 * d[k];
    pw = test::random_values(static_cast<std::size_t>(c.nblk) * (c.nblk + 1) / 2, seed + 2, 0.2, 1.0);
  }
  // E and G at M, P refitted in place (iteration lines swallowed).
  double eval(const dvec& M, dvec& P, const Weights& w, dvec* G = nullptr) const {
    double E = 0.0;
    dvec g(M.size());
    test::capture_stdout([&] {
      oos_block_energy_eval(&E, g.data(), M.data(), F0.data(), P.data(), pw.data(), c.n_total,
                            w.idem, w.dev, w.blk, fit_tol, c.off.data(), w.second_order, c.nblk);
    });
    if (G) *G = g;
    return E;
  }
};

double dense_energy(const EnergyCase& e, const dvec& M, const dvec& P, const Weights& w) {
  return test::packed_block_dense_energy(e.c, e.F0, e.pw, M, P, w.idem, w.dev, w.blk,
                                         w.second_order);
}

// Packed derivatives from a full-matrix gradient.
dvec packed_derivative(dvec G, int N) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) G[packed_at(i, j)] *= 2.0;
  return G;
}

const Weights mixed{0.8, 0.6, 0.3, 1};

TEST_F(OosBlockEnergy, EnergyIsTheDenseFormulaOnTheRefittedDensity) {
  const EnergyCase e({0, 1, 5}, 21);
  for (const Weights& w : {Weights{0, 0, 0, 0}, mixed, Weights{1.3, 0.0, 0.5, 0}}) {
    dvec P = e.c.P0;
    const double E = e.eval(e.c.M, P, w);
    const dvec D = test::packed_block_dense_density(e.c, P, e.c.M);
    EXPECT_LT(test::diagonal_block_idempotency_error(e.c, D), 1e-11);
    EXPECT_NEAR(E, dense_energy(e, e.c.M, P, w), 1e-11);
  }
}

TEST_F(OosBlockEnergy, SpecialWeightsDropTheirTerms) {
  EnergyCase e({0, 2, 3, 6}, 22);
  dvec P = e.c.P0, G1, G2;
  // M = F0: the deviation term and its gradient vanish.
  e.F0 = e.c.M;
  const double E1 = e.eval(e.c.M, P, mixed, &G1);
  const double E2 = e.eval(e.c.M, P, Weights{mixed.idem, 0.0, mixed.blk, 1}, &G2);
  EXPECT_NEAR(E1, E2, 1e-13);
  EXPECT_LT(test::dense_max_diff(G1, G2), 1e-9);
  // pw = 0: the idempotency and second-order terms vanish.
  e.F0 = EnergyCase({0, 2, 3, 6}, 22).F0;
  e.pw.assign(e.pw.size(), 0.0);
  const double E3 = e.eval(e.c.M, P, Weights{2.0, 0.4, 0.0, 1}, &G1);
  const double E4 = e.eval(e.c.M, P, Weights{0.0, 0.4, 0.0, 0}, &G2);
  EXPECT_NEAR(E3, E4, 1e-13);
  EXPECT_LT(test::dense_max_diff(G1, G2), 1e-9);
}

TEST_F(OosBlockEnergy, GradientFollowsTheRefit) {
  const EnergyCase e({0, 2, 3, 6}, 23);
  for (const Weights& w : {mixed, Weights{0.5, 0.2, 0.4, 0}, Weights{0, 0, 0, 0}}) {
    dvec P = e.c.P0, G;
    e.eval(e.c.M, P, w, &G);
    const dvec P1 = P;
    const int m = static_cast<int>(G.size());
    test::expect_gradient_coordinates(
        [&](const dvec& M) {
          dvec Q = P1;
          return e.eval(M, Q, w);
        },
        e.c.M, packed_derivative(G, e.c.N), {0, 3, m - 1}, 1e-6);
  }
}

// Known minimum: for these blocks (1 + 2) the refitted density of M = F0 is
// the spectral projector of F0, where Tr(F0 D) is stationary and Q = 0, so
// without the block penalty (a function of P, which the null directions of
// the fit Jacobian leave free) M = F0 is a minimum with E the sum of the
// n_total lowest eigenvalues of F0. Both minimisers start away from it.
TEST_F(OosBlockEnergy, MinimisersReachTheKnownMinimum) {
  const EnergyCase e({0, 1, 3}, 24);
  const Weights w{0.5, 1.0, 0.0, 0};
  const double gthr = 1e-7;
  std::vector<double> lam;
  test::jacobi_eigen(test::packed_to_dense(e.F0, e.c.N), e.c.N, lam);
  const double Emin = lam[0] + lam[1];
  ASSERT_EQ(e.c.n_total, 2.0);
  dvec M0 = e.F0;
  const dvec r = test::random_symmetric(e.c.N, 77);
  for (std::size_t k = 0; k < M0.size(); ++k) M0[k] += 0.05 * r[k];
  dvec Mcg = M0, Pcg = e.c.P0;
  std::string out = test::capture_stdout([&] {
    oos_block_energy_cg_minimize(Mcg.data(), e.F0.data(), Pcg.data(), e.pw.data(), e.c.off.data(),
                                 w.second_order, e.c.n_total, w.idem, w.dev, w.blk, fit_tol, gthr,
                                 e.c.nblk, 200, 16);
  });
  EXPECT_NE(out.find("dy="), std::string::npos);
  // Every line in its format: the numbers it shows printed again.
  std::istringstream in(out);
  std::string s, last_it;
  char buf[160];
  while (std::getline(in, s)) {
    const std::string mark = s.size() > 2 && s.substr(s.size() - 2) == " *" ? " *" : "";
    int k = 0, i = 0;
    double a = 0.0, b = 0.0, c = 0.0;
    if (std::sscanf(s.c_str(), "IT=%d,%d: E=%lf g=%lf", &k, &i, &a, &b) == 4) {
      std::snprintf(buf, sizeof buf, "IT=%4d,%d: E=%15.10lf g=%13.10lf%s", k, i, a, b, mark.c_str());
      EXPECT_EQ(s, buf);
      last_it = s;
    } else if (std::sscanf(s.c_str(), "gs=%lf hs=%lf ds=%lf", &a, &b, &c) == 3) {
      std::snprintf(buf, sizeof buf, "gs=%11.8lf hs=%12.8lf ds=%11.8lf%s", a, b, c, mark.c_str());
      EXPECT_EQ(s, buf);
    } else if (std::sscanf(s.c_str(), "dy=%lf %lf", &a, &b) == 2) {
      std::snprintf(buf, sizeof buf, "dy=%20.15lf %20.15lf", a, b);
      EXPECT_EQ(s, buf);
    }
  }
  ASSERT_GT(last_it.size(), 2u);
  EXPECT_EQ(last_it.substr(last_it.size() - 2), " *");

  dvec Mnt = M0, Pnt = e.c.P0;
  out = test::capture_stdout([&] {
    oos_block_energy_newton_minimize(Mnt.data(), e.F0.data(), Pnt.data(), e.pw.data(),
                                     e.c.off.data(), w.second_order, e.c.n_total, w.idem, w.dev,
                                     w.blk, fit_tol, gthr, e.c.nblk, 40);
  });
  EXPECT_NE(out.find("\nIT= -"), std::string::npos);
  EXPECT_LT(test::dense_max_diff(Mcg, e.F0), 1e-6);
  EXPECT_LT(test::dense_max_diff(Mnt, e.F0), 1e-6);
  dvec P = Pnt;
  EXPECT_NEAR(e.eval(Mnt, P, w), Emin, 1e-10);
  EXPECT_NEAR(e.eval(e.F0, P, w), Emin, 1e-12);
}

TEST_F(OosBlockEnergy, ConvergedStartsAndIterationCounts) {
  const EnergyCase e({0, 1, 3}, 25);
  const Weights w{0.5, 1.0, 0.2, 1};
  auto cg = [&](dvec& M, dvec& P, double gthr) {
    return test::capture_stdout([&] {
      oos_block_energy_cg_minimize(M.data(), e.F0.data(), P.data(), e.pw.data(), e.c.off.data(),
                                   w.second_order, e.c.n_total, w.idem, w.dev, w.blk, fit_tol,
                                   gthr, e.c.nblk, 8, 4);
    });
  };
  auto newton = [&](dvec& M, dvec& P, double gthr, int maxit) {
    return test::capture_stdout([&] {
      oos_block_energy_newton_minimize(M.data(), e.F0.data(), P.data(), e.pw.data(),
                                       e.c.off.data(), w.second_order, e.c.n_total, w.idem, w.dev,
                                       w.blk, fit_tol, gthr, e.c.nblk, maxit);
    });
  };
  // Conjugate gradients: one marked line, M unchanged.
  dvec M = e.F0, P = e.c.P0;
  std::string out = cg(M, P, 1e3);
  EXPECT_EQ(test::count_of(out, "IT="), 1);
  EXPECT_EQ(test::count_of(out, " *\n"), 1);
  EXPECT_EQ(out.find("gs="), std::string::npos);
  EXPECT_EQ(M, e.F0);
  // Newton: one step is applied, then the evaluation with counter -1.
  P = e.c.P0;
  out = newton(M, P, 1e3, 10);
  EXPECT_EQ(test::count_of(out, "\nIT="), 2);
  EXPECT_NE(out.find("\nIT=  0: E = "), std::string::npos);
  EXPECT_NE(out.find("\nIT= -1: E = "), std::string::npos);
  EXPECT_EQ(test::count_of(out, "\nh:\n"), 1);
  EXPECT_EQ(test::count_of(out, "d( 2):\n"), 2);
  EXPECT_GT(test::dense_max_diff(M, e.F0), 1e-6);
  // maxit = 1: evaluation and print only; maxit <= 0: nothing.
  M = e.F0;
  out = newton(M, P, 0.0, 1);
  EXPECT_EQ(test::count_of(out, "\nIT="), 1);
  EXPECT_EQ(test::count_of(out, "h:\n"), 0);
  EXPECT_EQ(M, e.F0);
  out = newton(M, P, 0.0, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(M, e.F0);
  // Without convergence Newton stops after maxit steps.
  out = newton(M, P, 0.0, 2);
  EXPECT_EQ(test::count_of(out, "\nIT="), 2);
  EXPECT_EQ(test::count_of(out, "\nh:\n"), 2);
}

TEST_F(OosBlockEnergy, LineSearchHelpersOnDegenerateInputs) {
  // The tolerance is never negative: a descent direction with gd < 0 and a
  // negative threshold.
  EXPECT_DOUBLE_EQ(oos_cg_line_tolerance(0.8, 1.0), 0.1);
  EXPECT_DOUBLE_EQ(oos_cg_line_tolerance(-0.8, 1.0), 0.1);
  EXPECT_DOUBLE_EQ(oos_cg_line_tolerance(0.8, 0.01), 0.01);
  EXPECT_EQ(oos_cg_line_tolerance(0.8, -1.0), 0.0);
  // Conjugation: b > 0 divides by b, else by c; 0/0 restarts.
  EXPECT_DOUBLE_EQ(oos_cg_beta(0.3, 2.0, 5.0), -0.15);
  EXPECT_DOUBLE_EQ(oos_cg_beta(0.3, -2.0, 5.0), -0.06);
  EXPECT_EQ(oos_cg_beta(0.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(oos_cg_beta(1.0, 0.0, 0.0), 0.0);
  struct Case {
    double gd, gd_prev, alpha, alpha_prev, s, hs;
  };
  const double f = 9.5367431640625e-7;
  for (const Case c : {Case{0.2, 0.6, 0.125, 0.0, -0.0625, 3.2},    // secant curvature 4
                       Case{-0.2, 0.6, 0.125, 0.0, 0.03125, 6.4},   // the sign of h is dropped
                       Case{1e-3, 1e-3, 0.1, 0.0, -0.125, f},   // zero curvature, clipped
                       Case{1e-8, 1e-8, 0.1, 0.0, -1e-8 / f, f},
                       Case{0.0, 0.0, 0.0, 0.0, 0.0, f},        // zero last step: no 0/0
                       Case{3.0, 3.0, 0.0, 0.0, -0.125, f}}) {
    double s = 1.0, hs = 1.0;
    oos_cg_secant_step(&s, &hs, c.gd, c.gd_prev, c.alpha, c.alpha_prev);
    EXPECT_NEAR(s, c.s, 1e-14) << c.gd;
    EXPECT_NEAR(hs, c.hs, 1e-14) << c.gd;
  }
}

} // namespace oos_block_energy_test
} // namespace talvero
