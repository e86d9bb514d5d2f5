// Denominator kernels, the eigenbasis denominator operator and the one-block
// fixed-trace responses: closed forms of small cases, the Sylvester equation
// the operator solves, every forward derivative against central differences,
// every reverse-mode gradient against central differences of its scalar
// (dot-product test along random directions), the transpose identities and
// the trace conditions.
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_denominators.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace mbfx_denominators_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;

// The leading error of the stencil is step^4 / 30 times the fifth derivative, here about 3e-14 for
// derivatives of order one, while rounding divided by the step gives about 1e-13. A much smaller
// step would therefore make the comparisons worse, and a larger one raises the truncation term by
// the fourth power.
constexpr double kStep = 1e-3; // five-point differences: error ~ step^4

// Runs over the length of a, so b must be at least as long. For matrices stored as flat vectors
// this is the elementwise product sum <A, B> used in the adjoint tests.
double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}
// Works on a copy, so a const test case can be evaluated at many points x + t d. At t = 0 the
// result equals x, and the analytic kernels are called there.
dvec axpy(const dvec& x, const dvec& d, double t) {
  dvec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}
double max_diff(const dvec& a, const dvec& b) { return test::dense_max_diff(a, b); }
double max_abs(const dvec& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}
// Orthogonal n x n matrix by Gram-Schmidt of random columns.
dvec random_orthogonal(int n, unsigned seed) {
  // Gram-Schmidt in its modified form: each projection s is taken from column i as already reduced
  // by the earlier columns, which loses less orthogonality to rounding than projecting the
  // untouched column. The random columns must be linearly independent, since the final division is
  // by the remaining length.
  dvec R = test::random_vec(static_cast<std::size_t>(n) * n, seed);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += R[dense_at(k, i, n)] * R[dense_at(k, j, n)];
      for (int k = 0; k < n; ++k) R[dense_at(k, i, n)] -= s * R[dense_at(k, j, n)];
    }
    // Here s is the squared length of what is left of column i. Normalising before the next i
    // matters, because the projections above assume columns 0 to i - 1 have unit length.
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += R[dense_at(k, i, n)] * R[dense_at(k, i, n)];
    for (int k = 0; k < n; ++k) R[dense_at(k, i, n)] /= std::sqrt(s);
  }
  return R;
}
dvec symmetric(int n, unsigned seed) {
  dvec A = test::random_vec(static_cast<std::size_t>(n) * n, seed);
  // Element (i, j) below the diagonal takes the value of (j, i) above it, so the upper triangle
  // and the diagonal keep their random values.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) A[dense_at(i, j, n)] = A[dense_at(j, i, n)];
  return A;
}
double trace(const dvec& X, int n) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += X[dense_at(j, j, n)];
  return t;
}
// Central difference of a scalar function of t at 0.
double fd(const std::function<double(double)>& f) {
  return test::central_difference(f, 0.0, kStep);
}
// Central difference of a matrix function of t at 0, element by element.
dvec fd_vec(const std::function<dvec(double)>& f) {
  // Five-point stencil. For f(t) = t the numerator is 8 * 2h - 4h = 12h, giving slope 1; for f(t)
  // = t^3 it is 8 * 2h^3 - 16h^3 = 0, so the cubic term that spoils a two-point difference
  // cancels. The function runs four times and must return vectors of equal length.
  const dvec a = f(kStep), b = f(-kStep), c = f(2 * kStep), d = f(-2 * kStep);
  dvec r(a.size());
  for (std::size_t k = 0; k < r.size(); ++k)
    r[k] = (8 * (a[k] - b[k]) - (c[k] - d[k])) / (12 * kStep);
  return r;
}

// The data of one operator call between a row set of nr and a column set of
// nc orbitals, with a direction for every argument.
struct OperatorCase {
  // Matrices are column-major: Q and G are nr x nc, R is nr x nr and goes with the energies e, S
  // is nc x nc and goes with f.
  int nr, nc;
  dvec Q, G, R, S, e, f, dR, dS, de, df;
  OperatorCase(int r, int c, unsigned seed) : nr(r), nc(c) {
    Q = test::random_vec(std::size_t(nr) * nc, seed);
    G = test::random_vec(std::size_t(nr) * nc, seed + 1);
    R = random_orthogonal(nr, seed + 2);
    S = random_orthogonal(nc, seed + 3);
    // Both lower bounds are positive, so the sums e_j + f_i in the denominators stay well away
    // from zero, also when the differences shift the energies by up to 2 kStep times their
    // direction.
    e = test::random_values(nr, seed + 4, 0.5, 1.5);
    f = test::random_values(nc, seed + 5, 0.7, 2.0);
    dR = test::random_vec(std::size_t(nr) * nr, seed + 6);
    dS = test::random_vec(std::size_t(nc) * nc, seed + 7);
    de = test::random_vec(nr, seed + 8);
    df = test::random_vec(nc, seed + 9);
  }
  // Evaluates the operator at the point moved by t along the four directions of R, S, e and f
  // together. The input matrix does not move with t; Qin, when given, replaces Q and needs nr * nc
  // elements.
  dvec apply(double t, int tin, int tout, const dvec* Qin = nullptr) const {
    dvec X(Q.size());
    const dvec r = axpy(R, dR, t), s = axpy(S, dS, t), ee = axpy(e, de, t), ff = axpy(f, df, t);
    mbfx_apply_denominator(X.data(), (Qin ? *Qin : Q).data(), r.data(), s.data(), ee.data(),
                           ff.data(), nr, nc, tin, tout);
    return X;
  }
  // Analytic derivative at the moved point, with the directions themselves unchanged. At t = 0 it
  // is compared with differences of apply; differencing it again in t yields the second
  // derivatives that the adjoint of the derivative needs.
  dvec deriv(double t, int tout) const {
    dvec dX(Q.size());
    const dvec r = axpy(R, dR, t), s = axpy(S, dS, t), ee = axpy(e, de, t), ff = axpy(f, df, t);
    mbfx_apply_denominator_deriv(dX.data(), Q.data(), r.data(), s.data(), ee.data(), ff.data(),
                                 dR.data(), dS.data(), de.data(), df.data(), nr, nc, tout);
    return dX;
  }
  // <g, direction> for gradients gR, gS, ge, gf.
  double along(const dvec& gR, const dvec& gS, const dvec& ge, const dvec& gf) const {
    // By the chain rule this is the slope of the scalar along the line t, so one finite difference
    // checks a whole set of gradients at once. It is linear in the gradients, which lets a start
    // value be subtracted afterwards.
    return dot(gR, dR) + dot(gS, dS) + dot(ge, de) + dot(gf, df);
  }
};

