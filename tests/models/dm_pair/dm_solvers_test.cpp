// Pair-coordinate solvers: the minimisers reach a stationary point of the
// objective (the same one for a rotated molecule), the response solvers
// agree with a dense solve written here, and the edge cases of the
// iteration limits, a flat line and a Hessian too large for the memory.
#include "models/dm_pair/dm_solvers.hpp"

#include "dm_objective_fixture.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_solvers_test {
namespace {

using Vec = std::vector<double>;
using Fixture = test::DmObjectiveFixture;

double max_abs(const Vec& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}
Vec gradient(const Vec& x, const dm_objective_context& c, int layout, double* F = nullptr) {
  double f = 0;
  Vec g(x.size());
  (layout ? dm_objective_ph : dm_objective_ah)(&f, g.data(), x.data(), c);
  if (F) *F = f;
  return g;
}
// Dense Hessian (column-major) from unit Hessian-vector products.
test::DenseMat dense_hessian(const Vec& x, const dm_objective_context& c, int layout) {
  const int L = static_cast<int>(x.size());
  test::DenseMat H(static_cast<std::size_t>(L) * L);
  Vec u(L, 0.0), h(L);
  for (int k = 0; k < L; ++k) {
    u[k] = 1;
    (layout ? dm_hessvec_ph : dm_hessvec_ah)(h.data(), x.data(), u.data(), c);
    u[k] = 0;
    for (int i = 0; i < L; ++i) H[test::dense_at(i, k, L)] = h[i];
  }
  return H;
}

dm_solver_settings newton(int layout) {
  dm_solver_settings s;
  s.tolerance = 1e-11;
  s.step = 0.25;
  s.layout = layout;
  s.max_iterations = 256;
  return s;
}

// A minimum of the objective by Newton steps.
Vec minimum(const Fixture& f, int layout, int e, const Vec& R) {
  Vec x = f.start(layout, e);
  EXPECT_EQ(dm_opt_newton(x.data(), f.ctx(e, R), newton(layout)), 0);
  return x;
}

// A stand-in fixed-point proposal for the tests: the Newton point of the
// objective, x - H^-1 g, from the dense solve.
void newton_proposal(double* y, const double* x, const dm_objective_context& c, double,
                     bool, void*) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e);
  const Vec xv(x, x + L);
  const Vec g = gradient(xv, c, 0);
  Vec X(L);
  dm_solve_direct(X.data(), g.data(), x, c, 1, 0);
  for (int k = 0; k < L; ++k) y[k] = x[k] + X[k];
}

TEST(DmSolvers, MinimisersReachAStationaryPoint) {
  const Fixture f;
  for (int layout : {0, 1})
    for (int e : {0, 3}) {
      const Vec x = minimum(f, layout, e, f.R);
      double F = 0;
      EXPECT_LT(max_abs(gradient(x, f.ctx(e), layout, &F)), 1e-9) << layout << " " << e;
      // A minimum: the Hessian has no negative eigenvalue.
      const int L = static_cast<int>(x.size());
      test::DenseMat H = dense_hessian(x, f.ctx(e), layout);
      EXPECT_GT(test::jacobi_eigenvalues(H, L).front(), 0.0) << layout << " " << e;
      // Conjugate directions from a perturbed minimum return to it.
      Vec y = x;
      const Vec r = test::random_vec(L, 11);
      for (int k = 0; k < L; ++k) y[k] += 0.02 * r[k];
      dm_solver_settings cg;
      cg.tolerance = 1e-12;
      cg.step = 0.25;
      cg.layout = layout;
      cg.max_iterations = 2000;
      cg.proposal = newton_proposal;
      EXPECT_EQ(dm_opt_cg(y.data(), f.ctx(e), cg), 0) << layout << " " << e;
      double Fy = 0;
      EXPECT_LT(max_abs(gradient(y, f.ctx(e), layout, &Fy)), 1e-7) << layout << " " << e;
      EXPECT_NEAR(Fy, F, 1e-12 * (1 + F));
      if (layout) continue;
      // The quartic line search from the same start.
      Vec q = x;
      for (int k = 0; k < L; ++k) q[k] += 0.02 * r[k];
      dm_solver_settings qs;
      qs.tolerance = 1e-12;
      qs.block_coefficient = 1.0 / f.ctx(e).a2;
      qs.max_iterations = 128;
      qs.proposal = newton_proposal;
      EXPECT_EQ(dm_opt_quartic(q.data(), f.ctx(e), qs), 0) << e;
      double Fq = 0;
      EXPECT_LT(max_abs(gradient(q, f.ctx(e), 0, &Fq)), 1e-8) << e;
      EXPECT_NEAR(Fq, F, 1e-12 * (1 + F));
    }
}

