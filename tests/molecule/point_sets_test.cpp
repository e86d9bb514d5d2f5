/*
 * Checks the point-set routines against hand-worked values, independently computed references and
 * central differences. Points are flat x, y, z triples, quaternions keep their scalar part last,
 * and 3 x 3 matrices are stored column by column, so R[3 * j + i] is row i of column j. The
 * rotation tests combine det3 with orthogonality_error, since neither alone proves a proper
 * rotation, and take their input from normalised random vectors or from random_basis. Each test
 * that needs random numbers seeds its own generator, so the tests share no state and can run in
 * any order.
 */
#include "molecule/point_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace point_sets_test {
namespace {

using M3 = std::array<double, 9>;

// Expands along the first row, which is R[0], R[3], R[6] in column storage. The sign matters: a
// reflection also passes orthogonality_error but has determinant -1.
double det3(const double* R) {
  return R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
         R[6] * (R[1] * R[5] - R[4] * R[2]);
}

// Largest deviation of R^T R from the identity.
double orthogonality_error(const double* R) {
  double err = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // R[3 * i + k] runs down column i, so s is the dot product of columns i and j, expected to
      // be 1 for i = j and 0 otherwise.
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += R[3 * i + k] * R[3 * j + k];
      err = std::max(err, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return err;
}

// Random orthonormal 4 x 4 basis (columns) by Gram-Schmidt.
std::array<double, 16> random_basis(std::mt19937& gen) {
  std::normal_distribution<double> nd;
  std::array<double, 16> B{};
  for (int c = 0; c < 4; ++c) {
    double* v = B.data() + 4 * c;
    for (int k = 0; k < 4; ++k) v[k] = nd(gen);
    // Earlier columns already have unit length, so the dot product d is the whole projection
    // coefficient and no division is needed. d is taken from the partly reduced v, which keeps
    // rounding errors small.
    for (int p = 0; p < c; ++p) {
      const double* u = B.data() + 4 * p;
      double d = 0.0;
      for (int k = 0; k < 4; ++k) d += u[k] * v[k];
      for (int k = 0; k < 4; ++k) v[k] -= d * u[k];
    }
    // The length is measured after the projections have been removed; normalising earlier would
    // leave a column shorter than 1 and spoil the projections of the later ones.
    double n = 0.0;
    for (int k = 0; k < 4; ++k) n += v[k] * v[k];
    for (int k = 0; k < 4; ++k) v[k] /= std::sqrt(n);
  }
  return B;
}

TEST(PointSets, CentroidShiftsInPlaceWhenNoOutput) {
  // The centroid is ((1+5+0)/3, (2-2+3)/3, (3+0+3)/3) = (2, 1, 2).
  std::vector<double> p = {1, 2, 3, 5, -2, 0, 0, 3, 3};
  double c[3];
  mol_centroid(c, p.data(), 3);
  EXPECT_DOUBLE_EQ(c[0], 2.0);
  EXPECT_DOUBLE_EQ(c[1], 1.0);
  EXPECT_DOUBLE_EQ(c[2], 2.0);
  EXPECT_EQ(p[0], 1.0); // unchanged with an output
  // A null output switches the call from reporting to shifting: p[0] becomes 1 - 2 = -1 and p[4]
  // becomes -2 - 1 = -3. The call after it must then report the origin.
  mol_centroid(nullptr, p.data(), 3);
  EXPECT_DOUBLE_EQ(p[0], -1.0);
  EXPECT_DOUBLE_EQ(p[4], -3.0);
  mol_centroid(c, p.data(), 3);
  for (double v : c) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(PointSets, FarthestPointTiesGoToTheLast) {
  // The distances from the origin are 2, 1, 2, 2 and sqrt(2). Points 0, 2 and 3 tie, and index 3
  // is expected.
  const std::vector<double> p = {2, 0, 0, 0, 1, 0, 0, -2, 0, 0, 0, 2, 1, 1, 0};
  const double centre[3] = {0, 0, 0};
  double d = -1;
  EXPECT_EQ(mol_farthest_point(&d, centre, p.data(), 5), 3);
  EXPECT_DOUBLE_EQ(d, 2.0);
  EXPECT_EQ(mol_farthest_point(nullptr, centre, p.data(), 2), 0);
  // With no points the index is 0 and the distance is set to 0. d still held 2 from the first
  // call, so the check below shows that it was written.
  EXPECT_EQ(mol_farthest_point(&d, centre, p.data(), 0), 0);
  EXPECT_EQ(d, 0.0);
}

TEST(PointSets, InertiaAndGeneratorsAgainstClosedForms) {
  const std::vector<double> p = {1, 2, 3, -1, 0, 2, 0.5, -1, 1};
  // This point is deliberately not the centroid, so a routine that centred the points itself would
  // miss the reference.
  const double c[3] = {0.5, 0.25, -1};
  double T[6];
  mol_inertia_unit(T, c, p.data(), 3);
  double ref[6] = {};
  for (int i = 0; i < 3; ++i) {
    const double x = p[3 * i] - c[0], y = p[3 * i + 1] - c[1], z = p[3 * i + 2] - c[2];
    const double r2 = x * x + y * y + z * z;
    const double d[3] = {x, y, z};
    // I = sum (r^2 delta - d d^T), packed lower triangle
    int k = 0;
    // k counts the packed lower triangle row by row: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b, ++k) ref[k] += (a == b ? r2 : 0.0) - d[a] * d[b];
  }
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(T[k], ref[k], 1e-13) << k;

  std::vector<double> G(27);
  mol_rotation_generators(G.data(), p.data(), 3);
  // The generator call takes no centre, and the expected values are about the centroid:
  // (1-1+0.5)/3, (2+0-1)/3 and (3+2+1)/3.
  const double cen[3] = {0.5 / 3, 1.0 / 3, 2.0};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      double d[3], e[3] = {0, 0, 0};
      for (int a = 0; a < 3; ++a) d[a] = p[3 * i + a] - cen[a];
      e[k] = 1.0;
      // The velocity of a point turning about axis e_k is the cross product e_k x d. Block k of G
      // starts at 9k because three points have nine coordinates.
      const double cr[3] = {e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2],
                            e[0] * d[1] - e[1] * d[0]};
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(G[9 * k + 3 * i + a], cr[a], 1e-14);
    }
}

TEST(PointSets, QuaternionMatricesAreRotations) {
  std::mt19937 gen(7);
  std::normal_distribution<double> nd;
  for (int t = 0; t < 20; ++t) {
    double q[4], n = 0;
    for (double& v : q) v = nd(gen), n += v * v;
    n = std::sqrt(n);
    for (double& v : q) v /= n;
    M3 R;
    mol_quaternion_to_matrix(R.data(), q);
    EXPECT_LT(orthogonality_error(R.data()), 1e-14);
    EXPECT_NEAR(det3(R.data()), 1.0, 1e-14);
    // The axis (vector part) is left fixed.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(R[i] * q[0] + R[3 + i] * q[1] + R[6 + i] * q[2], q[i], 1e-14);
    // Not normalised first: a quaternion of length s gives s^2 R.
    double q2[4];
    for (int k = 0; k < 4; ++k) q2[k] = 2 * q[k];
    M3 R2;
    mol_quaternion_to_matrix(R2.data(), q2);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R2[k], 4 * R[k], 1e-13);
  }
  // 90 degrees about z: x -> y.
  const double qz[4] = {0, 0, std::sqrt(0.5), std::sqrt(0.5)};
  M3 R;
  mol_quaternion_to_matrix(R.data(), qz);
  // R[1] is the y component of the first column, the image of x. Both nonzero quaternion parts are
  // sqrt(0.5), the sine and cosine of half the 90 degree turn.
  EXPECT_NEAR(R[1], 1.0, 1e-15);
  EXPECT_NEAR(R[0], 0.0, 1e-15);
}

