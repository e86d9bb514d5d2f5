/*
 * Builds a distance-weighted direction tensor for a pair of points and combines three such tensors
 * into a determinant-like scalar, each with optional derivatives. The tensor derivatives follow
 * from the product rule on a radial factor; those of the scalar come from re-evaluating the same
 * form with unit tensors. The two index orders used here differ, so tensor components and
 * second-derivative blocks must not be indexed with each other's tables.
 */
#include "models/mm_terms/mm_direction_tensor.hpp"

#include <cmath>

namespace talvero {

namespace {

// Tensor component p as the index pair (a, b).
constexpr int comp_a[6] = {0, 1, 2, 0, 0, 1};
constexpr int comp_b[6] = {0, 1, 2, 1, 2, 2};
// Second-derivative blocks in the order xx, xy, yy, xz, yz, zz.
constexpr int pack_a_direction_tensor[6] = {0, 0, 1, 0, 1, 2};
constexpr int pack_b_direction_tensor[6] = {0, 1, 1, 2, 2, 2};

double delta(int a, int b) { return a == b ? 1.0 : 0.0; }

using mat3 = double[3][3];

// Expands the six stored components into a full matrix, writing each off-diagonal value to both
// halves.
void unpack(mat3 m, const double* t) {
  for (int p = 0; p < 6; ++p) m[comp_a[p]][comp_b[p]] = m[comp_b[p]][comp_a[p]] = t[p];
}

// The unit tensor of stored component p.
void unit(double* t, int p) {
  for (int q = 0; q < 6; ++q) t[q] = q == p ? 1.0 : 0.0;
}

double trace(const mat3 a) { return a[0][0] + a[1][1] + a[2][2]; }

double trace2(const mat3 a, const mat3 b) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += a[i][j] * b[j][i];
  return s;
}

double trace3(const mat3 a, const mat3 b, const mat3 c) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) s += a[i][j] * b[j][k] * c[k][i];
  return s;
}

// For three identity matrices this gives 0.5 * (27 - 9 - 9 - 9 + 3 + 3) = 3, which is 3 det of the
// identity.
double trilinear(const double* x, const double* y, const double* z) {
  mat3 X, Y, Z;
  unpack(X, x);
  unpack(Y, y);
  unpack(Z, z);
  return 0.5 * (trace(X) * trace(Y) * trace(Z) - trace(X) * trace2(Y, Z) - trace(Y) * trace2(Z, X) -
                trace(Z) * trace2(X, Y) + trace3(X, Y, Z) + trace3(X, Z, Y));
}

} // namespace

void mm_direction_tensor(double* T, double* dT, double* d2T, const double* A, const double* B,
                         double alpha, double r0) {
  const double R[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
  const double r = std::sqrt(r2);
  double v = 0.0, u1 = 0.0, u2 = 0.0;
  // Coincident points skip the divisions by r2 and leave all three factors at 0.
  if (r > 0.0) {
    const double y = -alpha * (r - r0);
    v = std::pow(r / r0, alpha * r0) * std::exp(y) / r2;
    // v is P / r^2, u1 is (dv/dr) / r and u2 is (du1/dr) / r, so each further derivative just
    // multiplies by a component of R. At r = r0 = 2, y is 0, v is 0.25 and u1 is -2 * 0.25 / 4 =
    // -0.125.
    u1 = -(2.0 - y) * v / r2;
    u2 = (y * y - 5.0 * y + 8.0 - alpha * r0) * v / (r2 * r2);
  }
  for (int p = 0; p < 6; ++p) T[p] = R[comp_a[p]] * R[comp_b[p]] * v;
  if (!dT) return;
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 6; ++p) {
      const int a = comp_a[p], b = comp_b[p];
      dT[6 * c + p] = (delta(a, c) * R[b] + delta(b, c) * R[a]) * v + R[a] * R[b] * R[c] * u1;
    }
  if (!d2T) return;
  for (int q = 0; q < 6; ++q) {
    const int c = pack_a_direction_tensor[q], d = pack_b_direction_tensor[q];
    for (int p = 0; p < 6; ++p) {
      const int a = comp_a[p], b = comp_b[p];
      // Block q is the coordinate pair, p the tensor component: d2T[9] has q = 1 and p = 3, the xy
      // derivative of T_xy.
      d2T[6 * q + p] =
          (delta(a, c) * delta(b, d) + delta(a, d) * delta(b, c)) * v +
          (delta(a, c) * R[b] * R[d] + delta(b, c) * R[a] * R[d] + delta(a, d) * R[b] * R[c] +
           delta(b, d) * R[a] * R[c] + delta(c, d) * R[a] * R[b]) *
              u1 +
          R[a] * R[b] * R[c] * R[d] * u2;
    }
  }
}

void mm_mixed_determinant(double* F, double* dX, double* dY, double* dZ, double* HXY, double* HXZ,
                          double* HYZ, const double* X, const double* Y, const double* Z) {
  *F = trilinear(X, Y, Z);
  if (!dX) return;
  double Ep[6], Eq[6];
  for (int p = 0; p < 6; ++p) {
    unit(Ep, p);
    // The form is linear in each argument, so a unit tensor in one place gives the exact
    // derivative. An off-diagonal unit sets both mirrored elements, hence the derivative is by the
    // stored component.
    dX[p] = trilinear(Ep, Y, Z);
    dY[p] = trilinear(X, Ep, Z);
    dZ[p] = trilinear(X, Y, Ep);
  }
  if (!HXY) return;
  for (int p = 0; p < 6; ++p) {
    unit(Ep, p);
    for (int q = 0; q < 6; ++q) {
      unit(Eq, q);
      // Linearity also makes the second derivatives within one argument zero, so only the mixed
      // blocks exist.
      HXY[6 * p + q] = trilinear(Ep, Eq, Z);
      HXZ[6 * p + q] = trilinear(Ep, Y, Eq);
      HYZ[6 * p + q] = trilinear(X, Ep, Eq);
    }
  }
}

} // namespace talvero
