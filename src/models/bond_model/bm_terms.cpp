// Bond-model terms E0, Eb, Ep, Es and the charge-model kernels of Eq.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <cmath>

namespace talvero {

namespace {

// Evaluates the energy terms, their position gradients and, for the E0 and charge pairs, second
// derivatives. Pair terms depend on the difference vector of two atoms, so one radial derivative
// serves both ends with opposite sign. The bond-order terms split the chain rule: energy functions
// add derivatives by the per-atom sums into ds, dso, dsb or dsc, while the gradient functions add
// just the part at fixed sums. The sums passed in must therefore be final, and the adjoint arrays
// initialised, before these functions run.
template <class T>
T distance(const T* A, const T* B, T* d) {
  for (int a = 0; a < 3; ++a) d[a] = A[a] - B[a];
  return bm_sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Parameters of the E0 pair term of two types.
struct VdwPair {
  // D, h and a can be set per type pair, while w, p and rc are mixed from the two per-type rows.
  double D, h, a, w, p, rc;
};
VdwPair vdw_params(const double* ub, const double* A, const double* B) {
  // A zero in the pair row means "not set" and selects the geometric mean of the type values: 0.04
  // and 0.09 give 0.06. An explicit pair value of zero therefore cannot be expressed. The means
  // are symmetric, so the order of A and B does not matter.
  return {ub[0] != 0 ? ub[0] : std::sqrt(A[3] * B[3]),
          ub[1] != 0 ? ub[1] : std::sqrt(A[4] * B[4]),
          ub[2] != 0 ? ub[2] : std::sqrt(A[5] * B[5]),
          std::sqrt(A[6] * B[6]),
          (A[7] + B[7]) / 2,
          (A[8] + B[8]) / 2};
}
VdwPair vdw_pair(const bmdata_rec* r, int t, int u) {
  return vdw_params(r->ub[bm_pair(t, u)], r->ua[t], r->ua[u]);
}

// Tapered pair energy T W and its first and second derivatives in r.
template <class T>
void vdw_energy_r(T* E, bm_arg<T> r, const VdwPair& v, int order) {
  T Tp[3] = {0, 0, 0}, W[3] = {0, 0, 0};
  bm_taper7(Tp, order, r, v.rc);
  // Beyond the cutoff all three slots are cleared whatever the order, so E must have room for
  // three values, and the costlier radial part is skipped.
  if (r >= v.rc) {
    E[0] = E[1] = E[2] = 0;
    return;
  }
  bm_vdw_radial(W, order, r, v.D, v.a, 2 * v.h, v.w, v.p);
  E[0] = Tp[0] * W[0];
  // These are the product rule for T W; the taper's slope has to be included or the forces would
  // not match the tapered energy.
  if (order >= 1) E[1] = Tp[1] * W[0] + Tp[0] * W[1];
  if (order >= 2) E[2] = Tp[2] * W[0] + 2 * Tp[1] * W[1] + Tp[0] * W[2];
}

} // namespace

// Switches smoothly from 1 at r = 0 to 0 at rc; the first and second derivatives also vanish at
// rc, so pairs crossing the cutoff cause no jump. At x = 0.5 the inner polynomial is -8, which
// gives 1 - 8/16 = 0.5. Slots up to the order are cleared first, so the early return leaves valid
// zeros, and it also comes before the division by rc.
template <class T>
void bm_taper7(T* out, int order, bm_arg<T> r, double rc) {
  out[0] = 0;
  if (order >= 1) out[1] = 0;
  if (order >= 2) out[2] = 0;
  if (r >= rc) return;
  const T x = r / rc, x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
  out[0] = 1 + x4 * (-35 + x * (84 + x * (-70 + 20 * x)));
  if (order >= 1) out[1] = x3 * (-140 + x * (420 + x * (-420 + 140 * x))) / rc;
  if (order >= 2) out[2] = x2 * (-420 + x * (1680 + x * (-2100 + 840 * x))) / (rc * rc);
}

template <class T>
void bm_vdw_radial(T* out, int order, bm_arg<T> r, double D, double a, double two_h, double w,
                   double p) {
  const T rp = bm_pow(r, p), wp = bm_pow(w, p);
  // R softens the distance: for positive w it stays above zero as r goes to 0, which keeps the
  // exponential finite. When R equals two_h, u is 1 and the energy is -D, the minimum for positive
  // D.
  const T R = bm_pow(rp + wp, 1 / p);
  const T u = bm_exp(a / 2 * (1 - R / two_h));
  out[0] = D * (u * u - 2 * u);
  if (order < 1) return;
  // R1 and R2 are the first and second derivatives of R by r; they convert the derivatives by R
  // below into derivatives by r.
  const T R1 = bm_pow(r / R, p - 1);
  const T R2 = (p - 1) * bm_pow(r / R, p - 2) * (R - r * R1) / (R * R);
  const T k = a / (2 * two_h); // du/dR = -k u
  // dW/dR = D (2u - 2) (-k u); d2W/dR2 = D k^2 (4u^2 - 2u).
  const T WR = -2 * D * k * (u * u - u), WRR = D * k * k * (4 * u * u - 2 * u);
  out[1] = WR * R1;
  if (order >= 2) out[2] = WRR * R1 * R1 + WR * R2;
}

template <class T>
T bm_e0_energy(const bm_system_t<T>& m) {
  T E = 0;
  // The per-type offset does not depend on positions, which is why bm_e0_gradient has no matching
  // loop. A single atom yields its offset alone.
  for (int i = 0; i < m.n; ++i) E += m.rec->ea[m.type[i]][0];
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      T d[3], e[3];
      vdw_energy_r(e, distance(m.R + 3 * i, m.R + 3 * j, d), vdw_pair(m.rec, m.type[i], m.type[j]),
                   0);
      E += e[0];
    }
  return E;
}

template <class T>
void bm_e0_gradient(T* grad, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      T d[3], e[3];
      // The difference runs from atom i to atom j, so e[1] / r times d is the derivative by atom
      // j's position. The division needs distinct positions.
      const T r = distance(m.R + 3 * j, m.R + 3 * i, d);
      vdw_energy_r(e, r, vdw_pair(m.rec, m.type[i], m.type[j]), 1);
      bm_add_pair_gradient(grad, j, i, e[1] / r, d);
    }
}

