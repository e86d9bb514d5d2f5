// The penalised density model: Lagrangian against exact central
// differences, the preconditioner's trace and mask rules and its guard, the
// preconditioned solvers and the density of trace N, the dual energy in its
// three forms (equal values and gradients, the gradient the negative
// idempotency residual and against differences), and the minimiser reaching
// the exact projector of a gapped case.
#include "analysis/mbf_density/idem_dual_energy.hpp"
#include "analysis/mbf_density/idem_dual_minimize.hpp"
#include "analysis/mbf_density/idem_dual_model.hpp"
#include "analysis/mbf_density/idem_lagrangian.hpp"

#include "idem_density_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace idem_dual_test {

namespace ic = test::idemc;
using ic::dvec;
using ic::packed_len;
using ic::packed_at;

class IdemDual : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

struct DualCase {
  int n;
  dvec F, K, W, V;
  double N;
};

// K positive definite (near 0.9 I), V >= 0; diagonal_penalty puts a
// varying V on the diagonal too.
DualCase dual_case(int n, bool diagonal_penalty, unsigned seed) {
  DualCase d{n, test::random_symmetric(n, seed), ic::shifted_random(n, seed + 1, 0.9, 0.15),
             ic::mask_weights(n, true), ic::shifted_random(n, seed + 2, 0.0, 0.0), 0.4 * n};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      d.V[packed_at(i, j)] = i != j ? 0.3 + 0.05 * ((i + 2 * j) % 3) : diagonal_penalty ? 0.3 + 0.07 * i : 0.0;
  return d;
}

TEST_F(IdemDual, LagrangianDifferencesAreExact) {
  const DualCase d = dual_case(4, true, 5);
  const int n = d.n;
  const std::size_t c = packed_len(n);
  const dvec Y = ic::shifted_random(n, 6, 0.5, 0.3), D = test::random_symmetric(n, 7);
  dvec G(c), Gp(c), Gm(c), R(c);
  double E = 0, Ep = 0, Em = 0;
  const double mu = 0.2, h = 0.5;
  oos_dual_lagrangian(&E, G.data(), d.F.data(), Y.data(), d.K.data(), d.W.data(), d.N, mu,
                      d.V.data(), n);
  oos_dual_lagrangian(&Ep, Gp.data(), d.F.data(), ic::axpy(Y, D, h).data(), d.K.data(),
                      d.W.data(), d.N, mu, d.V.data(), n);
  oos_dual_lagrangian(&Em, Gm.data(), d.F.data(), ic::axpy(Y, D, -h).data(), d.K.data(),
                      d.W.data(), d.N, mu, d.V.data(), n);
  EXPECT_NEAR((Ep - Em) / (2 * h), ic::trace_product(G, D, n), 1e-12);
  oos_dual_hessian_product(R.data(), D.data(), d.K.data(), d.W.data(), d.V.data(), n);
  for (std::size_t k = 0; k < c; ++k) EXPECT_NEAR((Gp[k] - Gm[k]) / (2 * h), R[k], 1e-12);
  // The value from its definition.
  const dvec P = ic::hadamard(Y, d.W);
  dvec P2 = ic::sym_product(P, P, n);
  for (double& x : P2) x *= 0.5;
  const double ref = ic::trace_product(d.F, P, n) - mu * (ic::packed_trace(P, n) - d.N) +
                     ic::trace_product(d.K, ic::axpy(P2, P, -1.0), n) +
                     0.5 * ic::trace_product(ic::hadamard(d.V, Y), Y, n);
  EXPECT_NEAR(E, ref, 1e-13);
}

TEST_F(IdemDual, PreconditionerRules) {
  const DualCase d = dual_case(4, true, 9);
  const int n = d.n;
  const std::size_t c = packed_len(n);
  const dvec R = test::random_symmetric(n, 10);
  dvec diag(n), Z(c);
  for (int i = 0; i < n; ++i) diag[i] = d.K[packed_at(i, i)];
  EXPECT_EQ(oos_dual_precondition(Z.data(), R.data(), diag.data(), d.W.data(), d.V.data(), n, 1), 0);
  EXPECT_NEAR(ic::packed_trace(Z, n), 0.0, 1e-15);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const std::size_t p = packed_at(i, j);
      const double w = d.W[p];
      EXPECT_DOUBLE_EQ(Z[p], w == 0.0 ? 0.0 : R[p] * w / ((diag[i] + diag[j]) * w * w + d.V[p]));
    }
  oos_dual_precondition(Z.data(), R.data(), diag.data(), d.W.data(), d.V.data(), n, 0);
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(Z[packed_at(i, i)], R[packed_at(i, i)] * 0.5 / diag[i]);
  // A zero diagonal element of K (and a zero denominator) is guarded.
  diag[1] = 0.0;
  dvec Vz(c, 0.0);
  const int guarded = oos_dual_precondition(Z.data(), R.data(), diag.data(), d.W.data(), Vz.data(), n, 1);
  EXPECT_GT(guarded, 0);
  for (double z : Z) EXPECT_TRUE(std::isfinite(z));
  EXPECT_NEAR(ic::packed_trace(Z, n), 0.0, 1e-15);
}

