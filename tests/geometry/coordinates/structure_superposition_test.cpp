// Weighted superposition onto a reference and the standard orientation.
#include "geometry/coordinates/structure_superposition.hpp"
#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace structure_superposition_test {
namespace {

std::vector<double> random_points(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> x(3 * n);
  for (double& v : x) v = u(rng);
  return x;
}

double signed_volume(const std::vector<double>& x) {
  double a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = x[3 + k] - x[k];
    b[k] = x[6 + k] - x[k];
    c[k] = x[9 + k] - x[k];
  }
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
}

TEST(StructureSuperpositionTest, RigidMotionIsUndone) {
  const int n = 6;
  const std::vector<double> y = random_points(n, 1);
  std::vector<double> W(3 * n, 1.0);
  W[3 * 5] = 0.0;  // the last atom does not count
  std::vector<double> x = y;
  test::move_rigidly(x.data(), n, 17, {0.7, -1.1, 0.4});
  x[15] += 3.0;  // far off, but without weight
  const std::string out = test::capture_stdout([&] {
    opt_superimpose_structures(y.data(), x.data(), W.data(), n);
  });
  for (int i = 0; i < 3 * 5; ++i) EXPECT_NEAR(x[i], y[i], 1e-9) << i;
  // Large misalignments are approached in limited steps: d falls from line
  // to line.
  double previous = 1e300;
  int lines = 0;
  for (std::size_t p = out.find("d = "); p != std::string::npos; p = out.find("d = ", p + 1)) {
    const double d = std::stod(out.substr(p + 4));
    EXPECT_LE(d, previous + 1e-12);
    previous = d;
    ++lines;
  }
  EXPECT_GT(lines, 10);
  // A pure translation coincides after the translation start.
  std::vector<double> t = y;
  for (int i = 0; i < n; ++i) t[3 * i + 1] += 0.5;
  W[3 * 5] = 1.0;
  const std::string once = test::capture_stdout([&] {
    opt_superimpose_structures(y.data(), t.data(), W.data(), n);
  });
  EXPECT_EQ(once.find("iter   1"), std::string::npos) << once;
  for (int i = 0; i < 3 * n; ++i) EXPECT_NEAR(t[i], y[i], 1e-12);
}

TEST(StructureSuperpositionTest, StandardOrientationIsAProperRotation) {
  // One asymmetric structure in many orientations: the axes chosen one sign
  // at a time must not mirror it.
  const int n = 5;
  const std::vector<double> base = random_points(n, 3);
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<double> x0 = base;
    test::move_rigidly(x0.data(), n, seed, {0.1, 0.2, -0.3});
    std::vector<double> x = x0, W(3 * n, 1.0);
    test::capture_stdout([&] { opt_superimpose_structures(nullptr, x.data(), W.data(), n); });
    EXPECT_NEAR(signed_volume(x), signed_volume(x0), 1e-10);
    // Principal axes: the off-diagonal second moments vanish, and a second
    // call keeps the structure where it is.
    double xy = 0, xz = 0, yz = 0;
    for (int i = 0; i < n; ++i) {
      xy += x[3 * i] * x[3 * i + 1];
      xz += x[3 * i] * x[3 * i + 2];
      yz += x[3 * i + 1] * x[3 * i + 2];
    }
    EXPECT_NEAR(xy, 0.0, 1e-10);
    EXPECT_NEAR(xz, 0.0, 1e-10);
    EXPECT_NEAR(yz, 0.0, 1e-10);
    std::vector<double> again = x;
    test::capture_stdout([&] { opt_superimpose_structures(nullptr, again.data(), W.data(), n); });
    for (int i = 0; i < 3 * n; ++i) EXPECT_NEAR(again[i], x[i], 1e-10);
  }
}

} // namespace
}  // namespace structure_superposition_test
} // namespace talvero