namespace {

// Bond energy of one pair and its derivatives by the three channel orders.
template <class T>
void bond_energy(T* out, const bm_bo_result<T>& r, const double* eb, int o) {
  const bool three = r.channels == 3;
  // A single-channel pair passes 0 for the two channels it lacks, so their slots in r are not
  // read.
  bm_sf_pexp_linear(out, eb, o, r.c[0][0], three ? r.c[1][0] : 0, three ? r.c[2][0] : 0);
}

} // namespace

template <class T>
T bm_eb_energy(T* ds, const T* s, const bm_system_t<T>& m) {
  T E = 0;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 0, 1);
      T f[5];
      // The channels stay separate here, with no bm_bo_total before this call, because the bond
      // energy weighs each of them differently.
      bond_energy(f, r, m.rec->eb[bm_pair(m.type[j], m.type[i])], 1);
      E += f[0];
      for (int c = 0; c < r.channels; ++c) {
        // Chain rule through the correction: f[1 + c] is the derivative by channel c, and slots 1
        // and 2 hold that channel's derivatives by s[j] and s[i].
        ds[j] += f[1 + c] * r.c[c][1];
        ds[i] += f[1 + c] * r.c[c][2];
      }
    }
  return E;
}

template <class T>
void bm_eb_gradient(T* grad, const T* s, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      // Only position derivatives are requested. The dependence on s is already in the ds filled
      // by bm_eb_energy, so adding it here would count it twice.
      bm_pair_bond_order(r, m, s, j, i, 1, 0);
      T f[5];
      bond_energy(f, r, m.rec->eb[bm_pair(m.type[j], m.type[i])], 1);
      for (int c = 0; c < r.channels; ++c) bm_add_pair_gradient(grad, j, i, f[1 + c], r.c[c] + 3);
    }
}

namespace {

// Stabilisation of one pair (x = BO, y = so_j, z = so_i); false when off.
template <class T>
bool stabilisation_terms(T* f, const bm_system_t<T>& m, const T* so, int j, int i,
                   const bm_bo_result<T>& r, int o) {
  const double* eb = m.rec->eb[bm_pair(m.type[j], m.type[i])];
  // When the pair is switched off f is left unwritten, so callers must test the result before
  // reading it.
  if (eb[6] == 0) return false;
  bm_sf_gauss_exp3(f, eb, m.rec->n[m.type[j]], m.rec->n[m.type[i]], o, r.c[0][0], so[j], so[i]);
  return true;
}

} // namespace

