/*
 * Builds the mass-weighted translation and rotation vectors of a set of atoms in stack scratch and
 * adds products of them to the caller's matrix. One entry point adds the six outer products to a
 * packed matrix; the other adds the derivative of the rotational projector applied to a fixed
 * vector to a dense one. Both start from the same helper, whose inverse total mass only the
 * derivative needs. H is added to and never cleared here.
 */
#include "integrals/nuclear/rigid_motion.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The translation vectors T (3 x n), the centred mass-weighted coordinates
// W and the rotation vectors R (3 x n); returns f = 1 / total mass.
double rigid_vectors(const double* x, const double* m, int n, double* T, double* W, double* R) {
  // m lists each atom's mass three times, hence the 3 in f: atoms of mass 1 and 3 give total = 12
  // and f = 3/12 = 1/4. A zero total gives f = 0, which leaves the coordinates uncentred.
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += m[i];
  const double f = total != 0.0 ? 3.0 / total : 0.0;
  vec_fill(T, 3 * static_cast<i64>(n), 0.0);
  for (int i = 0; i < n; ++i) T[(i % 3) * static_cast<i64>(n) + i] = m[i];
  double tx[3];
  for (int k = 0; k < 3; ++k) tx[k] = vec_dot(T + k * static_cast<i64>(n), x, n);
  for (int i = 0; i < n; ++i) W[i] = m[i] * x[i];
  // f tx[k] is component k of the centre of mass, so W becomes m (x - centre).
  for (int k = 0; k < 3; ++k) vec_axpy(W, T + k * static_cast<i64>(n), n, -f * tx[k]);
  double* Rx = R;
  double* Ry = R + n;
  double* Rz = R + 2 * static_cast<i64>(n);
  for (int a = 0; 3 * a + 2 < n; ++a) {
    const double wx = W[3 * a], wy = W[3 * a + 1], wz = W[3 * a + 2];
    Rx[3 * a] = 0.0, Rx[3 * a + 1] = wz, Rx[3 * a + 2] = -wy;
    Ry[3 * a] = -wz, Ry[3 * a + 1] = 0.0, Ry[3 * a + 2] = wx;
    Rz[3 * a] = wy, Rz[3 * a + 1] = -wx, Rz[3 * a + 2] = 0.0;
  }
  return f;
}

} // namespace

void gint_rigid_outer_add(double* H, const double* x, const double* m, int n) {
  double* work = mem_take_doubles(7 * static_cast<i64>(n) + 1);
  double* T = work;
  double* W = T + 3 * static_cast<i64>(n);
  double* R = W + n;
  rigid_vectors(x, m, n, T, W, R);
  for (int k = 0; k < 3; ++k) {
    const double* t = T + k * static_cast<i64>(n);
    const double* r = R + k * static_cast<i64>(n);
    mat_rank_update(H, t, t, n, n, 0, 1.0, 1.0);
    mat_rank_update(H, r, r, n, n, 0, 1.0, 1.0);
  }
  mem(work, 0, -1);
}

