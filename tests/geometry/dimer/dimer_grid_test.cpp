// Rigid-dimer start grids (sizes, directions, identity orientations) and the
// global minimisation of an argon atom over a rigid argon triangle.
#include "geometry/dimer/dimer_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace dimer_grid_test {
namespace {

using Vec = std::vector<double>;

TEST(DimerGrid, SizesDirectionsAndOrientations) {
  Vec U;
  // Order 5: 14 Lebedev points; two non-linear fragments give 6 * 14^2.
  ASSERT_EQ(opt_dimer_start_grid(U, 5, 3, 3, 9.0, 1), 6 * 14 * 14);
  for (int u = 0; u < 6 * 14 * 14; u += 6) { // j = 0: the identity, w = 1
    EXPECT_NEAR(U[7 * u + 6], 1.0, 1e-14);
    EXPECT_NEAR(std::hypot(U[7 * u], U[7 * u + 1], U[7 * u + 2]), 9.0, 1e-12);
  }
  // j = 1 about the Lebedev axis n: the quaternion (sin(pi/6) n, cos(pi/6)).
  for (int u = 1; u < 6 * 14 * 14; u += 6 * 14) {
    const double w = U[7 * u + 6], s = std::sqrt(1 - w * w);
    EXPECT_NEAR(std::fabs(w), std::cos(M_PI / 6), 1e-13);
    EXPECT_NEAR(std::hypot(U[7 * u + 3], U[7 * u + 4], U[7 * u + 5]), s, 1e-13);
  }
  EXPECT_EQ(opt_dimer_start_grid(U, 5, 3, 3, 9.0, 3), 3 * 6 * 14 * 14);
  EXPECT_NEAR(std::hypot(U[0], U[1], U[2]), 3.0, 1e-12); // innermost shell rm/3
  EXPECT_EQ(opt_dimer_start_grid(U, 5, 3, 3, 9.0, 0), 0);
  // Linear A: two directions (sqrt(2/3), 0, +-1/sqrt(3)).
  ASSERT_EQ(opt_dimer_start_grid(U, 5, 2, 0, 1.0, 1), 2);
  const double z = 1 / std::sqrt(3.0);
  EXPECT_NEAR(U[0], std::sqrt(1 - z * z), 1e-14);
  EXPECT_NEAR(U[2], z, 1e-14);
  EXPECT_NEAR(U[9], -z, 1e-14);
  EXPECT_EQ(U[1], 0.0);
  // Linear B: its axis along each point.
  EXPECT_EQ(opt_dimer_start_grid(U, 5, 1, 2, 1.0, 1), 14);
  EXPECT_EQ(opt_dimer_start_grid(U, 200, 3, 3, 1.0, 1), -1); // no rule of that order
}

constexpr double kEps = 3.794e-4, kSigma = 6.434;

DimerSurface lj_surface(int n) {
  return [n](const double* x, double* E, double* g) {
    *E = 0.0;
    for (int i = 0; i < 3 * n; ++i) g[i] = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        double d[3], r2 = 0;
        for (int c = 0; c < 3; ++c) d[c] = x[3 * i + c] - x[3 * j + c], r2 += d[c] * d[c];
        const double r = std::sqrt(r2), x6 = std::pow(kSigma / r, 6);
        *E += 4 * kEps * (x6 * x6 - x6);
        const double s = 4 * kEps * (-12 * x6 * x6 + 6 * x6) / r2;
        for (int c = 0; c < 3; ++c) g[3 * i + c] += s * d[c], g[3 * j + c] -= s * d[c];
      }
  };
}

TEST(DimerGrid, GlobalMinimaOfAnAtomOverATriangle) {
  // Triangle of side rm in the xy plane; an atom B. The lowest results are
  // the two tetrahedra above and below the plane, E = -6 eps.
  const double rm = std::pow(2.0, 1.0 / 6.0) * kSigma, c = rm / std::sqrt(3.0);
  Vec X0;
  for (int k = 0; k < 3; ++k)
    X0.insert(X0.end(), {c * std::cos(2 * M_PI * k / 3), c * std::sin(2 * M_PI * k / 3), 0.0});
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem sys{X0.data(), 3, 1, 3, 0};
  Vec U, E;
  ASSERT_EQ(opt_dimer_start_grid(U, 3, 3, 0, c + 6.0, 2), 12);
  DimerPointSettings set;
  set.trust = 0.25, set.tolerance = 1e-7, set.max_iterations = 60;
  const double window[2] = {0.0, 0.0};
  opt_dimer_global_min(U, E, window, 1e-5, set, sys, lj_surface(4));
  ASSERT_GE(E.size(), 2u);
  int tetrahedra = 0;
  for (std::size_t k = 0; k < E.size(); ++k) {
    EXPECT_GE(E[k], -6 * kEps - 1e-12);
    if (std::fabs(E[k] + 6 * kEps) < 1e-12) {
      ++tetrahedra;
      EXPECT_NEAR(std::fabs(U[7 * k + 2]), rm * std::sqrt(2.0 / 3.0), 1e-5);
    }
  }
  EXPECT_EQ(tetrahedra, 2); // above and below, each found once
}

