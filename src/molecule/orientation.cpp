// Standard orientation, principal-axes box and geometry distance.
#include "molecule/orientation.hpp"

#include "molecule/point_sets.hpp"
#include "molecule/rigid_body.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

// Places point lists in a frame set by their centroid and principal axes, and measures how far two
// geometries are from coinciding. The standard orientation and the principal box both start from
// the same centroid and axis computation and then project the points onto the axes. The geometry
// distance instead builds a frame from two reference atoms of one geometry and tries pairs of
// atoms of the other as their counterparts. Each accepted pair gives a rotation, a pairing of
// atoms by type and a superposition, and the smallest value found is returned. Its work arrays
// come from the memory stack and must be released on each way out after they are taken.
inline double dot3_orientation(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// c must not overlap a or b, since c[0] is stored before a[0] and b[0] are read.
inline void cross3_orientation(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Centroid c, principal axes e (three unit vectors, ascending moments) and
// the moments of the unit-mass inertia tensor.
void principal_axes(const double* points, int n, double* c, double* e, double* moments) {
  double T[6];
  mol_centroid(c, const_cast<double*>(points), n); // with c given the points are only read
  mol_inertia_unit(T, c, points, n);
  eig_jacobi(T, e, moments, 3, 0);
}

// Index of the component of u with the smallest magnitude (first of equal).
int smallest_component(const double* u) {
  // For a unit vector the chosen component is at most 1/sqrt(3) in magnitude, so that coordinate
  // axis is never parallel to u: (0.6, 0, 0.8) gives 1.
  int k = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(u[a]) < std::fabs(u[k])) k = a;
  return k;
}

} // namespace

