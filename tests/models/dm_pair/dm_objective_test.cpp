// The DM objective: the block-square term against its closed forms, every
// derivative against differences of the routine one order below (the
// developer checks at the size of their step squared), the line polynomial
// against the gradient, and invariance under a rotation of the molecule.
#include "models/dm_pair/dm_objective.hpp"

#include "models/dm_pair/dm_solvers.hpp"

#include "dm_objective_fixture.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_objective_test {
namespace {

using Vec = std::vector<double>;
using Fixture = test::DmObjectiveFixture;
constexpr int kN = Fixture::n;
constexpr double kStep2 = 0x1p-32; // (2^-16)^2

Vec plus(const Vec& x, const Vec& d, double s) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += s * d[k];
  return y;
}
double max_abs(const Vec& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}
// Five-point difference of a vector function along a step.
template <class F> Vec diff(const F& f, double h) {
  const Vec a = f(h), b = f(-h), c = f(2 * h), d = f(-2 * h);
  Vec r(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) r[k] = (8 * (a[k] - b[k]) - (c[k] - d[k])) / (12 * h);
  return r;
}
Vec gradient_ah(const Vec& x, const dm_objective_context& c) {
  double F = 0;
  Vec g(x.size());
  dm_objective_ah(&F, g.data(), x.data(), c);
  return g;
}