TEST(DimerGrid, ContactPipelineOfTwoAtoms) {
  // Every start reaches the one separation where dE/dr = -Fp (bisection of
  // the closed-form slope); there F = |dE/dr|^2 = Fp^2.
  const Vec X0 = {0, 0, 0, 0, 0, 0};
  const DimerSystem sys{X0.data(), 1, 1, 1, 0};
  const double Fp = 1e-3;
  auto slope = [](double r) {
    const double x = std::pow(kSigma / r, 6);
    return 4 * kEps * (-12 * x * x + 6 * x) / r;
  };
  double lo = 0.8 * kSigma, hi = std::pow(2.0, 1.0 / 6.0) * kSigma;
  for (int k = 0; k < 200; ++k) (slope(0.5 * (lo + hi)) > -Fp ? hi : lo) = 0.5 * (lo + hi);
  Vec U = {0, 0, 9.0, 0, 0, 0, 0, 0, 0, 5.5, 0, 0, 0, 0, 0, 0, 7.0, 0, 0, 0, 0}, E, F;
  DimerContactSettings set;
  set.point.trust = 0.25, set.point.tolerance = 1e-10, set.point.max_iterations = 20;
  set.pressure = Fp, set.distinct = 1e-5;
  opt_dimer_contact_pipeline(U, E, F, set, sys, lj_surface(2));
  ASSERT_EQ(E.size(), 1u);
  EXPECT_NEAR(U[2], lo, 1e-8);
  EXPECT_NEAR(F[0], Fp * Fp, 1e-6 * Fp * Fp);
}

TEST(DimerGrid, PathAlongTheAxisEndsAtTheTetrahedron) {
  // Atom over the triangle started on the threefold axis: the curve of
  // extremal points is the axis; inwards it ends at the tetrahedral minimum
  // (F = 0, height rm sqrt(2/3)), outwards at a stationary point of F.
  const double rm = std::pow(2.0, 1.0 / 6.0) * kSigma, c = rm / std::sqrt(3.0);
  Vec X0;
  for (int k = 0; k < 3; ++k)
    X0.insert(X0.end(), {c * std::cos(2 * M_PI * k / 3), c * std::sin(2 * M_PI * k / 3), 0.0});
  X0.insert(X0.end(), {0, 0, 0});
  const DimerSystem sys{X0.data(), 3, 1, 3, 0};
  DimerPathSettings set;
  set.point.trust = 0.25, set.point.tolerance = 1e-8;
  set.step = 0.25, set.rm = 9.0;
  Vec U = {0, 0, 6.3, 0, 0, 0, 0};
  int nend = 0;
  std::vector<std::vector<int>> paths;
  opt_dimer_trace_paths(U, &nend, paths, set, sys, lj_surface(4));
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_EQ(nend, 2);
  ASSERT_EQ(U.size(), 21u);
  // The path runs from one end point through the start to the other.
  ASSERT_EQ(paths[0].size(), 3u);
  EXPECT_EQ(paths[0][1], 0);
  EXPECT_LT(paths[0][0], 0);
  EXPECT_LT(paths[0][2], 0);
  EXPECT_NE(paths[0][0], paths[0][2]);
  // One end is the tetrahedron (F = 0 there), the other a stationary point
  // of F farther out on the axis.
  const double zt = rm * std::sqrt(2.0 / 3.0);
  const double z1 = U[7 + 2], z2 = U[14 + 2];
  EXPECT_NEAR(std::min(z1, z2), zt, 1e-6);
  EXPECT_GT(std::max(z1, z2), 6.3);
  for (int e = 1; e <= 2; ++e) EXPECT_NEAR(std::hypot(U[7 * e], U[7 * e + 1]), 0.0, 1e-6);
}

} // namespace
}  // namespace dimer_grid_test
} // namespace talvero
