// Frames oriented by complex plane moments, and rotation rows.
#include "geometry/coordinates/plane_moments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace plane_moments_test {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(PlaneMoments, OrderAndPhaseOfAThreeFoldSet) {
  // Three points related by a three-fold rotation about the axis through
  // the centre, at two heights: m1 and m2 vanish, m3 becomes real positive.
  const double axis[3] = {0.0, 0.0, 1.0}, centre[3] = {0.5, -0.2, 1.0};
  std::vector<double> pts;
  for (int j = 0; j < 3; ++j) {
    const double t = 0.3 + 2.0 * kPi * j / 3.0;
    pts.insert(pts.end(), {centre[0] + 1.2 * std::cos(t), centre[1] + 1.2 * std::sin(t), 0.4 * j});
  }
  double moduli[4], frame[9];
  EXPECT_EQ(path_orient_about_axis(1e-8, moduli, frame, axis, centre, pts.data(), 3, 4), 3);
  EXPECT_NEAR(moduli[0], 0.0, 1e-12);
  EXPECT_NEAR(moduli[1], 0.0, 1e-12);
  EXPECT_NEAR(moduli[2], 3.0 * std::pow(1.2, 3), 1e-12);
  double m[8];
  path_plane_moments(m, frame, centre, pts.data(), 3, 4);
  EXPECT_NEAR(m[4], moduli[2], 1e-12);
  EXPECT_NEAR(m[5], 0.0, 1e-12);
  // The frame stays orthonormal and right-handed about the axis.
  const double* e1 = frame;
  const double* e2 = frame + 3;
  EXPECT_NEAR(e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2], 0.0, 1e-15);
  EXPECT_NEAR(e1[0] * e2[1] - e1[1] * e2[0], 1.0, 1e-15);
  EXPECT_EQ(frame[8], 1.0);
  // Nothing reaches a large threshold: the frame built from the axis (its
  // smallest components x and y tie, y is taken: e1 = e_y x z = e_x).
  EXPECT_EQ(path_orient_about_axis(100.0, nullptr, frame, axis, centre, pts.data(), 3, 4), 0);
  EXPECT_EQ(frame[0], 1.0);
  EXPECT_EQ(frame[4], 1.0);
}

TEST(PlaneMoments, RotationRowsGiveTheInfinitesimalRotation) {
  const std::vector<double> v = {0.3, -1.1, 2.0, 1.4, 0.2, -0.7};
  std::vector<double> rows(18);
  path_rotation_rows(rows.data(), v.data(), 6);
  const double w[3] = {0.2, -0.5, 0.9};
  for (int a = 0; a < 2; ++a) {
    const double* p = &v[3 * a];
    const double wxv[3] = {w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2],
                           w[0] * p[1] - w[1] * p[0]};
    for (int r = 0; r < 3; ++r) {
      const double sum =
          w[0] * rows[3 * a + r] + w[1] * rows[6 + 3 * a + r] + w[2] * rows[12 + 3 * a + r];
      EXPECT_NEAR(sum, -wxv[r], 1e-15);
    }
  }
}

} // namespace
}  // namespace plane_moments_test
} // namespace talvero
