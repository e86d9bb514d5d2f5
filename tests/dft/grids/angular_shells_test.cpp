/*
 * Lays single angular shells with bfg_angular_shell and compares them with positions and weights
 * known in advance. The tests share no state; they cover the orientation given by M, agreement
 * with grid_lebedev_points under the identity, and the edge cases of zero radius and rejected
 * counts.
 */
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/lebedev.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace angular_shells_test {
namespace {

constexpr double kFourPi = 12.566370614359172;

// Six points: the centre plus or minus r times each row of an orthogonal M.
TEST(AngularShells, SixPointsFollowTheRowsOfM) {
  const double c = std::cos(0.7), s = std::sin(0.7);
  // A rotation by 0.7 about z is not symmetric, so using the columns of M instead of its rows
  // would put points elsewhere and fail.
  const double M[9] = {c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
  const double centre[3] = {1.0, -2.0, 0.5};
  std::vector<double> xyz(18), w(6);
  bfg_angular_shell(xyz.data(), w.data(), centre, M, 6, 1.7, 0.3);
  for (int row = 0; row < 3; ++row)
    for (double sign : {1.0, -1.0}) {
      // The order of the six points is left open; each expected position must be hit exactly once.
      int found = 0;
      for (int i = 0; i < 6; ++i) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k)
          d += std::fabs(xyz[3 * i + k] - (centre[k] + sign * 1.7 * M[3 * row + k]));
        found += d < 1e-14;
      }
      EXPECT_EQ(found, 1) << row << " " << sign;
    }
  for (double x : w) EXPECT_NEAR(x, kFourPi * 0.3 / 6, 1e-15);
}

TEST(AngularShells, IdentityKeepsTheRuleForEveryCount) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int counts[] = {6,    14,   26,   38,   50,   74,   86,   110,  146,  170,  194,
                        230,  266,  302,  350,  434,  590,  770,  974,  1202, 1454, 1730,
                        2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294, 5810};
  std::vector<double> xyz(3 * 5810), w(5810), u(3 * 5810), v(5810);
  for (int n : counts) {
    ASSERT_EQ(grid_lebedev_points(u.data(), v.data(), n), n);
    bfg_angular_shell(xyz.data(), w.data(), nullptr, I, n, 1.0, 1.0);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      sum += w[i];
      // With the identity, no centre and radius 1 the rule must come through unchanged, so the
      // comparison is exact.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(xyz[3 * i + k], u[3 * i + k]);
    }
    EXPECT_NEAR(sum, kFourPi, 1e-12) << n;
  }
}

TEST(AngularShells, ZeroRadiusAndUnsupportedCounts) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double centre[3] = {0.25, 0.5, -1.0};
  std::vector<double> xyz(3 * 14, 7.0), w(14, 7.0);
  // The weight 1 / (4 pi) cancels the shell's factor 4 pi, so the 14 weights must sum to 1.
  bfg_angular_shell(xyz.data(), w.data(), centre, I, 14, 0.0, 1.0 / kFourPi);
  double sum = 0.0;
  for (int i = 0; i < 14; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(xyz[3 * i + k], centre[k]);
    sum += w[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
  for (int n : {0, -6, 7, 15}) {
    // Room for 20 points: even 15 points written by mistake would stay inside the arrays and show
    // as changed values.
    std::vector<double> a(60, 7.0), b(20, 7.0);
    bfg_angular_shell(a.data(), b.data(), centre, I, n, 1.0, 1.0);
    for (double x : a) EXPECT_EQ(x, 7.0);
    for (double x : b) EXPECT_EQ(x, 7.0);
  }
}

} // namespace
}  // namespace angular_shells_test
} // namespace talvero