TEST(PointSets, RotationFromParamsValueAndQuaternion) {
  std::mt19937 gen(11);
  const auto B = random_basis(gen);
  // r = 0: the matrix of B0.
  const double r0[3] = {0, 0, 0};
  // Room for ten matrices of nine entries: the rotation at 0, three first derivatives from 9 and
  // six second derivatives from 36. The last argument of the call is the highest derivative order
  // wanted.
  std::vector<double> mats(90);
  double q[4];
  mol_rotation_from_params(mats.data(), q, B.data(), r0, 0);
  M3 R0;
  mol_quaternion_to_matrix(R0.data(), B.data());
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(mats[k], R0[k], 1e-15);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(q[k], B[k]);

  // |r| < 1: unit quaternion sqrt(1-t) B0 + sum r_i B_i.
  const double r[3] = {0.3, -0.2, 0.4};
  mol_rotation_from_params(mats.data(), q, B.data(), r, 0);
  // w = sqrt(0.71) = 0.8426 is what the three parameters leave for B0. Since the columns of B are
  // orthonormal, the combination has unit length.
  const double w = std::sqrt(1 - 0.09 - 0.04 - 0.16);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(q[k], w * B[k] + r[0] * B[4 + k] + r[1] * B[8 + k] + r[2] * B[12 + k], 1e-15);
  EXPECT_LT(orthogonality_error(mats.data()), 1e-14);
  EXPECT_NEAR(det3(mats.data()), 1.0, 1e-14);

  // |r| >= 1: r normalised, weight of B0 zero.
  const double rb[3] = {0, 3, 4};
  // The length of (0, 3, 4) is 5, so B2 and B3 get weights 0.6 and 0.8. The matrix output may be
  // null even when order 2 is requested.
  mol_rotation_from_params(nullptr, q, B.data(), rb, 2);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], 0.6 * B[8 + k] + 0.8 * B[12 + k], 1e-15);

  // No parameters: the given quaternion is normalised.
  double qin[4] = {0, 0, 3, 4};
  // Without r the quaternion argument is input as well as output: (0, 0, 3, 4) has length 5 and
  // comes back as (0, 0, 0.6, 0.8).
  mol_rotation_from_params(mats.data(), qin, B.data(), nullptr, 2);
  EXPECT_DOUBLE_EQ(qin[2], 0.6);
  EXPECT_DOUBLE_EQ(qin[3], 0.8);
  M3 Rz;
  mol_quaternion_to_matrix(Rz.data(), qin);
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(mats[k], Rz[k]);
}