TEST(MbfxDenominatorKernels, ElementwiseClosedFormsAndEnergyDerivatives) {
  test::init_runtime(8, 1);
  const int nr = 3, nc = 2;
  // The denominators take both signs here but never vanish: with a = 1.5 and b = 0.25, v = -2 and
  // q = 0.75 give 1.5 * (-1.25) + 0.25 = -1.625, and v = -2 with q = 3 gives 1.75. New values must
  // keep the six denominators off zero.
  const dvec v = {0.5, 1.25, -2.0}, q = {0.75, 3.0}, dv = {0.3, -0.2, 0.1}, dq = {-0.4, 0.6};
  const dvec dv2 = {0.1, 0.5, -0.3}, dq2 = {0.2, -0.1};
  const dvec Q = test::random_vec(nr * nc, 11), B = test::random_vec(nr * nc, 12);
  const double a = 1.5, b = 0.25;
  // Two independent parameters: t moves along (dv, dq) and s along (dv2, dq2). First derivatives
  // vary one of them with the other at zero, and the mixed second derivative needs both
  // directions.
  auto scaled = [&](double t, double s) {
    dvec X(Q.size());
    const dvec vv = axpy(axpy(v, dv, t), dv2, s), qq = axpy(axpy(q, dq, t), dq2, s);
    mbfx_divide_scaled_denominator(X.data(), Q.data(), vv.data(), qq.data(), nr, nc, a, b);
    return X;
  };
  // closed form, element (j, i) = Q / (a (v_j + q_i) + b)
  const dvec X0 = scaled(0, 0);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j)
      EXPECT_NEAR(X0[dense_at(j, i, nr)], Q[dense_at(j, i, nr)] / (a * (v[j] + q[i]) + b), 1e-15);
  dvec X(Q.size()), dX(Q.size()), dX2(Q.size()), dXX(Q.size());
  // Beware of the argument order: a and b stand between dv and dq here, but between v and q in the
  // second-derivative kernel below. The arrays share one type, so exchanging two of them still
  // compiles.
  mbfx_divide_denominator_with_deriv(X.data(), dX.data(), Q.data(), v.data(), q.data(), dv.data(),
                                     a, b, dq.data(), nr, nc);
  EXPECT_LT(max_diff(X, X0), 1e-15);
  EXPECT_LT(max_diff(dX, fd_vec([&](double t) { return scaled(t, 0); })), 1e-9);
  dvec Y(Q.size()), d1(Q.size());
  // One call returns the value, the derivative along each direction and the mixed derivative.
  // Since d1 belongs to the first direction it must agree with dX from the simpler kernel, while
  // dX2 is checked by differences in s.
  mbfx_divide_denominator_second_deriv(Y.data(), d1.data(), dX2.data(), dXX.data(), Q.data(),
                                       v.data(), a, b, q.data(), dv.data(), dq.data(), dv2.data(),
                                       dq2.data(), nr, nc);
  EXPECT_LT(max_diff(d1, dX), 1e-15);
  EXPECT_LT(max_diff(dX2, fd_vec([&](double s) { return scaled(0, s); })), 1e-9);
  // Differences the analytic first derivative along the second direction instead of differencing
  // the values twice, so the rounding error is divided by the step only once.
  auto d_second = [&](double s) {
    dvec x(Q.size()), dx(Q.size());
    const dvec vv = axpy(v, dv2, s), qq = axpy(q, dq2, s);
    mbfx_divide_denominator_with_deriv(x.data(), dx.data(), Q.data(), vv.data(), qq.data(),
                                       dv.data(), a, b, dq.data(), nr, nc);
    return dx;
  };
  EXPECT_LT(max_diff(dXX, fd_vec(d_second)), 1e-8);

  // energy gradient: minus the gradient of sum A B w, accumulated
  auto energy = [&](double t) {
    // Only the energies move; Q and B are constants of the sum. With D = a (v_j + q_i) + b the
    // slope is minus the sum of a Q B (dv_j + dq_i) / D^2, hence the minus sign in the comparison
    // below.
    const dvec vv = axpy(v, dv, t), qq = axpy(q, dq, t);
    double s = 0.0;
    for (int i = 0; i < nc; ++i)
      for (int j = 0; j < nr; ++j)
        s += Q[dense_at(j, i, nr)] * B[dense_at(j, i, nr)] / (a * (vv[j] + qq[i]) + b);
    return s;
  };
  auto grad = [&](double t, dvec& gv, dvec& gq) {
    const dvec vv = axpy(v, dv, t), qq = axpy(q, dq, t);
    mbfx_denominator_energy_grad(Q.data(), B.data(), gv.data(), gq.data(), vv.data(), qq.data(),
                                 a, b, nr, nc);
  };
  dvec gv(nr, 1.0), gq(nc, -1.0);
  grad(0, gv, gq);
  EXPECT_NEAR(dot(axpy(gv, dvec(nr, 1.0), -1), dv) + dot(axpy(gq, dvec(nc, -1.0), -1), dq),
              -fd(energy), 1e-9);
  // The directions dv, dq serve twice: the kernel differentiates the gradient along them, and grad
  // moves its energies along them as well. The arrays start at zero so that they hold the
  // derivative alone.
  dvec hv(nr, 0.0), hq(nc, 0.0);
  mbfx_denominator_energy_grad_deriv(Q.data(), B.data(), hv.data(), hq.data(), v.data(), q.data(),
                                     a, b, dv.data(), dq.data(), nr, nc);
  const dvec fdv = fd_vec([&](double t) {
    dvec x(nr, 0.0), y(nc, 0.0);
    grad(t, x, y);
    // Row and column gradients are joined into one vector, nr elements first and then nc, so that
    // one difference call covers both. hh is joined in the same order.
    x.insert(x.end(), y.begin(), y.end());
    return x;
  });
  dvec hh = hv;
  hh.insert(hh.end(), hq.begin(), hq.end());
  EXPECT_LT(max_diff(hh, fdv), 1e-8);

  // a symmetric block with one gradient array gets row and column sums
  const dvec e2 = {0.8, 1.1}, A2 = {1, 2, 3, 4};
  dvec g2(2, 0.0);
  // Both gradient outputs are the same array. In column-major order A2 has 2 at (1, 0) and 3 at
  // (0, 1), so element 0 collects 1 and 9 from its row and 1 and 4 from its column. With w00 =
  // 1/1.6 and w01 = 1/1.9 this is 2 * 0.390625 + 13 * 0.277008 = 4.3824.
  mbfx_denominator_energy_grad(A2.data(), A2.data(), g2.data(), g2.data(), e2.data(), e2.data(), 1,
                               0, 2, 2);
  auto w = [&](int j, int i) { return 1.0 / (e2[j] + e2[i]); };
  EXPECT_NEAR(g2[0], 2 * w(0, 0) * w(0, 0) * 1 + w(0, 1) * w(0, 1) * (4 + 9), 1e-14);
  EXPECT_NEAR(g2[1], 2 * w(1, 1) * w(1, 1) * 16 + w(0, 1) * w(0, 1) * (4 + 9), 1e-14);
}

