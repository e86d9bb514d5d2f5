// The density-model routines are collective: every process calls them, the
// master holds the matrices. Sizes large enough to split the products
// (n = 100) and the eigen-decomposition (c = 210) over three processes; the
// results on the master must satisfy the same exact properties whatever
// the process count, and every process must leave each routine together.
#include "analysis/mbf_density/idem_cg_solver.hpp"
#include "analysis/mbf_density/idem_checks.hpp"
#include "analysis/mbf_density/idem_direct.hpp"
#include "analysis/mbf_density/idem_dual_energy.hpp"
#include "analysis/mbf_density/idem_dual_minimize.hpp"
#include "analysis/mbf_density/idem_dual_model.hpp"
#include "analysis/mbf_density/idem_lagrangian.hpp"
#include "analysis/mbf_density/idem_multiplier_fit.hpp"

#include "idem_density_cases.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace idem_density_mpi_test {

namespace ic = test::idemc;
using ic::dvec;
using ic::packed_len;
using ic::packed_at;

// Guards the comparisons, as only the master holds the results. The collective routines themselves
// must stay outside such a branch, or the processes would no longer enter them together.
bool master() { return run_state.master != 0; }

TEST(IdemDensityMpi, ConjugateGradientDensityAndResponses) {
  const int n = 100;
  const std::size_t c = packed_len(n);
  const dvec F = test::random_symmetric(n, 1), W = ic::mask_weights(n, true);
  const dvec A = ic::shifted_random(n, 2, 0.8, 0.02);
  const double s = 0.5, N = 37.0, tol = 1e-11;
  dvec Y(c), R(c), Dx(c), T(c);
  const dvec Q = test::random_symmetric(n, 3), B = test::random_symmetric(n, 4);
  // The order matters: the solve fills Y, and both responses are taken at that Y. The capture only
  // keeps the printed output out of the test log, so its result is dropped.
  test::capture_stdout([&] {
    oos_idem_density_solve(Y.data(), F.data(), A.data(), W.data(), n, 200, N, s, tol);
    oos_idem_response_adjoint(Dx.data(), Q.data(), Y.data(), A.data(), W.data(), n, s, tol, 200);
    oos_idem_response_forward(B.data(), T.data(), Y.data(), A.data(), W.data(), n, s, tol, 200);
  });
  // The Lagrangian's gradient at Y is a multiple of the identity.
  dvec G(c), GA(c);
  double E = 0, dmu = 0;
  // Collective as well, so it is called by every process although only the master looks at E, G
  // and dmu.
  oos_idem_lagrangian(&E, G.data(), GA.data(), &dmu, F.data(), Y.data(), N, 0.0, s, A.data(), W.data(), n);
  if (master()) {
    EXPECT_NEAR(ic::packed_trace(Y, n), N, 1e-11);
    EXPECT_NEAR(dmu, 0.0, 1e-11);
    // At a stationary point under a fixed trace the gradient need not vanish. t is the mean
    // diagonal element; once it is subtracted, the diagonal and all off-diagonal elements must be
    // zero.
    const double t = ic::packed_trace(G, n) / n;
    for (int i = 0; i < n; ++i) G[packed_at(i, i)] -= t;
    EXPECT_LT(ic::max_abs(G), 1e-9);
    // The adjoint response of Q paired with B must equal the forward response of B paired with Q,
    // which ties the two routines together without a reference solution.
    EXPECT_NEAR(ic::trace_product(B, Dx, n), ic::trace_product(T, Q, n), 1e-8);
  }
}

TEST(IdemDensityMpi, DirectRouteMatchesTheSolver) {
  const int n = 20;
  const std::size_t c = packed_len(n);
  const dvec F = test::random_symmetric(n, 5), W = ic::mask_weights(n, true);
  const dvec A = ic::shifted_random(n, 6, 0.8, 0.05);
  const double s = 0.5, N = 7.0;
  // dY is a c by c matrix, 210 * 210 = 44100 elements for n = 20, with one column per packed
  // element of A.
  dvec Yd(c), Yc(c), Yr(c), dY(c * c), Yp(c), Ym(c);
  double mu = 0;
  const dvec E = ic::unit_matrix(n, 3, 1);
  const double h = 1e-4;
  test::capture_stdout([&] {
    oos_idem_density_direct(Yd.data(), &mu, F.data(), A.data(), W.data(), n, N, s, 0);
    oos_idem_density_solve(Yc.data(), F.data(), A.data(), W.data(), n, 400, N, s, 1e-13);
    oos_idem_density_direct_deriv(Yr.data(), dY.data(), F.data(), A.data(), W.data(), n, N, s, 0);
    // The temporary from axpy lives until the end of the full expression, so its data pointer is
    // valid throughout the call. mu is overwritten by each call and not compared.
    oos_idem_density_direct(Yp.data(), &mu, F.data(), ic::axpy(A, E, h).data(), W.data(), n, N, s, 0);
    oos_idem_density_direct(Ym.data(), &mu, F.data(), ic::axpy(A, E, -h).data(), W.data(), n, N, s, 0);
  });
  if (master()) {
    EXPECT_NEAR(ic::packed_trace(Yd, n), N, 1e-12);
    EXPECT_LT(ic::dense_max_diff(Yd, Yc), 1e-10);
    EXPECT_LT(ic::dense_max_diff(Yd, Yr), 1e-12);
    // The step was taken along element (3, 1) of A, so the difference quotient is compared with
    // column a, which starts at c * a. The central difference has an error of order h * h = 1e-8.
    const std::size_t a = packed_at(3, 1);
    for (std::size_t k = 0; k < c; ++k) EXPECT_NEAR((Yp[k] - Ym[k]) / (2 * h), dY[k + c * a], 1e-8);
  }
}