TEST(PointSets, RotationFromParamsDerivativesMatchFiniteDifferences) {
  std::mt19937 gen(3);
  // With components below 0.45 in size, |r|^2 stays under 3 * 0.2025 = 0.6075, so even the shifted
  // points remain on the smooth branch |r| < 1.
  std::uniform_real_distribution<double> ud(-0.45, 0.45);
  const double h = 1e-5;
  double worst1 = 0.0, worst2 = 0.0;
  for (int trial = 0; trial < 5; ++trial) {
    const auto B = random_basis(gen);
    double r[3] = {ud(gen), ud(gen), ud(gen)};
    std::vector<double> M(90), Mp(90), Mm(90);
    mol_rotation_from_params(M.data(), nullptr, B.data(), r, 2);
    for (int i = 0; i < 3; ++i) {
      // Restoring the saved value, instead of adding h back, leaves no rounding residue in r for
      // the next component.
      const double keep = r[i];
      r[i] = keep + h;
      mol_rotation_from_params(Mp.data(), nullptr, B.data(), r, 1);
      r[i] = keep - h;
      mol_rotation_from_params(Mm.data(), nullptr, B.data(), r, 1);
      r[i] = keep;
      // First derivative i from the rotation.
      for (int e = 0; e < 9; ++e)
        worst1 = std::max(worst1, std::fabs((Mp[e] - Mm[e]) / (2 * h) - M[9 * (1 + i) + e]));
      // Second derivatives (b, i) from the first derivatives b.
      for (int b = 0; b < 3; ++b) {
        // The pair is ordered before packing because one triangle is stored. For b = 0, i = 2 the
        // index is 2 * 3 / 2 + 0 = 3, so the block starts at 36 + 27 = 63.
        const int hi = std::max(b, i), lo = std::min(b, i);
        const double* an = M.data() + 36 + 9 * (hi * (hi + 1) / 2 + lo);
        for (int e = 0; e < 9; ++e)
          worst2 = std::max(
              worst2, std::fabs((Mp[9 * (1 + b) + e] - Mm[9 * (1 + b) + e]) / (2 * h) - an[e]));
      }
    }
  }
  // The truncation error scales as h^2 = 1e-10 and the rounding error as about 1e-16 / h = 1e-11,
  // so 1e-8 leaves room for both.
  EXPECT_LT(worst1, 1e-8);
  EXPECT_LT(worst2, 1e-8);
}

