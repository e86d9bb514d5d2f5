// Rotational matching of per-atom fitted densities.
#include "scf/ri/ri_fit_rotations.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dft/grids/lebedev.hpp"
#include "integrals/shells/cart_power_matrices.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int kMaxL = 6;

int ncart(int l) { return (l + 1) * (l + 2) / 2; }
// The value, 3 first derivatives and 6 packed second derivatives: 1, 1 + 3 = 4, 4 + 6 = 10.
int blocks_of(int order) { return order <= 0 ? 1 : (order == 1 ? 4 : 10); }

// Work space of the rotation matrices, sized once for L <= 6 and second
// derivatives: Cartesian power blocks and their spherical forms per l.
struct RotationWork {
  std::vector<double> cart[kMaxL + 1];
  std::vector<double> sph[kMaxL + 1];
  double* cart_ptr[kMaxL + 1];
  double* sph_ptr[kMaxL + 1];
  // The pointer tables refer to this object's own vectors, so the vectors must not be resized
  // later, and a copy of the object would still point at the source's storage.
  RotationWork() {
    for (int l = 0; l <= kMaxL; ++l) {
      cart[l].assign(10 * ncart(l) * ncart(l), 0.0);
      sph[l].assign(10 * (2 * l + 1) * (2 * l + 1), 0.0);
      cart_ptr[l] = cart[l].data();
      sph_ptr[l] = sph[l].data();
    }
  }
};

RotationWork& work_fit_rotations() {
  static thread_local RotationWork w;
  return w;
}

double dot_fit_rotations(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// w = M r for the packed symmetric b x b matrix M.
void packed_times(double* w, const double* M, const double* r, int b) {
  // All of w is cleared before the main loop because row i also adds to entries j < i. w must not
  // overlap r.
  for (int i = 0; i < b; ++i) w[i] = 0.0;
  for (int i = 0; i < b; ++i) {
    const double* row = M + i64(i) * (i + 1) / 2;
    for (int j = 0; j < i; ++j) {
      w[i] += row[j] * r[j];
      w[j] += row[j] * r[i];
    }
    w[i] += row[i] * r[i];
  }
}

// The refinement constants of the global search for a rule of order Ls.
ri_rotation_refine_settings search_settings(int Ls) {
  return {std::ldexp(1.0, -32), 0.25 / Ls, std::ldexp(1.0, -20), 32 * Ls};
}

// The rotation matrices are built for l <= 6 only.
void require_rotatable(int L) {
  if (L <= kMaxL) return;
  std::printf("\n fit functions of l = %d cannot be rotated (highest l = %d)\n", L, kMaxL);
  run_abort();
}

} // namespace

void ri_solid_harmonic_rotations(double* const* out, const double* m, int L, int order) {
  if (L < 0) return;
  require_rotatable(L);
  RotationWork& w = work_fit_rotations();
  irec_cart_power_build(w.cart_ptr, m, L, order);
  const int nb = blocks_of(order);
  for (int l = 0; l <= L; ++l) {
    const int nc = ncart(l), ns = 2 * l + 1;
    for (int k = 0; k < nb; ++k) {
      double* T = w.cart_ptr[l] + k * nc * nc;
      double* S = w.sph_ptr[l];
      // S holds one block at a time and is overwritten for each k; the loop below stores it
      // transposed.
      gint_cart_to_sph_block(T, S, l, l, -2);
      double* o = out[l] + k * ns * ns;
      for (int p = 0; p < ns; ++p)
        for (int q = 0; q < ns; ++q) o[p + q * ns] = S[q + p * ns];
    }
  }
}

void ri_rotate_fit_coefficients(double* out, const double* c, const double* B, const double* x,
                                const int* counts, int L, int order) {
  require_rotatable(L);
  double mats[90];
  mol_rotation_from_params(mats, nullptr, B, x, order);
  static thread_local std::vector<double> rot[kMaxL + 1];
  double* ptr[kMaxL + 1];
  for (int l = 0; l <= L; ++l) {
    rot[l].resize(10 * (2 * l + 1) * (2 * l + 1));
    ptr[l] = rot[l].data();
  }
  ri_solid_harmonic_rotations(ptr, mats, L, order);
  const int nb = blocks_of(order), b = ri_fit_coefficient_count(counts, L);
  for (int k = 0; k < nb; ++k) {
    double* o = out + i64(k) * b;
    // f is the first coefficient of the current radial function. With counts = {2, 1} the s
    // functions sit at 0 and 1, the p function at 2 to 4, and b is 5. out must not overlap c,
    // which is read again for every block.
    int f = 0;
    for (int l = 0; l <= L; ++l) {
      const int ns = 2 * l + 1;
      const double* R = ptr[l] + k * ns * ns;
      for (int rf = 0; rf < counts[l]; ++rf, f += ns)
        for (int p = 0; p < ns; ++p) {
          double s = 0.0;
          for (int q = 0; q < ns; ++q) s += R[p + q * ns] * c[f + q];
          o[f + p] = s;
        }
    }
  }
}

