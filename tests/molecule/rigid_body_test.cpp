/*
 * Checks the rigid-body routines: weighted superposition and its residual gradients, quaternion
 * matrices and their derivatives, direction parametrisations, the axis-angle rotation and the
 * printing self-checks. Known motions test the fits, central differences test the derivatives, and
 * text captured from standard output tests the self-checks, with printed_maxima pulling out the
 * numbers. unit_quaternion feeds most of the random rotations through mol_quaternion_to_matrix.
 * Quaternions are scalar last and matrices are stored by columns. Each test seeds its own
 * generator, so adding a draw changes later values in that test alone.
 */
#include "molecule/rigid_body.hpp"

#include "molecule/point_sets.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace rigid_body_test {
namespace {

using Vec = std::vector<double>;

// Four normal draws scaled to unit length give a direction without bias in four dimensions, hence
// an unbiased random rotation. The result goes to q[0] to q[3], which the caller must provide.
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
  // Builds X = R0 Y + t. Row i of the column-stored R0 is R0[i], R0[3 + i], R0[6 + i].
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i)
      X[3 * k + i] = R0[i] * Y[3 * k] + R0[3 + i] * Y[3 * k + 1] + R0[6 + i] * Y[3 * k + 2] + t[i];
  // The casts give both list entries the same type; a bare nullptr next to a pointer would not let
  // the loop deduce one. The body runs once unweighted and once weighted.
  for (const double* weights :
       {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
    double f = -1;
    // A fresh copy per pass: the call with flag 0 must leave it untouched, and the call with flag
    // 1 overwrites it.
    Vec Yc = Y;
    mat_superpose_points(&f, nullptr, nullptr, Yc.data(), X.data(), weights, n, 0);
    EXPECT_NEAR(f, 0.0, 1e-20);
    EXPECT_EQ(Yc, Y);
    // apply: Y moved onto X about the origin.
    mat_superpose_points(&f, nullptr, nullptr, Yc.data(), X.data(), weights, n, 1);
    EXPECT_NEAR(f, 0.0, 1e-20);
    // The moved Y is expected on X minus the weighted centroid of X, so the applied motion does
    // not put the translation back.
    double W = 0, xc[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      const double wk = weights ? weights[k] : 1.0;
      W += wk;
      for (int i = 0; i < 3; ++i) xc[i] += wk * X[3 * k + i];
    }
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(Yc[3 * k + i], X[3 * k + i] - xc[i] / W, 1e-12);
  }
  // Starting from -1 shows that the call with no points really writes 0.
  double f = -1;
  mat_superpose_points(&f, nullptr, nullptr, Y.data(), X.data(), nullptr, 0, 0);
  EXPECT_EQ(f, 0.0);
}

TEST(RigidBody, ResidualGradientsMatchFiniteDifferences) {
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> ud(-2, 2), uw(0.5, 3);
  const int n = 5;
  Vec Y(3 * n), X(3 * n), w(n), gY(3 * n), gX(3 * n);
  for (double& v : Y) v = ud(gen);
  // X is drawn independently of Y, so the residual and its gradients are far from zero and an
  // error in them would show.
  for (double& v : X) v = ud(gen);
  for (double& v : w) v = uw(gen);
  double q[4], R[9];
  // The residual takes R as given, so a random rotation serves as well as the best one, and R
  // stays fixed while the coordinates are shifted.
  unit_quaternion(gen, q);
  mol_quaternion_to_matrix(R, q);
  double f;
  mat_superposition_residual(&f, gY.data(), gX.data(), Y.data(), X.data(), w.data(), R, n);
  const double h = 1e-5;
  double worst = 0, sum[6] = {};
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
    // s % 3 is the axis, so each sum adds one gradient component over the points of one set. Zero
    // sums mean that shifting either set alone leaves the residual unchanged.
    sum[s % 3] += gY[s];
    sum[3 + s % 3] += gX[s];
  }
  EXPECT_LT(worst, 1e-8);
  for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-12); // translation invariance
}

TEST(RigidBody, KeyMatrixAndQuaternionDerivative) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double P[10];
  // P packs the lower triangle of a symmetric 4 x 4 matrix by rows: index 0 is (0,0), index 6 is
  // (3,0) and index 9 is (3,3), the entry of the scalar part.
  mat_quaternion_key_matrix(P, I);
  EXPECT_EQ(P[9], 3.0);
  EXPECT_EQ(P[0], -1.0);
  EXPECT_EQ(P[6], 0.0);

  std::mt19937 gen(4);
  double q[4], p[4], R[9], D[9];
  unit_quaternion(gen, q);
  unit_quaternion(gen, p);
  mol_quaternion_to_matrix(R, q);
  // R is quadratic in q, so its derivative at q in the direction q is 2R.
  mat_quaternion_matrix_derivative(D, q, q);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(D[k], 2 * R[k], 1e-15);
  // Directional derivative against central differences of R(q + h p).
  mat_quaternion_matrix_derivative(D, q, p);
  const double h = 1e-6;
  double qp[4], qm[4], Rp[9], Rm[9];
  // The shifted quaternions are not renormalised, and the matrix routine does not do it either.
  // For a quadratic function the central difference has no truncation error, so rounding alone
  // limits the match.
  for (int k = 0; k < 4; ++k) qp[k] = q[k] + h * p[k], qm[k] = q[k] - h * p[k];
  mol_quaternion_to_matrix(Rp, qp);
  mol_quaternion_to_matrix(Rm, qm);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(D[k], (Rp[k] - Rm[k]) / (2 * h), 1e-9) << k;
}