TEST(PointSets, BestRotationQuaternion) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double q[4];
  mol_best_rotation_quaternion(q, I);
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  EXPECT_NEAR(q[1], 0.0, 1e-15);
  EXPECT_NEAR(q[2], 0.0, 1e-15);
  EXPECT_NEAR(q[3], 1.0, 1e-15);
  // For a rotation matrix: that rotation's quaternion, scalar part >= 0.
  double q0[4] = {0.2, -0.5, 0.4, -0.7};
  double n = 0;
  for (double v : q0) n += v * v;
  // q and -q give the same matrix, so the comparison needs a fixed sign. Dividing by the negative
  // root turns the scalar part from -0.7 into 0.7 / sqrt(0.94) = 0.722.
  for (double& v : q0) v /= -std::sqrt(n); // scalar part becomes positive
  M3 R;
  mol_quaternion_to_matrix(R.data(), q0);
  mol_best_rotation_quaternion(q, R.data());
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], q0[k], 1e-12);
}

TEST(PointSets, AxisAngleRotations) {
  M3 R;
  const double down[3] = {0, 0, -1};
  // Infinitely many rotations take z to -z. The test pins the half turn about y, and compares
  // exactly.
  mol_rotation_axis_angle(R.data(), down, 0.0);
  const M3 diag = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(R[k], diag[k]);
  const double up[3] = {0, 0, 1};
  mol_rotation_axis_angle(R.data(), up, 0.5);
  EXPECT_NEAR(R[0], std::cos(0.5), 1e-15);
  EXPECT_NEAR(R[1], std::sin(0.5), 1e-15);
  EXPECT_NEAR(R[8], 1.0, 1e-15);

  std::mt19937 gen(5);
  std::normal_distribution<double> nd;
  for (int t = 0; t < 10; ++t) {
    double u[3] = {nd(gen), nd(gen), nd(gen)};
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= n;
    M3 R0, Ra;
    mol_rotation_axis_angle(R0.data(), u, 0.0);
    EXPECT_LT(orthogonality_error(R0.data()), 1e-14);
    EXPECT_NEAR(det3(R0.data()), 1.0, 1e-14);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(R0[6 + a], u[a], 1e-15); // z -> u
    const double ang = 1.3;
    mol_rotation_axis_angle(Ra.data(), u, ang);
    EXPECT_NEAR(det3(Ra.data()), 1.0, 1e-14);
    // Expects Ra = Rz(ang) R0: each column of R0 is turned about z and keeps its z component. For
    // u off the z axis, the third column therefore equals u at angle 0 but not at 1.3.
    for (int col = 0; col < 3; ++col) {
      EXPECT_NEAR(Ra[3 * col], std::cos(ang) * R0[3 * col] - std::sin(ang) * R0[3 * col + 1],
                  1e-14);
      EXPECT_NEAR(Ra[3 * col + 1], std::sin(ang) * R0[3 * col] + std::cos(ang) * R0[3 * col + 1],
                  1e-14);
      EXPECT_NEAR(Ra[3 * col + 2], R0[3 * col + 2], 1e-15);
    }
  }
}

} // namespace
}  // namespace point_sets_test
} // namespace talvero
