/*
 * Tests the position r and frame F reached after arc length s along a curve with curvature k0 + k1
 * s and constant torsion t, and the rigid-body modes of a set of atoms. The curve starts at the
 * origin with the identity as frame; F holds tangent, normal and binormal as rows of three.
 * Results are held against closed forms where these exist and otherwise against central
 * differences, which also check the derivatives with respect to k0, k1 and t. The mode tests check
 * number, orthonormality and zero padding.
 */
#include "molecule/curve_frames.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace curve_frames_test {
namespace {

TEST(CurveFrame, StraightLineAndQuarterCircle) {
  double r[3], F[9];
  mol_curve_frame(r, F, 0, 0, 0, 2.5);
  EXPECT_EQ(std::vector<double>(r, r + 3), (std::vector<double>{2.5, 0, 0}));
  // Indices 0, 4 and 8 are the diagonal of the 3 x 3 frame.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(F[k], k % 4 == 0 ? 1.0 : 0.0);
  // Curvature 1 means radius 1, so a length of pi / 2 ends at (1, 1, 0) with the tangent turned
  // from x to y.
  mol_curve_frame(r, F, 1, 0, 0, std::numbers::pi / 2);
  EXPECT_NEAR(r[0], 1.0, 1e-14);
  EXPECT_NEAR(r[1], 1.0, 1e-14);
  EXPECT_NEAR(r[2], 0.0, 1e-14);
  EXPECT_NEAR(F[0], 0.0, 1e-14);
  EXPECT_NEAR(F[1], 1.0, 1e-14);
}

TEST(CurveFrame, HelixClosedForm) {
  // Constant curvature k and torsion t: a helix of radius k/w^2 and pitch
  // t/w^2 per radian, w = sqrt(k^2 + t^2).
  const double k = 0.8, t = 0.5, s = 3.7;
  const double w2 = k * k + t * t, w = std::sqrt(w2);
  double r[3], F[9];
  mol_curve_frame(r, F, k, 0, t, s);
  const double ws = w * s;
  // At t = 0 this reduces to the circle (sin(ks) / k, (1 - cos(ks)) / k, 0), and the tangent below
  // is its derivative by s.
  const double expect_r[3] = {(t * t * s + k * k * std::sin(ws) / w) / w2,
                              k * (1 - std::cos(ws)) / w2, k * t * (s - std::sin(ws) / w) / w2};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(r[a], expect_r[a], 1e-13) << a;
  const double expect_T[3] = {(t * t + k * k * std::cos(ws)) / w2, k * std::sin(ws) / w,
                              k * t * (1 - std::cos(ws)) / w2};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(F[a], expect_T[a], 1e-13) << a;
}

// Frame derivative along s by central differences against the Frenet-Serret
// equations with k(s) = k0 + k1 s, and dr/ds against T.
TEST(CurveFrame, SeriesSatisfiesTheFrenetEquations) {
  // With h = 1e-5 the truncation error is of order h^2 = 1e-10 and the rounding error near 1e-11,
  // both under the tolerance of 1e-9.
  const double k0 = 0.6, k1 = -0.35, t = 0.9, h = 1e-5;
  // The curvature 0.6 - 0.35 s is 0.46, 0.005 and -0.87 at these points, so the series is tested
  // near zero curvature and after the sign change.
  for (double s : {0.4, 1.7, 4.2}) {
    double r[3], F[9], rp[3], Fp[9], rm[3], Fm[9];
    mol_curve_frame(r, F, k0, k1, t, s);
    mol_curve_frame(rp, Fp, k0, k1, t, s + h);
    mol_curve_frame(rm, Fm, k0, k1, t, s - h);
    const double k = k0 + k1 * s;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR((rp[a] - rm[a]) / (2 * h), F[a], 1e-9);
      EXPECT_NEAR((Fp[a] - Fm[a]) / (2 * h), k * F[3 + a], 1e-9);
      EXPECT_NEAR((Fp[3 + a] - Fm[3 + a]) / (2 * h), -k * F[a] + t * F[6 + a], 1e-9);
      EXPECT_NEAR((Fp[6 + a] - Fm[6 + a]) / (2 * h), -t * F[3 + a], 1e-9);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double d = 0;
        for (int a = 0; a < 3; ++a) d += F[3 * i + a] * F[3 * j + a];
        EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-13);
      }
  }
}

