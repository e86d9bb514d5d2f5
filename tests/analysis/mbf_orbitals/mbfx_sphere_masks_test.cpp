// Orbital centres and sphere masks: the switch and its derivatives against
// central differences and its closed-form values, the centre residual's
// Jacobian and second derivatives, the weight derivatives at a fixed and at
// the self-consistent centre, the per-function first- and second-order
// columns against differences of the masks in the coefficients, and the
// edge cases (one-atom orbital, a centre that cannot converge in 32 steps,
// the hard mask of width 0).
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_sphere_masks_test {
namespace {

// Three atoms; with a = 1.6, d = 1.2 and the centres used below every atom
// lies inside the switching zone 0.4 < R < 1.6.
const std::vector<double> kXyz = {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.4, 1.2, 0.8};
const std::vector<double> kW = {0.9, 0.5, 0.3};
constexpr double kA = 1.6, kD = 1.2;
// A wider sphere for the self-consistent centre, whose root lies with the
// second and third atoms in the switching zone (masks about 0.74 and 0.50).
constexpr double kAs = 2.5, kDs = 2.0;
const double kX[3] = {0.3, 0.4, 0.1};
// Blocks of 4, 1 and 1 functions.
const std::vector<int> kOffs = {0, 4, 5, 6};

int pk(int k, int l) { return k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k; }

TEST(MbfxSphereMasks, SwitchValuesAndDerivativesMatchDifferences) {
  const double y[3] = {0.2, -0.1, 0.3};
  // Closed-form values: 1 inside a - d, 0 from a on, 1/2 half way.
  const double d = 0.8, a = 2.0;
  const double in[3] = {0.2 + 1.1, -0.1, 0.3}, out[3] = {0.2, -0.1 + 2.0, 0.3};
  const double half[3] = {0.2, -0.1, 0.3 + 1.6};
  double f, g[3], h[6];
  mbfx_sphere_switch(&f, nullptr, in, y, a, d);
  EXPECT_EQ(f, 1.0);
  mbfx_sphere_switch(&f, nullptr, out, y, a, d);
  EXPECT_EQ(f, 0.0);
  mbfx_sphere_switch(&f, nullptr, half, y, a, d);
  EXPECT_NEAR(f, 0.5, 1e-15);
  // Gradient and Hessian against central differences in the zone.
  const double x[3] = {1.0, 0.9, 1.2};
  mbfx_sphere_switch_hess(&f, g, h, x, y, a, d);
  ASSERT_GT(f, 0.05);
  ASSERT_LT(f, 0.95);
  const double step = 1e-5;
  for (int l = 0; l < 3; ++l) {
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
    xp[l] += step;
    xm[l] -= step;
    double fp, fm, gp[3], gm[3];
    mbfx_sphere_switch(&fp, gp, xp, y, a, d);
    mbfx_sphere_switch(&fm, gm, xm, y, a, d);
    EXPECT_NEAR(g[l], (fp - fm) / (2 * step), 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(h[pk(k, l)], (gp[k] - gm[k]) / (2 * step), 1e-8);
  }
}

// Width 0: the hard step, finite and flat, even at a coincident point.
TEST(MbfxSphereMasks, ZeroWidthGivesHardStep) {
  const double y[3] = {0.0, 0.0, 0.0};
  const double inside[3] = {0.0, 0.0, 1.999}, outside[3] = {0.0, 0.0, 2.001};
  double f, g[3], h[6];
  mbfx_sphere_switch_hess(&f, g, h, inside, y, 2.0, 0.0);
  EXPECT_EQ(f, 1.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  for (double v : h) EXPECT_EQ(v, 0.0);
  mbfx_sphere_switch_hess(&f, g, h, outside, y, 2.0, 0.0);
  EXPECT_EQ(f, 0.0);
  mbfx_sphere_switch_hess(&f, g, h, y, y, 2.0, 0.0);
  EXPECT_EQ(f, 1.0);
  // The self-consistent centre with hard masks: the weighted centroid of the
  // atoms inside the sphere, found although the width is 0.
  test::init_runtime();
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 9.0, 0.0, 0.0};
  const std::vector<double> w = {3.0, 1.0, 2.0};
  double X[3] = {0.5, 0.5, 0.0}, fm[3], dX[9];
  const int rc = mbfx_self_consistent_centre(fm, nullptr, nullptr, dX, nullptr, nullptr, 2.0, 0.0,
                                             nullptr, nullptr, nullptr, X, xyz.data(), w.data(),
                                             3, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(X[0], 0.25, 1e-12);
  EXPECT_NEAR(X[1], 0.0, 1e-12);
  EXPECT_EQ(fm[0], 1.0);
  EXPECT_EQ(fm[2], 0.0);
  for (double v : dX) EXPECT_TRUE(std::isfinite(v));
}

TEST(MbfxSphereMasks, ResidualJacobianAndSecondDerivativesMatchDifferences) {
  double r[3], J[9], K[18];
  mbfx_centre_residual(r, J, K, kX, kXyz.data(), kW.data(), kA, kD, 3);
  const double step = 1e-5;
  for (int l = 0; l < 3; ++l) {
    double xp[3] = {kX[0], kX[1], kX[2]}, xm[3] = {kX[0], kX[1], kX[2]};
    xp[l] += step;
    xm[l] -= step;
    double rp[3], rm[3], Jp[9], Jm[9];
    mbfx_centre_residual(rp, Jp, nullptr, xp, kXyz.data(), kW.data(), kA, kD, 3);
    mbfx_centre_residual(rm, Jm, nullptr, xm, kXyz.data(), kW.data(), kA, kD, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(J[3 * k + l], (rp[k] - rm[k]) / (2 * step), 1e-8);
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(K[6 * k + pk(j, l)], (Jp[3 * k + j] - Jm[3 * k + j]) / (2 * step), 1e-7);
    }
  }
  // The returned value is 0.5 |r|^2; no atoms: unbounded.
  EXPECT_DOUBLE_EQ(mbfx_centre_residual(r, nullptr, nullptr, kX, kXyz.data(), kW.data(), kA, kD, 3),
                   0.5 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
  EXPECT_TRUE(std::isinf(mbfx_centre_residual(r, J, K, kX, kXyz.data(), kW.data(), kA, kD, 0)));
}

TEST(MbfxSphereMasks, WeightDerivativesAtFixedCentreMatchDifferences) {
  double f[3], g[9], h[18], rw[9], rww[9], f2[3], dJ[27];
  mbfx_centre_weight_derivs(f, g, h, rw, rww, f2, kA, kD, dJ, kX, kXyz.data(), kW.data(), 3);
  const double step = 1e-6;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> wp = kW, wm = kW;
    wp[c] += step;
    wm[c] -= step;
    double rp[3], rm[3], Jp[9], Jm[9];
    mbfx_centre_residual(rp, Jp, nullptr, kX, kXyz.data(), wp.data(), kA, kD, 3);
    mbfx_centre_residual(rm, Jm, nullptr, kX, kXyz.data(), wm.data(), kA, kD, 3);
    double fp[3], gp[9], rwp[9], fm[3], gm[9], rwm[9];
    mbfx_centre_weight_derivs(fp, gp, nullptr, rwp, nullptr, nullptr, kA, kD, nullptr, kX,
                              kXyz.data(), wp.data(), 3);
    mbfx_centre_weight_derivs(fm, gm, nullptr, rwm, nullptr, nullptr, kA, kD, nullptr, kX,
                              kXyz.data(), wm.data(), 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rw[3 * c + k], (rp[k] - rm[k]) / (2 * step), 1e-8);
      for (int l = 0; l < 3; ++l)
        EXPECT_NEAR(dJ[9 * c + 3 * k + l], (Jp[3 * k + l] - Jm[3 * k + l]) / (2 * step), 1e-8);
      // d rw_b / dw_c = (f2_c rww_b + f2_b rww_c)/2.
      for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(0.5 * (f2[c] * rww[3 * b + k] + f2[b] * rww[3 * c + k]),
                    (rwp[3 * b + k] - rwm[3 * b + k]) / (2 * step), 1e-8);
    }
    EXPECT_DOUBLE_EQ(f2[c], f[c] * f[c]);
  }
}

// The self-consistent centre, its weight derivative dX_b, and the second
// derivative d^2X/dw_b dw_c assembled from the second-order outputs as the
// Hessian-vector product assembles it, all against differences of re-solved
// centres.
TEST(MbfxSphereMasks, SelfConsistentCentreDerivativesMatchDifferences) {
  test::init_runtime();
  auto solve = [](const std::vector<double>& w, double* X, double* dX, double* t2, double* f2,
                  double* rwA, double* dJ, double* dJinv) {
    double f[3];
    return mbfx_self_consistent_centre(f, nullptr, nullptr, dX, t2, f2, kAs, kDs, rwA, dJ, dJinv, X,
                                       kXyz.data(), w.data(), 3, 0);
  };
  double X[3] = {kX[0], kX[1], kX[2]};
  double dX[9], t2[9], f2[3], rwA[9], dJ[27], dJinv[27];
  ASSERT_EQ(solve(kW, X, dX, t2, f2, rwA, dJ, dJinv), 0);
  double r[3];
  EXPECT_LE(mbfx_centre_residual(r, nullptr, nullptr, X, kXyz.data(), kW.data(), kAs, kDs, 3), 1e-16);
  const double step = 1e-6;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> wp = kW, wm = kW;
    wp[c] += step;
    wm[c] -= step;
    double Xp[3] = {X[0], X[1], X[2]}, Xm[3] = {X[0], X[1], X[2]}, dXp[9], dXm[9];
    ASSERT_EQ(solve(wp, Xp, dXp, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(solve(wm, Xm, dXm, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dX[3 * c + k], (Xp[k] - Xm[k]) / (2 * step), 1e-7);
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) {
        // 1/2 [f2_c t2_b + f2_b t2_c + D_c rw_b + D_b rw_c + E_b dX_c + E_c dX_b],
        // D_b(k, l) = dJ_b[3l + k], E_b(k, l) = dJinv_b[3l + k].
        double x2 = f2[c] * t2[3 * b + k] + f2[b] * t2[3 * c + k];
        for (int l = 0; l < 3; ++l)
          x2 += dJ[9 * c + 3 * l + k] * rwA[3 * b + l] + dJ[9 * b + 3 * l + k] * rwA[3 * c + l] +
                dJinv[9 * b + 3 * l + k] * dX[3 * c + l] + dJinv[9 * c + 3 * l + k] * dX[3 * b + l];
        EXPECT_NEAR(0.5 * x2, (dXp[3 * b + k] - dXm[3 * b + k]) / (2 * step), 1e-6);
      }
  }
}

// Per-function columns: the first-order change of mask o s is mask o ds +
// G^T (dXs ds); the change of the mask, of G and of dXs along ds follow from
// the second-order columns (centroid and self-consistent centre).
TEST(MbfxSphereMasks, PerFunctionColumnsMatchDifferencesInTheCoefficients) {
  test::init_runtime();
  const int n = 6, m = 3;
  const std::vector<double> s = {0.6, -0.3, 0.25, 0.2, 0.45, -0.35};
  const std::vector<double> ds = test::random_vec(n, 7);
  double X0[3] = {kX[0], kX[1], kX[2]};
  std::vector<double> tmp(n), g(3 * n), b(3 * n);
  ASSERT_EQ(mbfx_orbital_sphere_mask_first(tmp.data(), g.data(), b.data(), s.data(), X0,
                                           kXyz.data(), kAs, kDs, kOffs.data(), m),
            0);
  for (int self : {0, 1}) {
    SCOPED_TRACE(self ? "self-consistent" : "centroid");
    std::vector<double> mask(n), G(3 * n), B(3 * n), T1(3 * n), T2(3 * n), T3(9 * n), T4(3 * n),
        T5(n), T6(3 * n), T7(9 * n), T8(9 * n), flags(n);
    double X[3] = {X0[0], X0[1], X0[2]};
    mbfx_orbital_sphere_mask(mask.data(), G.data(), B.data(), T1.data(), T2.data(), T3.data(), kAs,
                             kDs, T4.data(), T5.data(), T6.data(), T7.data(), T8.data(),
                             flags.data(), s.data(), self ? X : nullptr, kXyz.data(), kOffs.data(),
                             m, 0);
    const double step = 1e-6;
    std::vector<double> mp(n), mm(n), Gp(3 * n), Gm(3 * n), Bp(3 * n), Bm(3 * n), sp(s), sm(s);
    for (int u = 0; u < n; ++u) {
      sp[u] += step * ds[u];
      sm[u] -= step * ds[u];
    }
    double Xp[3] = {X[0], X[1], X[2]}, Xm[3] = {X[0], X[1], X[2]};
    mbfx_orbital_sphere_mask_first(mp.data(), Gp.data(), Bp.data(), sp.data(), self ? Xp : nullptr,
                                   kXyz.data(), kAs, kDs, kOffs.data(), m);
    mbfx_orbital_sphere_mask_first(mm.data(), Gm.data(), Bm.data(), sm.data(), self ? Xm : nullptr,
                                   kXyz.data(), kAs, kDs, kOffs.data(), m);
    auto dot = [&](const double* row) {
      double t = 0.0;
      for (int u = 0; u < n; ++u) t += row[u] * ds[u];
      return t;
    };
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = dot(B.data() + k * n);
    for (int u = 0; u < n; ++u) {
      double dmask = 0.0, dprod = mask[u] * ds[u];
      for (int k = 0; k < 3; ++k) {
        dmask += T1[k * n + u] * c[k];
        dprod += G[k * n + u] * c[k];
      }
      EXPECT_NEAR(dmask, (mp[u] - mm[u]) / (2 * step), 1e-7);
      EXPECT_NEAR(dprod, (mp[u] * sp[u] - mm[u] * sm[u]) / (2 * step), 1e-7);
      for (int k = 0; k < 3; ++k) {
        double dG = T1[k * n + u] * ds[u];
        for (int l = 0; l < 3; ++l) dG += T3[(3 * l + k) * n + u] * c[l];
        EXPECT_NEAR(dG, (Gp[k * n + u] - Gm[k * n + u]) / (2 * step), 1e-7);
        double dB = T2[k * n + u] * ds[u] + 0.5 * dot(T5.data()) * T4[k * n + u] +
                    0.5 * dot(T4.data() + k * n) * T5[u];
        for (int l = 0; l < 3; ++l)
          dB += 0.5 * T6[l * n + u] * dot(T7.data() + (3 * l + k) * n) +
                0.5 * T7[(3 * l + k) * n + u] * dot(T6.data() + l * n) +
                0.5 * T8[(3 * l + k) * n + u] * c[l] +
                0.5 * B[l * n + u] * dot(T8.data() + (3 * l + k) * n);
        EXPECT_NEAR(dB, (Bp[k * n + u] - Bm[k * n + u]) / (2 * step), 1e-6);
      }
      EXPECT_EQ(flags[u], mask[u] > 0.0 ? 1.0 : 0.0);
    }
  }
}

// An orbital on one atom: its centre is the atom, found in one step, mask 1
// there and 1 or 0 by distance elsewhere.
TEST(MbfxSphereMasks, OneAtomOrbitalCentresOnItsAtom) {
  test::init_runtime();
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 6.0, 0.0, 0.0};
  const std::vector<int> offs = {0, 1, 5, 6};
  const std::vector<double> s = {0.0, 0.3, -0.8, 0.2, 0.4, 0.0};
  std::vector<double> mask(6), G(18), B(18);
  mbfx_orbital_sphere_mask_first(mask.data(), G.data(), B.data(), s.data(), nullptr, xyz.data(),
                                 2.0, 1.0, offs.data(), 3);
  EXPECT_EQ(mask[0], 1.0);
  EXPECT_EQ(mask[1], 1.0);
  EXPECT_EQ(mask[5], 0.0);
  double X[3] = {0.0, 0.0, 0.0};
  const std::string out = test::capture_stdout([&] {
    EXPECT_EQ(mbfx_orbital_sphere_mask(mask.data(), G.data(), B.data(), nullptr, nullptr, nullptr,
                                       2.0, 1.0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, s.data(), X, xyz.data(), offs.data(), 3, 1),
              0);
  });
  EXPECT_EQ(test::count_of(out, "it="), 1);
  EXPECT_DOUBLE_EQ(X[0], 0.5);
  EXPECT_EQ(mask[0], 1.0);
  EXPECT_EQ(mask[5], 0.0);
}

// With every mask 1 the centre equation is linear and its root the
// centroid; from a start 5 bohr away, 32 steps of d/8 = 1/16 cannot reach
// it: result -1, and the centre has moved exactly 2 bohr towards it.
TEST(MbfxSphereMasks, CentreThatCannotConvergeIn32StepsReturnsMinusOne) {
  test::init_runtime();
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 10.0, 0.0, 0.0};
  const std::vector<double> w = {0.5, 0.5};
  double X[3], f[2], g[6], dX[6];
  int rc = 0;
  const std::string out = test::capture_stdout([&] {
    rc = mbfx_self_consistent_centre(f, g, nullptr, dX, nullptr, nullptr, 100.0, 0.5, nullptr,
                                     nullptr, nullptr, X, xyz.data(), w.data(), 2, 1);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(test::count_of(out, "it="), 32);
  EXPECT_NEAR(X[0], 2.0, 1e-9);
  EXPECT_NEAR(X[1], 0.0, 1e-12);
  EXPECT_EQ(f[0], 1.0);
  EXPECT_EQ(f[1], 1.0);
  // The masks are flat, so dX is that of the centroid: (x_b - T/S)/S.
  EXPECT_NEAR(dX[0], -5.0, 1e-9);
  EXPECT_NEAR(dX[3], 5.0, 1e-9);
}

// A zero orbital has no weight anywhere: no centroid and no self-consistent
// centre (result -1), but every output stays finite.
TEST(MbfxSphereMasks, ZeroOrbitalGivesFiniteMasks) {
  test::init_runtime();
  const int n = 6;
  const std::vector<double> s(n, 0.0);
  for (int self : {0, 1}) {
    std::vector<double> mask(n, 7.0), G(3 * n, 7.0), B(3 * n, 7.0);
    double X[3] = {kX[0], kX[1], kX[2]};
    const int rc = mbfx_orbital_sphere_mask_first(mask.data(), G.data(), B.data(), s.data(),
                                                  self ? X : nullptr, kXyz.data(), kA, kD,
                                                  kOffs.data(), 3);
    EXPECT_EQ(rc, self ? -1 : 0);
    for (double v : mask) EXPECT_TRUE(std::isfinite(v));
    for (int k = 0; k < 3 * n; ++k) {
      EXPECT_TRUE(std::isfinite(G[k]));
      EXPECT_TRUE(std::isfinite(B[k]));
    }
    if (!self) {
      for (double v : mask) EXPECT_EQ(v, 0.0);
    }
  }
}

} // namespace
} // namespace mbfx_sphere_masks_test
} // namespace talvero
