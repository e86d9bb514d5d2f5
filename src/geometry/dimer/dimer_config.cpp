// Rigid-dimer configurations, parameters and placement of fragment B.
#include "geometry/dimer/dimer_config.hpp"

#include "molecule/orientation.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Converts between a dimer's configuration q and its search parameters a, places fragment B from
// either of them, and builds the initial frames from Cartesian coordinates.
// opt_dimer_setup_fragments comes first: it fixes kA and kB and leaves B's atoms in the body frame
// that the placement expects. The placement code then dispatches on mode: -1 rebuilds the basis
// around q, -2 maps a direction, and a count from 0 places that many points with optional
// derivatives. Parameters only have meaning together with the basis they were taken about, so a,
// basis, kA and kB must be passed on as a set.
void translation_from_params(double* t, const double* a, int kA) {
  t[0] = t[1] = t[2] = 0.0;
  if (kA == 3) {
    t[0] = a[0], t[1] = a[1], t[2] = a[2];
  } else if (kA == 2) {
    t[0] = a[0], t[2] = a[1];
  } else {
    t[2] = a[0];
  }
}

// Inverse of translation_from_params for translations of the matching form. With kA = 2 the y
// component is dropped, and with kA = 1 both x and y are, so t = (1, 0, 5) gives a = (1, 5) for kA
// = 2 but a = (5) for kA = 1.
void params_from_translation(double* a, const double* t, int kA) {
  if (kA == 3) {
    a[0] = t[0], a[1] = t[1], a[2] = t[2];
  } else if (kA == 2) {
    a[0] = t[0], a[1] = t[2];
  } else {
    a[0] = t[2];
  }
}

// Unit vector of translation parameter j.
void translation_axis(double* e, int j, int kA) {
  e[0] = e[1] = e[2] = 0.0;
  if (kA == 3) e[j] = 1.0;
  else if (kA == 2) e[j == 0 ? 0 : 2] = 1.0;
  else e[2] = 1.0;
}

// Axis of a linear B from two tangent parameters about the basis (ref, e1,
// e2), with its first and packed second derivatives. Outside the unit disc
// the parameters are scaled back onto it (no reference weight, no
// derivatives).
void axis_from_params(double* u, double* du, double* d2u, const double* B, const double* r) {
  double p[2] = {r[0], r[1]};
  const double s = p[0] * p[0] + p[1] * p[1];
  double w = 0.0;
  // On or outside the unit circle w stays 0, which also tells the derivative code below not to
  // divide by it. For r = (3, 4), s = 25 and l = 5, so p = (0.6, 0.8) and the axis has no
  // reference component.
  if (s >= 1.0) {
    const double l = std::sqrt(s);
    p[0] /= l, p[1] /= l;
  } else {
    w = std::sqrt(1.0 - s);
  }
  for (int k = 0; k < 3; ++k) u[k] = w * B[k] + p[0] * B[3 + k] + p[1] * B[6 + k];
  if (du)
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k)
        du[3 * i + k] = w > 0.0 ? B[3 * (i + 1) + k] - (p[i] / w) * B[k] : 0.0;
  // Only w depends on the parameters nonlinearly, so every second derivative is a multiple of the
  // reference vector. For r = (0.6, 0), w = 0.8 and the (0, 0) factor is -0.36/0.512 - 1.25 =
  // -1.953125. Slots run (0,0), (0,1), (1,1).
  if (d2u)
    for (int j = 0, slot = 0; j < 2; ++j)
      for (int i = 0; i <= j; ++i, ++slot) {
        double c = 0.0;
        if (w > 0.0) c = -(p[i] * p[j]) / (w * w * w) - (i == j ? 1.0 / w : 0.0);
        for (int k = 0; k < 3; ++k) d2u[3 * slot + k] = c * B[k];
      }
}

