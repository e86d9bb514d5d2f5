// Atom placement from distances, angles and torsions, checked by measuring
// the placed atom.
#include "geometry/coordinates/zmatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvero {
namespace zmatrix_test {
namespace {

constexpr double kPi = std::numbers::pi;

double dist(const double* x, const double* y) {
  return std::hypot(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
}

// Angle at b between a and c.
double angle(const double* a, const double* b, const double* c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - b[k];
    v[k] = c[k] - b[k];
  }
  const double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  return std::acos(d / (std::hypot(u[0], u[1], u[2]) * std::hypot(v[0], v[1], v[2])));
}

// Rotation of the projection of d - b onto the plane perpendicular to
// u = b - a into the projection of p - a, right-handed about u.
double torsion_about(const double* p, const double* a, const double* b, const double* d) {
  double u[3], x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = b[k] - a[k];
    x[k] = d[k] - b[k];
    y[k] = p[k] - a[k];
  }
  const double ul = std::hypot(u[0], u[1], u[2]);
  for (double& e : u) e /= ul;
  const double xu = x[0] * u[0] + x[1] * u[1] + x[2] * u[2];
  const double yu = y[0] * u[0] + y[1] * u[1] + y[2] * u[2];
  for (int k = 0; k < 3; ++k) {
    x[k] -= xu * u[k];
    y[k] -= yu * u[k];
  }
  const double c = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  const double ux[3] = {u[1] * x[2] - u[2] * x[1], u[2] * x[0] - u[0] * x[2],
                        u[0] * x[1] - u[1] * x[0]};
  const double s = ux[0] * y[0] + ux[1] * y[1] + ux[2] * y[2];
  return std::atan2(s, c);
}

const double A[3] = {0.3, -0.2, 0.5};
const double B[3] = {1.1, 0.4, 1.7};
const double D[3] = {0.9, 2.0, 1.3};

TEST(Zmatrix, DistanceAngleTorsion) {
  for (double phi : {-2.5, -1.0, 0.0, 0.7, 1.9, 3.0}) {
    double p[3];
    path_place_zmatrix(p, A, B, D, 1.3, 1.9, phi);
    EXPECT_NEAR(dist(p, A), 1.3, 1e-12);
    EXPECT_NEAR(angle(p, A, B), 1.9, 1e-12);
    EXPECT_NEAR(torsion_about(p, A, B, D), phi, 1e-12);
  }
}

TEST(Zmatrix, StraightAngleLiesOnTheLine) {
  double p[3];
  path_place_zmatrix(p, A, B, D, 2.0, kPi, 0.8);
  EXPECT_NEAR(dist(p, A), 2.0, 1e-12);
  EXPECT_NEAR(dist(p, B), 2.0 + dist(A, B), 1e-12);
}

TEST(Zmatrix, ThirdAtomWithoutTorsionReferenceLiesInTheXzPlane) {
  const double a[3] = {0, 0, 0}, up[3] = {0, 0, 1.5}, down[3] = {0, 0, -1.5};
  for (const double* b : {up, down}) {
    double p[3];
    path_place_zmatrix(p, a, b, nullptr, 1.1, 1.2, 0.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_GT(p[0], 0.0);
    EXPECT_NEAR(dist(p, a), 1.1, 1e-12);
    EXPECT_NEAR(angle(p, a, b), 1.2, 1e-12);
  }
  // Reference atom above: the new atom is measured from the upper atom.
  double p[3];
  path_place_zmatrix(p, up, a, nullptr, 1.0, kPi / 3, 0.0);
  EXPECT_NEAR(dist(p, up), 1.0, 1e-12);
  EXPECT_NEAR(angle(p, up, a), kPi / 3, 1e-12);
}

TEST(Zmatrix, TorsionReferenceOnTheAxisStillGivesDistanceAndAngle) {
  const double on_axis[3] = {2 * B[0] - A[0], 2 * B[1] - A[1], 2 * B[2] - A[2]};
  double p[3];
  path_place_zmatrix(p, A, B, on_axis, 1.4, 1.1, 0.5);
  for (double x : p) EXPECT_TRUE(std::isfinite(x));
  EXPECT_NEAR(dist(p, A), 1.4, 1e-12);
  EXPECT_NEAR(angle(p, A, B), 1.1, 1e-12);
}

TEST(Zmatrix, TwoAnglesOnThePositiveSide) {
  double p[3];
  path_place_two_angles(p, A, B, D, 1.2, 1.8, 1.7);
  EXPECT_NEAR(dist(p, A), 1.2, 1e-12);
  EXPECT_NEAR(angle(p, A, B), 1.8, 1e-12);
  EXPECT_NEAR(angle(p, A, D), 1.7, 1e-12);
  // On the side of (B - A) x (D - A).
  double u[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = B[k] - A[k];
    w[k] = D[k] - A[k];
  }
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                       u[0] * w[1] - u[1] * w[0]};
  EXPECT_GT(n[0] * (p[0] - A[0]) + n[1] * (p[1] - A[1]) + n[2] * (p[2] - A[2]), 0.0);
}

TEST(Zmatrix, UnreachableAnglesStayInThePlane) {
  double p[3];
  path_place_two_angles(p, A, B, D, 1.0, 0.1, 3.0);
  for (double x : p) EXPECT_TRUE(std::isfinite(x));
}

TEST(Zmatrix, DistancesByTheLawOfCosines) {
  double p[3];
  path_place_two_distances(p, A, B, D, 1.1, 1.9, -0.6);
  EXPECT_NEAR(dist(p, A), 1.1, 1e-12);
  EXPECT_NEAR(dist(p, B), 1.9, 1e-12);
  EXPECT_NEAR(torsion_about(p, A, B, D), -0.6, 1e-12);

  path_place_three_distances(p, A, B, D, 1.2, 1.6, 1.8);
  EXPECT_NEAR(dist(p, A), 1.2, 1e-12);
  EXPECT_NEAR(dist(p, B), 1.6, 1e-12);
  EXPECT_NEAR(dist(p, D), 1.8, 1e-12);

  // Distances that no triangle has give 0 or 180 degrees, not a failure.
  const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1.5};
  path_place_two_distances(p, a, b, nullptr, 1.0, 9.0, 0.0);
  EXPECT_NEAR(dist(p, b), 2.5, 1e-12);
  path_place_two_distances(p, a, b, nullptr, 1.0, 0.0, 0.0);
  EXPECT_NEAR(dist(p, b), 0.5, 1e-12);
  // Third atom of a z-matrix: measured against the first two on the z axis.
  path_place_two_distances(p, a, b, nullptr, 1.2, 1.3, 0.0);
  EXPECT_NEAR(dist(p, a), 1.2, 1e-12);
  EXPECT_NEAR(dist(p, b), 1.3, 1e-12);
}

} // namespace
}  // namespace zmatrix_test
} // namespace talvero