TEST(CurveFrame, ParameterDerivativesMatchFiniteDifferences) {
  const double par[3] = {0.6, -0.35, 0.9}, s = 2.3, h = 1e-5;
  // Derivatives are grouped by parameter: dr[3 * p + k] and dF[9 * p + k], with p = 0, 1, 2 for
  // k0, k1 and t.
  double r[3], F[9], dr[9], dF[27];
  mol_curve_frame_series(r, F, dr, dF, par[0], par[1], par[2], s);
  double r0[3], F0[9];
  mol_curve_frame(r0, F0, par[0], par[1], par[2], s);
  // Exact equality: asking for derivatives must not change the position in even the last bit.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], r0[k]);
  double worst = 0;
  for (int p = 0; p < 3; ++p) {
    double a[3] = {par[0], par[1], par[2]}, b[3] = {par[0], par[1], par[2]};
    a[p] += h;
    b[p] -= h;
    double rp[3], Fp[9], rm[3], Fm[9];
    mol_curve_frame(rp, Fp, a[0], a[1], a[2], s);
    mol_curve_frame(rm, Fm, b[0], b[1], b[2], s);
    for (int k = 0; k < 3; ++k)
      worst = std::max(worst, std::fabs(dr[3 * p + k] - (rp[k] - rm[k]) / (2 * h)));
    for (int k = 0; k < 9; ++k)
      worst = std::max(worst, std::fabs(dF[9 * p + k] - (Fp[k] - Fm[k]) / (2 * h)));
  }
  EXPECT_LT(worst, 1e-9);
  // The printing checks: every "d:" line holds small differences.
  const std::string out = test::capture_stdout([&] {
    mol_check_curve_frame_derivs(par[0], par[1], par[2], s);
    mol_check_curve_frame(par[0], par[1], par[2], s);
  });
  int lines = 0;
  for (std::size_t k = out.find("d:  "); k != std::string::npos;
       k = out.find("d:  ", k + 1), ++lines) {
    char* end = nullptr;
    // Skipping three characters stops at a blank, which strtod passes over; end then marks where
    // the next of the three numbers begins.
    const char* c = out.c_str() + k + 3;
    for (int v = 0; v < 3; ++v, c = end) EXPECT_LT(std::fabs(std::strtod(c, &end)), 1e-7) << out;
  }
  EXPECT_EQ(lines, 12) << out;
  EXPECT_NE(out.find("|x1| = "), std::string::npos);
}

// Dot product of two mode vectors of length n.
double dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

TEST(RigidBodyModes, NonlinearLinearAndSingleAtom) {
  const std::vector<double> water = {0, 0, 0.1, 1.4, 0, 1.2, -1.5, 0.1, 1.0, 0.3, 1.1, -0.4};
  const int n = 12;
  // Six rows of n components, translations first and rotations from row 3. The return value counts
  // the rows that hold a mode.
  std::vector<double> m(6 * n);
  EXPECT_EQ(mol_rigid_body_modes(m.data(), water.data(), n), 6);
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      EXPECT_NEAR(dot(&m[a * n], &m[b * n], n), a == b ? 1.0 : 0.0, 1e-13) << a << b;
  // The rotations span the infinitesimal rotations about the centroid: a
  // rotation about x lies in their span.
  double c[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) c[k] += water[3 * i + k] / 4;
  std::vector<double> rx(n, 0.0);
  for (int i = 0; i < 4; ++i)
    rx[3 * i + 1] = -(water[3 * i + 2] - c[2]), rx[3 * i + 2] = water[3 * i + 1] - c[1];
  // For orthonormal modes the squared projections add up to the squared length of rx exactly when
  // rx lies in their span; a missing part would make the sum smaller.
  double proj = 0;
  for (int a = 3; a < 6; ++a) proj += std::pow(dot(&m[a * n], rx.data(), n), 2);
  EXPECT_NEAR(proj, dot(rx.data(), rx.data(), n), 1e-12);

  // Rotation about the axis of two atoms moves neither of them, so five modes remain and the sixth
  // row is zero.
  const std::vector<double> diatomic = {0, 0, 0, 0.3, 0.4, 1.2};
  std::vector<double> d(36);
  EXPECT_EQ(mol_rigid_body_modes(d.data(), diatomic.data(), 6), 5);
  for (int k = 30; k < 36; ++k) EXPECT_EQ(d[k], 0.0);
  for (int a = 0; a < 5; ++a) EXPECT_NEAR(dot(&d[6 * a], &d[6 * a], 6), 1.0, 1e-13);

  const std::vector<double> atom = {1, 2, 3};
  // The fill of 7.0 shows that the unused rotation rows are actually written with zeros.
  std::vector<double> s(18, 7.0);
  EXPECT_EQ(mol_rigid_body_modes(s.data(), atom.data(), 3), 3);
  const std::vector<double> expect = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(s, expect);
}

} // namespace
}  // namespace curve_frames_test
} // namespace talvero
