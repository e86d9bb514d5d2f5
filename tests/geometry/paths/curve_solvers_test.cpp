// Curve-segment solvers, their minimal-residual corrections and Jacobians,
// and the conjugate-residual / hypersphere solvers, against closed forms and
// central differences.
#include "geometry/paths/curve_solvers.hpp"
#include "geometry/paths/extremal_solvers.hpp"
#include "molecule/superposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace curve_solvers_test {

namespace {

using namespace talvero;
using Vec = std::vector<double>;

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

Vec packed_times(const Vec& H, const Vec& x) {
  const int n = static_cast<int>(x.size());
  Vec y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[i] += H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * x[j];
  return y;
}

Vec random_packed(int n, std::mt19937& rng, double diag) {
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Vec H(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) H[i * (i + 1) / 2 + j] = u(rng) + (i == j ? diag * (1 + i) : 0.0);
  return H;
}

Vec random_vec(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

TEST(ConjugateResidual, IndefiniteSystemAndZeroRightHandSide) {
  std::mt19937 rng(3);
  const int n = 5;
  Vec H = random_packed(n, rng, 1.0);
  H[0] = -2.0;  // one negative eigenvalue
  const Vec b = random_vec(n, rng);
  Vec x(n, 7.0);
  testing::internal::CaptureStdout();
  opt_conjugate_residual_solve(x.data(), b.data(), H.data(), n, 1e-12);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("it=  0:"), std::string::npos);
  const Vec Hx = packed_times(H, x);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(Hx[i], -b[i], 1e-9);
  Vec zero(n, 0.0);
  testing::internal::CaptureStdout();
  opt_conjugate_residual_solve(x.data(), zero.data(), H.data(), n, 1e-12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST(SphereCorrector, QuadraticSurfaceEndsOnTheExtremalAtDistanceR) {
  // E = (X - M)^T H (X - M)/2 with exact linear models: g = H(X - M),
  // H g and its Jacobian J = H^2.
  const int n = 9;
  Vec H(n * (n + 1) / 2, 0.0), J(H.size(), 0.0), M(n, 0.0), X(n), Xp(n), G(n), Y(n);
  std::mt19937 rng(11);
  const Vec geom = random_vec(n, rng);
  for (int i = 0; i < n; ++i) {
    H[i * (i + 1) / 2 + i] = 0.5 + 0.3 * i;
    J[i * (i + 1) / 2 + i] = (0.5 + 0.3 * i) * (0.5 + 0.3 * i);
    M[i] = 2 * geom[i];
    X[i] = M[i] + (i == 0 ? 0.4 : 0.0);  // on the extremal line along axis 0
    Xp[i] = X[i] + (i == 0 ? -0.2 : 0.0);
  }
  for (int i = 0; i < n; ++i) G[i] = H[i * (i + 1) / 2 + i] * (X[i] - M[i]);
  for (int i = 0; i < n; ++i) Y[i] = H[i * (i + 1) / 2 + i] * G[i];
  double f0 = 0;
  mol_superpose_value(&f0, X.data(), Xp.data(), nullptr, n / 3);
  const double R = std::sqrt(f0) * 1.5;
  Vec S(n, 0.0);
  S[0] = 0.05, S[4] = 0.02, S[7] = -0.01;
  testing::internal::CaptureStdout();
  opt_extremal_sphere_corrector(S.data(), X.data(), Xp.data(), G.data(), Y.data(), H.data(),
                                J.data(), n, R, 1e-9, 1e-3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("It= 0:"), std::string::npos);
  // Eight Gauss-Newton passes at most; the residual falls by orders.
  EXPECT_NE(out.find("It= 1:"), std::string::npos);
  Vec T(n), g(n), y(n);
  for (int i = 0; i < n; ++i) {
    T[i] = X[i] + S[i];
    g[i] = H[i * (i + 1) / 2 + i] * (T[i] - M[i]);
    y[i] = H[i * (i + 1) / 2 + i] * g[i];
  }
  const double lambda = dot(g, y) / dot(g, g);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], lambda * g[i], 1e-5);
  double f = 0;
  mol_superpose_value(&f, T.data(), Xp.data(), nullptr, n / 3);
  EXPECT_NEAR(f, R * R, 1e-5);
  // A looser bound: the converged pass is followed by one more line and
  // "conv.".
  S.assign(n, 0.0);
  S[0] = 0.05, S[4] = 0.02, S[7] = -0.01;
  testing::internal::CaptureStdout();
  opt_extremal_sphere_corrector(S.data(), X.data(), Xp.data(), G.data(), Y.data(), H.data(),
                                J.data(), n, R, 1e-4, 1e-3);
  const std::string loose = testing::internal::GetCapturedStdout();
  const std::size_t conv = loose.find("conv.\n");
  ASSERT_NE(conv, std::string::npos) << loose;
  EXPECT_EQ(loose.rfind("It=", conv), loose.rfind("\nIt=", conv) + 1);
  EXPECT_EQ(loose.find("it=", conv), std::string::npos);
}

TEST(MinresSolve, SolvesTwoByTwoExactlyAndAgreesWithGeneralForm) {
  const Vec H = {2.0, 0.5, 1.0};  // packed [[2, .5], [.5, 1]]
  const Vec y = {1.0, -2.0};
  const Vec A(4, 0.0), B(4, 0.0);
  Vec dx(2);
  opt_curve_minres_solve_ext(dx.data(), y.data(), H.data(), A.data(), B.data(), nullptr, nullptr,
                             2, 2, 0, 1.0, 0.0, 0.0, 1e-14, 0.0);
  // H dx = -y: dx = -H^-1 y, det = 1.75.
  EXPECT_NEAR(dx[0], -(1.0 * 1.0 - 0.5 * -2.0) / 1.75, 1e-12);
  EXPECT_NEAR(dx[1], -(-0.5 * 1.0 + 2.0 * -2.0) / 1.75, 1e-12);

  // With rank terms, a projection and a trust radius the two forms agree.
  std::mt19937 rng(5);
  const int n = 6;
  const Vec Hn = random_packed(n, rng, 1.0), An = random_vec(2 * n, rng),
            Bn = random_vec(2 * n, rng), yn = random_vec(n, rng);
  Vec T(n, 0.0);
  T[2] = 1.0;
  Vec d1(n), d2(n);
  opt_curve_minres_solve(d1.data(), yn.data(), Hn.data(), An.data(), Bn.data(), T.data(), n, 0.7,
                         0.2, 0.0, 1e-10);
  opt_curve_minres_solve_ext(d2.data(), yn.data(), Hn.data(), An.data(), Bn.data(), nullptr,
                             T.data(), n, 2, 1, 0.7, 0.2, 0.0, 1e-10, 1e-4);
  for (int i = 0; i < n; ++i) EXPECT_EQ(d1[i], d2[i]);
  EXPECT_EQ(d1[2], 0.0);
  // The first direction already leaves the trust sphere: cut exactly on it.
  opt_curve_minres_solve(d1.data(), yn.data(), Hn.data(), An.data(), Bn.data(), T.data(), n, 0.7,
                         0.2, 1e-3, 1e-10);
  EXPECT_NEAR(std::sqrt(dot(d1, d1)), 1e-3, 1e-15);
  // y = 0 gives dx = 0.
  const Vec zero(n, 0.0);
  opt_curve_minres_solve(d1.data(), zero.data(), Hn.data(), An.data(), Bn.data(), T.data(), n,
                         0.7, 0.2, 1.0, 1e-10);
  for (double v : d1) EXPECT_EQ(v, 0.0);
}

// Directions that exact arithmetic makes zero are not followed. A residual
// along the projection direction (T of no special axis) leaves dx = 0, as
// the solve is defined. With J = I + T a^T and y orthogonal to T, the first
// step leaves the residual (1 + alpha) y + alpha (a.y) T, whose projected
// direction is the first one again: the orthogonalised second direction
// vanishes and the solve ends with the first step, alpha y; what rounding
// leaves of that direction once made steps of several per cent of |y|.
// A later direction that barely lowers the residual is not taken either.
TEST(MinresSolve, DirectionsThatVanishInExactArithmeticAreNotFollowed) {
  const int n = 9;
  std::mt19937 rng(11);
  Vec T = random_vec(n, rng);
  const double tn = std::sqrt(dot(T, T));
  for (double& t : T) t /= tn;
  const Vec H = random_packed(n, rng, 1.0), A = random_vec(2 * n, rng), B = random_vec(2 * n, rng);
  Vec dx(n, 1.0);
  opt_curve_minres_solve(dx.data(), T.data(), H.data(), A.data(), B.data(), T.data(), n, 0.7, 0.2,
                         0.0, 1e-12);
  for (double v : dx) EXPECT_EQ(v, 0.0);

  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Vec y = random_vec(n, rng), a = random_vec(n, rng);
    const double yt = dot(y, T);
    for (int i = 0; i < n; ++i) y[i] = 3e-3 * (y[i] - yt * T[i]);
    // J v = b2 v + T (a.v): the rank pair (a, T), the second pair zero.
    Vec Af(2 * n, 0.0), Bf(2 * n, 0.0);
    for (int i = 0; i < n; ++i) Af[i] = a[i], Bf[i] = T[i];
    opt_curve_minres_solve(dx.data(), y.data(), nullptr, Af.data(), Bf.data(), T.data(), n, 0.0,
                           1.0, 0.0, 1e-12);
    const double yy = dot(y, y), ay = dot(a, y);
    const double alpha = -yy / (yy + ay * ay);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(dx[i], alpha * y[i], 1e-15) << i;
  }