template <class T>
T bm_eb_stab_energy(T* dso, T* ds, const T* so, const T* s, const bm_system_t<T>& m) {
  T E = 0;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 0, 1);
      // Three entries are totalled, the value and its two derivatives by s; the gradient version
      // totals six because it reads the position part as well.
      bm_bo_total(r, 3);
      T f[10];
      if (!stabilisation_terms(f, m, so, j, i, r, 1)) continue;
      E += f[0];
      // f[1], f[2] and f[3] are the derivatives by the bond order, so[j] and so[i]. The so parts
      // go straight to dso, while the bond-order part continues through the correction into ds.
      dso[j] += f[2];
      dso[i] += f[3];
      ds[j] += f[1] * r.c[0][1];
      ds[i] += f[1] * r.c[0][2];
    }
  return E;
}

template <class T>
void bm_eb_stab_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 1, 0);
      bm_bo_total(r, 6);
      T f[10];
      if (stabilisation_terms(f, m, so, j, i, r, 1)) bm_add_pair_gradient(grad, j, i, f[1], r.c[0] + 3);
    }
}

template <class T>
T bm_ep_term(T* dso, const T* so, const bm_system_t<T>& m) {
  T E = 0;
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    T u[3], v[3];
    bm_sf_stair(u, m.rec->ea[t], m.rec->n[t], 0, 1, so[i]);
    // The ramp acts on the stair value rather than on so itself, so the adjoint below multiplies
    // the two slopes.
    bm_sf_ramp(v, m.rec->ea[t], 1, u[0]);
    E += v[0];
    dso[i] += v[1] * u[1];
  }
  return E;
}

template <class T>
T bm_es_term(T* dsb, T* dsc, T* dso, const T* sb, const T* sc, const T* so,
             const bm_system_t<T>& m) {
  T E = 0;
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    const double* ea = m.rec->ea[t];
    const int32_t* nt = m.rec->n[t];
    T u[3], w0[3], w1[3], P[3], Q[3];
    bm_sf_stair(u, ea, nt, 0, 1, so[i]);
    bm_sf_fermi(w0, ea, 0, 1, sc[i]);
    bm_sf_fermi(w1, ea, 1, 1, sc[i]);
    // x is the atom's bond-order excess over nt[3], reduced by the stair value scaled with w0. For
    // so = 4.5, nt[3] = 4, u = 0.3 and w0 = 0.5 it is 0.5 - 0.15 = 0.35.
    const T x = so[i] - nt[3] - u[0] * w0[0];
    // These are the derivatives of x by so and sc; with w0 = 0.5 and a stair slope of 0.2, x_so is
    // 0.9.
    const T x_so = 1 - w0[0] * u[1], x_sc = -u[0] * w0[1];
    bm_sf_ratio_fermi(P, ea, nt, 1, x);
    bm_sf_expm1_fermi(Q, ea, 1, x);
    E += sb[i] * P[0] + w1[0] * Q[0];
    // A is the energy's derivative by x. The so and sc adjoints both pass through it, and sc has a
    // direct share as well because w1 also depends on it.
    const T A = sb[i] * P[1] + w1[0] * Q[1];
    dsb[i] += P[0];
    dsc[i] += Q[0] * w1[1] + x_sc * A;
    dso[i] += x_so * A;
  }
  return E;
}

// Tapered, shielded Coulomb kernel of one pair. The output grows with the order: one value, then
// three derivatives by Ra, then six packed second derivatives, so callers need 1, 4 or 10 slots.
template <class T>
void bm_eq_pair(T* out, const T* Ra, const T* Rb, const double* uaA, const double* uaB, int order) {
  T d[3];
  const T r = distance(Ra, Rb, d);
  const double gamma = std::sqrt(uaA[2] * uaB[2]), rc = (uaA[8] + uaB[8]) / 2;
  T Tp[3];
  bm_taper7(Tp, order, r, rc);
  const T S = r * r * r + gamma * gamma * gamma;
  // The kernel is the inverse cube root of S: about 1/r at long range and 1/gamma at r = 0. With r
  // = 1 and S = 8, g is 0.5 and g1 is -0.0625.
  const T g = bm_cbrt(1 / S), g1 = -r * r * g / S;
  const T g2 = 4 * r * r * r * r * g / (S * S) - 2 * r * g / S;
  out[0] = Tp[0] * g;
  if (order < 1) return;
  const T V1 = Tp[1] * g + Tp[0] * g1;
  for (int a = 0; a < 3; ++a) out[1 + a] = V1 / r * d[a];
  if (order < 2) return;
  const T V2 = Tp[2] * g + 2 * Tp[1] * g1 + Tp[0] * g2;
  const T h = (V2 - V1 / r) / (r * r);
  int k = 4;
  // The packed order is xx, xy, yy, xz, yz, zz. The h part acts along d, and V1 / r is added on
  // the diagonal alone.
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a) out[k++] = h * d[a] * d[b] + (a == b ? V1 / r : T(0));
}