void gint_rigid_outer_deriv_add(double* H, const double* x, const double* m, const double* v,
                                int n) {
  double* work = mem_take_doubles(10 * static_cast<i64>(n) + 1);
  double* T = work;
  double* W = T + 3 * static_cast<i64>(n);
  double* R = W + n;
  double* V = R + 3 * static_cast<i64>(n);
  const double f = rigid_vectors(x, m, n, T, W, R);
  const i64 N = n;
  const double *Tx = T, *Ty = T + N, *Tz = T + 2 * N;
  const double *Rx = R, *Ry = R + N, *Rz = R + 2 * N;
  double *Vx = V, *Vy = V + N, *Vz = V + 2 * N;
  for (int a = 0; 3 * a + 2 < n; ++a) {
    const double vx = v[3 * a], vy = v[3 * a + 1], vz = v[3 * a + 2];
    Vx[3 * a] = 0.0, Vx[3 * a + 1] = -vz, Vx[3 * a + 2] = vy;
    Vy[3 * a] = vz, Vy[3 * a + 1] = 0.0, Vy[3 * a + 2] = -vx;
    Vz[3 * a] = -vy, Vz[3 * a + 1] = vx, Vz[3 * a + 2] = 0.0;
  }
  // Taken while V is still free of masses: T already carries them, so after the scaling below each
  // mass would enter twice.
  const double c1 = vec_dot(Vx, Ty, n), c2 = vec_dot(Vx, Tz, n), c3 = vec_dot(Vy, Tz, n);
  const double c4 = vec_dot(Vy, Tx, n), c5 = vec_dot(Vz, Tx, n), c6 = vec_dot(Vz, Ty, n);
  for (int i = 0; i < n; ++i) {
    // With its masses, V_k is the derivative of R_k . v at a fixed centre of mass; for example R_x
    // . v = sum (W_z v_y - W_y v_z) gives m v_y for z.
    Vx[i] *= m[i];
    Vy[i] *= m[i];
    Vz[i] *= m[i];
  }
  const double ex = vec_dot(v, Rx, n), ey = vec_dot(v, Ry, n), ez = vec_dot(v, Rz, n);
  // R_k . v times the derivative of R_k inside each atom's block.
  const auto at = [&](i64 r, i64 c) -> double& { return H[r + N * c]; };
  for (int a = 0; 3 * a + 2 < n; ++a) {
    const i64 b = 3 * a;
    // The y component of R_x is W_z, whose derivative with respect to the same atom's z is m; the
    // z component is -W_y, hence the minus on the next line.
    at(b + 1, b + 2) += ex * m[b + 2];
    at(b + 2, b + 1) -= ex * m[b + 1];
    at(b + 2, b) += ey * m[b];
    at(b, b + 2) -= ey * m[b + 2];
    at(b, b + 1) += ez * m[b + 1];
    at(b + 1, b) -= ez * m[b];
  }
  // R_k times the derivative of R_k . v.
  mat_rank_update(H, Rx, Vx, n, n, 1, 1.0, 1.0);
  mat_rank_update(H, Ry, Vy, n, n, 1, 1.0, 1.0);
  mat_rank_update(H, Rz, Vz, n, n, 1, 1.0, 1.0);
  // The centre-of-mass terms.
  mat_rank_update(H, Tz, Ty, n, n, 1, f * ex, 1.0);
  // Moving coordinate c shifts the centre, so W_z changes by -f m T_z[c] on every atom. It is the
  // y component of R_x, which gives -f ex T_y T_z^T.
  mat_rank_update(H, Ty, Tz, n, n, 1, -f * ex, 1.0);
  mat_rank_update(H, Tx, Tz, n, n, 1, f * ey, 1.0);
  mat_rank_update(H, Tz, Tx, n, n, 1, -f * ey, 1.0);
  mat_rank_update(H, Ty, Tx, n, n, 1, f * ez, 1.0);
  mat_rank_update(H, Tx, Ty, n, n, 1, -f * ez, 1.0);
  // The same shift acts inside R_k . v: there W_z contributes -f T_z[c] sum(m v_y), and that sum
  // is c2.
  mat_rank_update(H, Rx, Ty, n, n, 1, -f * c1, 1.0);
  mat_rank_update(H, Rx, Tz, n, n, 1, -f * c2, 1.0);
  mat_rank_update(H, Ry, Tz, n, n, 1, -f * c3, 1.0);
  mat_rank_update(H, Ry, Tx, n, n, 1, -f * c4, 1.0);
  mat_rank_update(H, Rz, Tx, n, n, 1, -f * c5, 1.0);
  mat_rank_update(H, Rz, Ty, n, n, 1, -f * c6, 1.0);
  mem(work, 0, -1);
}

} // namespace talvero