// Every number that follows "max=" in a self-check's output.
std::vector<double> printed_maxima(const std::string& out) {
  std::vector<double> v;
  // Resuming at p + 4 steps past the label just read. strtod skips leading blanks and stops at the
  // first character that is not part of the number.
  for (std::size_t p = out.find("max="); p != std::string::npos; p = out.find("max=", p + 4))
    v.push_back(std::strtod(out.c_str() + p + 4, nullptr));
  return v;
}

// Orthonormal frame e0, e1, e2 (right-handed) from a random rotation.
void random_frame(std::mt19937& gen, double* E) {
  double q[4], R[9];
  unit_quaternion(gen, q);
  mol_quaternion_to_matrix(R, q);
  for (int k = 0; k < 9; ++k) E[k] = R[k]; // columns of R, one after another
}

TEST(RigidBody, DirectionFromTwoParamsAtTheReference) {
  std::mt19937 gen(5);
  double E[9];
  random_frame(gen, E);
  const double a[2] = {0.0, 0.0};
  // The 7 is a marker: v4 has four slots but the direction has three components, so the last must
  // survive. D1 holds two 3 x 3 blocks and D2 three.
  double v4[4] = {0, 0, 0, 7}, S[9], D1[18], D2[27];
  mat_direction_from_two_params(S, D1, D2, v4, E, a);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(v4[k], E[k]);
    EXPECT_DOUBLE_EQ(S[6 + k], E[k]);
    EXPECT_EQ(S[k], 0.0);
    EXPECT_EQ(S[3 + k], 0.0);
    // The expected values are those of sqrt(1 - |a|^2) e0 + a0 e1 + a1 e2 at a = 0. The direction
    // fills the third column of each block, hence the offsets 6, 15 and 24.
    EXPECT_DOUBLE_EQ(D1[6 + k], E[3 + k]);  // e1
    EXPECT_DOUBLE_EQ(D1[15 + k], E[6 + k]); // e2
    EXPECT_DOUBLE_EQ(D2[6 + k], -E[k]);
    EXPECT_EQ(D2[15 + k], 0.0);
    EXPECT_DOUBLE_EQ(D2[24 + k], -E[k]);
  }
  EXPECT_EQ(v4[3], 7.0);
}

TEST(RigidBody, DirectionParamDerivativesMatchFiniteDifferences) {
  std::mt19937 gen(6);
  double E[9];
  random_frame(gen, E);
  // |a|^2 = 0.0961 + 0.1764 = 0.2725, well below 1, so the shifted parameters stay where the
  // square root is smooth.
  const double a[2] = {0.31, -0.42}, h = 1e-5;
  double S[9], D1[18], D2[27], v[4];
  mat_direction_from_two_params(S, D1, D2, v, E, a);
  EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-15);
  double worst = 0;
  for (int i = 0; i < 2; ++i) {
    double ap[2] = {a[0], a[1]}, am[2] = {a[0], a[1]};
    ap[i] += h;
    am[i] -= h;
    double Sp[9], Sm[9], D1p[18], D1m[18];
    mat_direction_from_two_params(Sp, D1p, nullptr, nullptr, E, ap);
    mat_direction_from_two_params(Sm, D1m, nullptr, nullptr, E, am);
    for (int k = 0; k < 9; ++k)
      worst = std::max(worst, std::fabs((Sp[k] - Sm[k]) / (2 * h) - D1[9 * i + k]));
    // Differencing derivative j along i visits both (0,1) and (1,0). Both are compared with block
    // 1, which also tests the symmetry of the second derivatives.
    for (int j = 0; j < 2; ++j) {
      const int pair = i + j; // (0,0) 0, (1,0) 1, (1,1) 2
      for (int k = 0; k < 9; ++k)
        worst = std::max(worst,
                         std::fabs((D1p[9 * j + k] - D1m[9 * j + k]) / (2 * h) - D2[9 * pair + k]));
    }
  }
  EXPECT_LT(worst, 1e-9);
  // Without parameters: S's third column is the stored direction, normalised.
  double v4[4] = {0.0, 3.0, 4.0, 0.0}, S0[9];
  mat_direction_from_two_params(S0, nullptr, nullptr, v4, E, nullptr);
  EXPECT_DOUBLE_EQ(S0[7], 0.6);
  EXPECT_DOUBLE_EQ(S0[8], 0.8);
  // Entries 0 to 5 are the first two columns, which stay zero because the direction occupies the
  // third alone.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(S0[k], 0.0);

  // Planar counterpart.
  const double c = std::cos(0.7), s = std::sin(0.7);
  // The columns are the reference direction (c, s) and its perpendicular (-s, c), the planar
  // counterpart of the frame E.
  const double B[4] = {c, s, -s, c};
  const double a1[1] = {0.55};
  double S1[4], E1[4], F1[4], w2[4];
  mat_direction_from_one_param(S1, E1, F1, w2, B, a1);
  EXPECT_NEAR(w2[0] * w2[0] + w2[1] * w2[1], 1.0, 1e-15);
  EXPECT_EQ(S1[0], 0.0);
  EXPECT_EQ(S1[1], 0.0);
  EXPECT_EQ(S1[2], w2[0]);
  EXPECT_EQ(S1[3], w2[1]);
  double Sp[4], Sm[4], Ep[4], Em[4];
  const double ap[1] = {a1[0] + h}, am[1] = {a1[0] - h};
  mat_direction_from_one_param(Sp, Ep, nullptr, nullptr, B, ap);
  mat_direction_from_one_param(Sm, Em, nullptr, nullptr, B, am);
  // The difference of S checks the first derivative E1, and the difference of that first
  // derivative checks the second derivative F1.
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR((Sp[k] - Sm[k]) / (2 * h), E1[k], 1e-9) << k;
    EXPECT_NEAR((Ep[k] - Em[k]) / (2 * h), F1[k], 1e-9) << k;
  }
  double u2[4] = {-6.0, 8.0, 0, 0}, S2[4];
  mat_direction_from_one_param(S2, nullptr, nullptr, u2, B, nullptr);
  EXPECT_DOUBLE_EQ(S2[2], -0.6);
  EXPECT_DOUBLE_EQ(S2[3], 0.8);
}

