// Rigid-motion outer products: a single atom gets the translations only, a
// linear molecule no rotation about its axis, and the derivative routine
// reproduces central differences of P_rot(x) v (equal masses per atom) and
// adds nothing for v = 0.
#include "integrals/nuclear/rigid_motion.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace rigid_motion_test {
namespace {

class RigidMotion : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// The rotation vectors of the reference definition.
std::vector<std::vector<double>> rotations(const std::vector<double>& x,
                                           const std::vector<double>& m) {
  const int n = static_cast<int>(x.size());
  double M = 0.0, c[3] = {0.0, 0.0, 0.0};
  for (int a = 0; 3 * a < n; ++a) {
    M += m[3 * a];
    for (int k = 0; k < 3; ++k) c[k] += m[3 * a] * x[3 * a + k];
  }
  std::vector<std::vector<double>> R(3, std::vector<double>(n, 0.0));
  for (int a = 0; 3 * a < n; ++a) {
    double W[3];
    for (int k = 0; k < 3; ++k) W[k] = m[3 * a + k] * (x[3 * a + k] - c[k] / M);
    R[0][3 * a + 1] = W[2], R[0][3 * a + 2] = -W[1];
    R[1][3 * a] = -W[2], R[1][3 * a + 2] = W[0];
    R[2][3 * a] = W[1], R[2][3 * a + 1] = -W[0];
  }
  return R;
}

TEST_F(RigidMotion, SingleAtomAndLinearMolecule) {
  const std::vector<double> x1 = {0.3, -0.2, 0.7}, m1 = {2.0, 2.0, 2.0};
  std::vector<double> H(6, 0.0);
  gint_rigid_outer_add(H.data(), x1.data(), m1.data(), 3);
  EXPECT_EQ(H[0], 4.0);
  EXPECT_EQ(H[1], 0.0);
  EXPECT_EQ(H[2], 4.0);
  EXPECT_EQ(H[5], 4.0);
  std::vector<double> F(9, 0.0);
  const double v[3] = {1.0, -2.0, 0.5};
  gint_rigid_outer_deriv_add(F.data(), x1.data(), m1.data(), v, 3);
  for (double f : F) EXPECT_NEAR(f, 0.0, 1e-15);

  // Linear along z: H = sum of T T^T and the x, y rotations only.
  const std::vector<double> x = {0.0, 0.0, -1.0, 0.0, 0.0, 0.4, 0.0, 0.0, 1.5};
  const std::vector<double> m = {1.0, 1.0, 1.0, 12.0, 12.0, 12.0, 16.0, 16.0, 16.0};
  std::vector<double> P(45, 0.0);
  gint_rigid_outer_add(P.data(), x.data(), m.data(), 9);
  const auto R = rotations(x, m);
  for (double r : R[2]) EXPECT_NEAR(r, 0.0, 1e-14);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j) {
      double want = (i % 3 == j % 3) ? m[i] * m[j] : 0.0;
      for (int k = 0; k < 2; ++k) want += R[k][i] * R[k][j];
      EXPECT_NEAR(P[test::pk(i, j)], want, 1e-12);
    }
}

TEST_F(RigidMotion, DerivativeMatchesFiniteDifferencesOfTheRotationProjector) {
  std::vector<double> x = {0.1, -0.4, 0.3, 1.2, 0.5, -0.2, -0.7, 0.9, 0.6, 0.4, -1.1, -0.8};
  const std::vector<double> m = {1.0, 1.0, 1.0, 12.0, 12.0, 12.0, 14.0, 14.0, 14.0, 2.0, 2.0, 2.0};
  const auto v = test::random_values(12, 3);
  const int n = 12;
  const auto Pv = [&] {
    const auto R = rotations(x, m);
    std::vector<double> y(n, 0.0);
    for (int k = 0; k < 3; ++k) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += R[k][i] * v[i];
      for (int i = 0; i < n; ++i) y[i] += R[k][i] * d;
    }
    return y;
  };
  std::vector<double> H(n * n, 0.0);
  gint_rigid_outer_deriv_add(H.data(), x.data(), m.data(), v.data(), n);
  for (int c = 0; c < n; ++c) {
    const double keep = x[c], h = 1e-4;
    x[c] = keep + h;
    const auto p = Pv();
    x[c] = keep - h;
    const auto q = Pv();
    x[c] = keep;
    // P_rot v is quadratic in x: the central difference is exact.
    for (int r = 0; r < n; ++r) EXPECT_NEAR(H[r + n * c], (p[r] - q[r]) / (2 * h), 1e-7);
  }
  std::vector<double> Z(n * n, 0.0);
  const std::vector<double> zero(n, 0.0);
  gint_rigid_outer_deriv_add(Z.data(), x.data(), m.data(), zero.data(), n);
  for (double z : Z) EXPECT_EQ(z, 0.0);
}

} // namespace
}  // namespace rigid_motion_test
} // namespace talvero
