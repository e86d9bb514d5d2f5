// The denominator energy routines are collective: every process calls them,
// the master holds the results. On 1, 2 and 3 processes the master's
// results must agree with central differences of the collective energy and
// with closed forms (a case large enough for the products to be split over
// the processes), the other processes' outputs stay untouched, and return
// values agree on every process; the minimiser and the checks leave their
// loops together.
#include "analysis/mbf_density/den_energy_checks.hpp"
#include "analysis/mbf_density/den_energy_implicit.hpp"
#include "analysis/mbf_density/den_energy_minimize.hpp"
#include "analysis/mbf_density/den_energy_model.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"

#include "den_energy_cases.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace den_energy_mpi_test {

using dvec = std::vector<double>;
using test::DenEnergyCase;
using test::max_abs_difference;
using test::pk;

// Runs the collective energy routines on all processes and judges the numbers on the master. Calls
// to evaluate and to the library therefore stand outside the run_state.master branches, even where
// only the master uses the result: a process that skipped one would leave the others waiting.
// Outputs are filled with -7 beforehand, so off the master an unchanged -7 shows that nothing was
// written. Slopes are taken along c.S from denominators already converged at c.F.
constexpr double kWQ = 0.7, kWq = 0.3, kWa = 0.2;

double packed_dot(const dvec& A, const dvec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return s;
}
dvec moved(const dvec& x, const dvec& d, double t) {
  dvec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}

// Every process: E, G at F (collective); G keeps its sentinel off the master.
struct Eval {
  int rc;
  double E;
  dvec G;
};
// e is updated in place, so a caller that wants to keep its denominators passes a copy. The null
// first argument means that no density is asked for.
Eval evaluate(const DenEnergyCase& c, const dvec& F, dvec& e, int level, int ctype) {
  Eval ev{-1, -7.0, dvec(c.packed(), -7.0)};
  test::capture_stdout([&] {
    ev.rc = oos_denominator_energy(nullptr, &ev.E, ev.G.data(), F.data(), c.H.data(), e.data(),
                                   c.N, kWQ, kWq, kWa, 1e-14, c.v(), c.u(), c.offs.data(), c.count,
                                   ctype, level, 400, 0);
  });
  return ev;
}

// Collective itself, so it must be called outside any master branch. Process 0 sends its value,
// each process compares, the mismatches are summed and the sum is sent back. Values 0, 0, 1 on
// three processes give mismatches 0, 0, 1 and a sum of 1, so all three return false.
bool same_on_every_process(int v) {
  int w = v;
  message(&w, 1, MSG_INT, 0, 'b');
  int differ = w != v ? 1 : 0;
  message(&differ, 1, MSG_INT, 0, '+');
  // Without this second broadcast only process 0 would know the sum, and the processes could
  // return different answers.
  message(&differ, 1, MSG_INT, 0, 'b');
  return differ == 0;
}

TEST(DenEnergyMpi, EnergyDerivativesOnEveryProcessCount) {
  const DenEnergyCase c = test::den_energy_general_case();
  dvec e = c.e0;
  const Eval ev = evaluate(c, c.F, e, 3, 1);
  EXPECT_TRUE(same_on_every_process(ev.rc));
  const dvec sentinel(c.packed(), -7.0);
  // Central differences of E (each evaluation collective), Richardson.
  auto slope = [&](double h) {
    // Both displaced solves start from the same converged denominators, and e stays as it was for
    // the calls that follow.
    dvec ep = e, em = e;
    return (evaluate(c, moved(c.F, c.S, h), ep, 3, 1).E -
            evaluate(c, moved(c.F, c.S, -h), em, 3, 1).E) /
           (2 * h);
  };
  // Away from the master both energies are still -7, so fd is 0 there and is not used.
  const double fd = test::richardson(slope(0.002), slope(0.001));
  dvec Hs(c.packed(), -7.0), Hfd(c.packed());
  dvec eh = e;
  oos_denominator_energy_hessian_vector(Hs.data(), c.F.data(), c.S.data(), c.H.data(), eh.data(),
                                        c.v(), c.N, kWQ, kWq, kWa, c.u(), c.offs.data(), c.count,
                                        1, 3);
  auto gslope = [&](double h) {
    dvec ep = e, em = e;
    const dvec Gp = evaluate(c, moved(c.F, c.S, h), ep, 3, 1).G;
    const dvec Gm = evaluate(c, moved(c.F, c.S, -h), em, 3, 1).G;
    dvec d(Gp.size());
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = (Gp[k] - Gm[k]) / (2 * h);
    return d;
  };
  const dvec g1 = gslope(0.002), g2 = gslope(0.001);
  for (std::size_t k = 0; k < Hfd.size(); ++k) Hfd[k] = test::richardson(g1[k], g2[k]);
  dvec dX(c.packed(), -7.0), de(c.n, -7.0), T(c.packed(), -7.0);
  dvec er = e;
  oos_denominator_response(dX.data(), de.data(), er.data(), c.S.data(), c.F.data(), c.v(), c.N,
                           c.u(), c.offs.data(), c.count, 1);
  oos_denominator_total_gradient(T.data(), er.data(), nullptr, c.A.data(), c.F.data(), c.v(), c.N,
                                 c.u(), c.offs.data(), c.count, 1);
  if (run_state.master) {
    EXPECT_EQ(ev.rc, 0);
    EXPECT_NEAR(packed_dot(ev.G, c.S, c.n), fd, 1e-8);
    EXPECT_LT(max_abs_difference(Hs, Hfd), 2e-8);
    for (double x : T) EXPECT_TRUE(std::isfinite(x));
  } else {
    // Exact comparison is right here: the sentinel has to survive bit for bit, not merely be
    // close.
    EXPECT_EQ(ev.E, -7.0);
    EXPECT_EQ(ev.G, sentinel);
    EXPECT_EQ(Hs, sentinel);
    EXPECT_EQ(dX, sentinel);
    EXPECT_EQ(de, dvec(c.n, -7.0));
    EXPECT_EQ(T, sentinel);
  }
}

