// Weighted superposition of point sets by the quaternion method.
#include "molecule/rigid_body.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Weighted centroid and weight sum of n points.
double weighted_centroid(double* c, const double* P, const double* w, int n) {
  double s[3] = {0.0, 0.0, 0.0};
  double W = 0.0;
  for (int k = 0; k < n; ++k) {
    const double wk = w ? w[k] : 1.0;
    W += wk;
    for (int a = 0; a < 3; ++a) s[a] += wk * P[3 * k + a];
  }
  // With a zero weight sum the division is skipped and the centroid becomes the origin, so the
  // caller works with uncentred points.
  for (int a = 0; a < 3; ++a) c[a] = W != 0.0 ? s[a] / W : 0.0;
  return W;
}

} // namespace

// Rows of M come from X and columns from Y. The key matrix built from M therefore describes the
// rotation of Y onto X; swapping the two sets transposes M and yields the inverse rotation.
void mat_weighted_correlation3(double* M, const double* X, const double* Y, const double* w,
                               int n) {
  for (int k = 0; k < 9; ++k) M[k] = 0.0;
  if (n < 1) return;
  double xc[3], yc[3];
  weighted_centroid(xc, X, w, n);
  weighted_centroid(yc, Y, w, n);
  for (int k = 0; k < n; ++k) {
    const double wk = w ? w[k] : 1.0;
    const double dx[3] = {X[3 * k] - xc[0], X[3 * k + 1] - xc[1], X[3 * k + 2] - xc[2]};
    const double dy[3] = {Y[3 * k] - yc[0], Y[3 * k + 1] - yc[1], Y[3 * k + 2] - yc[2]};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) M[3 * j + i] += wk * dx[i] * dy[j];
  }
}

void mat_quaternion_key_matrix(double* P, const double* M) {
  auto m = [M](int i, int j) { return M[3 * j + i]; };
  P[0] = m(0, 0) - m(1, 1) - m(2, 2);
  P[1] = m(1, 0) + m(0, 1);
  P[2] = m(1, 1) - m(2, 2) - m(0, 0);
  P[3] = m(2, 0) + m(0, 2);
  P[4] = m(2, 1) + m(1, 2);
  P[5] = m(2, 2) - m(0, 0) - m(1, 1);
  P[6] = m(2, 1) - m(1, 2);
  P[7] = m(0, 2) - m(2, 0);
  P[8] = m(1, 0) - m(0, 1);
  P[9] = m(0, 0) + m(1, 1) + m(2, 2);
}

void mat_centre_and_rotate_points(double* Y, const double* w, const double* R, int n) {
  if (n <= 0) return;
  double yc[3];
  // The centroid has to be taken before the loop starts overwriting Y. It is not added back, so
  // the moved points are centred at the origin.
  weighted_centroid(yc, Y, w, n);
  for (int k = 0; k < n; ++k) {
    // d keeps the old coordinates while the three entries of the point are replaced one after
    // another.
    const double d[3] = {Y[3 * k] - yc[0], Y[3 * k + 1] - yc[1], Y[3 * k + 2] - yc[2]};
    for (int i = 0; i < 3; ++i) Y[3 * k + i] = R[i] * d[0] + R[3 + i] * d[1] + R[6 + i] * d[2];
  }
}

