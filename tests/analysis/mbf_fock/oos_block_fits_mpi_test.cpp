// The outer fits of the block model on every process count: the collective
// objectives against references the master forms alone (the serial solver
// and the dense model density), the Newton iterations returning the same
// result on every process (converged, exhausted, or stopped by a gradient
// that is not finite), and the difference checks running through without a
// mismatch of the collective calls.
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/oos_matrix_fit.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "analysis/mbf_fock/oos_trace_target_chain.hpp"
#include "analysis/mbf_fock/oos_trace_target_fit.hpp"

#include "block_fit_cases.hpp"
#include "block_fit_reference.hpp"
#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "linear_solve.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace oos_block_fits_mpi_test {

using dvec = std::vector<double>;

// About 9e-13. The collective fits and the serial reference solves share it, which keeps the error
// of either solve below the 1e-11 allowed between their energies.
constexpr double kTol = 0x1p-40;

// EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
// void; after a failure the problem is still returned.
test::BlockFitProblem solved_problem(bool targets) {
  int rc = -1;
  test::BlockFitProblem p = test::solved_block_fit(targets, kTol, &rc);
  EXPECT_EQ(rc, 0);
  return p;
}

// Master alone: the penalised energy after a serial solve from (R, e).
double serial_energy(const test::BlockFitProblem& p, const dvec& M, const dvec& w) {
  // Each call restarts from the same fitted R and e, so the energy depends on M alone and
  // differences between calls carry no trace of earlier solves.
  dvec R = p.R, e = p.e;
  oos_newton_rotation_solve_serial(R.data(), e.data(), M.data(), nullptr, p.m.offs.data(),
                                   p.m.nblk, p.m.a, 0.0, kTol, 1024, -1);
  return test::penalised_fit_energy(p, M, p.m.F, w, R, e);
}

// Every process must see the same value.
void expect_same_everywhere(int value) {
  // The broadcast overwrites v with the value of process 0 while value keeps the local one, so a
  // process that disagrees reports it itself. All processes must make this call, in the same
  // order.
  int v = value;
  message(&v, 1, MSG_INT, 0, 'b');
  EXPECT_EQ(v, value);
}