TEST_F(IdemDual, PcgSolvesAndPrintsItsLines) {
  const DualCase d = dual_case(4, true, 11);
  const std::size_t c = packed_len(4);
  // Inside the mask, as the model's right-hand sides are (the
  // preconditioned residual never leaves it).
  const dvec B = ic::hadamard(test::random_symmetric(4, 12), d.W);
  dvec X(c), R(c);
  std::string out = test::capture_stdout([&] {
    oos_dual_pcg_solve(X.data(), B.data(), d.K.data(), d.W.data(), d.V.data(), 4, 1e-13, 100);
  });
  oos_dual_hessian_product(R.data(), X.data(), d.K.data(), d.W.data(), d.V.data(), 4);
  EXPECT_LT(ic::max_abs(ic::axpy(R, B, 1.0)), 1e-12);
  EXPECT_EQ(test::count_of(out, "it="), 2) << out; // the first and the converged line
  // Traceless: X traceless, the traceless part of L X + B small.
  out = test::capture_stdout([&] {
    oos_dual_pcg_solve_traceless(X.data(), B.data(), d.K.data(), d.W.data(), d.V.data(), 4, 1e-13, 1, 100);
  });
  EXPECT_NEAR(ic::packed_trace(X, 4), 0.0, 1e-14);
  oos_dual_hessian_product(R.data(), X.data(), d.K.data(), d.W.data(), d.V.data(), 4);
  R = ic::axpy(R, B, 1.0);
  const double t = ic::packed_trace(R, 4) / 4;
  for (int i = 0; i < 4; ++i) R[packed_at(i, i)] -= t;
  EXPECT_LT(ic::max_abs(R), 1e-12);
  // B = 0: the converged first line with -1; maxit = 1: one line, one step.
  const dvec zero(c, 0.0);
  out = test::capture_stdout([&] {
    oos_dual_pcg_solve(X.data(), zero.data(), d.K.data(), d.W.data(), d.V.data(), 4, 1e-10, 10);
  });
  EXPECT_EQ(out, "it=  -1: gn= 0.0000000000000 gm= 0.0000000000000\n");
  EXPECT_EQ(ic::max_abs(X), 0.0);
  out = test::capture_stdout([&] {
    oos_dual_pcg_solve(X.data(), B.data(), d.K.data(), d.W.data(), d.V.data(), 4, 1e-10, 1);
  });
  EXPECT_EQ(test::count_of(out, "it=   0:"), 1);
  EXPECT_EQ(test::count_of(out, "it="), 1);
  EXPECT_GT(ic::max_abs(X), 0.0);
  // A zero diagonal of K: reported, no NaN.
  dvec K0 = d.K;
  K0[packed_at(2, 2)] = 0.0;
  out = test::capture_stdout([&] {
    oos_dual_pcg_solve(X.data(), B.data(), K0.data(), d.W.data(), d.V.data(), 4, 1e-10, 50);
  });
  EXPECT_NE(out.find("zero preconditioner denominators"), std::string::npos);
  for (double x : X) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(IdemDual, DensityHasTraceNAndIsStationary) {
  const DualCase d = dual_case(4, false, 13);
  const std::size_t c = packed_len(4);
  dvec Y(c), G(c), Ys(c), KK(c);
  double mu = 0, E = 0, mus = 0;
  test::capture_stdout([&] {
    oos_dual_density(Y.data(), &mu, d.F.data(), d.K.data(), d.W.data(), d.V.data(), d.N, 1e-14, 4, 100);
  });
  EXPECT_NEAR(ic::packed_trace(Y, 4), d.N, 1e-13);
  // With V zero on the diagonal, the gradient of L2 at (Y, mu) vanishes.
  oos_dual_lagrangian(&E, G.data(), d.F.data(), Y.data(), d.K.data(), d.W.data(), d.N, mu, d.V.data(), 4);
  EXPECT_LT(ic::max_abs(G), 1e-12);
  // f = 0 uses K K, not K.
  const dvec K2 = ic::sym_product(d.K, d.K, 4);
  for (std::size_t k = 0; k < c; ++k) KK[k] = 0.5 * K2[k];
  test::capture_stdout([&] {
    oos_dual_density_shifted(Ys.data(), &mus, d.F.data(), d.K.data(), d.W.data(), d.V.data(), d.N, 0.0, 1e-14, 4, 100);
    oos_dual_density(Y.data(), nullptr, d.F.data(), KK.data(), d.W.data(), d.V.data(), d.N, 1e-14, 4, 100);
  });
  EXPECT_LT(ic::dense_max_diff(Ys, Y), 1e-12);
}

struct Energy {
  double E = 0, gmu = 0;
  dvec G;
};

TEST_F(IdemDual, EnergyFormsAgreeAndGradientIsMinusResidual) {
  // With V on the diagonal too: the traceless form must still agree.
  for (const bool diagonal_penalty : {false, true}) {
    const DualCase d = dual_case(4, diagonal_penalty, 17);
    const std::size_t c = packed_len(4);
    Energy a{0, 0, dvec(c)}, b{0, 0, dvec(c)}, m{0, 0, dvec(c)};
    dvec Y(c), Q(c);
    double x = 0;
    const double tol = 1e-14;
    test::capture_stdout([&] {
      oos_dual_energy(&a.E, a.G.data(), d.F.data(), d.K.data(), d.W.data(), d.V.data(), d.N, tol, 4, 100);
      oos_dual_energy_direct(&b.E, b.G.data(), d.F.data(), d.K.data(), d.W.data(), d.V.data(), d.N, tol, 4, 100);
      oos_dual_density(Y.data(), &x, d.F.data(), d.K.data(), d.W.data(), d.V.data(), d.N, tol, 4, 100);
      oos_dual_energy_mu(&m.E, m.G.data(), &m.gmu, d.F.data(), d.K.data(), d.W.data(), x, d.N, tol,
                         d.V.data(), 4, 100);
    });
    EXPECT_NEAR(a.E, b.E, 1e-12) << diagonal_penalty;
    EXPECT_NEAR(m.E, b.E, 1e-12) << diagonal_penalty;
    EXPECT_NEAR(m.gmu, 0.0, 1e-12);
    EXPECT_LT(ic::dense_max_diff(a.G, b.G), 1e-12);
    EXPECT_LT(ic::dense_max_diff(m.G, b.G), 1e-12);
    // G = -(P^2 - P) of the stationary density.
    oos_idem_residual(Q.data(), Y.data(), d.W.data(), 4);
    for (std::size_t k = 0; k < c; ++k) EXPECT_NEAR(b.G[k], -Q[k], 1e-12);
  }
}

// E(M + h D) of one energy form, for central differences in M.
template <class Eval>
double directional(const Eval& eval, const dvec& M, const dvec& D, double h) {
  return (eval(ic::axpy(M, D, h)) - eval(ic::axpy(M, D, -h))) / (2 * h);
}

TEST_F(IdemDual, EnergyGradientsAgainstDifferences) {
  const DualCase d = dual_case(4, true, 19);
  const std::size_t c = packed_len(4);
  const double tol = 1e-14, h = 1e-4;
  const dvec D = test::random_symmetric(4, 20);
  dvec G(c);
  double E = 0, gmu = 0;
  // K = S S + f I (f >= 0) and K = S (f < 0).
  for (const double f : {0.25, -1.0}) {
    const dvec S = f < 0 ? d.K : ic::shifted_random(4, 21, 0.8, 0.1);
    auto eval = [&](const dvec& X) {
      dvec g(c);
      double e = 0;
      test::capture_stdout([&] {
        oos_dual_energy_sq(&e, g.data(), d.F.data(), X.data(), d.W.data(), d.V.data(), d.N, f, tol, 4, 100);
      });
      return e;
    };
    test::capture_stdout([&] {
      oos_dual_energy_sq(&E, G.data(), d.F.data(), S.data(), d.W.data(), d.V.data(), d.N, f, tol, 4, 100);
    });
    EXPECT_NEAR(directional(eval, S, D, h), ic::trace_product(G, D, 4), 1e-8) << f;
  }
  // The fixed-mu form in K and in mu.
  const double mu = 0.3;
  auto eval_mu = [&](const dvec& K, double m) {
    dvec g(c);
    double e = 0, gm = 0;
    test::capture_stdout([&] {
      oos_dual_energy_mu(&e, g.data(), &gm, d.F.data(), K.data(), d.W.data(), m, d.N, tol, d.V.data(), 4, 100);
    });
    return e;
  };
  test::capture_stdout([&] {
    oos_dual_energy_mu(&E, G.data(), &gmu, d.F.data(), d.K.data(), d.W.data(), mu, d.N, tol, d.V.data(), 4, 100);
  });
  EXPECT_NEAR(directional([&](const dvec& K) { return eval_mu(K, mu); }, d.K, D, h),
              ic::trace_product(G, D, 4), 1e-8);
  EXPECT_NEAR((eval_mu(d.K, mu + h) - eval_mu(d.K, mu - h)) / (2 * h), gmu, 1e-8);
}

// The gapped case with W = 1, V = 0: the dual minimum is the exact
// projector of F.
struct MinCase {
  ic::GappedCase g;
  dvec W, V;
};
MinCase min_case() {
  MinCase m{ic::gapped_case(4, 2, 31), {}, {}};
  m.W.assign(packed_len(4), 1.0);
  m.V.assign(packed_len(4), 0.0);
  return m;
}

TEST_F(IdemDual, MinimiserReachesTheExactProjector) {
  const MinCase mc = min_case();
  const std::size_t c = packed_len(4);
  for (const double f : {-1.0, 0.03125}) {
    dvec S = ic::shifted_random(4, 32, f < 0 ? 1.0 : 0.9, 0.0);
    dvec Y(c);
    double h = 0;
    const std::string out = test::capture_stdout([&] {
      oos_dual_minimize(mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 4, 200, 2.0, f, 1e-14,
                        1e-9, 400, 16);
      oos_dual_density_shifted(Y.data(), &h, mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 2.0,
                               f, 1e-14, 4, 200);
    });
    EXPECT_EQ(test::count_of(out, " *\n") > 0, true);
    EXPECT_NE(out.find("g= 0.0000000"), std::string::npos);
    EXPECT_LT(ic::dense_max_diff(Y, mc.g.P), 1e-8) << f;
  }
}

TEST_F(IdemDual, MinimiserEdgeCases) {
  const MinCase mc = min_case();
  const std::size_t c = packed_len(4);
  // At the solution: one "IT=" line ending in " *", S unchanged.
  dvec S = mc.g.A;
  std::string out = test::capture_stdout([&] {
    oos_dual_minimize(mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 4, 200, 2.0, -1.0, 1e-14,
                      1e-7, 10, 8);
  });
  EXPECT_EQ(test::count_of(out, "IT="), 1);
  EXPECT_NE(out.find("IT=   0,0: E="), std::string::npos);
  EXPECT_NE(out.find(" *\n"), std::string::npos);
  EXPECT_EQ(S, mc.g.A);
  // A line search that does not converge ends after maxls - 1 moves.
  S = ic::shifted_random(4, 33, 1.0, 0.1);
  out = test::capture_stdout([&] {
    oos_dual_minimize(mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 4, 200, 2.0, -1.0, 1e-14,
                      1e-12, 1, 3);
  });
  EXPECT_EQ(test::count_of(out, "IT="), 3);
  EXPECT_EQ(test::count_of(out, "gs="), 3);
  // A point that is not finite stops with a message.
  S.assign(c, std::nan(""));
  out = test::capture_stdout([&] {
    oos_dual_minimize(mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 4, 5, 2.0, -1.0, 1e-14,
                      1e-7, 10, 8);
  });
  EXPECT_NE(out.find("not finite"), std::string::npos);
  EXPECT_EQ(test::count_of(out, "IT="), 1);
  // maxls < 1 is refused.
  EXPECT_EXIT((to_stderr(), oos_dual_minimize(mc.g.F.data(), S.data(), mc.W.data(), mc.V.data(), 4,
                                               5, 2.0, -1.0, 1e-14, 1e-7, 10, 0)),
              testing::ExitedWithCode(1), "maxls = 0");
}

} // namespace idem_dual_test
} // namespace talvero
