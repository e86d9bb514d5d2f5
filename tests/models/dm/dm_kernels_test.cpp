// The DM pair functions and the multipole interaction tensor: hand values,
// finite differences of every derivative, the transposition symmetry and
// rotation invariance of the blocks, and the Cartesian table of 1/r
// against Laplace's equation and differences of its lower orders.
#include "models/dm/dm_mpole_tensor.hpp"
#include "models/dm/dm_pair_functions.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_kernels_test {
namespace {

const double kOrigin[3] = {0, 0, 0};
const double kR[3] = {0.7, -1.1, 1.6};

TEST(DmPairFunctions, DerivativesAgainstDifferences) {
  const double ob[4] = {1.7, 2.3, 2.0, 1.8};
  const double eb[6] = {3.0, -0.7, 0.0, 2.1, 1.5, 2.4};
  const double ua_a[5] = {0, 0, 0, 1.3, 1.6}, ua_b[5] = {0, 0, 0, 2.2, 2.2};
  struct Case {
    const char* name;
    test::VectorSetFn f;
    int sets;
  };
  const Case cases[] = {
      {"fermi", [&](double* o, const double* d, int n) { dm_pair_fermi(o, d, kOrigin, ob, 2, n); },
       2},
      {"fermi_scaled",
       [&](double* o, const double* d, int n) { dm_pair_fermi_scaled(o, d, kOrigin, eb, 2, n); },
       2},
      {"bump",
       [&](double* o, const double* d, int n) { dm_pair_bump(o, d, kOrigin, ua_a, ua_b, n); }, 1},
      {"inverse_r", [&](double* o, const double* d, int n) { dm_pair_inverse_r(o, d, kOrigin, n); },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const double* d : {kR, ob}) // a general point, and one near r0 of the switches
      test::expect_vector_set_derivatives(c.f, d, {c.sets, 0, 1}, 1e-8);
  }
}

TEST(DmPairFunctions, HandValues) {
  const double z2[3] = {0, 0, 2};
  double o[20];
  dm_pair_inverse_r(o, z2, kOrigin, 2);
  const double inv[10] = {0.5, 0, 0, -0.25, -0.125, 0, -0.125, 0, 0, 0.25};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(o[k], inv[k], 1e-15) << k;
  // At r = r0 the switch is 1/2 with gradient k (-1/4) d / r, for any k.
  const double ob[4] = {3.0, 0.4, 2.0, 2.0};
  dm_pair_fermi(o, z2, kOrigin, ob, 2, 1);
  EXPECT_DOUBLE_EQ(o[0], 0.5);
  EXPECT_DOUBLE_EQ(o[3], -0.75);
  EXPECT_DOUBLE_EQ(o[4], 0.5);
  EXPECT_DOUBLE_EQ(o[7], -0.1);
  // Far on either side: 1 and 0, finite.
  const double steep[4] = {60.0, 60.0, 30.0, 0.01};
  dm_pair_fermi(o, z2, kOrigin, steep, 2, 2);
  EXPECT_DOUBLE_EQ(o[0], 1.0);
  EXPECT_LT(o[10], 1e-50);
  for (int k = 0; k < 20; ++k) EXPECT_TRUE(std::isfinite(o[k])) << k;
  // k <= 0: the constant c with zero derivatives; set 1 computed.
  const double eb[6] = {3.0, 1.0, 0.0, 3.0, 2.0, 2.0};
  dm_pair_fermi_scaled(o, z2, kOrigin, eb, 2, 1);
  EXPECT_EQ(o[0], 3.0);
  EXPECT_EQ(o[3], 0.0);
  EXPECT_DOUBLE_EQ(o[4], 0.5);
  EXPECT_DOUBLE_EQ(o[7], -0.75);
  // The bump peaks at 1 at r = rho.
  const double ua[5] = {0, 0, 0, 1.5, 2.0};
  dm_pair_bump(o, z2, kOrigin, ua, ua, 1);
  EXPECT_DOUBLE_EQ(o[0], 1.0);
  EXPECT_NEAR(o[3], 0.0, 1e-15);
}

int block_size(int la, int lb) { return (2 * la + 1) * (2 * lb + 1); }

TEST(DmMpoleTensor, HandValues) {
  const double z2[3] = {0, 0, 2};
  double t[63 * 10];
  dm_mpole_tensor(t, z2, 0, 0, 1);
  EXPECT_DOUBLE_EQ(t[0], 0.5);
  EXPECT_DOUBLE_EQ(t[3], -0.25);
  dm_mpole_tensor(t, z2, 0, 1, 0);
  EXPECT_NEAR(t[0], std::sqrt(3.0) / 4, 1e-15);
  EXPECT_NEAR(t[0], 0.4330127, 1e-7);
  EXPECT_EQ(t[1], 0.0);
  dm_mpole_tensor(t, z2, 1, 0, 0);
  EXPECT_NEAR(t[0], -std::sqrt(3.0) / 4, 1e-15);
  dm_mpole_tensor(t, z2, 1, 1, 0);
  const double diag[3] = {-0.75, 0.375, 0.375};
  for (int m = 0; m < 3; ++m)
    for (int n = 0; n < 3; ++n) EXPECT_NEAR(t[m + 3 * n], m == n ? diag[m] : 0.0, 1e-15);
  dm_mpole_tensor(t, z2, 2, 0, 0);
  EXPECT_NEAR(t[0], std::sqrt(5.0) * 0.375, 1e-15);
  EXPECT_NEAR(t[0], 0.8385255, 1e-7);
  EXPECT_NEAR(t[3], 0.0, 1e-15);
}

// Swapping the atoms and the ranks transposes the block; rotating R keeps
// the Frobenius norm of every block (real solid harmonics of one rank
// transform by an orthogonal matrix).
TEST(DmMpoleTensor, TransposeAndRotationInvariance) {
  const double minus[3] = {-kR[0], -kR[1], -kR[2]};
  const double c = std::cos(0.9), s = std::sin(0.9);
  // A rotation about the axis (1, 1, 1)/sqrt(3) by 0.9.
  const double n = 1 / std::sqrt(3.0);
  double rot[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rot[i][j] = (i == j ? c : 0.0) + (1 - c) * n * n;
  rot[0][1] -= s * n, rot[1][0] += s * n, rot[0][2] += s * n, rot[2][0] -= s * n;
  rot[1][2] -= s * n, rot[2][1] += s * n;
  double turned[3];
  for (int i = 0; i < 3; ++i) turned[i] = rot[i][0] * kR[0] + rot[i][1] * kR[1] + rot[i][2] * kR[2];
  for (int la = 0; la <= 3; ++la)
    for (int lb = 0; lb <= 3; ++lb) {
      SCOPED_TRACE(testing::Message() << la << lb);
      double a[49], b[49], r[49];
      dm_mpole_tensor(a, kR, la, lb, 0);
      dm_mpole_tensor(b, minus, lb, la, 0);
      dm_mpole_tensor(r, turned, la, lb, 0);
      const int na = 2 * la + 1, nb = 2 * lb + 1;
      double norm_a = 0, norm_r = 0;
      for (int m = 0; m < na; ++m)
        for (int k = 0; k < nb; ++k) {
          EXPECT_NEAR(b[k + nb * m], a[m + na * k], 1e-13);
          norm_a += a[m + na * k] * a[m + na * k];
          norm_r += r[m + na * k] * r[m + na * k];
        }
      EXPECT_NEAR(norm_r, norm_a, 1e-12 * norm_a);
    }
}

TEST(DmMpoleTensor, DerivativesAgainstDifferences) {
  for (int la = 0; la <= 3; ++la)
    for (int lb = 0; lb <= 3; ++lb) {
      SCOPED_TRACE(testing::Message() << la << lb);
      const int S = block_size(la, lb);
      test::expect_vector_set_derivatives(
          [&](double* o, const double* d, int n) { dm_mpole_tensor(o, d, la, lb, n); }, kR,
          {S, 1, S}, 1e-7);
    }
}

// Derivatives of 1/r up to total order 8: each entry is the x, y or z
// difference of the entry one order below, and every entry satisfies
// Laplace's equation.
TEST(DmMpoleTensor, CartesianTableOfInverseR) {
  auto table = [](std::vector<double>& tab, const double* R) {
    double q[9];
    dm_inverse_r_powers(q, 8, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    tab.assign(DM_CART_TABLE, 0.0);
    dm_cart_deriv_table(tab.data(), q, R, 8);
  };
  std::vector<double> tab;
  table(tab, kR);
  EXPECT_DOUBLE_EQ(tab[0], 1 / std::sqrt(kR[0] * kR[0] + kR[1] * kR[1] + kR[2] * kR[2]));
  const int step[3] = {1, 9, 81};
  for (int v = 0; v <= 8; ++v)
    for (int u = 0; u + v <= 8; ++u)
      for (int t = 0; t + u + v <= 8; ++t) {
        const int at = t + 9 * u + 81 * v;
        if (t + u + v <= 6) {
          const double lap = tab[at + 2] + tab[at + 18] + tab[at + 162];
          EXPECT_NEAR(lap, 0.0, 1e-12 * (std::fabs(tab[at + 2]) + 1)) << t << u << v;
        }
        if (t + u + v == 8) continue;
        for (int k = 0; k < 3; ++k) {
          const double fd = test::central_difference(
              [&](double x) {
                double e[3] = {kR[0], kR[1], kR[2]};
                e[k] = x;
                std::vector<double> o;
                table(o, e);
                return o[at];
              },
              kR[k], 1e-3);
          EXPECT_NEAR(tab[at + step[k]], fd, 1e-7 * (1 + std::fabs(fd))) << t << u << v << k;
        }
      }
}

} // namespace
}  // namespace dm_kernels_test
} // namespace talvero
