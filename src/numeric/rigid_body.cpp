// Weighted superposition of point sets by the quaternion method.
#include "numeric/rigid_body.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/jacobi.hpp"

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
  // Weights that sum to zero put the centroid at the origin instead of dividing by zero.
  for (int a = 0; a < 3; ++a) c[a] = W != 0.0 ? s[a] / W : 0.0;
  return W;
}

} // namespace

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

// P is built so that q^T P q equals the sum of R(i, j) M(i, j) for a unit quaternion q. The
// eigenvector of the largest eigenvalue therefore gives the least-squares rotation. With M the
// identity, P is diag(-1, -1, -1, 3) and the best q is (0, 0, 0, 1), no rotation.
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
  weighted_centroid(yc, Y, w, n);
  for (int k = 0; k < n; ++k) {
    // Copied first because the loop below overwrites the point; the centroid was likewise fixed
    // before any point moved.
    const double d[3] = {Y[3 * k] - yc[0], Y[3 * k + 1] - yc[1], Y[3 * k + 2] - yc[2]};
    for (int i = 0; i < 3; ++i) Y[3 * k + i] = R[i] * d[0] + R[3 + i] * d[1] + R[6 + i] * d[2];
  }
}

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
    // Shifting point k moves the centroid by w_k / W of the shift, so each gradient loses that
    // share of the summed gradient. For nonzero W the weighted errors cancel in the sum, so sy and
    // sx hold only rounding.
    const double fk = (w ? w[k] : 1.0) / W;
    for (int j = 0; j < 3; ++j) {
      gY[3 * k + j] -= fk * sy[j];
      gX[3 * k + j] -= fk * sx[j];
    }
  }
}

// The gradients hold R fixed, yet they are also those of the minimised residual, because f is
// stationary in R at the best fit. With apply set, gY refers to the moved points, not to the
// coordinates passed in.
void mat_superpose_points(double* f, double* gY, double* gX, double* Y, const double* X,
                          const double* w, int n, int apply) {
  double M[9], P[10], V[16], e[4], R[9];
  mat_weighted_correlation3(M, X, Y, w, n);
  mat_quaternion_key_matrix(P, M);
  eig_jacobi(P, V, e, 4, 0);
  double q[4];
  // q and -q give the same rotation; the sign makes the scalar part nonnegative. Taking V[12..15]
  // relies on eig_jacobi putting the largest eigenvalue last.
  const double s = V[15] < 0.0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) q[k] = s * V[12 + k];
  mol_quaternion_to_matrix(R, q);
  if (apply) {
    mat_centre_and_rotate_points(Y, w, R, n);
    // Y already carries the rotation, so keeping R here would apply it twice.
    for (int k = 0; k < 9; ++k) R[k] = 0.0;
    R[0] = R[4] = R[8] = 1.0;
  }
  mat_superposition_residual(f, gY, gX, Y, X, w, R, n);
}

// Symmetric in q and r, so exchanging them changes nothing. For q = r = (0, 0, 0, 1) the diagonal
// is 2 and the rest 0.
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

} // namespace talvero