TEST(IdemDensityMpi, MultiplierFitsReachTheProjector) {
  const ic::GappedCase g = ic::gapped_case(4, 2, 101);
  const dvec W(packed_len(4), 1.0);
  // Moves the multiplier away from that of the gapped case, so both fits have to do real work.
  // They start from the same A0, each in its own copy.
  const dvec A0 = ic::axpy(g.A, test::random_symmetric(4, 102), 0.05);
  dvec A = A0, B = A0, Y(packed_len(4)), Z(packed_len(4));
  double mu = 0;
  test::capture_stdout([&] {
    // Each fit updates its multiplier in place, and the density is then computed from the result.
    // A goes through the iterative solver and B through the direct route, so both pairs are tested
    // against the same projector.
    oos_idem_multiplier_fit(A.data(), g.F.data(), W.data(), 4, 60, 16, 2.0, 0.3, 1e-9, 1e-13);
    oos_idem_density_solve(Y.data(), g.F.data(), A.data(), W.data(), 4, 64, 2.0, 0.3, 1e-13);
    oos_idem_multiplier_newton(B.data(), g.F.data(), W.data(), 4, 60, 2.0, 0.3, 1e-10);
    oos_idem_density_direct(Z.data(), &mu, g.F.data(), B.data(), W.data(), 4, 2.0, 0.3, 0);
  });
  if (master()) {
    EXPECT_LT(ic::dense_max_diff(Y, g.P), 1e-8);
    EXPECT_LT(ic::dense_max_diff(Z, g.P), 1e-9);
  } else {
    EXPECT_EQ(A, A0); // only the master's multiplier moves
  }
}

TEST(IdemDensityMpi, DualEnergyFormsAndMinimiser) {
  const int n = 100;
  const std::size_t c = packed_len(n);
  const dvec F = test::random_symmetric(n, 7), W = ic::mask_weights(n, true);
  const dvec K = ic::shifted_random(n, 8, 0.9, 0.01);
  dvec V(c, 0.2);
  // The diagonal rises from 0.1 to 0.199, so it differs from the constant 0.2 elsewhere and from
  // element to element.
  for (int i = 0; i < n; ++i) V[packed_at(i, i)] = 0.1 + 0.001 * i;
  dvec Ga(c), Gb(c);
  double Ea = 0, Eb = 0;
  test::capture_stdout([&] {
    // Both forms get identical arguments, so energy and gradient can be compared without knowing
    // the exact answer.
    oos_dual_energy(&Ea, Ga.data(), F.data(), K.data(), W.data(), V.data(), 40.0, 1e-12, n, 300);
    oos_dual_energy_direct(&Eb, Gb.data(), F.data(), K.data(), W.data(), V.data(), 40.0, 1e-12, n, 300);
  });
  if (master()) {
    EXPECT_NEAR(Ea, Eb, 1e-9);
    EXPECT_LT(ic::dense_max_diff(Ga, Gb), 1e-9);
  }
  // The minimiser on a gapped case.
  const ic::GappedCase g = ic::gapped_case(4, 2, 31);
  const dvec W1(packed_len(4), 1.0), V0(packed_len(4), 0.0);
  dvec S = ic::shifted_random(4, 32, 1.0, 0.0), Y(packed_len(4));
  double h = 0;
  test::capture_stdout([&] {
    // S is the starting point and is minimised in place. The next call evaluates the density at
    // that S and must get the same 2.0 and 0.03125, because S is a minimiser only for those
    // values.
    oos_dual_minimize(g.F.data(), S.data(), W1.data(), V0.data(), 4, 200, 2.0, 0.03125, 1e-14, 1e-9, 400, 16);
    oos_dual_density_shifted(Y.data(), &h, g.F.data(), S.data(), W1.data(), V0.data(), 2.0, 0.03125, 1e-14, 4, 200);
  });
  if (master()) {
    EXPECT_LT(ic::dense_max_diff(Y, g.P), 1e-8);
  }
}

TEST(IdemDensityMpi, ChecksRunTogether) {
  const int n = 3;
  const dvec F = test::random_symmetric(n, 9), W = ic::mask_weights(n, true);
  const dvec S = ic::shifted_random(n, 10, 0.9, 0.1), Y = ic::shifted_random(n, 11, 0.5, 0.3);
  dvec V(packed_len(n), 0.25);
  for (int i = 0; i < n; ++i) V[packed_at(i, i)] = 0.0;
  const std::string out = test::capture_stdout([&] {
    oos_idem_lagrangian_fd_check(F.data(), Y.data(), S.data(), W.data(), n, 1.2, 0.3, 0.6);
    oos_dual_energy_fd_check(F.data(), S.data(), W.data(), V.data(), n, 100, 1.2, 0.25, 1e-14, 1);
  });
  if (master()) {
    const std::size_t p = out.find("diff: max = ");
    // Leaving the test early here is harmless to the other processes, since no collective call
    // follows.
    ASSERT_NE(p, std::string::npos);
    // 12 is the length of "diff: max = ", so the conversion starts at the number; it must change
    // along with the key.
    EXPECT_LT(std::strtod(out.c_str() + p + 12, nullptr), 1e-9);
    EXPECT_EQ(test::count_of(out, "h: "), 1);
  } else {
    // Each process captures its own output, and those other than the master must print nothing at
    // all.
    EXPECT_EQ(out, "");
  }
}

} // namespace idem_density_mpi_test
} // namespace talvero
