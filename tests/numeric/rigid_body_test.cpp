/*
 * Checks the weighted superposition of point sets, the residual of a given rotation with its
 * gradients, and the map from quaternions to matrices with its derivative. Input comes from
 * generators with fixed seeds, so a failure repeats on the next run. The expected values are an
 * exact rigid motion that must be recovered, or central differences of the same routines called
 * without gradient output.
 */
#include "numeric/rigid_body.hpp"

#include "molecule/point_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

// Scales four normal draws to unit length. The normal distribution has no preferred direction, so
// the resulting rotations are uniformly distributed. The draws advance gen, so the order of calls
// fixes the data that follow.
void unit_quaternion(std::mt19937& gen, double* q) {
  std::normal_distribution<double> nd;
  double n = 0;
  for (int k = 0; k < 4; ++k) q[k] = nd(gen), n += q[k] * q[k];
  for (int k = 0; k < 4; ++k) q[k] /= std::sqrt(n);
}

TEST(RigidBody, SuperposeRecoversARigidMotion) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> ud(-2, 2), uw(0.5, 3);
  const int n = 7;
  Vec Y(3 * n), X(3 * n), w(n);
  for (double& v : Y) v = ud(gen);
  for (double& v : w) v = uw(gen);
  double q[4], R0[9];
  unit_quaternion(gen, q);
  mol_quaternion_to_matrix(R0, q);
  const double t[3] = {0.3, -1.2, 2.5};
  // R0 is stored by columns: element (i, j) is R0[i + 3 j]. X is the rotated Y shifted by t, so an
  // exact fit exists for whatever weights are used.
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i)
      X[3 * k + i] = R0[i] * Y[3 * k] + R0[3 + i] * Y[3 * k + 1] + R0[6 + i] * Y[3 * k + 2] + t[i];
  // Null weights must act like unit weights, as wk below assumes.
  for (const double* weights :
       {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
    double f = -1;
    Vec Yc = Y;
    // With a last argument of 0 only the residual is computed and Yc must stay bit for bit the
    // same.
    mat_superpose_points(&f, nullptr, nullptr, Yc.data(), X.data(), weights, n, 0);
    EXPECT_NEAR(f, 0.0, 1e-20);
    EXPECT_EQ(Yc, Y);
    // apply: Y moved onto X about the origin.
    mat_superpose_points(&f, nullptr, nullptr, Yc.data(), X.data(), weights, n, 1);
    EXPECT_NEAR(f, 0.0, 1e-20);
    double W = 0, xc[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      const double wk = weights ? weights[k] : 1.0;
      W += wk;
      for (int i = 0; i < 3; ++i) xc[i] += wk * X[3 * k + i];
    }
    // The moved points are centred on the origin, not on X, so the weighted centroid of X is
    // subtracted before comparing.
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(Yc[3 * k + i], X[3 * k + i] - xc[i] / W, 1e-12);
  }
  double f = -1;
  // With no points f must still be written, replacing the -1 by exactly 0.
  mat_superpose_points(&f, nullptr, nullptr, Y.data(), X.data(), nullptr, 0, 0);
  EXPECT_EQ(f, 0.0);
}

TEST(RigidBody, ResidualGradientsMatchFiniteDifferences) {
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> ud(-2, 2), uw(0.5, 3);
  const int n = 5;
  Vec Y(3 * n), X(3 * n), w(n), gY(3 * n), gX(3 * n);
  for (double& v : Y) v = ud(gen);
  for (double& v : X) v = ud(gen);
  for (double& v : w) v = uw(gen);
  double q[4], R[9];
  unit_quaternion(gen, q);
  mol_quaternion_to_matrix(R, q);
  double f;
  mat_superposition_residual(&f, gY.data(), gX.data(), Y.data(), X.data(), w.data(), R, n);
  const double h = 1e-5;
  double worst = 0, sum[6] = {};
  // One coordinate at a time is moved by h with R held fixed. It is restored from the saved value,
  // since adding and subtracting h could leave a rounding error for later steps.
  for (int s = 0; s < 3 * n; ++s) {
    double fp, fm;
    const double keep = Y[s];
    Y[s] = keep + h;
    mat_superposition_residual(&fp, nullptr, nullptr, Y.data(), X.data(), w.data(), R, n);
    Y[s] = keep - h;
    mat_superposition_residual(&fm, nullptr, nullptr, Y.data(), X.data(), w.data(), R, n);
    Y[s] = keep;
    worst = std::max(worst, std::fabs((fp - fm) / (2 * h) - gY[s]));
    const double kx = X[s];
    X[s] = kx + h;
    mat_superposition_residual(&fp, nullptr, nullptr, Y.data(), X.data(), w.data(), R, n);
    X[s] = kx - h;
    mat_superposition_residual(&fm, nullptr, nullptr, Y.data(), X.data(), w.data(), R, n);
    X[s] = kx;
    worst = std::max(worst, std::fabs((fp - fm) / (2 * h) - gX[s]));
    // s % 3 is the Cartesian component: s = 7 is y of point 2 and goes to sum[1] for Y and sum[4]
    // for X.
    sum[s % 3] += gY[s];
    sum[3 + s % 3] += gX[s];
  }
  EXPECT_LT(worst, 1e-8);
  for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-12); // translation invariance
}

TEST(RigidBody, KeyMatrixAndQuaternionDerivative) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double P[10];
  // The ten values are the packed triangle of a symmetric 4x4 matrix: P[0] is (0, 0), P[6] is (3,
  // 0) and P[9] is (3, 3), which holds the trace of the identity, 3.
  mat_quaternion_key_matrix(P, I);
  EXPECT_EQ(P[9], 3.0);
  EXPECT_EQ(P[0], -1.0);
  EXPECT_EQ(P[6], 0.0);

  std::mt19937 gen(4);
  double q[4], p[4], R[9], D[9];
  unit_quaternion(gen, q);
  unit_quaternion(gen, p);
  mol_quaternion_to_matrix(R, q);
  mat_quaternion_matrix_derivative(D, q, q);
  // The matrix is quadratic in the quaternion, so its derivative along q itself is 2 R. A map that
  // normalised its input would give zero here.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(D[k], 2 * R[k], 1e-15);
  // Directional derivative against central differences of R(q + h p).
  mat_quaternion_matrix_derivative(D, q, p);
  const double h = 1e-6;
  double qp[4], qm[4], Rp[9], Rm[9];
  // qp and qm are deliberately not of unit length. For a quadratic map the central difference has
  // no truncation error, so only rounding remains.
  for (int k = 0; k < 4; ++k) qp[k] = q[k] + h * p[k], qm[k] = q[k] - h * p[k];
  mol_quaternion_to_matrix(Rp, qp);
  mol_quaternion_to_matrix(Rm, qm);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(D[k], (Rp[k] - Rm[k]) / (2 * h), 1e-9) << k;
}

} // namespace
} // namespace talvero