void mol_standard_orientation(const double* points, double* moved, double* centre, double* axes,
                              double* moments, double* radius, int n) {
  double c[3] = {0.0, 0.0, 0.0};
  double e[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  double m[3] = {0.0, 0.0, 0.0};
  if (n > 0) principal_axes(points, n, c, e, m);
  // Right-handed frame: flip the first axis when e1 . (e2 x e3) < 0.
  double x[3];
  // Eigenvectors have arbitrary signs, so the three axes may form a left-handed set. Reversing one
  // of them restores a proper rotation and leaves the moments unchanged.
  cross3_orientation(x, e + 3, e + 6);
  if (dot3_orientation(e, x) < 0.0)
    for (int a = 0; a < 3; ++a) e[a] = -e[a];
  // The axes are written only when centre is requested too.
  if (centre) {
    for (int a = 0; a < 3; ++a) centre[a] = c[a];
    if (axes)
      for (int k = 0; k < 9; ++k) axes[k] = e[k];
  }
  if (moments)
    for (int a = 0; a < 3; ++a) moments[a] = m[a];
  if (!moved && !radius) return;
  double largest = 0.0;
  for (int i = 0; i < n; ++i) {
    // The offset is copied and all three projections are formed before anything is stored, which
    // lets moved be the same array as points.
    const double d[3] = {points[3 * i] - c[0], points[3 * i + 1] - c[1], points[3 * i + 2] - c[2]};
    const double p[3] = {dot3_orientation(e, d), dot3_orientation(e + 3, d), dot3_orientation(e + 6, d)};
    const double r2 = dot3_orientation(p, p);
    if (r2 > largest) largest = r2;
    if (moved)
      for (int a = 0; a < 3; ++a) moved[3 * i + a] = p[a];
  }
  if (radius) *radius = std::sqrt(largest);
}

void mol_principal_box(const double* points, double* centre, double* axes, double* half_widths,
                       int n) {
  double c[3] = {0.0, 0.0, 0.0};
  double e[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  double m[3];
  if (n > 0) principal_axes(points, n, c, e, m);
  // Starting at zero keeps the centroid inside the box. Projections -1, -1 and 2 give a half-width
  // of 1.5 and a midpoint of 0.5, so the centre moves 0.5 along that axis. Reversing an axis also
  // reverses its midpoint, so handedness does not matter here.
  double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double d[3] = {points[3 * i] - c[0], points[3 * i + 1] - c[1], points[3 * i + 2] - c[2]};
    for (int k = 0; k < 3; ++k) {
      const double s = dot3_orientation(e + 3 * k, d);
      if (s < lo[k]) lo[k] = s;
      if (s > hi[k]) hi[k] = s;
    }
  }
  for (int a = 0; a < 3; ++a) centre[a] = c[a];
  for (int k = 0; k < 3; ++k) {
    half_widths[k] = (hi[k] - lo[k]) / 2.0;
    const double mid = (hi[k] + lo[k]) / 2.0;
    for (int a = 0; a < 3; ++a) centre[a] += mid * e[3 * k + a];
  }
  for (int k = 0; k < 9; ++k) axes[k] = e[k];
}

double mol_geometry_distance(int* match, const double* a, const double* b, const int* types_a,
                             const int* types_b, int n, double tolerance, int invert) {
  if (n < 1) return -1.0;
  if (match)
    for (int j = 0; j < n; ++j) match[j] = j;
  if (n == 1) return 0.0;

  const std::int64_t len = 3 * static_cast<std::int64_t>(n);
  // Three coordinate arrays of doubles come first and two int arrays last, so the doubles stay
  // aligned. For n = 10 this is 720 + 80 = 800 bytes.
  const std::int64_t bytes = 3 * len * 8 + 2 * static_cast<std::int64_t>(n) * 4;
  auto* A = static_cast<double*>(mem(nullptr, bytes, 1));
  double* B = A + len;
  double* W = B + len;                         // rotated B, then A in B's order
  int* pair = reinterpret_cast<int*>(W + len); // pair[k]: atom of A paired with atom k of B
  int* used = pair + n;                        // used[l]: atom l of A already paired
  for (std::int64_t s = 0; s < len; ++s) {
    A[s] = a[s];
    B[s] = b[s];
  }
  // Both copies are centred because everything below measures lengths and rotates about the
  // origin.
  mol_centroid(nullptr, A, n);
  mol_centroid(nullptr, B, n);
  if (invert)
    for (std::int64_t s = 0; s < len; ++s) A[s] = -A[s];

  // Frame of A: u towards the farthest atom, v from the atom (or axis) with
  // the largest component normal to u, t = u x v.
  const double origin[3] = {0.0, 0.0, 0.0};
  double Ra;
  const int far = mol_farthest_point(&Ra, origin, A, n);
  double u[3] = {0.0, 0.0, 1.0};
  if (Ra > 0.0)
    for (int c = 0; c < 3; ++c) u[c] = A[3 * far + c] / Ra;
  double wbest[3] = {0.0, 0.0, 0.0}, wsq = -1.0, L = 0.0, P = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* p = A + 3 * i;
    const double pu = dot3_orientation(p, u);
    const double w[3] = {p[0] - pu * u[0], p[1] - pu * u[1], p[2] - pu * u[2]};
    const double w2 = dot3_orientation(w, w);
    // L and P keep the length of the chosen atom and its projection on u, the two numbers a
    // counterpart in B has to reproduce.
    if (w2 >= wsq) {
      wsq = w2;
      for (int c = 0; c < 3; ++c) wbest[c] = w[c];
      L = std::sqrt(dot3_orientation(p, p));
      P = pu;
    }
  }
  // With no component normal to u, the coordinate axis least along u stands in for the second
  // atom. For u = (0, 0, 1) it is x, giving L = 1 and P = 0.
  if (!(wsq > 0.0)) {
    const int k = smallest_component(u);
    for (int c = 0; c < 3; ++c) wbest[c] = -u[k] * u[c];
    wbest[k] += 1.0;
    wsq = dot3_orientation(wbest, wbest);
    L = 1.0;
    P = u[k];
  }
  double frameA[9]; // u, v, t
  for (int c = 0; c < 3; ++c) {
    frameA[c] = u[c];
    frameA[3 + c] = wbest[c] / std::sqrt(wsq);
  }
  cross3_orientation(frameA + 6, frameA, frameA + 3);

  bool have = false;
  double result = -1.0;
  // Rejected choices enter the same minimum as computed alignments. With tolerance 0.1, r = 1.5
  // and Ra = 1.2, the value 0.3 is recorded and atom i is dropped.
  auto record = [&](double m) {
    if (!have || m < result) result = m;
    have = true;
  };

  // Atom i plays the part of A's farthest atom and atom j that of the second reference atom.
  for (int i = 0; i < n; ++i) {
    const double* bi = B + 3 * i;
    const double bi2 = dot3_orientation(bi, bi);
    double up[3] = {0.0, 0.0, 1.0};
    if (bi2 > 0.0) {
      const double r = std::sqrt(bi2);
      const double m = std::fabs(r - Ra);
      if (m > tolerance) {
        record(m);
        continue;
      }
      for (int c = 0; c < 3; ++c) up[c] = bi[c] / r;
    }
    bool matched = false;
    for (int j = 0; j <= n; ++j) {
      double q[3];
      if (j < n) {
        if (j == i) continue;
        const double* bj = B + 3 * j;
        const double m2 = std::fabs(std::sqrt(dot3_orientation(bj, bj)) - L) + std::fabs(dot3_orientation(bj, up) - P);
        if (m2 > tolerance) {
          record(m2);
          continue;
        }
        for (int c = 0; c < 3; ++c) q[c] = bj[c];
      } else {
        // The extra round j = n uses a coordinate axis, and only when no atom j led to a pairing
        // for this i.
        if (matched) break;
        const int k = smallest_component(up);
        for (int c = 0; c < 3; ++c) q[c] = 0.0;
        q[k] = 1.0;
      }
      const double qu = dot3_orientation(q, up);
      double wp[3] = {q[0] - qu * up[0], q[1] - qu * up[1], q[2] - qu * up[2]};
      const double wp2 = dot3_orientation(wp, wp);
      // A q parallel to up fixes no rotation about up, and normalising it would divide by zero.
      if (wp2 == 0.0) continue;
      double frameB[9];
      for (int c = 0; c < 3; ++c) {
        frameB[c] = up[c];
        frameB[3 + c] = wp[c] / std::sqrt(wp2);
      }
      cross3_orientation(frameB + 6, frameB, frameB + 3);
      // Rotation carrying B's frame onto A's: R = sum_f frameA_f frameB_f^T.
      double R[9];
      // R is stored by columns. Both frames are orthonormal and of equal handedness, so R is a
      // proper rotation; mirror images are compared only through invert.
      for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
          R[3 * col + row] = frameA[row] * frameB[col] + frameA[3 + row] * frameB[3 + col] +
                             frameA[6 + row] * frameB[6 + col];
      for (int k = 0; k < n; ++k) {
        const double* p = B + 3 * k;
        for (int row = 0; row < 3; ++row)
          W[3 * k + row] = R[row] * p[0] + R[3 + row] * p[1] + R[6 + row] * p[2];
      }
      // Greedy pairing: each atom of B, in order, takes the nearest unpaired
      // atom of A of its type (first of equally near ones).
      for (int l = 0; l < n; ++l) used[l] = 0;
      for (int k = 0; k < n; ++k) {
        const double* p = W + 3 * k;
        int best = -1;
        double best_d2 = 0.0;
        for (int l = 0; l < n; ++l) {
          if (used[l] || types_a[l] != types_b[k]) continue;
          const double dx = A[3 * l] - p[0], dy = A[3 * l + 1] - p[1], dz = A[3 * l + 2] - p[2];
          const double d2 = dx * dx + dy * dy + dz * dz;
          if (best < 0 || d2 < best_d2) {
            best = l;
            best_d2 = d2;
          }
        }
        // The type counts differ, which no other rotation can change, so the search ends here.
        if (best < 0) {
          mem(A, 0, -1);
          return -1.0;
        }
        pair[k] = best;
        used[best] = 1;
      }
      matched = true;
      // The rotated points served only to find the pairing. W now takes A's atoms in B's order, so
      // equal indices correspond in the superposition.
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) W[3 * k + c] = A[3 * pair[k] + c];
      double f;
      mat_superpose_points(&f, nullptr, nullptr, W, B, nullptr, n, 0);
      const double d = std::sqrt(f > 0.0 ? f : 0.0);
      if (!have || d < result) {
        result = d;
        have = true;
        // pair runs from B to A and match from A to B: pair = {2, 0, 1} gives match = {1, 2, 0}.
        if (match)
          for (int k = 0; k < n; ++k) match[pair[k]] = k;
      }
    }
  }
  mem(A, 0, -1);
  return have ? result : -1.0;
}

} // namespace talvero