TEST(DmObjective, BlockSquareClosedForms) {
  // A plain atom with X0 = 1, X1 = 2, X2 = 0: (1, 4, 8, 0, 0).
  {
    const int flag = 0;
    const double X[3] = {1, 2, 0}, w = 1;
    double f[5] = {0, 0, 0, 0, 0};
    dm_block_sq_line(f, X, &w, &flag, 1);
    const double expect[5] = {1, 4, 8, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(f[k], expect[k]);
  }
  // A flagged and a plain atom: the derivatives rebuild w Tr(X(s)^2), a
  // quartic in s, exactly.
  const int flags[2] = {1, 0};
  const double w[2] = {0.7, 1.3};
  const Vec X = test::random_vec(33, 5);
  double f[5] = {0, 0, 0, 0, 0};
  dm_block_sq_line(f, X.data(), w, flags, 2);
  for (double s : {-0.6, 0.3, 1.1}) {
    double direct = 0;
    Vec Y(11);
    for (int m = 0; m < 10; ++m) Y[m] = X[m] + s * X[10 + m] + 0.5 * s * s * X[20 + m];
    Y[10] = X[30] + s * X[31] + 0.5 * s * s * X[32];
    // Tr(Y Y) of the 4 x 4 block as the sum of its sixteen squares.
    double M[4][4];
    for (int p = 0, m = 0; p < 4; ++p)
      for (int q = 0; q <= p; ++q, ++m) M[p][q] = M[q][p] = Y[m];
    for (auto& row : M)
      for (double e : row) direct += w[0] * e * e;
    direct += w[1] * Y[10] * Y[10];
    const double taylor = f[0] + s * (f[1] + s * (f[2] / 2 + s * (f[3] / 6 + s * f[4] / 24)));
    EXPECT_NEAR(taylor, direct, 1e-13 * (1 + std::fabs(direct))) << s;
    // The same value from dm_block_sq_sum.
    double sum = 0;
    dm_block_sq_sum(&sum, Y.data(), w, flags, 2);
    EXPECT_NEAR(sum, direct, 1e-13 * (1 + std::fabs(direct)));
  }
  // Doubled off-diagonal entries turn a plain dot product into the trace
  // product; gradient 2 w Y; without flagged atoms nothing changes.
  const Vec A = test::random_vec(11, 6), B = test::random_vec(11, 8);
  Vec Bd = B;
  dm_blocks_offdiag_double(Bd.data(), flags, 2, 1);
  double dot = 0, trace = 0;
  for (int m = 0; m < 11; ++m) dot += A[m] * Bd[m];
  for (int p = 0, m = 0; p < 4; ++p)
    for (int q = 0; q <= p; ++q, ++m) trace += (p == q ? 1 : 2) * A[m] * B[m];
  trace += A[10] * B[10];
  EXPECT_NEAR(dot, trace, 1e-14);
  const int plain[3] = {0, 0, 0};
  Vec P3 = {0.5, -1.5, 2.0};
  dm_blocks_offdiag_double(P3.data(), plain, 3, 1);
  EXPECT_EQ(P3, (Vec{0.5, -1.5, 2.0}));
  Vec G(11);
  dm_block_sq_grad(G.data(), A.data(), w, flags, 2);
  for (int m = 0; m < 10; ++m) EXPECT_DOUBLE_EQ(G[m], 2 * w[0] * A[m]);
  EXPECT_DOUBLE_EQ(G[10], 2 * w[1] * A[10]);
}

// Stationary points of the line model for every degree, the lower ones
// without division by a zero leading coefficient.
TEST(DmObjective, LineStationaryPoints) {
  struct Case {
    double c[4];
    int count;
  };
  const Case cases[] = {
      {{0, -2, 0, 1}, 3},  // (s^2 - 1)^2: -1, 0, 1
      {{-3, 0, 1, 0}, 2},  // cubic with turning points +-1
      {{1, 0, 1, 0}, 0},   // cubic without turning point
      {{-2, 1, 0, 0}, 1},  // quadratic: s = 1
      {{1, 0, 0, 0}, 0},   // linear slope
      {{0, 0, 0, 0}, 1},   // flat: s = 0
  };
  for (const Case& k : cases) {
    double roots[3];
    const int nr = dm_line_stationary_points(roots, k.c[0], k.c[1], k.c[2], k.c[3]);
    EXPECT_EQ(nr, k.count) << k.c[0] << " " << k.c[1] << " " << k.c[2] << " " << k.c[3];
    for (int r = 0; r < nr; ++r) {
      const double s = roots[r];
      EXPECT_TRUE(std::isfinite(s));
      EXPECT_NEAR(k.c[0] + s * (2 * k.c[1] + s * (3 * k.c[2] + s * 4 * k.c[3])), 0.0, 1e-14);
    }
  }
}

// dm_test_objective in both layouts and the line check, with and without
// atom variables (fixed traces included).
TEST(DmObjective, DeveloperChecksAtStepSquared) {
  const Fixture f;
  for (int layout : {0, 1})
    for (int e : {0, 3, 11}) {
      const Vec x = f.start(layout, e);
      const double dev = dm_test_objective(x.data(), f.ctx(e), layout);
      EXPECT_LT(dev, 256 * kStep2) << "layout " << layout << " e " << e;
    }
  for (int e : {0, 3, 11}) {
    Vec x = f.start(0, e);
    const int P = f.P(0), b = f.b;
    if (e == 11) {
      // Traces of the atom variables at their targets: the line's constant
      // block and the block square of the mode agree.
      for (int a = 0, o = P; a < kN; o += f.flags[a] ? 10 : 1, ++a) {
        if (!f.flags[a]) {
          x[o] = f.z[a];
          continue;
        }
        const double s = 0.25 * (f.z[a] - (x[o] + x[o + 2] + x[o + 5] + x[o + 9]));
        for (int k : {0, 2, 5, 9}) x[o + k] += s;
      }
    }
    const Vec d = test::random_vec(P - b, 40 + e);
    EXPECT_LT(dm_test_objective_line(x.data(), d.data(), f.ctx(e)), 256 * kStep2) << e;
    double line[5];
    dm_objective_line(line, x.data() + b, d.data(), x.data(), e ? x.data() + P : nullptr, f.ctx(e));
    const Vec g = gradient_ah(x, f.ctx(e));
    double gd = 0;
    for (int k = 0; k < P - b; ++k) gd += g[b + k] * d[k];
    EXPECT_NEAR(line[1], gd, 1e-12 * (1 + std::fabs(gd))) << e;
  }
}

TEST(DmObjective, ThirdAndPositionDerivativesMatchDifferences) {
  const Fixture f;
  const int n3 = 3 * kN;
  for (int e : {0, 11}) {
    const int L = f.L(0, e);
    const Vec x = f.start(0, e), d1 = test::random_vec(L, 51), d2 = test::random_vec(L, 52);
    const dm_objective_context c = f.ctx(e);
    // Third derivative against differences of the Hessian-vector product.
    Vec h3(L);
    dm_objective_third(h3.data(), x.data(), d1.data(), d2.data(), c);
    const Vec num3 = diff(
        [&](double s) {
          Vec h(L);
          const Vec y = plus(x, d2, s);
          dm_hessvec_ah(h.data(), y.data(), d1.data(), c);
          return h;
        },
        1e-3);
    EXPECT_LT(test::max_abs_difference(h3, num3), 1e-8 * (1 + max_abs(num3))) << e;

    // Positions at fixed S, one coordinate at a time.
    auto at = [&](int k, double s) {
      Vec R = f.R;
      R[k] += s;
      return R;
    };
    Vec gdc(n3, 0.0), H(n3 * (n3 + 1) / 2, 0.0), M(n3 * L, 0.0), Md(n3 * L, 0.0);
    dm_objective_grad_dcoord(gdc.data(), d1.data(), x.data(), c);
    dm_objective_hess(H.data(), d1.data(), x.data(), c);
    dm_objective_cross(M.data(), x.data(), nullptr, c);
    dm_objective_cross_dcoord(Md.data(), x.data(), d1.data(), nullptr, c);
    double worst_g = 0, worst_h = 0, worst_m = 0;
    for (int k = 0; k < n3; ++k) {
      const Vec dg = diff([&](double s) { return gradient_ah(x, f.ctx(e, at(k, s))); }, 1e-4);
      double vdg = 0;
      for (int l = 0; l < L; ++l) {
        vdg += d1[l] * dg[l];
        worst_m = std::max(worst_m, std::fabs(M[k * L + l] - dg[l]));
      }
      worst_g = std::max(worst_g, std::fabs(gdc[k] - vdg));
      const Vec dh = diff(
          [&](double s) {
            Vec g(n3, 0.0);
            const Vec R = at(k, s);
            dm_objective_grad_dcoord(g.data(), d1.data(), x.data(), f.ctx(e, R));
            return g;
          },
          1e-4);
      for (int l = 0; l < n3; ++l)
        worst_h = std::max(worst_h, std::fabs(H[k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k] - dh[l]));
    }
    EXPECT_LT(worst_g, 1e-8) << e;
    EXPECT_LT(worst_h, 1e-7) << e;
    EXPECT_LT(worst_m, 1e-8) << e;
    // The cross matrix along v against differences of the cross matrix.
    const Vec dM = diff(
        [&](double s) {
          Vec m(n3 * L, 0.0);
          const Vec y = plus(x, d1, s);
          dm_objective_cross(m.data(), y.data(), nullptr, c);
          return m;
        },
        1e-3);
    EXPECT_LT(test::max_abs_difference(Md, dM), 1e-8 * (1 + max_abs(dM))) << e;
  }
}

// With a switch Jacobian, row k of the cross matrix is the derivative of the
// gradient when R_k and S move together along that row.
TEST(DmObjective, SwitchJacobianChain) {
  const Fixture f;
  const int n3 = 3 * kN, e = 3, L = f.L(0, e), T = static_cast<int>(f.S.size());
  const Vec x = f.start(0, e), J = test::random_vec(n3 * T, 61), v = test::random_vec(L, 62);
  Vec M(n3 * L, 0.0), Md(n3 * L, 0.0);
  dm_objective_cross(M.data(), x.data(), J.data(), f.ctx(e));
  dm_objective_cross_dcoord(Md.data(), x.data(), v.data(), J.data(), f.ctx(e));
  for (int k : {0, 4, 8, 13}) {
    auto moved = [&](const Vec& y, double s) {
      Fixture g = f;
      g.R[k] += s;
      for (int t = 0; t < T; ++t) g.S[t] += s * J[k * T + t];
      return gradient_ah(y, g.ctx(e));
    };
    const Vec dg = diff([&](double s) { return moved(x, s); }, 1e-4);
    // Mixed: d/du of the chained row at x + u v.
    Vec row(L), num(L);
    for (int l = 0; l < L; ++l) row[l] = M[k * L + l];
    const Vec dm = diff(
        [&](double u) {
          const Vec y = plus(x, v, u);
          return diff([&](double s) { return moved(y, s); }, 1e-4);
        },
        1e-3);
    for (int l = 0; l < L; ++l) num[l] = Md[k * L + l];
    EXPECT_LT(test::max_abs_difference(row, dg), 1e-8) << k;
    EXPECT_LT(test::max_abs_difference(num, dm), 1e-6 * (1 + max_abs(dm))) << k;
  }
}

// Rotating the molecule with its pi vectors and atom-variable blocks
// leaves the objective unchanged.
TEST(DmObjective, RotationInvariance) {
  const Fixture f;
  const double a = 0.7, bta = -0.4;
  // Rotation about z by a, then about x by bta (x, y, z).
  const double Rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(bta), -std::sin(bta)}, {0, std::sin(bta), std::cos(bta)}};
  double U[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      U[i][j] = 0;
      for (int k = 0; k < 3; ++k) U[i][j] += Rx[i][k] * Rz[k][j];
    }
  const int zxy[3] = {2, 0, 1};
  auto rot_zxy = [&](double* q) {
    double v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v[i] += U[zxy[i]][zxy[j]] * q[j];
    for (int i = 0; i < 3; ++i) q[i] = v[i];
  };
  Vec R2 = f.R;
  for (int at = 0; at < kN; ++at) {
    double r[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i] += U[i][j] * f.R[3 * at + j];
    for (int i = 0; i < 3; ++i) R2[3 * at + i] = r[i];
  }
  for (int layout : {0, 1})
    for (int e : {0, 11}) {
      const Vec x = f.start(layout, e);
      Vec y = x;
      // Pi vectors of the pairs of two flagged atoms.
      int k = layout ? 0 : f.b;
      for (int i = 1; i < kN; ++i)
        for (int j = 0; j < i; ++j) {
          const bool fi = f.flags[i], fj = f.flags[j];
          if (fi && fj) rot_zxy(y.data() + k + (layout ? 3 : 1));
          k += fi && fj ? (layout ? 6 : 4) : (fi || fj) && layout ? 2 : 1;
        }
      if (e)
        for (int at = 0, o = f.P(layout); at < kN; o += f.flags[at] ? 10 : 1, ++at) {
          if (!f.flags[at]) continue;
          // V' = D V D^T with D = diag(1, rotation over z, x, y).
          double V[4][4], D[4][4] = {{1, 0, 0, 0}}, W[4][4];
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) D[1 + i][1 + j] = U[zxy[i]][zxy[j]];
          for (int p = 0, m = 0; p < 4; ++p)
            for (int q = 0; q <= p; ++q, ++m) V[p][q] = V[q][p] = x[o + m];
          for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q) {
              W[p][q] = 0;
              for (int r = 0; r < 4; ++r)
                for (int s = 0; s < 4; ++s) W[p][q] += D[p][r] * V[r][s] * D[q][s];
            }
          for (int p = 0, m = 0; p < 4; ++p)
            for (int q = 0; q <= p; ++q, ++m) y[o + m] = W[p][q];
        }
      double F1 = 0, F2 = 0;
      Vec g(x.size());
      (layout ? dm_objective_ph : dm_objective_ah)(&F1, g.data(), x.data(), f.ctx(e));
      (layout ? dm_objective_ph : dm_objective_ah)(&F2, g.data(), y.data(), f.ctx(e, R2));
      EXPECT_NEAR(F1, F2, 1e-12 * std::fabs(F1)) << layout << " " << e;
    }
}

} // namespace
}  // namespace dm_objective_test
} // namespace talvero
