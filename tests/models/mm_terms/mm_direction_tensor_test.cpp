// Direction tensor and the trilinear determinant form: finite differences,
// the projector at the peak, determinant identities.
#include "models/mm_terms/mm_direction_tensor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace talvero {
namespace mm_direction_tensor_test {
namespace {

TEST(MmDirectionTensor, DerivativesAgreeWithFiniteDifferences) {
  const double B[3] = {0.2, -0.1, 0.3};
  // Order of the second derivatives: xx, xy, yy, xz, yz, zz. The tensor components p are stored
  // differently, as xx, yy, zz, xy, xz, yz, so the two index sets must not be interchanged.
  const int pack_a[6] = {0, 0, 1, 0, 1, 2}, pack_b[6] = {0, 1, 1, 2, 2, 2};
  for (double r : {1.4, 2.0, 3.7}) {
    // The vector (0.48, -0.6, 0.64) has length 1 (0.2304 + 0.36 + 0.4096), so the separation is
    // exactly r. The three values lie below, at and beyond the peak at 2.0.
    const double A[3] = {B[0] + 0.48 * r, B[1] - 0.6 * r, B[2] + 0.64 * r};
    double T[6], dT[18], d2T[36];
    mm_direction_tensor(T, dT, d2T, A, B, 1.3, 2.0);
    const double h = 1e-5;
    for (int c = 0; c < 3; ++c) {
      double Ap[3] = {A[0], A[1], A[2]}, Am[3] = {A[0], A[1], A[2]};
      Ap[c] += h, Am[c] -= h;
      double Tp[6], Tm[6], dTp[18], dTm[18];
      mm_direction_tensor(Tp, dTp, nullptr, Ap, B, 1.3, 2.0);
      mm_direction_tensor(Tm, dTm, nullptr, Am, B, 1.3, 2.0);
      for (int p = 0; p < 6; ++p) {
        EXPECT_NEAR(dT[6 * c + p], (Tp[p] - Tm[p]) / (2 * h), 1e-8);
        for (int q = 0; q < 6; ++q) {
          // Each pair q is checked once, when the displaced coordinate c is its first index; the
          // first derivative along its second index is then differenced. For q = 3 (xz) that is a
          // step along x and the z block of dT.
          if (pack_a[q] != c) continue;
          const int d = pack_b[q];
          EXPECT_NEAR(d2T[6 * q + p], (dTp[6 * d + p] - dTm[6 * d + p]) / (2 * h), 1e-8);
        }
      }
    }
  }
}

TEST(MmDirectionTensor, ProjectorAtThePeakAndTrace) {
  const double B[3] = {0.0, 0.0, 0.0}, e[3] = {0.48, -0.6, 0.64};
  const int ca[6] = {0, 1, 2, 0, 0, 1}, cb[6] = {0, 1, 2, 1, 2, 2};
  double T[6];
  const double A0[3] = {2.0 * e[0], 2.0 * e[1], 2.0 * e[2]};
  mm_direction_tensor(T, nullptr, nullptr, A0, B, 1.3, 2.0);
  // At r = 2.0 the radial factor is 1, which leaves the bare product of the unit vector with
  // itself, for example T[3] = 0.48 * -0.6 = -0.288.
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(T[p], e[ca[p]] * e[cb[p]], 1e-15);
  const double r = 3.1, A[3] = {r * e[0], r * e[1], r * e[2]};
  mm_direction_tensor(T, nullptr, nullptr, A, B, 1.3, 2.0);
  // The product of a unit vector with itself has trace 1, so the trace is the radial factor alone.
  // Its power is 1.3 * 2.0 = 2.6, which puts the maximum at r = 2.0, where 2.6 / r equals 1.3.
  EXPECT_NEAR(T[0] + T[1] + T[2], std::pow(r / 2.0, 2.6) * std::exp(-1.3 * (r - 2.0)), 1e-15);
  // No direction at r = 0.
  double dT[18];
  // Both points are the same, so the unit vector would be 0/0. The exact comparison with zero also
  // rejects NaN.
  mm_direction_tensor(T, dT, nullptr, B, B, 1.3, 2.0);
  for (double v : T) EXPECT_EQ(v, 0.0);
}

// Expansion along the first row, kept apart from the tested routine as an independent reference
// for three equal arguments.
double det(const double* m) {
  // Stored xx, yy, zz, xy, xz, yz.
  return m[0] * (m[1] * m[2] - m[5] * m[5]) - m[3] * (m[3] * m[2] - m[5] * m[4]) +
         m[4] * (m[3] * m[5] - m[1] * m[4]);
}

TEST(MmMixedDeterminant, DeterminantIdentitiesAndSymmetry) {
  const double I[6] = {1, 1, 1, 0, 0, 0};
  double F;
  mm_mixed_determinant(&F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, I, I, I);
  EXPECT_NEAR(F, 3.0, 1e-15);
  const double D[6] = {1.5, -0.7, 2.2, 0, 0, 0};
  mm_mixed_determinant(&F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, D, D, D);
  // Three equal arguments give three times the determinant: the unit matrix gives 3, and this
  // diagonal 3 * (1.5 * -0.7 * 2.2) = -6.93.
  EXPECT_NEAR(F, 3.0 * 1.5 * -0.7 * 2.2, 1e-14);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double X[6], Y[6], Z[6];
  for (int p = 0; p < 6; ++p) X[p] = u(gen), Y[p] = u(gen), Z[p] = u(gen);
  mm_mixed_determinant(&F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, X, X, X);
  EXPECT_NEAR(F, 3.0 * det(X), 1e-14);
  double G;
  mm_mixed_determinant(&F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, X, Y, Z);
  // A cyclic shift here and a swap of the first two arguments below; together these generate every
  // order of the three arguments.
  mm_mixed_determinant(&G, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Z, X, Y);
  EXPECT_NEAR(F, G, 1e-14);
  mm_mixed_determinant(&G, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Y, X, Z);
  EXPECT_NEAR(F, G, 1e-14);
}

TEST(MmMixedDeterminant, DerivativesAgreeWithDifferences) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double X[6], Y[6], Z[6];
  for (int p = 0; p < 6; ++p) X[p] = u(gen), Y[p] = u(gen), Z[p] = u(gen);
  double F, dX[6], dY[6], dZ[6], HXY[36], HXZ[36], HYZ[36];
  // There are only mixed second derivatives: F is linear in each argument, so two derivatives in
  // the same one vanish.
  mm_mixed_determinant(&F, dX, dY, dZ, HXY, HXZ, HYZ, X, Y, Z);
  // F is linear in each argument: a unit difference quotient is exact.
  auto value = [](const double* x, const double* y, const double* z) {
    double f;
    mm_mixed_determinant(&f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, x, y, z);
    return f;
  };
  auto shifted = [](const double* m, int p, double h, double* out) {
    for (int q = 0; q < 6; ++q) out[q] = m[q] + (q == p ? h : 0.0);
  };
  for (int p = 0; p < 6; ++p) {
    double s[6];
    shifted(X, p, 1.0, s);
    EXPECT_NEAR(dX[p], value(s, Y, Z) - F, 1e-13);
    shifted(Y, p, 1.0, s);
    EXPECT_NEAR(dY[p], value(X, s, Z) - F, 1e-13);
    shifted(Z, p, 1.0, s);
    EXPECT_NEAR(dZ[p], value(X, Y, s) - F, 1e-13);
    for (int q = 0; q < 6; ++q) {
      double t[6], fx, fy, fz;
      shifted(X, p, 1.0, s);
      shifted(Y, q, 1.0, t);
      // The mixed difference removes the value and both single-argument terms, leaving the
      // coefficient of the product of the two shifts. The row p belongs to the earlier argument
      // and the column q to the later.
      fx = value(s, t, Z) - value(s, Y, Z) - value(X, t, Z) + F;
      EXPECT_NEAR(HXY[6 * p + q], fx, 1e-13);
      // From here t holds the shifted Z, which fy and fz both use, while s still holds the shifted
      // X. The order matters: s may be overwritten with the shifted Y only after fy is formed.
      shifted(Z, q, 1.0, t);
      fy = value(s, Y, t) - value(s, Y, Z) - value(X, Y, t) + F;
      EXPECT_NEAR(HXZ[6 * p + q], fy, 1e-13);
      shifted(Y, p, 1.0, s);
      fz = value(X, s, t) - value(X, s, Z) - value(X, Y, t) + F;
      EXPECT_NEAR(HYZ[6 * p + q], fz, 1e-13);
    }
  }
  // Row xx of HXY: (0, Zzz/2, Zyy/2, 0, 0, -Zyz); row yz: (-Zyz, 0, 0, Zxz, Zxy, -Zxx).
  const double xx[6] = {0, Z[2] / 2, Z[1] / 2, 0, 0, -Z[5]};
  const double yz[6] = {-Z[5], 0, 0, Z[4], Z[3], -Z[0]};
  for (int q = 0; q < 6; ++q) {
    EXPECT_NEAR(HXY[q], xx[q], 1e-15);
    EXPECT_NEAR(HXY[30 + q], yz[q], 1e-15);
  }
}

} // namespace
}  // namespace mm_direction_tensor_test
} // namespace talvero
