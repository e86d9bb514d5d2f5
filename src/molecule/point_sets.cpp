// Point-set and rotation kernels.
#include "molecule/point_sets.hpp"

#include "molecule/rigid_body.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <cmath>

namespace talvero {

// Computes centroids, farthest points, inertia tensors and rigid-rotation displacements of point
// sets, and builds rotation matrices and quaternions. The functions keep no shared state: results
// go to buffers the caller supplies. The rotation half centres on the quadratic
// quaternion-to-matrix formula, which the three-parameter form evaluates and then differentiates
// by the chain rule. The quaternion fit yields an eigenvector whose matrix that same formula
// gives, while the axis routine writes its matrix directly from the vector.
void mol_centroid(double* centre, double* points, int n) {
  double s[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) s[a] += points[3 * i + a];
  if (n > 0)
    for (double& v : s) v /= n;
  if (centre) {
    for (int a = 0; a < 3; ++a) centre[a] = s[a];
    return;
  }
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) points[3 * i + a] -= s[a];
}

int mol_farthest_point(double* distance, const double* centre, const double* points, int n) {
  int best = 0;
  double best_sq = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = points[3 * i] - centre[0];
    const double dy = points[3 * i + 1] - centre[1];
    const double dz = points[3 * i + 2] - centre[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // Starting from 0 with >= makes ties go to the later index, so points that all coincide with
    // the centre give n - 1 and distance 0.
    if (d2 >= best_sq) {
      best = i;
      best_sq = d2;
    }
  }
  if (distance) *distance = std::sqrt(best_sq);
  return best;
}

void mol_inertia_unit(double* tensor, const double* centre, const double* points, int n) {
  double t[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double x = points[3 * i] - centre[0];
    const double y = points[3 * i + 1] - centre[1];
    const double z = points[3 * i + 2] - centre[2];
    t[0] += y * y + z * z;
    t[1] -= x * y;
    t[2] += x * x + z * z;
    t[3] -= x * z;
    t[4] -= y * z;
    t[5] += x * x + y * y;
  }
  for (int k = 0; k < 6; ++k) tensor[k] = t[k];
}

void mol_rotation_generators(double* out, const double* points, int n) {
  double c[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) c[a] += points[3 * i + a];
  if (n > 0)
    for (double& v : c) v /= n;
  const long len = 3L * n;
  double* gx = out;
  double* gy = out + len;
  double* gz = out + 2 * len;
  for (int i = 0; i < n; ++i) {
    const double x = points[3 * i] - c[0];
    const double y = points[3 * i + 1] - c[1];
    const double z = points[3 * i + 2] - c[2];
    double* px = gx + 3 * i;
    double* py = gy + 3 * i;
    double* pz = gz + 3 * i;
    // Each triple is a cross product with the centred point: e_x x (x, y, z) = (0, -z, y), and
    // likewise for y and z below.
    px[0] = 0.0, px[1] = -z, px[2] = y;
    py[0] = z, py[1] = 0.0, py[2] = -x;
    pz[0] = -y, pz[1] = x, pz[2] = 0.0;
  }
}

// Every entry is quadratic in q, so q and -q give the same matrix and a quaternion of length s
// gives a rotation scaled by s squared. For q = (0, 0, h, h) with h = sqrt(1/2), column 0 becomes
// (0, 1, 0): a quarter turn taking x to y.
void mol_quaternion_to_matrix(double* R, const double* q) {
  const double a = q[0], b = q[1], c = q[2], d = q[3];
  R[0] = a * a - b * b - c * c + d * d;
  R[1] = 2.0 * (a * b + c * d);
  R[2] = 2.0 * (a * c - b * d);
  R[3] = 2.0 * (a * b - c * d);
  R[4] = b * b - c * c - a * a + d * d;
  R[5] = 2.0 * (b * c + a * d);
  R[6] = 2.0 * (a * c + b * d);
  R[7] = 2.0 * (b * c - a * d);
  R[8] = c * c - a * a - b * b + d * d;
}