// The optimised objective does not change when the molecule is rotated.
TEST(DmSolvers, OptimisedObjectiveIsRotationInvariant) {
  const Fixture f;
  const double a = 0.9, c = std::cos(a), s = std::sin(a);
  Vec R2 = f.R;
  for (int at = 0; at < Fixture::n; ++at) {
    const double x = f.R[3 * at], y = f.R[3 * at + 1], z = f.R[3 * at + 2];
    R2[3 * at] = c * x + s * z;
    R2[3 * at + 1] = y;
    R2[3 * at + 2] = -s * x + c * z;
  }
  for (int layout : {0, 1}) {
    double F1 = 0, F2 = 0;
    gradient(minimum(f, layout, 3, f.R), f.ctx(3), layout, &F1);
    gradient(minimum(f, layout, 3, R2), f.ctx(3, R2), layout, &F2);
    EXPECT_NEAR(F1, F2, 1e-11 * F1) << layout;
  }
}

TEST(DmSolvers, ResponseSolvesMatchADenseSolve) {
  const Fixture f;
  for (int e : {0, 11}) {
    const dm_objective_context c = f.ctx(e);
    const Vec x = minimum(f, 0, e, f.R);
    const int L = static_cast<int>(x.size()), m = 2;
    const Vec B = test::random_vec(static_cast<std::size_t>(L) * m, 21);
    // -H^-1 B by Gauss-Jordan elimination.
    const test::DenseMat Hinv = test::dense_inverse(dense_hessian(x, c, 0), L);
    test::DenseMat ref = test::dense_mul(Hinv, B, L, L, m);
    for (double& v : ref) v = -v;
    Vec X(static_cast<std::size_t>(L) * m);
    EXPECT_EQ(dm_solve_direct(X.data(), B.data(), x.data(), c, m, 0), L);
    EXPECT_LT(test::max_abs_difference(X, ref), 1e-10 * (1 + max_abs(ref))) << e;
    for (int col = 0; col < m; ++col) {
      Vec Xc(L);
      EXPECT_EQ(dm_solve_cg(Xc.data(), B.data() + col * L, x.data(), c, 1e-14, 1024, 0), 0);
      const Vec rc(ref.begin() + col * L, ref.begin() + (col + 1) * L);
      EXPECT_LT(test::max_abs_difference(Xc, rc), 1e-10 * (1 + max_abs(rc))) << e << " " << col;
    }
  }
}

// The response of the minimum to a position, dx/dR_k = -H^-1 d/dR_k (dF/dx)
// from the cross matrix and dm_solve_cg, against differences of minima
// re-optimised at moved positions.
TEST(DmSolvers, ResponseOfTheMinimumToThePositions) {
  const Fixture f;
  const int e = 3;
  const Vec x = minimum(f, 0, e, f.R);
  const int L = static_cast<int>(x.size()), n3 = 3 * Fixture::n;
  Vec M(static_cast<std::size_t>(n3) * L, 0.0);
  dm_objective_cross(M.data(), x.data(), nullptr, f.ctx(e));
  for (int k : {1, 6, 14}) {
    Vec dx(L);
    EXPECT_EQ(dm_solve_cg(dx.data(), M.data() + k * L, x.data(), f.ctx(e), 1e-14, 1024, 0), 0);
    const double h = 1e-4;
    Vec Rp = f.R, Rm = f.R;
    Rp[k] += h;
    Rm[k] -= h;
    const Vec xp = minimum(f, 0, e, Rp), xm = minimum(f, 0, e, Rm);
    Vec num(L);
    for (int l = 0; l < L; ++l) num[l] = (xp[l] - xm[l]) / (2 * h);
    EXPECT_LT(test::max_abs_difference(dx, num), 1e-6 * (1 + max_abs(num))) << k;
  }
}

// The developer checks of the position derivatives at the size of their
// step squared.
TEST(DmSolvers, PositionChecksAtStepSquared) {
  const Fixture f;
  dm_objective_context c = f.ctx(0);
  c.a1 = 0, c.a2 = 1;
  const Vec x = minimum(f, 0, 0, f.R);
  const Vec v = test::random_vec(x.size(), 81);
  const double h2 = 0x1p-24; // (2^-12)^2
  EXPECT_LT(dm_test_objective_grad_dcoord(x.data(), v.data(), c), 64 * h2);
  const Vec x11 = f.start(0, 11), v11 = test::random_vec(x11.size(), 82);
  EXPECT_LT(dm_test_objective_third(x11.data(), v11.data(), f.ctx(11)), 256 * 0x1p-32);
  dm_solver_settings s;
  s.proposal = newton_proposal;
  EXPECT_LT(dm_test_response(x.data(), c, s), 64 * h2);
  // With the switch vector of a record recomputed at every position.
  const test::DmPairSwitchRecord rec;
  for (int e : {0, 11}) {
    const Vec y = f.start(0, e), d = test::random_vec(y.size(), 83);
    EXPECT_LT(dm_test_objective_cross(y.data(), f.ctx(e), rec.types, rec.r), 64 * h2) << e;
    EXPECT_LT(dm_test_objective_cross_dcoord(y.data(), d.data(), f.ctx(e), rec.types, rec.r),
              64 * h2)
        << e;
  }
}