// X_k = M P_k (3 x 3 column-major M), d points.
void apply_matrix(double* X, const double* M, const double* P, int d) {
  for (int k = 0; k < d; ++k) {
    const double* p = P + 3 * k;
    for (int i = 0; i < 3; ++i) X[3 * k + i] = M[i] * p[0] + M[3 + i] * p[1] + M[6 + i] * p[2];
  }
}

// Fills only the third column, so a body-frame point (x, y, z) maps to z * u. This is right only
// for a fragment whose atoms lie on its own z axis, which opt_dimer_setup_fragments arranges for a
// linear B. The same form serves for derivatives of u.
void linear_matrix(double* M, const double* u) {
  std::fill(M, M + 9, 0.0);
  for (int i = 0; i < 3; ++i) M[6 + i] = u[i];
}

// The orientation in q becomes the first basis vector and is then copied back from it, so q and
// the basis agree exactly and zero rotation parameters reproduce q. For an atom (kB = 0) the basis
// is not touched.
void config_to_params(double* q, double* basis, double* a, int kA, int kB) {
  params_from_translation(a, q, kA);
  if (kB == 3) {
    orth_complement_basis(basis, q + 3, 4);
    for (int k = 0; k < 4; ++k) q[3 + k] = basis[k];
  } else if (kB == 2) {
    orth_complement_basis(basis, q + 3, 3);
    for (int k = 0; k < 3; ++k) q[3 + k] = basis[k];
    q[6] = 0.0;
  }
  for (int j = kA; j < kA + kB; ++j) a[j] = 0.0;
}

// Linearised about zero rotation parameters. The reference weight sqrt(1 - s) has zero slope
// there, so only the tangent vectors contribute, and basis[0..3] (or basis[0..2] for a linear B)
// is left out. Unused entries of q end up zero.
void direction_to_config(double* q, const double* basis, const double* a, int kA, int kB) {
  translation_from_params(q, a, kA);
  for (int k = 3; k < 7; ++k) q[k] = 0.0;
  const double* r = a + kA;
  if (kB == 3) {
    for (int k = 0; k < 4; ++k)
      q[3 + k] = r[0] * basis[4 + k] + r[1] * basis[8 + k] + r[2] * basis[12 + k];
  } else if (kB == 2) {
    for (int k = 0; k < 3; ++k) q[3 + k] = r[0] * basis[3 + k] + r[1] * basis[6 + k];
  }
}

} // namespace