void mol_rotation_from_params(double* matrices, double* quaternion, const double* B,
                              const double* r, int order) {
  if (!r) {
    double len = std::sqrt(quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                           quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3]);
    for (int k = 0; k < 4; ++k) quaternion[k] /= len;
    if (matrices) mol_quaternion_to_matrix(matrices, quaternion);
    return;
  }
  double p[3] = {r[0], r[1], r[2]};
  const double t = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  double w = 0.0;
  // Outside the unit ball p is scaled back to its surface and w stays 0, so the rotation itself
  // remains defined; r is left unchanged.
  if (t >= 1.0) {
    const double s = std::sqrt(t);
    for (double& v : p) v /= s;
  } else {
    w = std::sqrt(1.0 - t);
  }
  // q = B (w, p1, p2, p3), the columns of B being the basis quaternions.
  double q[4];
  for (int k = 0; k < 4; ++k)
    q[k] = w * B[k] + p[0] * B[4 + k] + p[1] * B[8 + k] + p[2] * B[12 + k];
  if (quaternion)
    for (int k = 0; k < 4; ++k) quaternion[k] = q[k];
  if (!matrices || order < 0) return;
  mol_quaternion_to_matrix(matrices, q);
  if (order < 1) return;
  const int nslots = order >= 2 ? 10 : 4;
  if (w <= 0.0) {
    // The parametrisation is singular at |r| >= 1: no derivatives.
    for (int k = 9; k < 9 * nslots; ++k) matrices[k] = 0.0;
    return;
  }
  const double* B0 = B;
  double dq[3][4];
  for (int i = 0; i < 3; ++i) {
    // Since w = sqrt(1 - |p|^2), dw/dp_i = -p_i/w. For r = (0.6, 0, 0), w = 0.8 and dq[0] = B1 -
    // 0.75 B0.
    for (int k = 0; k < 4; ++k) dq[i][k] = B[4 * (i + 1) + k] - (p[i] / w) * B0[k];
    mat_quaternion_matrix_derivative(matrices + 9 * (i + 1), q, dq[i]);
  }
  if (order < 2) return;
  double* slot = matrices + 36;
  const double w3 = w * w * w;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k <= j; ++k, slot += 9) {
      // Only w is nonlinear in p, so the second derivative of q is a multiple of B0: c = -p_j
      // p_k/w^3, less 1/w on the diagonal. With r = (0.6, 0, 0), the (1,1) value is -0.703125 -
      // 1.25 = -1.953125.
      double c = -p[j] * p[k] / w3;
      if (j == k) c -= 1.0 / w;
      double d2q[4];
      for (int l = 0; l < 4; ++l) d2q[l] = c * B0[l];
      double m1[9], m2[9];
      // The matrix is quadratic in q, so its second derivative has two parts: one pairing the two
      // first derivatives of q, one pairing q with its second derivative.
      mat_quaternion_matrix_derivative(m1, dq[k], dq[j]);
      mat_quaternion_matrix_derivative(m2, q, d2q);
      for (int l = 0; l < 9; ++l) slot[l] = m1[l] + m2[l];
    }
  }
}

void mol_best_rotation_quaternion(double* quaternion, const double* M) {
  double K[10], V[16], e[4];
  mat_quaternion_key_matrix(K, M);
  eig_jacobi(K, V, e, 4, 0);
  const double* v = V + 12; // largest eigenvalue
  // An eigenvector's sign is arbitrary; flipping it to a non-negative scalar part leaves the
  // rotation unchanged.
  const double s = v[3] < 0.0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) quaternion[k] = s * v[k];
}

void mol_rotation_axis_angle(double* R, const double* u, double angle) {
  const double x = u[0], y = u[1], z = u[2];
  const double g = x * x + y * y;
  // g is the squared distance of u from the z axis and divides the entries below, so u along z
  // needs its own branch. The columns are orthonormal only if u has unit length; the third is u
  // itself.
  if (g > 0.0) {
    const double xy = x * y * (z - 1.0) / g;
    R[0] = (x * x * z + y * y) / g, R[1] = xy, R[2] = -x;
    R[3] = xy, R[4] = (y * y * z + x * x) / g, R[5] = -y;
    R[6] = x, R[7] = y, R[8] = z;
  } else {
    // For u = -z this gives diag(-1, 1, -1), a half turn about y, which keeps the determinant at
    // +1 where negating z alone would reflect.
    const double s = z > 0.0 ? 1.0 : -1.0;
    for (int k = 0; k < 9; ++k) R[k] = 0.0;
    R[0] = s, R[4] = 1.0, R[8] = s;
  }
  if (angle != 0.0) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int col = 0; col < 3; ++col) {
      // Multiplying by Rz from the left mixes the x and y rows of each column and leaves z alone;
      // both old values are saved because the first assignment overwrites one.
      const double a = R[3 * col], b = R[3 * col + 1];
      R[3 * col] = a * c - b * s;
      R[3 * col + 1] = a * s + b * c;
    }
  }
}

} // namespace talvero