TEST(MbfxDenominatorKernels, EnergySumDivisionsAndReciprocals) {
  test::init_runtime(8, 1);
  OperatorCase c(3, 2, 21);
  const int nr = c.nr, nc = c.nc, N = nr * nc;
  // The numerator moves too: it is Q + t G, so G acts as the derivative of the matrix that is
  // divided. The slope at zero is (G - Y (de_j + df_i)) / D with Y = Q / D.
  auto divided = [&](double t) {
    dvec Y(N);
    const dvec M = axpy(c.Q, c.G, t), ee = axpy(c.e, c.de, t), ff = axpy(c.f, c.df, t);
    mbfx_divide_energy_sums(Y.data(), M.data(), ee.data(), ff.data(), nr, nc);
    return Y;
  };
  // Input and output share storage in this call, so the kernel has to work in place. The
  // derivative needs the numerator's derivative before it is overwritten and the quotient Y, which
  // makes the order of reads and writes inside the kernel matter.
  dvec Y = c.Q, dY = c.G;
  mbfx_divide_energy_sums_deriv(Y.data(), dY.data(), Y.data(), dY.data(), c.e.data(), c.f.data(),
                                c.de.data(), c.df.data(), nr, nc);
  EXPECT_LT(max_diff(Y, divided(0)), 1e-15);
  EXPECT_LT(max_diff(dY, fd_vec(divided)), 1e-9);

  // adjoint: with E = G and M = Q, ge and gf are minus dL/de, dL/df of
  // L = <G, Q/D>; M and E come back divided
  dvec M = c.Q, E = c.G, ge(nr, 0.0), gf(nc, 0.0);
  mbfx_divide_energy_sums_adjoint(M.data(), E.data(), ge.data(), gf.data(), c.e.data(),
                                  c.f.data(), nr, nc);
  // Scalar for the adjoint, with Q and G held constant. Its slope along e_j is minus the sum over
  // i of G Q / D^2, which is the product of the two divided matrices and explains why both are
  // divided in place.
  auto L = [&](double t) {
    dvec Z(N);
    const dvec ee = axpy(c.e, c.de, t), ff = axpy(c.f, c.df, t);
    mbfx_divide_energy_sums(Z.data(), c.Q.data(), ee.data(), ff.data(), nr, nc);
    return dot(c.G, Z);
  };
  EXPECT_NEAR(dot(ge, c.de) + dot(gf, c.df), -fd(L), 1e-9);
  EXPECT_LT(max_diff(M, divided(0)), 1e-15);

  // adjoint of the derivative form: minus the gradient of <E, dY> + <dE, Y>
  const dvec dQ = test::random_vec(N, 22), dG = test::random_vec(N, 23);
  // A second pair of directions: de and df stay the arguments of the derivative kernel, while ve
  // and vf move the point. The difference of L2 thus probes mixed second derivatives, not just the
  // curvature along one line.
  const dvec ve = test::random_vec(nr, 24), vf = test::random_vec(nc, 25);
  auto L2 = [&](double t) {
    dvec y = c.Q, dy = dQ, eg = c.G, deg = dG;
    const dvec ee = axpy(c.e, ve, t), ff = axpy(c.f, vf, t);
    mbfx_divide_energy_sums_deriv(y.data(), dy.data(), y.data(), dy.data(), ee.data(), ff.data(),
                                  c.de.data(), c.df.data(), nr, nc);
    mbfx_divide_energy_sums_deriv(eg.data(), deg.data(), eg.data(), deg.data(), ee.data(),
                                  ff.data(), c.de.data(), c.df.data(), nr, nc);
    // <E w, dY> + <dEY, w M> equals the accumulated t of the kernel
    double s = 0.0;
    // G pairs with dy and dG with y, which is the product rule for <E, Y> when E changes by dG and
    // Y by dy.
    for (int k = 0; k < N; ++k) s += c.G[k] * dy[k] + dG[k] * y[k];
    return s;
  };
  dvec E2 = c.G, dE2 = dG, M2 = c.Q, dM2 = dQ, ge2(nr, 0.0), gf2(nc, 0.0);
  mbfx_divide_energy_sums_deriv_adjoint(E2.data(), dE2.data(), M2.data(), dM2.data(), ge2.data(),
                                        gf2.data(), c.e.data(), c.f.data(), c.de.data(),
                                        c.df.data(), nr, nc);
  EXPECT_NEAR(dot(ge2, ve) + dot(gf2, vf), -fd(L2), 1e-8);

  // reciprocals and their derivatives; the 1 x 1 Jacobian is -W^2
  dvec W(N), W1(N), W2(N), W11(N), W12(N), W22(N), Je(N * nr), Jf(N * nc);
  mbfx_energy_sum_reciprocal_second_derivs(W.data(), W1.data(), W2.data(), W11.data(), W12.data(),
                                           W22.data(), c.e.data(), c.f.data(), nr, nc);
  // This call writes W a second time, so the W used in the checks below comes from the Jacobian
  // kernel. Je and Jf have N rows and one column per energy, column-major, ready to be multiplied
  // by the direction vectors.
  mbfx_energy_sum_reciprocal_jacobians(W.data(), Je.data(), Jf.data(), c.e.data(), c.f.data(), nr,
                                       nc);
  auto recip = [&](double t) {
    dvec Z(N);
    const dvec ee = axpy(c.e, c.de, t), ff = axpy(c.f, c.df, t);
    mbfx_energy_sum_reciprocals(Z.data(), ee.data(), ff.data(), nr, nc);
    return Z;
  };
  const dvec dW = fd_vec(recip);
  const dvec Jde = dense_mul(Je, c.de, N, nr, 1), Jdf = dense_mul(Jf, c.df, N, nc, 1);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) {
      const int k = j + i * nr;
      // The reciprocal depends on e_j and f_i only through their sum, so both partial derivatives
      // are -W^2 and W1 may multiply the sum of the two directions.
      EXPECT_NEAR(W1[k] * (c.de[j] + c.df[i]), dW[k], 1e-9);
      EXPECT_NEAR(Jde[k] + Jdf[k], dW[k], 1e-9);
      // Second derivative of 1/x at x = e_j + f_i, written with W = 1/x.
      EXPECT_NEAR(W11[k], 2 * W[k] * W[k] * W[k], 1e-15);
    }
  const double e1 = 0.3, f1 = 0.45;
  double w1, je, jf;
  // With 0.3 + 0.45 = 0.75 the reciprocal is 1.3333 and both Jacobian entries are -1.7778. At this
  // size the Jacobians are single numbers, so plain doubles can receive them.
  mbfx_energy_sum_reciprocal_jacobians(&w1, &je, &jf, &e1, &f1, 1, 1);
  EXPECT_DOUBLE_EQ(w1, 1.0 / 0.75);
  EXPECT_DOUBLE_EQ(je, -w1 * w1);
  EXPECT_DOUBLE_EQ(jf, -w1 * w1);

  // empty sizes leave accumulated outputs untouched
  dvec g0 = {7.0, 8.0};
  // First nr is 0 with nc = 2, then nr = 2 with nc = 0. The dimension that is not zero matches the
  // length of g0, so clearing an output before the loop would change the 7 and 8.
  mbfx_denominator_energy_grad(c.Q.data(), c.Q.data(), g0.data(), g0.data(), c.e.data(),
                               c.f.data(), 1, 0, 0, 2);
  mbfx_divide_energy_sums_adjoint(M.data(), E.data(), g0.data(), g0.data(), c.e.data(),
                                  c.f.data(), 2, 0);
  EXPECT_EQ(g0, (dvec{7.0, 8.0}));
}