TEST(DmSolvers, EdgeCases) {
  const Fixture f;
  // A limit of 0 iterations: -1, nothing evaluated or changed; X = 0.
  const Vec x0 = f.start(0, 3);
  for (int which = 0; which < 3; ++which) {
    Vec x = x0;
    dm_solver_settings s = newton(0);
    s.max_iterations = 0;
    const int r = which == 0   ? dm_opt_cg(x.data(), f.ctx(3), s)
                  : which == 1 ? dm_opt_newton(x.data(), f.ctx(3), s)
                               : dm_opt_quartic(x.data(), f.ctx(3), s);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(x, x0);
  }
  Vec X(x0.size(), 1.0);
  EXPECT_EQ(dm_solve_cg(X.data(), x0.data(), x0.data(), f.ctx(3), 1e-10, 0, 0), -1);
  EXPECT_EQ(max_abs(X), 0.0);

  // Zero weights make the objective flat along the line (no quartic
  // coefficient): the line step is 0 and the search ends converged.
  Fixture flat = f;
  for (double& w : flat.w) w = 0;
  for (double& w : flat.fit) w = 0;
  dm_solver_settings s;
  s.tolerance = 1e-10;
  s.max_iterations = 8;
  s.proposal = [](double* y, const double*, const dm_objective_context& c, double, bool, void*) {
    const int b = dm_count_nonzero(c.flags, c.n);
    for (int k = b; k < dm_pair_count(c.n, b, 0); ++k) y[k] += 0.1;
  };
  Vec x = f.start(0, 0);
  EXPECT_EQ(dm_opt_quartic(x.data(), flat.ctx(0), s), 0);
  EXPECT_EQ(x, f.start(0, 0));

  // The full Hessian of 2000 plain atoms (about 2 10^6 variables) does not
  // fit: a message that names the need, exit status 1.
  const std::vector<int> plain(2000, 0);
  dm_objective_context big = f.ctx(0);
  big.flags = plain.data();
  big.n = 2000;
  Vec none(1);
  EXPECT_EXIT(
      {
        dup2(2, 1); // the message goes to standard output
        dm_opt_newton(none.data(), big, newton(0));
      },
      ::testing::ExitedWithCode(1), "needs .* MB of work space");
}

} // namespace
}  // namespace dm_solvers_test
} // namespace talvero

namespace talvero {
namespace dm_solvers_test {
namespace {

// The program's own fixed-point proposal (angle and amplitude fits, and
// the density blocks of the atom variables) drives the quartic line search
// and the conjugate directions from the start values to a stationary point,
// the minimum that Newton steps find.
TEST(DmSolvers, FixedPointProposalLeadsToTheMinimum) {
  const Fixture f;
  for (int e : {0, 3}) {
    const dm_objective_context c = f.ctx(e);
    double F_ref = 0;
    const Vec x_ref = minimum(f, 0, e, f.R);
    gradient(x_ref, c, 0, &F_ref);
    Vec x = f.start(0, e);
    double F0 = 0;
    gradient(x, c, 0, &F0);
    dm_solver_settings qs;
    qs.tolerance = 1e-10;
    qs.block_coefficient = c.a2;
    qs.max_iterations = 512;
    test::capture_stdout([&] { dm_opt_quartic(x.data(), c, qs); });
    double Fq = 0;
    gradient(x, c, 0, &Fq);
    EXPECT_LT(Fq, F0) << e;
    dm_solver_settings cg;
    cg.tolerance = 1e-12;
    cg.step = 0.015625;
    cg.max_iterations = 2000;
    EXPECT_EQ(dm_opt_cg(x.data(), c, cg), 0) << e;
    double F = 0;
    EXPECT_LT(max_abs(gradient(x, c, 0, &F)), 1e-7) << e;
    EXPECT_NEAR(F, F_ref, 1e-10 * (1 + std::fabs(F_ref))) << e;
  }
}

} // namespace
}  // namespace dm_solvers_test
} // namespace talvero