void ri_rotated_distance(double* values, const double* cA, const double* cB, const double* MA,
                         const double* B, const double* x, const int* counts, int L, int order) {
  const int b = ri_fit_coefficient_count(counts, L), nb = blocks_of(order), ns = counts[0];
  static thread_local std::vector<double> buf;
  // One vector for cb, 10 for rot, 1 for w and 3 for Mdr make 15.
  buf.resize(i64(15) * b);
  double* cb = buf.data();
  double* rot = cb + b;             // nb vectors
  double* w = rot + i64(10) * b;    // M r
  double* Mdr = w + b;              // M dr/dx_i, i = 1..3
  for (int k = 0; k < b; ++k) cb[k] = k < ns ? 0.0 : cB[k];
  ri_rotate_fit_coefficients(rot, cb, B, x, counts, L, order);
  // r in place of the value block; the charge entries of every block are
  // left out.
  for (int k = 0; k < b; ++k) rot[k] -= cA[k];
  for (int q = 0; q < nb; ++q)
    for (int k = 0; k < ns; ++k) rot[i64(q) * b + k] = 0.0;
  packed_times(w, MA, rot, b);
  values[0] = 0.5 * dot_fit_rotations(w, rot, b);
  if (order < 1) return;
  // M is symmetric, so the derivative of r.M r / 2 by x_i is dr/dx_i . M r, and w serves again.
  for (int i = 0; i < 3; ++i) values[1 + i] = dot_fit_rotations(rot + i64(1 + i) * b, w, b);
  if (order < 2) return;
  for (int i = 0; i < 3; ++i) packed_times(Mdr + i64(i) * b, MA, rot + i64(1 + i) * b, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      const int p = i * (i + 1) / 2 + j;
      // Product rule on the gradient: dr_j . M dr_i plus the second derivative of r times M r. For
      // i = 2, j = 1, p is 4, so block 8 of rot goes into values[8].
      values[4 + p] = dot_fit_rotations(rot + i64(1 + j) * b, Mdr + i64(i) * b, b) +
                      dot_fit_rotations(rot + i64(4 + p) * b, w, b);
    }
}

int ri_refine_rotation_single(double* distance, double* u, const double* cA, const double* cB,
                              const double* MA, const int* counts, int L,
                              const ri_rotation_refine_settings& s) {
  const double x0[3] = {0.0, 0.0, 0.0};
  bool converged = false;
  for (int it = 0; it < s.iteration_limit; ++it) {
    double B[16], v[10], H[6], V[9], h[3], gt[3], st[3], d[3];
    // The tangent basis is rebuilt around the current u in every pass, so the derivatives are
    // always taken at x = 0.
    orth_complement_basis(B, u, 4);
    ri_rotated_distance(v, cA, cB, MA, B, x0, counts, L, 2);
    for (int k = 0; k < 6; ++k) H[k] = v[4 + k];
    eig_jacobi(H, V, h, 3, 0);
    for (int k = 0; k < 3; ++k) {
      gt[k] = V[3 * k] * v[1] + V[3 * k + 1] * v[2] + V[3 * k + 2] * v[3];
      // Along a flat direction, such as a turn about a symmetry axis of the fit, the gradient
      // component is dropped and the curvature set to a small positive value. Noise divided by a
      // near-zero curvature thus cannot drive the step, and the saddle test below sees no negative
      // mode.
      if (std::fabs(h[k]) < s.eigen_floor) {
        gt[k] = 0.0;
        h[k] = s.eigen_floor;
      }
    }
    vec_trust_step_diag(st, gt, h, nullptr, nullptr, 3, s.trust_radius);
    // Leave a saddle along the lowest mode.
    const double nudge = std::ldexp(1.0, -19);
    // At a saddle the gradient can vanish and the step with it, which would leave u in place. The
    // nudge is twice the 2^-20 threshold and keeps the sign of the step.
    if (h[0] < 0.0 && std::fabs(st[0]) <= std::ldexp(1.0, -20)) st[0] = st[0] < 0.0 ? -nudge : nudge;
    for (int q = 0; q < 3; ++q) d[q] = V[q] * st[0] + V[3 + q] * st[1] + V[6 + q] * st[2];
    if (converged || it >= s.iteration_limit - 2)
      std::printf("it=%4d: u=%9.6lf,%9.6lf,%9.6lf,%9.6lf f=%14.12lf g=%10.8lf,%10.8lf,%10.8lf "
                  "h=%10.7lf,%10.7lf,%10.7lf d=%10.8lf,%10.8lf,%10.8lf\n",
                  it, u[0], u[1], u[2], u[3], v[0], std::fabs(gt[0]), std::fabs(gt[1]),
                  std::fabs(gt[2]), h[0], h[1], h[2], std::fabs(st[0]), std::fabs(st[1]),
                  std::fabs(st[2]));
    // The flag was set by the previous pass, so v[0] was evaluated at the final u and belongs to
    // it. Reaching the limit first leaves *distance unwritten.
    if (converged) {
      *distance = v[0];
      return 1;
    }
    mol_rotation_from_params(nullptr, u, B, d, -1);
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A short step is not enough: a clearly negative lowest curvature means a saddle, and the
    // iteration goes on.
    converged = len <= s.step_tolerance && h[0] > -s.eigen_floor;
  }
  std::printf("?");
  return 0;
}