// 24 blocks of 4 functions, F = (I/2 - C C^T) o (a_k + a_l) with a constant
// on each block: the denominators a solve the model exactly and D = C C^T is
// a projector, so EQ = E3 = 0 and E = Tr(H C C^T) + Ea + Eq. With 96
// functions the products are split over the processes.
TEST(DenEnergyMpi, ProjectorCaseLargeEnoughForSplitProducts) {
  DenEnergyCase c;
  const int nblk = 24, nb = 4, n = nblk * nb, r = 40;
  // Writes 25 offsets, 0 to 96, because the end of the last block is stored too.
  for (int b = 0; b <= nblk; ++b) c.offs.push_back(b * nb);
  c.count = nblk;
  c.n = n;
  // D = C C^T has trace r = 40, so N must be 40 for the denominators a to solve the model.
  c.N = r;
  c.factors = false;
  dvec C = test::random_vec(static_cast<std::size_t>(n) * r, 31);
  for (int j = 0; j < r; ++j) { // Gram-Schmidt
    double* cj = C.data() + static_cast<std::size_t>(j) * n;
    // The second pass removes what rounding left of the earlier columns after the first. D is a
    // projector only as far as the columns are orthonormal, and the 1e-10 energy check rests on
    // that.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < j; ++i) {
        // Columns before j are already normalised, so the projection needs no division by their
        // length.
        const double* ci = C.data() + static_cast<std::size_t>(i) * n;
        double d = 0.0;
        for (int k = 0; k < n; ++k) d += ci[k] * cj[k];
        for (int k = 0; k < n; ++k) cj[k] -= d * ci[k];
      }
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += cj[k] * cj[k];
    for (int k = 0; k < n; ++k) cj[k] /= std::sqrt(s);
  }
  // Values from 0.6 to 1.4 keep the sums a_k + a_l at 1.2 or more, well away from zero.
  const dvec ab = test::random_values(nblk, 32, 0.6, 1.4);
  dvec a(n), D;
  // Integer division gives one value to each block: functions 0 to 3 take ab[0], function 95 takes
  // ab[23].
  for (int k = 0; k < n; ++k) a[k] = ab[k / nb];
  for (int k = 0; k < n; ++k)
    for (int l = 0; l <= k; ++l) {
      double d = 0.0;
      for (int j = 0; j < r; ++j)
        d += C[k + static_cast<std::size_t>(j) * n] * C[l + static_cast<std::size_t>(j) * n];
      D.push_back(d);
      // With D_kk = 0.4 and a_k = 1 the diagonal element is (0.5 - 0.4) * 2 = 0.2; off the
      // diagonal D_kl = 0.1 with a = 0.8 and 1.2 gives -0.2. Elements are appended row by row, the
      // packed order.
      c.F.push_back(((k == l ? 0.5 : 0.0) - d) * (a[k] + a[l]));
    }
  c.H = test::random_symmetric(n, 33);
  c.S = test::random_symmetric(n, 34);
  dvec e(n, 0.0);
  // The start is off by up to 0.01 and differs within a block, so the solve has real work to do
  // before e is compared with a.
  for (int k = 0; k < n; ++k) e[k] = a[k] + 0.01 * std::sin(k); // solved back to a
  const Eval ev = evaluate(c, c.F, e, 3, 1);
  EXPECT_TRUE(same_on_every_process(ev.rc));
  if (run_state.master) {
    EXPECT_EQ(ev.rc, 0);
    EXPECT_LT(max_abs_difference(e, a), 1e-12);
    double Ea = 0.0, t = c.N;
    for (int k = 0; k < n; ++k) {
      Ea += kWa * (a[k] - 0.5) * (a[k] - 0.5);
      t += c.F[pk(k, k)];
    }
    // Q = D^2 - D is zero for a projector, so at level 3 neither the Q term nor the density
    // correction contributes.
    EXPECT_NEAR(ev.E, packed_dot(c.H, D, n) + Ea + kWq / n * t * t, 1e-10);
  }
  auto slope = [&](double h) {
    dvec ep = e, em = e;
    return (evaluate(c, moved(c.F, c.S, h), ep, 3, 1).E -
            evaluate(c, moved(c.F, c.S, -h), em, 3, 1).E) /
           (2 * h);
  };
  const double fd = test::richardson(slope(1e-3), slope(5e-4));
  if (run_state.master) {
    EXPECT_NEAR(packed_dot(ev.G, c.S, n), fd, 1e-7 * (1 + std::fabs(fd)));
  }
}