template <class T>
void bm_eq_matrix(T* A, T* chi, const bm_system_t<T>& m) {
  for (int i = 0; i < m.n; ++i) {
    const int ti = m.type[i];
    for (int j = 0; j < i; ++j) {
      T v[1];
      bm_eq_pair(v, m.R + 3 * j, m.R + 3 * i, m.rec->ua[m.type[j]], m.rec->ua[ti], 0);
      // Lower triangle packed by rows, so A needs n(n + 1)/2 entries; i = 2, j = 1 lands at index
      // 4. The slots are assigned, not accumulated.
      A[i * (i + 1) / 2 + j] = v[0];
    }
    A[i * (i + 1) / 2 + i] = m.rec->ua[ti][1];
    chi[i] = m.rec->ua[ti][0];
  }
}

template <class T>
void bm_eq_gradient(T* grad, const T* q, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      T v[4];
      bm_eq_pair(v, m.R + 3 * j, m.R + 3 * i, m.rec->ua[m.type[j]], m.rec->ua[m.type[i]], 1);
      // The charges are held fixed, and each pair counts once with weight q[i] q[j]. The diagonal
      // and chi depend on the type alone and add no force.
      bm_add_pair_gradient(grad, j, i, q[i] * q[j], v + 1);
    }
}

namespace {

// The second-derivative block (packed xx, xy, yy, xz, yz, zz) of a function
// f(r) of r = |d| by one end of d, from f' and f''.
void radial_block(double* B, const double* d, double r, double f1, double f2) {
  // For f = r * r, f1 is 2r and f2 is 2, so h is 0 and the block is twice the identity.
  const double h = (f2 - f1 / r) / (r * r);
  int k = 0;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a) B[k++] = h * d[a] * d[b] + (a == b ? f1 / r : 0.0);
}

} // namespace

// Takes parameter rows directly, so a pair can be evaluated without a record. The gradient in
// slots 1 to 3 is by Ri, and at order 2 ten slots are filled.
void bm_vdw_pair(double* out, const double* Ri, const double* Rj, const double* ub,
                 const double* uaT, const double* uaU, int order) {
  double d[3], e[3] = {0, 0, 0};
  const double r = distance(Ri, Rj, d);
  vdw_energy_r(e, r, vdw_params(ub, uaT, uaU), order);
  out[0] = e[0];
  if (order < 1) return;
  for (int a = 0; a < 3; ++a) out[1 + a] = e[1] / r * d[a];
  if (order >= 2) radial_block(out + 4, d, r, e[1], e[2]);
}

void bm_e0_hessian(double* H, const bm_system& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      double v[10];
      bm_vdw_pair(v, m.R + 3 * j, m.R + 3 * i, m.rec->ub[bm_pair(tj, ti)], m.rec->ua[tj],
                  m.rec->ua[ti], 2);
      // The energy depends on Rj - Ri, so both diagonal blocks get the same matrix and the mixed
      // block its negative. Pairs past the cutoff add zeros.
      mat_hessian_add_block_sym(H, v + 4, j, j, 1);
      mat_hessian_add_block_sym(H, v + 4, i, i, 1);
      mat_hessian_add_block_sym(H, v + 4, j, i, -1);
    }
}

// The same shielded kernel as in bm_eq_pair but without the taper, as a plain function of r. For
// positive g it is finite at r = 0, with value 1/g and slope 0.
void bm_eq_shielded_r(double* out, int order, double r, double g) {
  const double S = r * r * r + g * g * g;
  const double f = std::cbrt(1 / S);
  out[0] = f;
  if (order >= 1) out[1] = -r * r * f / S;
  if (order >= 2) out[2] = 4 * r * r * r * r * f / (S * S) - 2 * r * f / S;
}