// The gradients hold R fixed. They equal the full derivatives of the minimal residual only when R
// is the best rotation, because f is then stationary with respect to R.
void mat_superposition_residual(double* f, double* gY, double* gX, const double* Y, const double* X,
                                const double* w, const double* R, int n) {
  *f = 0.0;
  if (n < 1) return;
  double xc[3], yc[3];
  const double W = weighted_centroid(xc, X, w, n);
  weighted_centroid(yc, Y, w, n);
  double sy[3] = {0.0, 0.0, 0.0}, sx[3] = {0.0, 0.0, 0.0};
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double wk = w ? w[k] : 1.0;
    const double dy[3] = {Y[3 * k] - yc[0], Y[3 * k + 1] - yc[1], Y[3 * k + 2] - yc[2]};
    double e[3];
    for (int i = 0; i < 3; ++i)
      e[i] = R[i] * dy[0] + R[3 + i] * dy[1] + R[6 + i] * dy[2] - (X[3 * k + i] - xc[i]);
    sum += wk * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (gY) {
      for (int j = 0; j < 3; ++j) {
        // Column j of R dotted with e is (R^T e)_j, which turns the residual from the frame of X
        // back into that of Y.
        const double gy = 2.0 * wk * (R[3 * j] * e[0] + R[3 * j + 1] * e[1] + R[3 * j + 2] * e[2]);
        const double gx = -2.0 * wk * e[j];
        gY[3 * k + j] = gy;
        gX[3 * k + j] = gx;
        sy[j] += gy;
        sx[j] += gx;
      }
    }
  }
  *f = sum;
  if (!gY) return;
  // Centroid terms: the centroids move with every point.
  for (int k = 0; k < n; ++k) {
    // Weighted residuals of centred sets cancel, so sy and sx are zero apart from rounding. Taking
    // off the share w_k / W of them makes each gradient sum to zero over the points, as a function
    // unchanged by translation requires.
    const double fk = (w ? w[k] : 1.0) / W;
    for (int j = 0; j < 3; ++j) {
      gY[3 * k + j] -= fk * sy[j];
      gX[3 * k + j] -= fk * sx[j];
    }
  }
}

void mat_superpose_points(double* f, double* gY, double* gX, double* Y, const double* X,
                          const double* w, int n, int apply) {
  double M[9], P[10], V[16], e[4], R[9];
  mat_weighted_correlation3(M, X, Y, w, n);
  mat_quaternion_key_matrix(P, M);
  eig_jacobi(P, V, e, 4, 0);
  double q[4];
  // The best rotation belongs to the largest eigenvalue of P, so this relies on the last column,
  // V[12..15], being its eigenvector. q and -q give the same matrix; the sign only makes the
  // scalar part nonnegative.
  const double s = V[15] < 0.0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) q[k] = s * V[12 + k];
  mol_quaternion_to_matrix(R, q);
  if (apply) {
    mat_centre_and_rotate_points(Y, w, R, n);
    // Y already carries the rotation, so the residual must be given the identity or it would
    // rotate twice. gY then refers to the moved points, not to those passed in.
    for (int k = 0; k < 9; ++k) R[k] = 0.0;
    R[0] = R[4] = R[8] = 1.0;
  }
  mat_superposition_residual(f, gY, gX, Y, X, w, R, n);
}

// The elements of R(q) are quadratic in q, so the derivative is linear in q and in r and unchanged
// when they are swapped. At q = (0, 0, 0, 1) with r = (0, 0, 1, 0) only M[1] = 2 and M[3] = -2
// remain: a turn about z, with the factor 2 of the half angle.
void mat_quaternion_matrix_derivative(double* M, const double* q, const double* r) {
  M[0] = 2.0 * (q[0] * r[0] - q[1] * r[1] - q[2] * r[2] + q[3] * r[3]);
  M[4] = 2.0 * (q[1] * r[1] - q[2] * r[2] - q[0] * r[0] + q[3] * r[3]);
  M[8] = 2.0 * (q[2] * r[2] - q[0] * r[0] - q[1] * r[1] + q[3] * r[3]);
  M[1] = 2.0 * (q[1] * r[0] + q[0] * r[1] + q[2] * r[3] + q[3] * r[2]);
  M[3] = 2.0 * (q[0] * r[1] + q[1] * r[0] - q[2] * r[3] - q[3] * r[2]);
  M[5] = 2.0 * (q[2] * r[1] + q[1] * r[2] + q[0] * r[3] + q[3] * r[0]);
  M[7] = 2.0 * (q[1] * r[2] + q[2] * r[1] - q[0] * r[3] - q[3] * r[0]);
  M[6] = 2.0 * (q[0] * r[2] + q[2] * r[0] + q[1] * r[3] + q[3] * r[1]);
  M[2] = 2.0 * (q[2] * r[0] + q[0] * r[2] - q[1] * r[3] - q[3] * r[1]);
}