  // A later direction whose image is almost perpendicular to the residual
  // ends the solve without its step. J = I + e2 (1, -0.99, 1)^T + e3 (0, -1,
  // -1)^T, y = e1: the first step is -e1/2 and leaves r = (1/2, -1/2, 0);
  // the second direction (0.0025, -0.5, 0) has the image (0.0025, -0.0025,
  // 0.5), at cos^2 = 5e-5 to r, and would add (-2.5e-5, 0.005, 0) for a
  // residual lower by that fraction.
  const Vec As = {1.0, -0.99, 1.0, 0.0, -1.0, -1.0}, Bs = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  const Vec e1 = {1.0, 0.0, 0.0};
  Vec d3(3);
  opt_curve_minres_solve_ext(d3.data(), e1.data(), nullptr, As.data(), Bs.data(), nullptr, nullptr,
                             3, 2, 0, 0.0, 1.0, 0.0, 1e-12, 1e-4);
  EXPECT_NEAR(d3[0], -0.5, 1e-15);
  EXPECT_EQ(d3[1], 0.0);
  EXPECT_EQ(d3[2], 0.0);
}

// T = e0, K = e1; a constant gradient at the angle theta from T in the
// (T, K) plane. Without Hessian and bend the end tangent must turn onto G:
// arc curvature theta/d, spiral rate 2 theta/d^2.
TEST(CurveSolvers, EndTangentTurnsOntoAConstantGradient) {
  const int n = 6;
  const double d = 0.4, theta = 0.3;
  Vec T(n, 0.0), K(n, 0.0), G(n, 0.0), S(n), P(n);
  T[0] = 1, K[1] = 1;
  G[0] = -std::cos(theta), G[1] = -std::sin(theta);  // P must be along -G
  std::string out;
  for (Vec g : {G, Vec{-1, 0, 0, 0, 0, 0}}) {
    testing::internal::CaptureStdout();
    const double th = std::atan2(-g[1], -g[0]);
    double c1 = 0, c[3] = {0, 0, 0};
    opt_curve_arc_solve(S.data(), P.data(), T.data(), K.data(), &c1, g.data(), nullptr, n, 0.0, d,
                        0.0, 1e-12);
    out += testing::internal::GetCapturedStdout();
    const double k = th / d;
    EXPECT_NEAR(c1, k, 1e-9);
    EXPECT_NEAR(S[0], th > 0 ? std::sin(th) / k : d, 1e-9);
    EXPECT_NEAR(S[1], th > 0 ? (1 - std::cos(th)) / k : 0.0, 1e-9);
    EXPECT_NEAR(P[0], std::cos(th), 1e-9);
    EXPECT_NEAR(P[1], std::sin(th), 1e-9);
    testing::internal::CaptureStdout();
    opt_curve_spiral_solve(S.data(), P.data(), T.data(), c, g.data(), nullptr, n, d, 0.0, 1e-12);
    out += testing::internal::GetCapturedStdout();
    EXPECT_NEAR(c[1], 2 * th / (d * d), 1e-8);
    EXPECT_NEAR(P[0], std::cos(th), 1e-9);
    EXPECT_NEAR(P[1], std::sin(th), 1e-9);
    c[0] = 0.2;
    testing::internal::CaptureStdout();
    opt_curve_general_solve(S.data(), P.data(), T.data(), K.data(), c, g.data(), nullptr, n, d,
                            0.0, 1e-12);
    out += testing::internal::GetCapturedStdout();
    // Curvature c0 + c1 s turns the tangent by c0 d + c1 d^2/2; no torsion.
    EXPECT_NEAR(c[1], 2 * (th - 0.2 * d) / (d * d), 1e-8);
    EXPECT_NEAR(c[2], 0.0, 1e-9);
    EXPECT_NEAR(P[0], std::cos(th), 1e-9);
    EXPECT_NEAR(P[1], std::sin(th), 1e-9);
  }
  // G along T: the straight step, y = 0 at the first iteration.
  EXPECT_NE(out.find("It= 0: y= 0.0000000000 x= 0.0000000000\nIt= 1:"), std::string::npos);
}

