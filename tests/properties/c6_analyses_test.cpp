// Six-dimensional C6 integral: the damped kernel against its closed form,
// one point and coincident points, and the pair sums against a direct
// double loop written here.
#include "properties/c6_analyses.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace c6_analyses_test {
namespace {

constexpr double kK = 0.033672585398468735;  // 3/(16 pi^(3/2))

// Tang-Toennies F_4 and its derivative from their series.
double tt4(double y, double* d) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 4; ++k) {
    term *= y / k;
    sum += term;
  }
  *d = std::exp(-y) * term;  // e^-y y^4/4!
  return 1.0 - std::exp(-y) * sum;
}

TEST(C6Analyses, DampedInversePowerClosedForm) {
  for (double x : {0.3, 1.0, 2.5, 9.0}) {
    double u = 0.0, d = 0.0;
    prop_damped_inverse_power(&u, 3, 4, x, 1.0);
    const double y = x * x;
    const double F = tt4(y, &d);
    // Both sides cancel 1 - e^-y sum y^k/k! at small y.
    EXPECT_NEAR(u, (F - y * d / 1.5) / std::pow(x, 6), 1e-8 * std::fabs(u));
  }
  double u = 1.0;
  prop_damped_inverse_power(&u, 3, 4, 0.0, 1.0);
  EXPECT_EQ(u, 0.0);
  prop_damped_inverse_power(&u, 3, 4, 20.0, 1.0);
  EXPECT_NEAR(u * std::pow(20.0, 6), 1.0, 1e-12);
}

TEST(C6Analyses, SixDimensionalIntegral) {
  test::init_runtime(8, 8);
  // One point: C6 = C6' = K w^2 f^2 sqrt(rho)/2, E6 = 0.
  {
    const double xyz[3] = {0.1, 0.2, 0.3}, w[1] = {0.7}, rho[4] = {0.4, 0.05, 0.0, -0.02};
    double e6 = 1.0, c6[2], N[2];
    prop_c6_six_dim_integral(&e6, c6, N, xyz, w, rho, 1);
    const double t = 0.02115606869923457 * (0.05 * 0.05 + 0.02 * 0.02) / std::pow(0.4, 7.0 / 3);
    const double f = std::exp(-std::pow(t, 4));
    EXPECT_NEAR(c6[0], 0.5 * kK * 0.49 * f * f * std::sqrt(0.4), 1e-15);
    EXPECT_NEAR(c6[1], c6[0], 1e-15);
    EXPECT_EQ(e6, 0.0);
    EXPECT_NEAR(N[0], 0.28, 1e-15);
    EXPECT_NEAR(N[1], 0.28 * f, 1e-15);
  }
  // Several points, one below the density floor, two coincident: the sums
  // over ordered pairs written out directly.
  const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 1, 3, 1, 0};
  const std::vector<double> w = {0.5, 0.3, 0.2, 0.9, 0.4};
  const std::vector<double> rho = {0.3, 0, 0, 0,     0.1, 0.01, 0, 0, 0.2, 0, 0, 0,
                                   1e-22, 0, 0, 0, 0.05, 0, 0.001, 0};
  double e6 = 0.0, c6[2], N[2];
  prop_c6_six_dim_integral(&e6, c6, N, xyz.data(), w.data(), rho.data(), 5);
  double C = 0.0, E = 0.0, G = 0.0, n = 0.0;
  std::vector<double> f(5, 0.0);
  for (int i = 0; i < 5; ++i) {
    n += w[i] * rho[4 * i];
    if (rho[4 * i] < 1e-20) continue;
    const double g2 = rho[4 * i + 1] * rho[4 * i + 1] + rho[4 * i + 3] * rho[4 * i + 3];
    const double t = 0.02115606869923457 * g2 / std::pow(rho[4 * i], 7.0 / 3);
    f[i] = std::exp(-t * t * t * t);
    G += w[i] * f[i] * std::pow(rho[4 * i], 0.25);
  }
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      if (rho[4 * i] < 1e-20 || rho[4 * j] < 1e-20) continue;
      const double a = std::sqrt(rho[4 * i]), b = std::sqrt(rho[4 * j]);
      const double t = w[i] * w[j] * f[i] * f[j] * a * b / (a + b);
      C += t;
      const double R = std::hypot(xyz[3 * i] - xyz[3 * j], xyz[3 * i + 1] - xyz[3 * j + 1],
                                  xyz[3 * i + 2] - xyz[3 * j + 2]);
      if (j < i && R > 0.0) {
        double d = 0.0;
        const double F = tt4(R * R, &d);
        E -= t * (F - R * R * d / 1.5) / std::pow(R, 6);
      }
    }
  EXPECT_NEAR(N[0], n, 1e-15);
  EXPECT_NEAR(c6[0], kK * C, 1e-14);
  EXPECT_NEAR(c6[1], 0.5 * kK * G * G, 1e-14);
  EXPECT_NEAR(e6, kK * E, 1e-14);
}

} // namespace
}  // namespace c6_analyses_test
} // namespace talvero