void mat_direction_from_two_params(double* S, double* D1, double* D2, double* v4, const double* E,
                                   const double* a) {
  const double* e0 = E;
  const double* e1 = E + 3;
  const double* e2 = E + 6;
  // Without parameters v4 is an input and stays unchanged; its first three entries must not all be
  // zero, since they are divided by their length.
  if (!a) {
    if (!S) return;
    for (int k = 0; k < 9; ++k) S[k] = 0.0;
    const double len = std::sqrt(v4[0] * v4[0] + v4[1] * v4[1] + v4[2] * v4[2]);
    for (int k = 0; k < 3; ++k) S[6 + k] = v4[k] / len;
    return;
  }
  // a0^2 + a1^2 must stay below 1: beyond it the root is undefined, and at 1 the derivatives
  // divide by w = 0. For a = (0.6, 0), w = 0.8 and v = 0.8 e0 + 0.6 e1, again of unit length.
  const double w = std::sqrt(1.0 - a[0] * a[0] - a[1] * a[1]);
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = w * e0[k] + a[0] * e1[k] + a[1] * e2[k];
  if (v4)
    for (int k = 0; k < 3; ++k) v4[k] = v[k];
  if (!S) return;
  for (int k = 0; k < 9; ++k) S[k] = 0.0;
  for (int k = 0; k < 3; ++k) S[6 + k] = v[k];
  if (!D1) return;
  for (int k = 0; k < 18; ++k) D1[k] = 0.0;
  for (int k = 0; k < 3; ++k) {
    // Offsets 6 and 15 are the third columns of the two matrices. For a = (0.6, 0) the first
    // derivative is e1 - 0.75 e0 and the second is e2.
    D1[6 + k] = e1[k] - (a[0] / w) * e0[k];
    D1[15 + k] = e2[k] - (a[1] / w) * e0[k];
  }
  if (!D2) return;
  for (int k = 0; k < 27; ++k) D2[k] = 0.0;
  // The e1 and e2 terms of v are linear in a, so second derivatives act only through w and lie
  // along e0. For a = (0.6, 0) the three factors are -1.953125, 0 and -1.25.
  const double w3 = w * w * w;
  // Pairs (0,0), (1,0), (1,1): (-delta_ij / w - a_i a_j / w^3) e0.
  const double f[3] = {-1.0 / w - a[0] * a[0] / w3, -a[1] * a[0] / w3, -1.0 / w - a[1] * a[1] / w3};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 3; ++k) D2[9 * p + 6 + k] = f[p] * e0[k];
}

void mat_direction_from_one_param(double* S, double* D1, double* D2, double* v4, const double* B,
                                  const double* a) {
  const double* b0 = B;
  const double* b1 = B + 2;
  if (!a) {
    if (!S) return;
    const double len = std::sqrt(v4[0] * v4[0] + v4[1] * v4[1]);
    S[0] = S[1] = 0.0;
    S[2] = v4[0] / len;
    S[3] = v4[1] / len;
    return;
  }
  // |a0| must be below 1 when derivatives are wanted, since they divide by w.
  const double w = std::sqrt(1.0 - a[0] * a[0]);
  const double c[2] = {w * b0[0] + a[0] * b1[0], w * b0[1] + a[0] * b1[1]};
  if (v4) v4[0] = c[0], v4[1] = c[1];
  if (!S) return;
  S[0] = S[1] = 0.0;
  S[2] = c[0];
  S[3] = c[1];
  if (!D1) return;
  D1[0] = D1[1] = 0.0;
  D1[2] = b1[0] - (a[0] / w) * b0[0];
  D1[3] = b1[1] - (a[0] / w) * b0[1];
  if (!D2) return;
  // As w^2 + a0^2 = 1 this equals -1 / w^3; a0 = 0.6 gives w = 0.8 and f = -1.953125.
  const double f = -1.0 / w - a[0] * a[0] / (w * w * w);
  D2[0] = D2[1] = 0.0;
  D2[2] = f * b0[0];
  D2[3] = f * b0[1];
}