// The factored Jacobians of the three models against central differences
// of the dense residuals, at a general point with Hessian and bend term.
TEST(CurveSolvers, FactoredJacobiansMatchCentralDifferences) {
  const int n = 6;
  std::mt19937 rng(17);
  const Vec H = random_packed(n, rng, 0.5), G = random_vec(n, rng);
  Vec T(n, 0.0), K(n, 0.0), x = random_vec(n, rng);
  T[0] = 1, K[1] = 1;
  x[0] = x[1] = 0;  // x orthogonal to the frame directions
  for (double& v : x) v *= 0.8;
  const double c0 = 0.3, d = 0.5, bend0 = 0.2, kappa1 = 0.4, h = 1e-5;
  Vec J(n * n), Wc(n), yp(n), ym(n), y(n);
  for (int model = 0; model < 3; ++model) {
    auto eval = [&](Vec& out, double* Jm, double* W, const Vec& xv, double k1) {
      if (model == 0) opt_curve_arc_dense(out.data(), Jm, T.data(), xv.data(), K.data(), G.data(), H.data(), n, c0, d, bend0);
      if (model == 1) opt_curve_spiral_dense(out.data(), Jm, T.data(), xv.data(), G.data(), H.data(), n, d, bend0);
      if (model == 2) opt_curve_general_dense(out.data(), Jm, W, T.data(), K.data(), xv.data(), G.data(), H.data(), n, c0, k1, d, bend0);
    };
    eval(y, J.data(), Wc.data(), x, kappa1);
    for (int j = 0; j < n; ++j) {
      Vec xp = x, xm = x;
      xp[j] += h, xm[j] -= h;
      eval(yp, nullptr, Wc.data(), xp, kappa1);
      eval(ym, nullptr, Wc.data(), xm, kappa1);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(J[j * n + i], (yp[i] - ym[i]) / (2 * h), 1e-7) << model << " " << i << " " << j;
    }
    if (model == 2) {
      Vec dummy(n);
      eval(yp, nullptr, dummy.data(), x, kappa1 + h);
      eval(ym, nullptr, dummy.data(), x, kappa1 - h);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(Wc[i], (yp[i] - ym[i]) / (2 * h), 1e-7) << i;
    }
  }
  // The printed check agrees.
  testing::internal::CaptureStdout();
  opt_curve_general_check(T.data(), K.data(), x.data(), G.data(), H.data(), n, c0, kappa1, d, bend0);
  opt_curve_arc_check(T.data(), x.data(), K.data(), G.data(), nullptr, n, c0, d, bend0);
  const std::string out = testing::internal::GetCapturedStdout();
  double m1 = 1, m2 = 1;
  const std::size_t a = out.find("diff: max="), b = out.find("diff: max=", a + 1);
  ASSERT_NE(b, std::string::npos);
  m1 = std::stod(out.substr(a + 10)), m2 = std::stod(out.substr(b + 10));
  EXPECT_LT(m1, 1e-6);
  EXPECT_LT(m2, 1e-6);
  EXPECT_NE(out.find("Ydn:"), std::string::npos);
}

} // namespace

}  // namespace curve_solvers_test