void ri_best_rotation_distance(double* distance, const double* cA, const double* cB,
                               const double* MA, const int* counts, int L) {
  *distance = -1.0;
  require_rotatable(L);
  // Odd orders from 2L + 3 to 21 are tried until a rule exists; otherwise the -1 set above stays.
  int Ls = 2 * L + 3, Ns = 0;
  for (; Ls < 22; Ls += 2) {
    Ns = grid_lebedev_count(Ls);
    if (Ns > 0) break;
  }
  if (Ls >= 22 || Ns <= 0) return;
  std::printf("L=%d Ls=%2d Ns=%3d\n", L, Ls, Ns);
  std::vector<double> xyz(3 * i64(Ns)), wt(Ns);
  grid_lebedev_points(xyz.data(), wt.data(), Ns);
  const ri_rotation_refine_settings s = search_settings(Ls);
  const double pi = std::acos(-1.0);
  bool found = false;
  for (int p = 0; p < Ns; ++p)
    for (int a = 0; a <= Ls; ++a) {
      double M[9], u[4], f = 0.0;
      // Ls + 1 equally spaced angles per axis: L = 3 tries Ls = 9 first, which gives steps of 36
      // degrees.
      mol_rotation_axis_angle(M, xyz.data() + 3 * p, 2.0 * pi * a / (Ls + 1));
      mol_best_rotation_quaternion(u, M);
      if (!ri_refine_rotation_single(&f, u, cA, cB, MA, counts, L, s)) continue;
      if (!found || f < *distance) *distance = f;
      found = true;
    }
}

void ri_group_distance_matrix(double* out, const ri_atom_fit_rec* records, int k) {
  const i64 np = i64(k) * (k + 1) / 2;
  // The diagonal and the pairs of other processes must hold zero here, or the final sum would be
  // wrong.
  for (i64 q = 0; q < np; ++q) out[q] = 0.0;
  for (int r = 1; r < k; ++r)
    for (int i = 0; i < r; ++i) {
      // Pairs are numbered without the diagonal but stored with it: r = 2, i = 1 is pair 2, dealt
      // to rank 2 of 3 processes, and goes to element 3 + 1 = 4.
      const i64 index = i64(r) * (r - 1) / 2 + i;
      if (index % run_state.nproc != run_state.rank) continue;
      const ri_atom_fit_rec& A = records[i];
      // The metric, counts and L of A are used for both atoms, so the records of a group must
      // share one fit layout. A pair without a converged start enters the sum as -1.
      ri_best_rotation_distance(out + i64(r) * (r + 1) / 2 + i, A.coef, records[r].coef,
                                A.metric, A.fit_counts, A.L);
    }
  message(out, static_cast<int>(np), MSG_DOUBLE, 0, '+');
}

void ri_zero_first_components(double* c, const int* counts, int L) {
  // f advances by 2l + 1 per radial function: counts = {2, 1} clears entries 0, 1 and 2, so the s
  // coefficients vanish entirely.
  int f = 0;
  for (int l = 0; l <= L; ++l)
    for (int r = 0; r < counts[l]; ++r, f += 2 * l + 1) c[f] = 0.0;
}

} // namespace talvero