TEST(MbfxDenominatorOperator, SolvesTheSylvesterEquationAndIdentityCases) {
  test::init_runtime(8, 1);
  const int n = 4;
  const dvec R = random_orthogonal(n, 31), e = test::random_values(n, 32, 0.4, 2.0);
  const dvec Q = test::random_vec(n * n, 33);
  // F = R diag(e) R^T. In the basis of R the equation F X + X F = -Q becomes (e_j + e_i) X_ji =
  // -Q_ji, which is the division the operator performs; the residual below tests that without
  // repeating the rotations.
  dvec F(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        F[dense_at(i, j, n)] += R[dense_at(i, k, n)] * e[k] * R[dense_at(j, k, n)];
  dvec X(n * n);
  mbfx_apply_denominator(X.data(), Q.data(), R.data(), R.data(), e.data(), e.data(), n, n, 1, 1);
  dvec res = dense_mul(F, X, n, n, n);
  const dvec XF = dense_mul(X, F, n, n, n);
  for (int k = 0; k < n * n; ++k) res[k] += XF[k] + Q[k];
  EXPECT_LT(max_abs(res), 1e-13);

  // R = S = I: -Q/D with both flags on and with both off
  OperatorCase c(3, 2, 34);
  // With identity rotations the original basis and the eigenbasis coincide, so the flags cannot
  // change the result. Unequal nr and nc make a swap of row and column energies show up.
  const dvec Ir = test::dense_identity(3), Ic = test::dense_identity(2);
  dvec X1(6), X0(6);
  mbfx_apply_denominator(X1.data(), c.Q.data(), Ir.data(), Ic.data(), c.e.data(), c.f.data(), 3, 2,
                         1, 1);
  mbfx_apply_denominator(X0.data(), c.Q.data(), Ir.data(), Ic.data(), c.e.data(), c.f.data(), 3, 2,
                         0, 0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      const double ref = -c.Q[dense_at(j, i, 3)] / (c.e[j] + c.f[i]);
      EXPECT_NEAR(X1[dense_at(j, i, 3)], ref, 1e-15);
      EXPECT_NEAR(X0[dense_at(j, i, 3)], ref, 1e-15);
    }
}

// Exchanging the two flags gives the transposed map. For equal flags the operator is its own
// transpose; for flags 0 and 1 the identity links two different maps. R serves both sides here, so
// Q and G can be any square matrices.
TEST(MbfxDenominatorOperator, TransposeIdentityOfTheFlags) {
  test::init_runtime(8, 1);
  const int n = 4;
  const dvec R = random_orthogonal(n, 41), e = test::random_values(n, 42, 0.4, 2.0);
  const dvec Q = test::random_vec(n * n, 43), G = test::random_vec(n * n, 44);
  for (int tin = 0; tin < 2; ++tin)
    for (int tout = 0; tout < 2; ++tout) {
      dvec A(n * n), B(n * n);
      mbfx_apply_denominator(A.data(), Q.data(), R.data(), R.data(), e.data(), e.data(), n, n, tin,
                             tout);
      mbfx_apply_denominator(B.data(), G.data(), R.data(), R.data(), e.data(), e.data(), n, n, tout,
                             tin);
      EXPECT_NEAR(dot(G, A), dot(Q, B), 1e-13) << tin << tout;
    }
}

TEST(MbfxDenominatorOperator, DerivativesAndAdjointsAgainstCentralDifferences) {
  test::init_runtime(8, 1);
  OperatorCase c(3, 4, 51);
  const int nr = c.nr, nc = c.nc;
  // The meaning of t changes within the loop: it is the output flag for the forward derivative and
  // for its adjoint, but the input flag for the plain adjoint, whose output flag stays 1.
  for (int t = 0; t < 2; ++t) {
    // forward derivative
    EXPECT_LT(max_diff(c.deriv(0, t), fd_vec([&](double s) { return c.apply(s, 1, t); })), 1e-8)
        << t;
    // adjoint of <G, A(Q; tin, 1)>, gradients accumulated onto a start value
    dvec gR(nr * nr, 0.5), gS(nc * nc, -0.5), ge(nr, 0.25), gf(nc, 0.0);
    // Q comes before G here, whereas the adjoint of the derivative below takes G before Q. The two
    // have the same shape, so a mix-up would not be caught by the compiler.
    mbfx_apply_denominator_adjoint(gR.data(), gS.data(), ge.data(), gf.data(), c.Q.data(),
                                   c.G.data(), c.R.data(), c.S.data(), c.e.data(), c.f.data(), nr,
                                   nc, t);
    // Contribution of the start values to the contraction. Subtracting it leaves the part added by
    // the kernel.
    const double base =
        c.along(dvec(nr * nr, 0.5), dvec(nc * nc, -0.5), dvec(nr, 0.25), dvec(nc, 0.0));
    EXPECT_NEAR(c.along(gR, gS, ge, gf) - base,
                fd([&](double s) { return dot(c.G, c.apply(s, t, 1)); }), 1e-8)
        << t;
    // adjoint of the derivative: <G, dX> with the directions fixed
    dvec hR(nr * nr, 0.0), hS(nc * nc, 0.0), he(nr, 0.0), hf(nc, 0.0);
    mbfx_apply_denominator_deriv_adjoint(hR.data(), hS.data(), he.data(), hf.data(), c.G.data(),
                                         c.Q.data(), c.R.data(), c.S.data(), c.e.data(),
                                         c.f.data(), c.dR.data(), c.dS.data(), c.de.data(),
                                         c.df.data(), nr, nc, t);
    // deriv moves the point along the same directions it differentiates in, so this difference is
    // the second derivative of <G, apply> along the line. It sees the contraction of the adjoint
    // with those directions.
    EXPECT_NEAR(c.along(hR, hS, he, hf), fd([&](double s) { return dot(c.G, c.deriv(s, t)); }),
                1e-7)
        << t;
  }
}

// One symmetric block with its directions.
struct BlockCase {
  int n;
  dvec Q, G, G2, R, e, dR, de;
  // Target trace of the density; the density method can offset it, so that N itself can be
  // differenced.
  double N;
  BlockCase(int m, unsigned seed, double target) : n(m), N(target) {
    Q = symmetric(n, seed);
    G = symmetric(n, seed + 1);
    G2 = symmetric(n, seed + 2);
    R = random_orthogonal(n, seed + 3);
    e = test::random_values(n, seed + 4, 0.4, 1.6);
    dR = test::random_vec(std::size_t(n) * n, seed + 5);
    de = test::random_vec(n, seed + 6);
  }
  dvec Rt(double t) const { return axpy(R, dR, t); }
  dvec et(double t) const { return axpy(e, de, t); }
  // The input flag stays at 1 and tout chooses the output form. R and e move with t while Q does
  // not, and dN is added to the target trace.
  dvec density(double t, int tout, double dN = 0.0) const {
    dvec P(n * n);
    const dvec r = Rt(t), ee = et(t);
    mbfx_denominator_fixed_trace(P.data(), Q.data(), r.data(), ee.data(), n, 1, N + dN, tout);
    return P;
  }
  // Returns the derivative along dR and de at the moved point, with the trace target held. The
  // kernel produces the density as well, and P receives it when it is not null.
  dvec response(double t, int tout, dvec* P = nullptr) const {
    dvec p(n * n), dP(n * n);
    const dvec r = Rt(t), ee = et(t);
    mbfx_fixed_trace_response_deriv(p.data(), dP.data(), Q.data(), r.data(), ee.data(), dR.data(),
                                    N, de.data(), n, tout);
    if (P) *P = p;
    return dP;
  }
  double along(const dvec& gR, const dvec& ge) const { return dot(gR, dR) + dot(ge, de); }
};

TEST(MbfxFixedTrace, TraceAndProjectorOfTheDiagonalCase) {
  test::init_runtime(8, 1);
  for (int tout = 0; tout < 2; ++tout)
    for (int tin = 0; tin < 2; ++tin) {
      // The case is rebuilt with the same seed for each flag pair, so the four runs differ only in
      // the flags. The trace must be the same in each, as an orthogonal change of basis preserves
      // it.
      BlockCase b(4, 61, 1.7);
      dvec P(16);
      mbfx_denominator_fixed_trace(P.data(), b.Q.data(), b.R.data(), b.e.data(), 4, tin, b.N, tout);
      EXPECT_NEAR(trace(P, 4), 1.7, 1e-14);
    }
  // R = I, Q = diag(F), e_j = |F_jj + mu0|: the projector onto F + mu0 < 0
  const int n = 4;
  // In the diagonal case P_jj = 1/2 - (F_jj + mu) / (2 e_j). At mu = -0.1 the shifted values are
  // -1.4, 0.3, -0.3 and 0.8; dividing by their own magnitudes gives P_jj = 1, 0, 1, 0. That trace
  // is 2, so the target 2.0 used below makes the kernel arrive at mu0 by itself.
  const dvec Fd = {-1.3, 0.4, -0.2, 0.9};
  const double mu0 = -0.1;
  dvec Q(n * n, 0.0), e(n), I = test::dense_identity(n);
  for (int j = 0; j < n; ++j) {
    Q[dense_at(j, j, n)] = Fd[j];
    e[j] = std::fabs(Fd[j] + mu0);
  }
  dvec P(n * n), Pe(n * n);
  mbfx_denominator_fixed_trace(P.data(), Q.data(), I.data(), e.data(), n, 1, 2.0, 1);
  mbfx_eigenbasis_fixed_trace(Pe.data(), Q.data(), e.data(), n, 2.0);
  const dvec ref = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_LT(max_diff(P, ref), 1e-14);
  EXPECT_LT(max_diff(Pe, ref), 1e-14);

  // zero-trace response: traceless, and its adjoint is its transpose
  BlockCase b(4, 62, 0.0);
  // The response is linear in Q, so an adjoint can be tested without differences: <G, X(Q)> = <Q,
  // Y(G)> for the same flag. The zero trace holds for either flag.
  for (int t = 0; t < 2; ++t) {
    dvec X(16), Y(16);
    mbfx_denominator_zero_trace(X.data(), b.Q.data(), b.R.data(), b.e.data(), 4, t);
    mbfx_denominator_zero_trace_adjoint(Y.data(), b.G.data(), b.R.data(), b.e.data(), 4, t);
    EXPECT_NEAR(trace(X, 4), 0.0, 1e-14);
    EXPECT_NEAR(dot(b.G, X), dot(b.Q, Y), 1e-13);
  }
  // unit-trace response
  dvec W(16);
  mbfx_unit_trace_response(W.data(), b.R.data(), b.e.data(), 4, 1);
  EXPECT_NEAR(trace(W, 4), 1.0, 1e-14);
}

TEST(MbfxFixedTrace, DerivativesAndAdjointsAgainstCentralDifferences) {
  test::init_runtime(8, 1);
  const BlockCase b(3, 71, 1.3);
  const int n = b.n;
  for (int t = 0; t < 2; ++t) {
    dvec P;
    const dvec dP = b.response(0, t, &P);
    EXPECT_LT(max_diff(P, b.density(0, t)), 1e-14);
    EXPECT_LT(max_diff(dP, fd_vec([&](double s) { return b.density(s, t); })), 1e-8);
    // N does not move along the line, so the trace of the derivative must vanish, even though the
    // direction dR takes R away from orthogonality.
    EXPECT_NEAR(trace(dP, n), 0.0, 1e-12);

    // <G, P> by reverse mode; G and Q are left unchanged
    dvec gR(n * n, 0.0), ge(n, 0.0);
    mbfx_fixed_trace_response_adjoint(gR.data(), ge.data(), b.G.data(), b.Q.data(), b.R.data(),
                                      b.e.data(), b.N, n, t);
    EXPECT_NEAR(b.along(gR, ge), fd([&](double s) { return dot(b.G, b.density(s, t)); }), 1e-8);

    // <G1, P> + <G2, dP>
    dvec hR(n * n, 0.0), he(n, 0.0), G2 = b.G2, G1 = b.G, Q = b.Q;
    // The weight of dP comes first and the weight of P second, the reverse of the order in the
    // formula above. N sits between R and e in this call.
    mbfx_fixed_trace_deriv_adjoint(hR.data(), he.data(), G2.data(), G1.data(), Q.data(),
                                   b.R.data(), b.N, b.e.data(), b.dR.data(), b.de.data(), n, t);
    EXPECT_NEAR(b.along(hR, he), fd([&](double s) {
                  // A single response call supplies the density and its derivative at the same
                  // point s, so both terms of the scalar move together.
                  dvec p;
                  const dvec d = b.response(s, t, &p);
                  return dot(b.G, p) + dot(b.G2, d);
                }),
                1e-7);

    // the derivative with respect to N, its own derivative and adjoint
    double u = 0.0, du = 0.0;
    mbfx_unit_trace_response_dot(&u, b.G.data(), b.R.data(), b.e.data(), n, t);
    // The shift depends linearly on the target trace, and so does the density. The difference in N
    // therefore has no truncation error, and neither Q nor N appears among the arguments of the
    // derivative.
    EXPECT_NEAR(u, fd([&](double s) { return dot(b.G, b.density(0, t, s)); }), 1e-9);
    mbfx_unit_trace_response_dot_deriv(&du, b.G.data(), b.R.data(), b.e.data(), b.dR.data(),
                                       b.de.data(), n, t);
    auto u_at = [&](double s) {
      double x = 0.0;
      const dvec r = b.Rt(s), ee = b.et(s);
      mbfx_unit_trace_response_dot(&x, b.G.data(), r.data(), ee.data(), n, t);
      return x;
    };
    EXPECT_NEAR(du, fd(u_at), 1e-8);
    dvec kR(n * n, 0.0), ke(n, 0.0);
    // N enters here as a factor: the result is the gradient of N times u, so its contraction is
    // compared with N * du.
    mbfx_unit_trace_response_adjoint(kR.data(), ke.data(), b.G.data(), b.R.data(), b.e.data(), n,
                                     b.N, t);
    EXPECT_NEAR(b.along(kR, ke), b.N * du, 1e-8);
  }
}

TEST(MbfxFixedTrace, EigenbasisFormsAgainstCentralDifferences) {
  test::init_runtime(8, 1);
  const BlockCase b(4, 81, 2.2);
  const int n = b.n;
  const dvec I = test::dense_identity(n);
  auto P_at = [&](double s) {
    dvec P(n * n);
    const dvec ee = b.et(s);
    mbfx_eigenbasis_fixed_trace(P.data(), b.Q.data(), ee.data(), n, b.N);
    return P;
  };
  // the eigenbasis form is the general one with R = I
  dvec Pg(n * n);
  mbfx_denominator_fixed_trace(Pg.data(), b.Q.data(), I.data(), b.e.data(), n, 1, b.N, 1);
  EXPECT_LT(max_diff(P_at(0), Pg), 1e-14);
  dvec P(n * n), dP(n * n);
  mbfx_eigenbasis_fixed_trace_deriv(P.data(), dP.data(), b.Q.data(), b.e.data(), b.de.data(), n,
                                    b.N);
  EXPECT_LT(max_diff(P, Pg), 1e-14);
  EXPECT_LT(max_diff(dP, fd_vec(P_at)), 1e-8);
  dvec ge(n, 0.0), G = b.G, Q = b.Q;
  // There is no rotation to differentiate in this form, so the adjoint returns a gradient for the
  // energies only.
  mbfx_eigenbasis_fixed_trace_adjoint(ge.data(), G.data(), Q.data(), b.e.data(), n, b.N);
  EXPECT_NEAR(dot(ge, b.de), fd([&](double s) { return dot(b.G, P_at(s)); }), 1e-8);
}

// Three atom blocks of 1, 2 and 3 functions with their eigenbases.
struct MoleculeCase {
  // Layout of the three blocks: functions 0, then 1 and 2, then 3 to 5. The square block matrices
  // are stored one after the other, nsq = 14 elements in total, so the last block fills R[5] to
  // R[13]. Changing a size means changing offs, size, sq, n and nsq together.
  static constexpr int nblk = 3, n = 6, nsq = 1 + 4 + 9;
  const int offs[4] = {0, 1, 3, 6};
  const int size[3] = {1, 2, 3};
  const int sq[3] = {0, 1, 5};
  dvec Q = test::random_symmetric(n, 101), G = test::random_symmetric(n, 102);
  dvec R, dR, e = test::random_values(n, 103, 0.4, 1.6), de = test::random_vec(n, 104);
  dvec Nvec = {0.7, 1.2, 1.9};
  MoleculeCase() : R(nsq), dR(test::random_vec(nsq, 105)) {
    // The rotation acts within a block, so each block gets its own orthogonal matrix, copied to
    // its start in sq.
    for (int b = 0; b < nblk; ++b) {
      const dvec Rb = random_orthogonal(size[b], 106 + b);
      std::copy(Rb.begin(), Rb.end(), R.begin() + sq[b]);
    }
  }
  // N holds one target trace per block. A null pointer is passed on as it is and stands for traces
  // of zero.
  dvec per_block(double t, const double* N) const {
    dvec P(n * (n + 1) / 2);
    const dvec r = axpy(R, dR, t), ee = axpy(e, de, t);
    mbfx_block_denominator_density(P.data(), Q.data(), N, r.data(), ee.data(), offs, nblk);
    return P;
  }
  // One shift serves the whole matrix and is returned through mu if asked for. With mode 1 only
  // the total trace is held to N; the traces of the single blocks are free.
  dvec global(double t, double N, int mode, double* mu = nullptr) const {
    dvec P(n * (n + 1) / 2);
    const dvec r = axpy(R, dR, t), ee = axpy(e, de, t);
    const double m = mbfx_block_denominator_density_global(P.data(), Q.data(), r.data(),
                                                           ee.data(), offs, nblk, N, mode);
    if (mu) *mu = m;
    return P;
  }
  dvec per_block_deriv(double t, const double* N) const {
    dvec dP(n * (n + 1) / 2);
    const dvec r = axpy(R, dR, t), ee = axpy(e, de, t);
    mbfx_block_denominator_density_deriv(dP.data(), Q.data(), N, r.data(), ee.data(), dR.data(),
                                         nullptr, de.data(), offs, nblk);
    return dP;
  }
  // Block-diagonal E = diag_b(R_b diag(e_b) R_b^T), dense n x n.
  dvec block_fock() const {
    // Starts from zeros, so elements between different blocks remain zero. The dense form is
    // needed for the matrix products of the Sylvester check.
    dvec E(n * n, 0.0);
    for (int b = 0; b < nblk; ++b)
      for (int i = 0; i < size[b]; ++i)
        for (int j = 0; j < size[b]; ++j)
          for (int k = 0; k < size[b]; ++k)
            E[dense_at(offs[b] + i, offs[b] + j, n)] += R[sq[b] + dense_at(i, k, size[b])] *
                                                        e[offs[b] + k] *
                                                        R[sq[b] + dense_at(j, k, size[b])];
    return E;
  }
  double block_trace(const dvec& P, int b) const {
    double t = 0.0;
    for (int i = offs[b]; i < offs[b + 1]; ++i) t += P[test::packed_at(i, i)];
    return t;
  }
};

// Inner product of two packed symmetric matrices over the full matrices.
double packed_dot(const dvec& A, const dvec& B, int n) {
  // Summing over the full matrix counts an off-diagonal element twice: for two functions with
  // packed a, b, c the square is a^2 + 2 b^2 + c^2. A plain dot product of the packed arrays would
  // count b once and disagree with the gradients.
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += A[test::packed_at(i, j)] * B[test::packed_at(i, j)];
  return s;
}

TEST(MbfxBlockDensity, TracesSylvesterEquationAndOneBlock) {
  test::init_runtime(8, 1);
  const MoleculeCase m;
  const int n = m.n;
  const dvec P = m.per_block(0, m.Nvec.data());
  for (int b = 0; b < m.nblk; ++b) EXPECT_NEAR(m.block_trace(P, b), m.Nvec[b], 1e-14);
  const dvec P0 = m.per_block(0, nullptr);
  for (int b = 0; b < m.nblk; ++b) EXPECT_NEAR(m.block_trace(P0, b), 0.0, 1e-14);
  // one shift: E (P - I/2) + (P - I/2) E = -(Q + mu I), tr P = N
  double mu = 0.0;
  const dvec Pg = m.global(0, 3.1, 1, &mu);
  double tr = 0.0;
  for (int b = 0; b < m.nblk; ++b) tr += m.block_trace(Pg, b);
  EXPECT_NEAR(tr, 3.1, 1e-13);
  dvec X = test::packed_to_dense(Pg, n);
  // The equation holds for P - I/2, so the half is removed from the diagonal first.
  for (int i = 0; i < n; ++i) X[dense_at(i, i, n)] -= 0.5;
  const dvec E = m.block_fock(), Qd = test::packed_to_dense(m.Q, n);
  dvec res = dense_mul(E, X, n, n, n);
  const dvec XE = dense_mul(X, E, n, n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      res[dense_at(i, j, n)] += XE[dense_at(i, j, n)] + Qd[dense_at(i, j, n)] + (i == j ? mu : 0.0);
  EXPECT_LT(max_abs(res), 1e-13);
  // off-diagonal blocks do not depend on the targets or the shift
  const dvec Pm = m.global(0, 0.0, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // Walks up the offsets to the block of a function: for i = 2, offs[1] = 1 is not above 2 but
      // offs[2] = 3 is, so bi = 1. The shift acts through the identity and the rotations stay
      // within blocks, so neither reaches an element with bi different from bj.
      int bi = 0, bj = 0;
      while (m.offs[bi + 1] <= i) ++bi;
      while (m.offs[bj + 1] <= j) ++bj;
      if (bi == bj) continue;
      EXPECT_NEAR(P[test::packed_at(i, j)], P0[test::packed_at(i, j)], 1e-15);
      EXPECT_NEAR(P[test::packed_at(i, j)], Pm[test::packed_at(i, j)], 1e-15);
    }
  // one block: the block density is the one-block fixed-trace density
  const int one[] = {0, 3};
  const dvec R3 = random_orthogonal(3, 107), e3 = test::random_values(3, 108, 0.5, 1.5);
  const dvec Q3 = test::random_symmetric(3, 109);
  dvec Pb(6), Pgl(6), Pd(9);
  const double N3 = 1.4;
  mbfx_block_denominator_density(Pb.data(), Q3.data(), &N3, R3.data(), e3.data(), one, 1);
  mbfx_block_denominator_density_global(Pgl.data(), Q3.data(), R3.data(), e3.data(), one, 1, N3,
                                        1);
  const dvec Q3d = test::packed_to_dense(Q3, 3);
  mbfx_denominator_fixed_trace(Pd.data(), Q3d.data(), R3.data(), e3.data(), 3, 1, N3, 1);
  EXPECT_LT(max_diff(test::packed_to_dense(Pb, 3), Pd), 1e-14);
  EXPECT_LT(max_diff(test::packed_to_dense(Pgl, 3), Pd), 1e-14);
}

TEST(MbfxBlockDensity, DerivativesAndAdjointsAgainstCentralDifferences) {
  test::init_runtime(8, 1);
  const MoleculeCase m;
  const int n = m.n;
  // The null pointer runs the same checks for zero block traces. The casts give both list entries
  // one type, without which the element type of the braced list could not be deduced.
  for (const double* N : {static_cast<const double*>(m.Nvec.data()),
                          static_cast<const double*>(nullptr)}) {
    const dvec dP = m.per_block_deriv(0, N);
    EXPECT_LT(max_diff(dP, fd_vec([&](double t) { return m.per_block(t, N); })), 1e-8);
    dvec gR(m.nsq, 9.0), ge(n, 9.0); // set, not accumulated
    // The outputs gR and ge stand in the middle of the argument list, after the inputs G, Q and N.
    mbfx_block_denominator_density_adjoint(m.G.data(), m.Q.data(), N, gR.data(), ge.data(),
                                           m.R.data(), m.e.data(), m.offs, m.nblk);
    EXPECT_NEAR(dot(gR, m.dR) + dot(ge, m.de),
                fd([&](double t) { return packed_dot(m.G, m.per_block(t, N), n); }), 1e-8);
    dvec hR(m.nsq, 0.0), he(n, 0.0);
    mbfx_block_denominator_density_deriv_adjoint(m.G.data(), m.Q.data(), N, hR.data(), he.data(),
                                                 m.R.data(), m.e.data(), m.dR.data(),
                                                 m.de.data(), m.offs, m.nblk);
    EXPECT_NEAR(dot(hR, m.dR) + dot(he, m.de),
                fd([&](double t) { return packed_dot(m.G, m.per_block_deriv(t, N), n); }), 1e-7);
  }
  // one shift
  dvec dPg(n * (n + 1) / 2);
  mbfx_block_denominator_density_global_deriv(dPg.data(), m.Q.data(), m.R.data(), m.e.data(),
                                              m.dR.data(), m.de.data(), 3.1, m.offs, m.nblk);
  EXPECT_LT(max_diff(dPg, fd_vec([&](double t) { return m.global(t, 3.1, 1); })), 1e-8);
  // rotation wrappers: dR_b = R_b K_b
  const dvec K = test::random_vec(0 + 1 + 3, 110);
  dvec dRk(m.nsq, 0.0);
  for (int b = 0; b < m.nblk; ++b) {
    const int s = m.size[b];
    dvec Kb(s * s, 0.0);
    const int base = b == 2 ? 1 : 0; // angle offsets 0, 0, 1
    for (int i = 1; i < s; ++i)
      for (int j = 0; j < i; ++j) {
        // In the last block, pair (2, 1) reads K[1 + 1 + 1] = K[3], the final angle. Kb is
        // antisymmetric, so R_b Kb keeps R_b orthogonal to first order, unlike the random dR used
        // above.
        Kb[dense_at(j, i, s)] = K[base + i * (i - 1) / 2 + j]; // kappa_ij at (j, i)
        Kb[dense_at(i, j, s)] = -K[base + i * (i - 1) / 2 + j];
      }
    const dvec Rb(m.R.begin() + m.sq[b], m.R.begin() + m.sq[b] + s * s);
    const dvec dRb = dense_mul(Rb, Kb, s, s, s);
    std::copy(dRb.begin(), dRb.end(), dRk.begin() + m.sq[b]);
  }
  dvec dP1(n * (n + 1) / 2), dP2(n * (n + 1) / 2), dP3(n * (n + 1) / 2), dP4(n * (n + 1) / 2);
  // Takes the angles directly, while the next call takes the matrix built from them by hand.
  // Agreement fixes the ordering and the sign convention of the angles.
  mbfx_block_denominator_density_rotation_deriv(dP1.data(), m.Q.data(), m.Nvec.data(), m.R.data(),
                                                m.e.data(), K.data(), m.de.data(), m.offs,
                                                m.nblk);
  mbfx_block_denominator_density_deriv(dP2.data(), m.Q.data(), m.Nvec.data(), m.R.data(),
                                       m.e.data(), dRk.data(), nullptr, m.de.data(), m.offs,
                                       m.nblk);
  EXPECT_LT(max_diff(dP1, dP2), 1e-14);
  mbfx_block_denominator_density_global_rotation_deriv(dP3.data(), m.Q.data(), m.R.data(),
                                                       m.e.data(), K.data(), m.de.data(), 3.1,
                                                       m.offs, m.nblk);
  mbfx_block_denominator_density_global_deriv(dP4.data(), m.Q.data(), m.R.data(), m.e.data(),
                                              dRk.data(), m.de.data(), 3.1, m.offs, m.nblk);
  EXPECT_LT(max_diff(dP3, dP4), 1e-14);
}

TEST(MbfxBlockDensity, EigenbasisVariantsAndPairWeights) {
  test::init_runtime(8, 1);
  MoleculeCase m;
  const int n = m.n, np = n * (n + 1) / 2;
  // Replacing the rotations by identities puts the case in its eigenbasis, which is what the
  // kernels without an R argument assume.
  for (int b = 0; b < m.nblk; ++b) {
    const dvec I = test::dense_identity(m.size[b]);
    std::copy(I.begin(), I.end(), m.R.begin() + m.sq[b]);
  }
  dvec P(np), Pe(np);
  mbfx_block_eigenbasis_fixed_trace(Pe.data(), m.Q.data(), m.Nvec.data(), m.e.data(), m.offs,
                                    m.nblk);
  EXPECT_LT(max_diff(Pe, m.per_block(0, m.Nvec.data())), 1e-14);
  // one shift with unit weights: the global density with R = I
  for (int mode = 0; mode < 2; ++mode) {
    mbfx_block_denominator_fixed_trace(P.data(), m.Q.data(), m.e.data(), nullptr, nullptr, m.offs,
                                       2.4, m.nblk, mode);
    EXPECT_LT(max_diff(P, m.global(0, 2.4, mode)), 1e-14) << mode;
  }
  // pair weights and shifts: element (0, 1) lies in pair (1, 0)
  // pair (2, 0) is switched off with weight and shift 0: its denominator
  // vanishes, and the block must still come out zero (not NaN)
  const dvec Wp = {0, 0.8, 0, 0.0, 1.3, 0}, Up = {0, 0.2, 0, 0.0, -0.1, 0};
  for (int mode : {1, -1}) {
    mbfx_block_denominator_fixed_trace(P.data(), m.Q.data(), m.e.data(), Wp.data(), Up.data(),
                                       m.offs, 2.4, m.nblk, mode);
    // Pair (1, 0) is packed entry 1, so the weight is 0.8 and the shift 0.2. The weight enters the
    // denominator squared: 0.64 (e_0 + e_1) + 0.2. Mode 1 then multiplies by the weight 0.8, mode
    // -1 by 0.64 + 0.2 = 0.84.
    const double x = m.Q[test::packed_at(1, 0)] / (0.64 * (m.e[0] + m.e[1]) + 0.2);
    EXPECT_NEAR(P[test::packed_at(1, 0)], (mode > 0 ? -0.8 : -(0.64 + 0.2)) * x, 1e-15);
    EXPECT_EQ(P[test::packed_at(3, 0)], 0.0); // pair (2, 0) switched off
  }
  // derivative along de with the weights (mode 1), accumulated onto dP
  auto at = [&](double t) {
    dvec X(np);
    const dvec ee = axpy(m.e, m.de, t);
    mbfx_block_denominator_fixed_trace(X.data(), m.Q.data(), ee.data(), Wp.data(), Up.data(),
                                       m.offs, 2.4, m.nblk, 1);
    return X;
  };
  // Starting at 1 and subtracting 1 afterwards shows that the kernel adds to dP; if it overwrote
  // the array, the elements would be off by 1.
  dvec dP(np, 1.0);
  mbfx_block_denominator_fixed_trace_deriv(dP.data(), m.Q.data(), m.e.data(), m.de.data(),
                                           Wp.data(), Up.data(), 2.4, m.offs, m.nblk);
  for (double& x : dP) x -= 1.0;
  EXPECT_LT(max_diff(dP, fd_vec(at)), 1e-8);
}

TEST(MbfxFixedTraceDeathTest, TracelessIdentityResponseStopsTheRun) {
  test::init_runtime(8, 1);
  // e = (1, -1): the identity response -1/(2 e_j) has trace 0
  const dvec e = {1.0, -1.0}, Q = {0.1, 0.2, 0.2, 0.3};
  dvec P(4);
  // The statement runs in a child process, so ending the run there does not end the test program.
  // The check passes only if that process exits with status 1.
  EXPECT_EXIT(mbfx_eigenbasis_fixed_trace(P.data(), Q.data(), e.data(), 2, 1.0),
              testing::ExitedWithCode(1), "");
}

} // namespace
}  // namespace mbfx_denominators_test
} // namespace talvero