TEST(RigidBody, RodriguesRotation) {
  double R[9];
  const double z[3] = {0, 0, 1};
  mat_rotation_rodrigues(R, z, 0.0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(R[k], k % 4 == 0 ? 1.0 : 0.0);
  mat_rotation_rodrigues(R, z, std::acos(-1.0) / 2);
  // (1, 0, 0) goes to the first column.
  EXPECT_NEAR(R[0], 0.0, 1e-16);
  EXPECT_NEAR(R[1], 1.0, 1e-16);
  EXPECT_NEAR(R[2], 0.0, 1e-16);
  // Against the quaternion (sin(theta/2) u, cos(theta/2)).
  std::mt19937 gen(7);
  double q[4], Rq[9];
  unit_quaternion(gen, q);
  // Flipping the sign leaves the matrix unchanged but keeps half within 0 to pi/2, so the turn 2 *
  // half is at most pi. The division by su below needs a rotation other than the identity.
  if (q[3] < 0)
    for (double& x : q) x = -x;
  const double half = std::acos(q[3]);
  const double su = std::sin(half);
  const double u[3] = {q[0] / su, q[1] / su, q[2] / su};
  mat_rotation_rodrigues(R, u, 2 * half);
  mol_quaternion_to_matrix(Rq, q);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], Rq[k], 1e-14) << k;
}

TEST(RigidBody, SelfChecksReportSmallDeviations) {
  std::mt19937 gen(8);
  double q[4], A[9], U[16];
  unit_quaternion(gen, q);
  mol_quaternion_to_matrix(A, q);
  const std::string round = test::capture_stdout([&] { mat_test_quaternion_roundtrip(A); });
  EXPECT_NE(round.find("u=1.0000000000"), std::string::npos) << round;
  auto m = printed_maxima(round);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_LT(m[0], 1e-13);

  // An orthonormal 4 x 4 basis from a random rotation in four dimensions.
  double b[16];
  for (int k = 0; k < 4; ++k) unit_quaternion(gen, b + 4 * k);
  // Gram-Schmidt on the four vectors stored one after another in b; the inner loop removes the
  // parts along the vectors already finished.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < i; ++j) {
      double d = 0;
      for (int k = 0; k < 4; ++k) d += b[4 * i + k] * b[4 * j + k];
      for (int k = 0; k < 4; ++k) b[4 * i + k] -= d * b[4 * j + k];
    }
    double n = 0;
    for (int k = 0; k < 4; ++k) n += b[4 * i + k] * b[4 * i + k];
    // The chained assignment normalises b in place while copying it to U. b itself has to be
    // updated, because later vectors are projected on it without dividing by its length.
    for (int k = 0; k < 4; ++k) U[4 * i + k] = b[4 * i + k] /= std::sqrt(n);
  }
  // |r|^2 = 0.04 + 0.01 + 0.09 = 0.14 keeps the check inside the range |r| < 1.
  const double r[3] = {0.2, -0.1, 0.3};
  const std::string out = test::capture_stdout([&] { mat_test_rotation_params(U, r); });
  m = printed_maxima(out);
  // The count is asserted first, because a loop over an empty list would pass without testing
  // anything.
  ASSERT_EQ(m.size(), 12u) << out; // 3 first and 9 second-derivative blocks
  for (double v : m) EXPECT_LT(v, 1e-8) << out;
  EXPECT_NE(out.find("A(2,1):"), std::string::npos);
}

} // namespace
}  // namespace rigid_body_test
} // namespace talvero