void bm_eq_hessian(double* H, double* G, const double* q, const bm_system& m) {
  const int n = m.n;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double v[10];
      bm_eq_pair(v, m.R + 3 * j, m.R + 3 * i, m.rec->ua[m.type[j]], m.rec->ua[m.type[i]], 2);
      const double w = q[i] * q[j];
      mat_hessian_add_block_sym(H, v + 4, j, j, w);
      mat_hessian_add_block_sym(H, v + 4, i, i, w);
      mat_hessian_add_block_sym(H, v + 4, j, i, -w);
      // d(A q)/dR of the pair: rows of atoms j and i, columns j and i.
      double* Gj = G + static_cast<std::size_t>(3 * j) * n;
      double* Gi = G + static_cast<std::size_t>(3 * i) * n;
      // Entry j of A q contains A_ji q[i], so column j takes q[i] and column i takes q[j]; atom
      // i's rows get the opposite sign. The stride n steps from x to y to z: for n = 2, j = 0, i =
      // 1, Gi + j touches entries 6, 8 and 10.
      vec_axpy_strided(Gj + j, v + 1, n, 1, 3, q[i]);
      vec_axpy_strided(Gj + i, v + 1, n, 1, 3, q[j]);
      vec_axpy_strided(Gi + j, v + 1, n, 1, 3, -q[i]);
      vec_axpy_strided(Gi + i, v + 1, n, 1, 3, -q[j]);
    }
}

template void bm_taper7<double>(double* out, int order, bm_arg<double> r, double rc);
template void bm_vdw_radial<double>(double* out, int order, bm_arg<double> r, double D, double a,
                                    double two_h, double w, double p);
template double bm_e0_energy<double>(const bm_system_t<double>& m);
template void bm_e0_gradient<double>(double* grad, const bm_system_t<double>& m);
template double bm_eb_energy<double>(double* ds, const double* s, const bm_system_t<double>& m);
template double bm_eb_stab_energy<double>(double* dso, double* ds, const double* so,
                                          const double* s, const bm_system_t<double>& m);
template void bm_eb_gradient<double>(double* grad, const double* s, const bm_system_t<double>& m);
template void bm_eb_stab_gradient<double>(double* grad, const double* so, const double* s,
                                          const bm_system_t<double>& m);
template double bm_ep_term<double>(double* dso, const double* so, const bm_system_t<double>& m);
template double bm_es_term<double>(double* dsb, double* dsc, double* dso, const double* sb,
                                   const double* sc, const double* so,
                                   const bm_system_t<double>& m);
template void bm_eq_pair<double>(double* out, const double* Ra, const double* Rb, const double* uaA,
                                 const double* uaB, int order);
template void bm_eq_matrix<double>(double* A, double* chi, const bm_system_t<double>& m);
template void bm_eq_gradient<double>(double* grad, const double* q, const bm_system_t<double>& m);
// The second set repeats the templated terms for bm_dual; the Hessian functions are plain double
// code and have no counterpart here.
template void bm_taper7<bm_dual>(bm_dual* out, int order, bm_arg<bm_dual> r, double rc);
template void bm_vdw_radial<bm_dual>(bm_dual* out, int order, bm_arg<bm_dual> r, double D, double a,
                                     double two_h, double w, double p);
template bm_dual bm_e0_energy<bm_dual>(const bm_system_t<bm_dual>& m);
template void bm_e0_gradient<bm_dual>(bm_dual* grad, const bm_system_t<bm_dual>& m);
template bm_dual bm_eb_energy<bm_dual>(bm_dual* ds, const bm_dual* s,
                                       const bm_system_t<bm_dual>& m);
template bm_dual bm_eb_stab_energy<bm_dual>(bm_dual* dso, bm_dual* ds, const bm_dual* so,
                                            const bm_dual* s, const bm_system_t<bm_dual>& m);
template void bm_eb_gradient<bm_dual>(bm_dual* grad, const bm_dual* s,
                                      const bm_system_t<bm_dual>& m);
template void bm_eb_stab_gradient<bm_dual>(bm_dual* grad, const bm_dual* so, const bm_dual* s,
                                           const bm_system_t<bm_dual>& m);
template bm_dual bm_ep_term<bm_dual>(bm_dual* dso, const bm_dual* so,
                                     const bm_system_t<bm_dual>& m);
template bm_dual bm_es_term<bm_dual>(bm_dual* dsb, bm_dual* dsc, bm_dual* dso, const bm_dual* sb,
                                     const bm_dual* sc, const bm_dual* so,
                                     const bm_system_t<bm_dual>& m);
template void bm_eq_pair<bm_dual>(bm_dual* out, const bm_dual* Ra, const bm_dual* Rb,
                                  const double* uaA, const double* uaB, int order);
template void bm_eq_matrix<bm_dual>(bm_dual* A, bm_dual* chi, const bm_system_t<bm_dual>& m);
template void bm_eq_gradient<bm_dual>(bm_dual* grad, const bm_dual* q,
                                      const bm_system_t<bm_dual>& m);

} // namespace talvero