// The loop writes the symmetric part, and the lines after it add the antisymmetric part that fixes
// the sense of the turn. For u = (0, 0, 1) and theta = 90 degrees, R[1] = 1 and R[3] = -1, so x
// goes to y. A u that is not of unit length gives a matrix that is no rotation.
void mat_rotation_rodrigues(double* R, const double* u, double theta) {
  const double c = std::cos(theta), s = std::sin(theta), f = 1.0 - c;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) R[3 * j + i] = f * u[i] * u[j] + (i == j ? c : 0.0);
  // sin(theta) [u]x: element (1,0) +u2, (0,1) -u2, (2,1) +u0, (1,2) -u0,
  // (0,2) +u1, (2,0) -u1.
  R[1] += s * u[2];
  R[3] -= s * u[2];
  R[5] += s * u[0];
  R[7] -= s * u[0];
  R[6] += s * u[1];
  R[2] -= s * u[1];
}

namespace {

// Largest |a_k - b_k| over 9 values and the differences into d.
double max_deviation9(double* d, const double* a, const double* b) {
  double m = 0.0;
  for (int k = 0; k < 9; ++k) {
    d[k] = a[k] - b[k];
    if (std::fabs(d[k]) > m) m = std::fabs(d[k]);
  }
  return m;
}

} // namespace

// A holds ten matrices of 9 doubles: the rotation, three first derivatives and six packed second
// ones. Ap and Am need only the first four, as second derivatives are checked by differencing
// first ones.
void mat_test_rotation_params(const double* U, const double* r_in) {
  double A[90], Ap[36], Am[36], D[9];
  double r[3] = {r_in[0], r_in[1], r_in[2]};
  std::printf("U:\n");
  out_print_matrix(U, 4, 4, 0);
  mol_rotation_from_params(A, nullptr, U, r, 2);
  std::printf("A:\n");
  out_print_matrix(A, 3, 3, 0);
  const double h = 1e-5;
  // This is 1 / (2h), the central difference factor for h = 1e-5.
  const double inv2h = 49999.99999999999;
  for (int i = 0; i < 3; ++i) {
    const double keep = r[i];
    r[i] = keep + h;
    mol_rotation_from_params(Ap, nullptr, U, r, 1);
    r[i] = keep - h;
    mol_rotation_from_params(Am, nullptr, U, r, 1);
    r[i] = keep;
    double num[9];
    for (int k = 0; k < 9; ++k) num[k] = (Ap[k] - Am[k]) * inv2h;
    const double* analytic = A + 9 * (1 + i);
    const double m = max_deviation9(D, num, analytic);
    std::printf("A(%d):\n", i);
    out_print_matrix(analytic, 3, 3, 0);
    std::printf("max=%5.0e\n", m);
    out_print_matrix(D, 3, 3, 0);
    for (int b = 0; b < 3; ++b) {
      for (int k = 0; k < 9; ++k) num[k] = (Ap[9 * (1 + b) + k] - Am[9 * (1 + b) + k]) * inv2h;
      const int hi = b > i ? b : i, lo = b > i ? i : b;
      // The second derivatives start at matrix 4 and are stored once per pair, larger index first.
      // For b = 0, i = 2 this gives matrix 4 + 3 + 0 = 7.
      const double* second = A + 9 * (4 + hi * (hi + 1) / 2 + lo);
      const double mb = max_deviation9(D, num, second);
      std::printf("A(%d,%d):\n", b, i);
      out_print_matrix(second, 3, 3, 0);
      std::printf("max=%5.0e\n", mb);
      out_print_matrix(D, 3, 3, 0);
    }
  }
}

// For a proper rotation A the key matrix has the eigenvalues 3, -1, -1, -1, and the eigenvector of
// 3 is the quaternion of A. The printed difference should then be at rounding level and u close to
// 1.
void mat_test_quaternion_roundtrip(const double* A) {
  double P[10], V[16], e[4], q[4], Z[9], D[9];
  mat_quaternion_key_matrix(P, A);
  eig_jacobi(P, V, e, 4, 0);
  const double s = V[15] < 0.0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) q[k] = s * V[12 + k];
  mol_quaternion_to_matrix(Z, q);
  std::printf("A:\n");
  out_print_matrix(A, 3, 3, 0);
  std::printf("Z:\n");
  out_print_matrix(Z, 3, 3, 0);
  std::printf("u=%12.10lf\n", q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double m = max_deviation9(D, Z, A);
  std::printf("max=%5.0e\n", m);
  out_print_matrix(D, 3, 3, 0);
}

} // namespace talvero