// When a is given it takes precedence and q is only an output. Without a, the pose comes from q,
// the basis is not used and no derivatives are written, even if dX or d2X is passed. In placement
// mode the value of mode is the number of points.
void opt_rigid_rotation_with_derivatives(double* X, double* dX, double* d2X, const double* P,
                                         double* q, double* basis, double* a, int kA, int kB,
                                         int mode) {
  if (mode == -1) {
    config_to_params(q, basis, a, kA, kB);
    return;
  }
  if (mode == -2) {
    direction_to_config(q, basis, a, kA, kB);
    return;
  }
  const int d = mode, npar = kA + kB;
  double t[3], orient[4] = {0, 0, 0, 0};
  double R[90] = {}; // rotation, first (3) and second (6) derivatives
  double du[6] = {}, d2u[9] = {};
  if (a) {
    translation_from_params(t, a, kA);
    if (kB == 3) {
      mol_rotation_from_params(R, orient, basis, a + kA, dX || d2X ? 2 : 0);
    } else if (kB == 2) {
      axis_from_params(orient, du, d2u, basis, a + kA);
      linear_matrix(R, orient);
    }
    if (q) {
      for (int k = 0; k < 3; ++k) q[k] = t[k];
      for (int k = 0; k < 4; ++k) q[3 + k] = orient[k];
    }
  } else {
    for (int k = 0; k < 3; ++k) t[k] = q[k];
    for (int k = 0; k < 4; ++k) orient[k] = q[3 + k];
    if (kB == 3) {
      mol_rotation_from_params(R, orient, nullptr, nullptr, 0);
    } else if (kB == 2) {
      const double l = std::sqrt(orient[0] * orient[0] + orient[1] * orient[1] +
                                 orient[2] * orient[2]);
      for (int k = 0; k < 3; ++k) orient[k] /= l;
      linear_matrix(R, orient);
    }
  }
  // An atom has no rotation parameters, so the identity stands in for R. The loops over kB below
  // are then empty, and only the translation blocks of dX are nonzero.
  if (kB == 0) R[0] = R[4] = R[8] = 1.0;
  if (X) {
    apply_matrix(X, R, P, d);
    for (int k = 0; k < d; ++k)
      for (int i = 0; i < 3; ++i) X[3 * k + i] += t[i];
  }
  if (!a) return;
  const int blk = 3 * d;
  if (dX) {
    for (int j = 0; j < kA; ++j) {
      double e[3];
      translation_axis(e, j, kA);
      for (int k = 0; k < d; ++k)
        for (int i = 0; i < 3; ++i) dX[j * blk + 3 * k + i] = e[i];
    }
    for (int j = 0; j < kB; ++j) {
      double M[9];
      if (kB == 3) std::copy(R + 9 * (j + 1), R + 9 * (j + 2), M);
      else linear_matrix(M, du + 3 * j);
      apply_matrix(dX + (kA + j) * blk, M, P, d);
    }
  }
  // Position is linear in the translation, so only rotation-rotation pairs are nonzero and the
  // rest keep the zero fill. With kA = 3, j = 1 and i = 0 give p = 4 and s = 3: block 4 * 5 / 2 +
  // 3 = 13 of d2X, filled from slot 1 of the rotation's second derivatives, at R + 45.
  if (d2X) {
    std::fill(d2X, d2X + blk * (npar * (npar + 1) / 2), 0.0);
    for (int j = 0; j < kB; ++j)
      for (int i = 0; i <= j; ++i) {
        const int p = kA + j, s = kA + i, slot = j * (j + 1) / 2 + i;
        double M[9];
        if (kB == 3) std::copy(R + 36 + 9 * slot, R + 45 + 9 * slot, M);
        else linear_matrix(M, d2u + 3 * slot);
        apply_matrix(d2X + (p * (p + 1) / 2 + s) * blk, M, P, d);
      }
  }
}

void opt_dimer_print(const char* format, ...) {
  if (!run_state.master) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

double opt_min_pair_distance(const double* points, int n) {
  // A squared distance cannot be negative, so -1 marks that no pair has been seen yet. The root is
  // taken once, at the end.
  if (n < 2) return 0.0;
  double best = -1.0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double v = points[3 * i + c] - points[3 * j + c];
        s += v * v;
      }
      if (best < 0.0 || s < best) best = s;
    }
  return std::sqrt(best);
}

double opt_vec_distance_sq(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += (x[i] - y[i]) * (x[i] - y[i]);
  return s;
}