TEST(OosBlockFitsMpi, MatrixFitCollectives) {
  const test::BlockFitProblem p = solved_problem(false);
  const int N = p.m.N, T = N * (N + 1) / 2;
  const dvec w = {0.3, 4.0, 0.2};
  dvec M0 = p.m.F;
  const dvec shift = test::random_symmetric(N, 61);
  // M0 is moved away from p.m.F, which is passed as the reference matrix, so that a penalty on
  // their difference has a slope to test.
  for (int k = 0; k < T; ++k) M0[k] += 0.03 * shift[k];

  dvec R = p.R, e = p.e, G(T, 0.0);
  double E = 0.0;
  test::capture_stdout([&] {
    // Called by every process, outside the master's block; only the comparison with the serial
    // reference below is the master's own work.
    oos_matrix_fit_objective(&E, G.data(), M0.data(), p.m.F.data(), R.data(), e.data(), p.m.a,
                             w[0], w[1], w[2], kTol, p.m.offs.data(), p.m.nblk, 1);
  });
  if (run_state.master) {
    EXPECT_NEAR(E, serial_energy(p, M0, w), 1e-11);
    for (int j : {0, 7, 20}) {
      // Entries 0 and 20 are the diagonal elements (0, 0) and (5, 5), and 7 is (3, 1). Moving an
      // off-diagonal packed entry moves both mirror elements, so its slope is twice the
      // full-matrix gradient and is halved below.
      const bool diag = j == 0 || j == 20;
      double d[2];
      for (int half = 0; half < 2; ++half) {
        // The error of a central difference falls as h squared, so the halved step has a quarter
        // of it and the two slopes can be combined to cancel that leading term.
        const double h = half ? 0x1p-11 : 0x1p-10;
        dvec a = M0, b = M0;
        a[j] += h;
        b[j] -= h;
        d[half] = (serial_energy(p, a, w) - serial_energy(p, b, w)) / (2 * h) * (diag ? 1.0 : 0.5);
      }
      EXPECT_NEAR(G[j], test::richardson(d[0], d[1]), 1e-8 * (1 + std::fabs(G[j]))) << j;
    }
  }

  struct Run {
    int maxit;
    double w2;
    int rc;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Enough iterations to converge, too few, and a NaN weight that spoils the energy. The last two
  // both return 1, so the printed message is what tells them apart.
  for (const Run& run : {Run{64, 4.0, 0}, Run{2, 4.0, 1}, Run{8, nan, 1}}) {
    // Fresh copies for each run, so that no run starts from the result, or the NaN, of the one
    // before.
    dvec M = M0, Rn = p.R, en = p.e;
    int rc = -1;
    const std::string out = test::capture_stdout([&] {
      rc = oos_matrix_fit_newton(M.data(), p.m.F.data(), Rn.data(), en.data(), p.m.offs.data(),
                                 p.m.nblk, p.m.a, 0.0, run.w2, 0.0, kTol, 1e-6, 1, run.maxit);
    });
    // The first check holds the local code against the expected one, the second against the
    // master's. Processes that left the iteration with different codes could also part ways in
    // later collective calls.
    EXPECT_EQ(rc, run.rc) << run.maxit;
    expect_same_everywhere(rc);
    if (run_state.master && std::isnan(run.w2)) {
      EXPECT_NE(out.find("the energy or gradient is not finite"), std::string::npos);
    }
  }

  // Both checks end in a "diff: max = " line, so one set of assertions serves the two.
  for (int which = 0; which < 2; ++which) {
    dvec M = p.m.F, Rc = p.R, ec = p.e;
    const dvec S = test::random_symmetric(N, 51);
    const std::string out = test::capture_stdout([&] {
      if (which == 0)
        oos_adjoint_matrix_grad_check(Rc.data(), ec.data(), nullptr, S.data(), M.data(), nullptr,
                                      p.m.a, p.m.offs.data(), p.m.nblk, 1);
      else
        oos_matrix_fit_gradient_check(M.data(), p.m.F.data(), Rc.data(), ec.data(),
                                      p.m.offs.data(), p.m.nblk, p.m.a, 0.5, 0.25, 0.125, kTol, 1);
    });
    // Must be continue and not return: the other processes still have to take part in the second
    // collective check.
    if (!run_state.master) continue;
    const auto at = out.find("diff: max = ");
    ASSERT_NE(at, std::string::npos);
    // The 12 is the length of "diff: max = ", so parsing starts at the number. A printed NaN fails
    // the comparison.
    EXPECT_LT(std::strtod(out.c_str() + at + 12, nullptr), 1e-6);
  }
}

TEST(OosBlockFitsMpi, TraceTargetCollectives) {
  const test::BlockFitProblem p = solved_problem(true);
  const int nb = p.m.nblk;
  double E0 = 0.0, E1 = 0.0;
  // H0 and H1 hold packed triangles, V a full square stored by columns. H1 takes its size from H0,
  // which works because declarators are initialised from left to right.
  dvec G0(nb), G1(nb), H0(nb * (nb + 1) / 2), H1(H0.size()), u(nb), V(nb * nb);
  // This call and the next differ only in their last argument and the outputs, and must agree in
  // energy, gradient and Hessian.
  oos_trace_target_objective(&E0, G0.data(), H0.data(), p.R.data(), p.e.data(), p.m.F.data(),
                             p.m.c.data(), p.m.offs.data(), nb, 0);
  oos_trace_target_objective(&E1, G1.data(), H1.data(), p.R.data(), p.e.data(), p.m.F.data(),
                             p.m.c.data(), p.m.offs.data(), nb, 1);
  oos_trace_target_chain_derivs(u.data(), V.data(), p.R.data(), p.e.data(), p.m.F.data(),
                                p.m.c.data(), p.m.offs.data(), nb, 0);
  if (run_state.master) {
    EXPECT_NEAR(E0, E1, 1e-13);
    // Each pair of blocks is visited in both orders, so both triangles of V are compared with the
    // packed Hessian.
    for (int h = 0; h < nb; ++h) {
      EXPECT_NEAR(G0[h], G1[h], 1e-10);
      EXPECT_NEAR(u[h], G1[h], 1e-10);
      for (int b = 0; b < nb; ++b) {
        EXPECT_NEAR(H0[test::packed_at(b, h)], H1[test::packed_at(b, h)], 1e-8);
        EXPECT_NEAR(V[b + h * nb], H1[test::packed_at(b, h)], 1e-7);
      }
    }
  }

  dvec S(nb * (nb + 1) / 2, 1.0);
  // Every row of the full matrix sums to zero: with nb = 3 a row holds -2, 1 and 1. The product of
  // S with any vector then sums to zero as well, for example (1, 0, 0) gives (-2, 1, 1).
  for (int b = 0; b < nb; ++b) S[test::packed_at(b, b)] = 1.0 - nb;
  // The first limit lets the iteration converge and return 0; the second stops it early with 1.
  for (int maxit : {64, 2}) {
    dvec R = p.R, e = p.e, t = p.m.c, v(nb, 0.0);
    int rc = -1;
    test::capture_stdout([&] {
      rc = oos_trace_target_newton(R.data(), e.data(), p.m.F.data(), t.data(), p.m.c.data(),
                                   S.data(), 0x1p-24, v.data(), p.m.offs.data(), nb, 1, maxit);
    });
    EXPECT_EQ(rc, maxit == 64 ? 0 : 1);
    expect_same_everywhere(rc);
  }

  for (int which = 0; which < 2; ++which) {
    dvec R = p.R, e = p.e, t = p.m.c;
    const std::string out = test::capture_stdout([&] {
      if (which == 0)
        oos_trace_target_objective_check(R.data(), e.data(), p.m.F.data(), t.data(),
                                         p.m.offs.data(), nb, 1);
      else
        oos_trace_target_chain_check(R.data(), e.data(), p.m.F.data(), t.data(), p.m.offs.data(),
                                     nb, 0, 1);
    });
    if (!run_state.master) continue;
    if (which == 0) {
      // Counts the lines only, one per block, which shows that the check ran through all of them.
      EXPECT_EQ(test::count_of(out, "u( "), nb);
    } else {
      const auto L = test::lines_of(out);
      // Fatal, because back() on an empty vector is undefined.
      ASSERT_FALSE(L.empty());
      EXPECT_LT(test::value_after(L.back(), "max = "), 1e-4);
    }
  }
}

// Master alone: the multiplier lambda = -J^-T g of a nonsingular Jacobian
// (columns from directional derivatives in the functions' basis) by dense
// elimination.
dvec reference_multiplier(const test::BlockModel& m, const double* t, const dvec& g) {
  // The unknowns are the m.nth rotation parameters followed by the N entries that go with m.eps; u
  // is split at m.nth in the calls below.
  const int len = m.nth + m.N;
  dvec J(static_cast<std::size_t>(len) * len), Jt(J.size()), u(len, 0.0);
  for (int j = 0; j < len; ++j) {
    // A unit vector in position j makes the directional derivative equal to column j of J. It is
    // reset after the call, or the next column would be a sum of two.
    u[j] = 1.0;
    double* col = J.data() + static_cast<std::size_t>(j) * len;
    // A null t selects the residual with one total, m.a, in place of a target for each block.
    if (t)
      oos_idem_residual_jvp_rot(col, m.U.data(), m.eps.data(), u.data(), u.data() + m.nth,
                                m.F.data(), t, m.offs.data(), m.nblk, 1);
    else
      oos_idem_residual_total_jvp_rot(col, m.U.data(), m.eps.data(), u.data(), u.data() + m.nth,
                                      m.F.data(), m.a, m.offs.data(), m.nblk, 1);
    u[j] = 0.0;
  }
  for (int j = 0; j < len; ++j)
    for (int i = 0; i < len; ++i) Jt[j + static_cast<std::size_t>(i) * len] = J[i + static_cast<std::size_t>(j) * len];
  dvec rhs(g);
  // The sign makes the gradient a plain sum. If J dx + dr = 0, the change g.dx equals lambda.dr,
  // so no solve is needed per matrix entry. In one dimension J = 2 and g = 6 give lambda = -3, and
  // dr = 1 gives dx = -0.5 and -3 both ways.
  for (double& x : rhs) x = -x;
  return test::solve_linear(Jt, rhs, len);
}

// A model of 13 blocks of 4 functions (130 parameters): the products over
// the parameters and the eigen-decomposition of J^T J are shared out over
// the processes. The adjoint matrix gradient and the reduced target gradient
// at an arbitrary point against references formed on the master alone.
TEST(OosBlockFitsMpi, DistributedAdjointGradients) {
  // N is 52 and T is 52 * 53 / 2 = 1378; the 130 parameters are 13 * 6 = 78 rotations and 52
  // further entries.
  const test::BlockModel m(std::vector<int>(13, 4), 7);
  const int N = m.N, T = N * (N + 1) / 2, len = m.nth + m.N, nb = m.nblk;
  const dvec S = test::random_symmetric(N, 1234); // not F: Tr(F D) is stationary
  for (bool targets : {false, true}) {
    const double* t = targets ? m.c.data() : nullptr;
    dvec G(T, 0.0);
    oos_adjoint_matrix_grad(G.data(), m.U.data(), m.eps.data(), nullptr, S.data(), m.F.data(), m.a,
                            t, m.offs.data(), nb, 1);
    // Again continue, since the other processes are needed for the collective gradient of the
    // second case.
    if (!run_state.master) continue;
    // d is the derivative of the density's product with S along the parameters, and Gr the
    // reference gradient. Gr is gathered from the direct response to the matrix and then the part
    // that comes through the residual, weighted by lambda.
    dvec d(len), Gr(T);
    if (targets)
      oos_density_dot_vjp_rot(d.data(), d.data() + m.nth, m.U.data(), m.eps.data(), S.data(),
                              m.F.data(), t, m.offs.data(), nb);
    else
      oos_density_dot_total_vjp_rot(d.data(), d.data() + m.nth, m.U.data(), m.eps.data(),
                                    S.data(), m.F.data(), m.a, m.offs.data(), nb);
    const dvec lambda = reference_multiplier(m, t, d);
    if (targets) {
      oos_density_response(Gr.data(), S.data(), m.U.data(), m.eps.data(), m.offs.data(), nb);
      oos_idem_residual_fock_vjp(Gr.data(), m.F.data(), lambda.data(), m.U.data(), m.eps.data(),
                                 t, m.offs.data(), nb, 1);
    } else {
      oos_density_response_total(Gr.data(), S.data(), m.U.data(), m.eps.data(), m.offs.data(), nb);
      oos_idem_residual_total_fock_vjp(Gr.data(), m.F.data(), lambda.data(), m.U.data(),
                                       m.eps.data(), m.offs.data(), m.a, nb, 1);
    }
    // The tolerance is relative to the largest entry, so entries that are small through
    // cancellation are not held to their own size.
    double scale = 0.0;
    for (double x : Gr) scale = std::max(scale, std::fabs(x));
    for (int k = 0; k < T; ++k) EXPECT_NEAR(G[k], Gr[k], 1e-8 * scale) << (targets ? "t " : "a ") << k;
  }

  double E = 0.0;
  dvec Gt(nb, 0.0);
  // The Hessian argument is null here, as only the gradient is compared.
  oos_trace_target_objective(&E, Gt.data(), nullptr, m.U.data(), m.eps.data(), m.F.data(),
                             m.c.data(), m.offs.data(), nb, 1);
  // No collective call of this test follows, so the other processes may leave here.
  if (!run_state.master) return;
  dvec gL(len), Gr(nb, 0.0);
  oos_density_dot_vjp_rot(gL.data(), gL.data() + m.nth, m.U.data(), m.eps.data(), m.F.data(),
                          m.F.data(), m.c.data(), m.offs.data(), nb);
  const dvec lambda = reference_multiplier(m, m.c.data(), gL);
  // The same two parts as for the matrix gradient, now along the block targets: the direct slope
  // first, then the one through the residual with lambda.
  oos_density_trace_slope(Gr.data(), m.U.data(), m.eps.data(), m.F.data(), m.offs.data(), nb);
  oos_trace_slope(Gr.data(), lambda.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                  m.offs.data(), nb, 1);
  for (int b = 0; b < nb; ++b) EXPECT_NEAR(Gt[b], Gr[b], 1e-8 * (1 + std::fabs(Gr[b]))) << b;
}

} // namespace oos_block_fits_mpi_test
} // namespace talvero