TEST(DenEnergyMpi, MinimiserLeavesItsLoopsTogether) {
  const DenEnergyCase c = test::den_energy_pair_case();
  struct Case {
    double tol;
    int maxouter, expect;
  };
  // The three cases pair a tolerance and a step limit with the status they must end in: 0 with
  // ample steps, 1 when only 2 are allowed, 2 when the tolerance is 0.
  for (const Case k : {Case{5.960464477539063e-08, 1024, 0}, Case{5.960464477539063e-08, 2, 1},
                       Case{0.0, 10, 2}}) {
    // Fresh copies for each case, because the minimiser works on F and e in place and the next
    // case must start from the same point.
    dvec F = c.F, e = c.e0, D(c.packed(), 0.0);
    int rc = -1;
    test::capture_stdout([&] {
      rc = oos_denominator_energy_minimize(
          D.data(), F.data(), c.H.data(), e.data(), nullptr, nullptr, c.N, 0.5, 1.0 / 64, 1.0 / 32,
          k.tol, 9.5367431640625e-07, c.offs.data(), c.count, 0, 1, k.maxouter, 32);
    });
    EXPECT_EQ(rc, k.expect);
    EXPECT_TRUE(same_on_every_process(rc));
    // The branch tests the expected status, the same constant everywhere, and not rc. If rc
    // differed between processes, a test on it would send only some of them into the collective
    // call below.
    if (k.expect == 0) { // the energy at the result, evaluated by every process
      dvec ee = e;
      double E = 0.0;
      dvec G(c.packed());
      test::capture_stdout([&] {
        oos_denominator_energy(nullptr, &E, G.data(), F.data(), c.H.data(), ee.data(), c.N, 0.5,
                               1.0 / 64, 1.0 / 32, 1e-14, nullptr, nullptr, c.offs.data(), c.count,
                               0, 1, 400, 0);
      });
      if (run_state.master) {
        // For this pair case the minimum must be the lower eigenvalue of the 2 x 2 matrix H, a
        // value found without the minimiser.
        EXPECT_NEAR(E, test::lower_eigenvalue_2x2(c.H), 1e-9);
      }
    }
    if (!run_state.master) {
      // The minimising F is held by the master; elsewhere F must still equal the input exactly.
      EXPECT_EQ(F, c.F);
    }
  }
}

// The printed deviation on the master after every check that is collective.
double printed_max(const std::string& out, const std::string& label) {
  const std::size_t p = out.find(label);
  // A missing label counts as an infinite deviation and so fails each upper bound below.
  return p == std::string::npos ? INFINITY : std::strtod(out.c_str() + p + label.size(), nullptr);
}

TEST(DenEnergyMpi, CollectiveChecksPrintSmallDeviationsOnTheMaster) {
  const DenEnergyCase g = test::den_energy_general_case();
  dvec e = g.e0;
  const std::string deriv = test::capture_stdout([&] {
    oos_check_total_gradient_deriv(e.data(), nullptr, g.A.data(), g.F.data(), g.S.data(), g.v(),
                                   g.N, g.u(), g.offs.data(), g.count, 2);
  });
  const std::string resp = test::capture_stdout([&] {
    oos_check_response(e.data(), g.S.data(), g.F.data(), g.v(), g.u(), g.offs.data(), g.N, g.count,
                       2);
  });
  const DenEnergyCase p = test::den_energy_pair_case();
  dvec ep = p.e0;
  // This check and the next share ep, so the second starts from whatever denominators the first
  // left there.
  const std::string grad = test::capture_stdout([&] {
    oos_check_total_gradient(ep.data(), p.e0.data(), p.A.data(), p.F.data(), nullptr, nullptr, p.N,
                             p.offs.data(), p.count, 0);
  });
  const std::string fd = test::capture_stdout([&] {
    oos_denominator_energy_fd_check(p.F.data(), p.H.data(), ep.data(), nullptr, nullptr,
                                    p.offs.data(), p.N, 0.5, 1.0 / 64, 1.0 / 32, 1e-13, p.count, 0,
                                    3, 2);
  });
  if (run_state.master) {
    EXPECT_LT(printed_max(deriv, "diff: max = "), 1e-6);
    EXPECT_LT(printed_max(resp, "diff: max = "), 1e-6);
    EXPECT_LT(printed_max(grad, "diff: max = "), 1e-6);
    EXPECT_LT(printed_max(fd, "diff: max = "), 1e-6);
    EXPECT_LT(printed_max(fd, "dH(MAX) = "), 1e-6);
    EXPECT_NE(fd.find("\nh: "), std::string::npos);
  } else {
    // The joined text is empty only if each of the four checks printed nothing on this process.
    EXPECT_EQ(deriv + resp + grad + fd, "");
  }
}

} // namespace den_energy_mpi_test
} // namespace talvero