namespace {

// x' = axes (x - c) for n points in place (axes: three rows).
void move_into_frame(double* X, const double* c, const double* axes, int n) {
  for (int k = 0; k < n; ++k) {
    double v[3], *x = X + 3 * k;
    for (int i = 0; i < 3; ++i) v[i] = x[i] - c[i];
    for (int r = 0; r < 3; ++r)
      x[r] = axes[3 * r] * v[0] + axes[3 * r + 1] * v[1] + axes[3 * r + 2] * v[2];
  }
}

// A linear A: B's centroid direction becomes the x axis, the molecular axis z.
void linear_frame_toward(double* axes, const double* cA, const double* B, int nB) {
  // e0 aliases the first row of axes, the molecular axis on entry. It must stay intact until its
  // copy z is taken, because the final loop overwrites that row with the new x axis.
  const double* e0 = axes;
  double v[3] = {0, 0, 0};
  for (int k = 0; k < nB; ++k)
    for (int i = 0; i < 3; ++i) v[i] += B[3 * k + i] / nB;
  for (int i = 0; i < 3; ++i) v[i] -= cA[i];
  auto remove_axis = [&] {
    const double c = v[0] * e0[0] + v[1] * e0[1] + v[2] * e0[2];
    for (int i = 0; i < 3; ++i) v[i] -= c * e0[i];
  };
  remove_axis();
  // B's centroid lies on A's axis, so it gives no direction. The Cartesian axis least aligned with
  // e0 is used instead, since its perpendicular part cannot vanish.
  if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 1e-6) {
    int m = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(e0[i]) < std::fabs(e0[m])) m = i;
    v[0] = v[1] = v[2] = 0.0;
    v[m] = 1.0;
    remove_axis();
  }
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (double& x : v) x /= l;
  const double z[3] = {e0[0], e0[1], e0[2]};
  const double y[3] = {z[1] * v[2] - z[2] * v[1], z[2] * v[0] - z[0] * v[2],
                       z[0] * v[1] - z[1] * v[0]};
  for (int i = 0; i < 3; ++i) axes[i] = v[i], axes[3 + i] = y[i], axes[6 + i] = z[i];
}

} // namespace

// Moments are used in ascending order: a largest one near zero means an atom, a smallest one near
// zero a linear fragment whose axis is row 0. A linear A is turned so that B's centroid has y = 0,
// which lets two translation parameters describe it.
void opt_dimer_setup_fragments(double* X0, const double* coords, double* u0, double* rA,
                               double* rB, int* kA, int* kB, int nA, int nB) {
  const int n = nA + nB;
  double cA[3], axA[9], mA[3];
  mol_standard_orientation(coords, nullptr, cA, axA, mA, rA, nA);
  opt_dimer_print("a:%15.10lf%15.10lf%15.10lf\n", mA[0], mA[1], mA[2]);
  *kA = mA[2] < 1e-6 ? 1 : (mA[0] < 1e-6 ? 2 : 3);
  if (*kA == 2) linear_frame_toward(axA, cA, coords + 3 * nA, nB);
  std::copy(coords, coords + 3 * n, X0);
  // Moves B's atoms along with A's, so the centre and axes found for B next are already expressed
  // in A's frame and can go straight into u0.
  move_into_frame(X0, cA, axA, n);
  double* B = X0 + 3 * nA;
  double cB[3], axB[9], mB[3];
  mol_standard_orientation(B, nullptr, cB, axB, mB, rB, nB);
  opt_dimer_print("o:%15.10lf%15.10lf%15.10lf\n", cB[0], cB[1], cB[2]);
  opt_dimer_print("a:%15.10lf%15.10lf%15.10lf\n", mB[0], mB[1], mB[2]);
  if (mB[2] < 1e-6) {
    *kB = 0;
  } else if (mB[0] < 1e-6) {
    *kB = 2;
    // Two linear fragments use all three translation components, giving 3 + 2 = 5 parameters.
    if (*kA == 2) *kA = 3;
  } else {
    *kB = 3;
  }
  for (int i = 0; i < 3; ++i) u0[i] = cB[i];
  for (int i = 3; i < 7; ++i) u0[i] = 0.0;
  if (*kB == 3) {
    // Columns of the matrix that carries B's body frame into A's frame are
    // B's axis rows; column-major storage of that matrix is the row list.
    mol_best_rotation_quaternion(u0 + 3, axB);
  } else if (*kB == 2) {
    for (int i = 0; i < 3; ++i) u0[3 + i] = axB[i];
    // The axis was row 0 and must become the body z axis, as linear_matrix reads only z. The swap
    // reverses handedness, which has no effect on atoms that all lie on the axis. u0 has to take
    // the axis before this step.
    for (int i = 0; i < 3; ++i) std::swap(axB[i], axB[6 + i]);
  }
  move_into_frame(B, cB, axB, nB);
}

} // namespace talvero
