#include "models/nddo_scf/rotation_scf.hpp"

#include "models/nddo_scf/fock_builds.hpp"
#include "models/nddo_scf/model_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/lowest_eigen.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/two_lane.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

inline i64 pk_rotation_scf(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Sum of the products of two packed symmetric matrices (both triangles).
double trace_packed(const double* A, const double* B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) s += 2.0 * A[pk_rotation_scf(i, j)] * B[pk_rotation_scf(i, j)];
    s += A[pk_rotation_scf(i, i)] * B[pk_rotation_scf(i, i)];
  }
  return s;
}

// The largest |x_k| (0 for none), as std::max over the elements in order.
// Kept out of line, so that the maximum stays in a register (inside the
// long iteration it was kept in memory).
[[gnu::noinline]] double largest_magnitude(const Vec& x) {
  double m = 0.0;
  for (double v : x) {
    const double a = std::fabs(v);
    m = m < a ? a : m;
  }
  return m;
}

// P = sum_{k<m} c_k c_k^T (packed).
void density_rotation_scf(double* P, const double* C, int n, int m) {
  if (m <= 0) {
    std::fill(P, P + i64{n} * (n + 1) / 2, 0.0);
    return;
  }
  // P = C_m C_m^T over the first m orbitals, the packed triangle alone.
  mat_mult_blocked(C, C, P, n, m, n, 1.0, 0.0, 1, -1, 0);
}

// out (rows p of set A, columns q of set B) = c_p^T F c_q, F packed: W = F
// C_q, then C_p^T W, as tiled products.
void mo_block(double* out, const double* F, const double* C, int n, int p0, int np, int q0,
              int nq, Vec& work) {
  if (np <= 0 || nq <= 0) return;
  work.resize(static_cast<std::size_t>(n) * nq);
  mat_mult_blocked(F, C + i64{q0} * n, work.data(), n, n, nq, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(C + i64{p0} * n, work.data(), out, np, n, nq, 1.0, 0.0, -1, 1, 1);
}

// out = X A X (packed), X dense symmetric n x n, A packed: W = A X, then
// the packed triangle of X W, as tiled products.
void sandwich(double* out, const Vec& X, const double* A, int n, Vec& work) {
  work.resize(static_cast<std::size_t>(n) * n);
  mat_mult_blocked(A, X.data(), work.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(X.data(), work.data(), out, n, n, n, 1.0, 0.0, 1, 1, 0);
}

// Dense n x n copy of a packed symmetric matrix.
Vec unpack(const double* A, int n) {
  Vec D(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[static_cast<std::size_t>(i) * n + j] = A[pk_rotation_scf(i, j)];
  return D;
}

// C = A B (dense n x n, row-major).
void multiply(double* C, const double* A, const double* B, int n, bool transpose_a = false) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += (transpose_a ? A[static_cast<std::size_t>(k) * n + i] : A[static_cast<std::size_t>(i) * n + k]) *
             B[static_cast<std::size_t>(k) * n + j];
      C[static_cast<std::size_t>(i) * n + j] = s;
    }
}

// Gram-Schmidt in the orbital order: orbital k (at C + k n) is made
// orthogonal to orbitals 0 .. k-1 in turn and normalised. The orbitals are
// taken in groups, so that one pass over a finished orbital serves the
// independent projections of a whole group; every sum and every update of
// an orbital keeps the order of the plain loop (the same numbers).
void orthonormalise_in_order(double* C, int n) {
  constexpr int kGroup = 8;
  for (int k0 = 0; k0 < n; k0 += kGroup) {
    const int width = std::min(kGroup, n - k0);
    double* group = C + i64{k0} * n;
    for (int j = 0; j < k0; ++j) {
      const double* cj = C + i64{j} * n;
      double s[kGroup] = {};
      if (width == kGroup) { // a whole group: the eight sums stay in registers
        for (int i = 0; i < n; ++i)
#pragma GCC unroll 8
          for (int t = 0; t < kGroup; ++t) s[t] += cj[i] * group[i64{t} * n + i];
      } else {
        for (int i = 0; i < n; ++i)
          for (int t = 0; t < width; ++t) s[t] += cj[i] * group[i64{t} * n + i];
      }
      for (int t = 0; t < width; ++t) {
        double* ck = group + i64{t} * n;
        for (int i = 0; i < n; ++i) ck[i] -= s[t] * cj[i];
      }
    }
    for (int t = 0; t < width; ++t) {
      double* ck = group + i64{t} * n;
      for (int j = k0; j < k0 + t; ++j) {
        const double* cj = C + i64{j} * n;
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += cj[i] * ck[i];
        for (int i = 0; i < n; ++i) ck[i] -= s * cj[i];
      }
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += ck[i] * ck[i];
      s = 1.0 / std::sqrt(s);
      for (int i = 0; i < n; ++i) ck[i] *= s;
    }
  }
}

// out_k += a u_k + b w_k, each element on its own, two lanes at a time
// (the same operations per element).
[[gnu::noinline]] void add_pair_terms(double* out, double a, const double* u, double b,
                                      const double* w, std::size_t m) {
  const v2d av = {a, a}, bv = {b, b};
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    const v2d r0 = load2(out + k) + (av * load2(u + k) + bv * load2(w + k));
    const v2d r1 = load2(out + k + 2) + (av * load2(u + k + 2) + bv * load2(w + k + 2));
    store2(out + k, r0);
    store2(out + k + 2, r1);
  }
  for (; k < m; ++k) out[k] += a * u[k] + b * w[k];
}

// out = H g for the limited-memory inverse Hessian diag(h) + sum_j (u_j
// u_j^T + u_j w_j^T + w_j u_j^T) of the stored pairs (u_j at U + j m, w_j at
// W + j m). The products u_j.g and w_j.g are taken four pairs per pass
// over the vectors (eight independent sums, each in the order of k); the
// pairs' terms are then added to out in the pair order.
[[gnu::noinline]] void apply_inverse_hessian(double* out, const double* h, const double* g,
                                             const double* U, const double* W, int pairs,
                                             std::size_t m) {
  for (std::size_t k = 0; k < m; ++k) out[k] = h[k] * g[k];
  constexpr int kPass = 4;
  for (int j0 = 0; j0 < pairs; j0 += kPass) {
    const int width = std::min(kPass, pairs - j0);
    const double* u[kPass];
    const double* w[kPass];
    double ug[kPass] = {}, wg[kPass] = {};
    for (int t = 0; t < width; ++t) {
      u[t] = U + (j0 + t) * m;
      w[t] = W + (j0 + t) * m;
    }
    if (width == kPass) {
      // Named sums, so that all eight stay in registers.
      const double *u0 = u[0], *u1 = u[1], *u2 = u[2], *u3 = u[3];
      const double *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
      for (std::size_t k = 0; k < m; ++k) {
        const double gk = g[k];
        a0 += u0[k] * gk;
        b0 += w0[k] * gk;
        a1 += u1[k] * gk;
        b1 += w1[k] * gk;
        a2 += u2[k] * gk;
        b2 += w2[k] * gk;
        a3 += u3[k] * gk;
        b3 += w3[k] * gk;
      }
      ug[0] = a0, ug[1] = a1, ug[2] = a2, ug[3] = a3;
      wg[0] = b0, wg[1] = b1, wg[2] = b2, wg[3] = b3;
    } else {
      for (std::size_t k = 0; k < m; ++k)
        for (int t = 0; t < width; ++t) {
          ug[t] += u[t][k] * g[k];
          wg[t] += w[t][k] * g[k];
        }
    }
    for (int t = 0; t < width; ++t) add_pair_terms(out, ug[t] + wg[t], u[t], ug[t], w[t], m);
  }
}

// The three members differ in the basis, the two-electron step, the
// eigen-solver, the history length, the convergence threshold, the
// line-search acceptance and the outputs.
enum class Scheme { orthonormal, overlap, blocks };

class RotationScf {
public:
  RotationScf(const nddo_rotation_scf_args& a, Scheme scheme)
      : a_(a), atomic_(scheme != Scheme::orthonormal), blocks_(scheme == Scheme::blocks),
        history_(blocks_ ? 24 : 32), gtol_(blocks_ ? 1e-10 : 1e-9), n_(a.n), na_(a.na),
        nb_(a.nb), ns_(a.na - a.nb), nv_(a.n - a.na), np_(i64{a.n} * (a.n + 1) / 2),
        m_(nv_ * na_ + ns_ * nb_) {}

  void run();

private:
  const nddo_rotation_scf_args& a_;
  bool atomic_; // atomic basis with X = S^-1/2 (else orthonormal with P0)
  bool blocks_; // two-electron parts from the atom-block model rows
  int history_;
  double gtol_;
  int n_, na_, nb_, ns_, nv_;
  i64 np_;
  int m_;
  double E0_ = 0.0, Eref_ = 0.0;
  Vec Hp_, Pa_, Pb_, Fa_, Fb_, J_, Ka_, Kb_, work_;
  // Atomic-basis schemes: eigenvectors (vector k at k n) and eigenvalues of
  // S, X = S^-1/2 (dense), the atomic-basis densities and two-electron parts.
  Vec Svec_, Sval_, X_, PaA_, PbA_, GaA_, GbA_;
  // Blocks scheme: the total orbital-basis density P', T_s = P_s' X and the
  // atomic-basis parts Jb and Kb_s of the last evaluation (n x n arrays,
  // (i, k) at i n + k).
  Vec Pt_, Ta_, Tb_, Jb_, Kba_, Kbb_;
  // Work arrays of the energy and of the closed-shell Hessian products,
  // kept between calls (fresh large arrays cost their page faults anew).
  Vec sum_, hW_, hT_, hdP_, hG_, hGs_, hdPA_, hGA_;

  void overlap_setup();
  void overlap_outputs();
  void s_derivative(const Vec& W);
  void model_two_electron();
  void model_exchange(Vec& G, const Vec& Pp, Vec& T, Vec& Kb);
  void blocks_outputs();

  bool closed() const { return na_ == nb_; }
  void eigen(double* A, double* V, double* w, int m) const {
    if (blocks_) eig_sym(A, V, w, m);
    else eig_jacobi(A, V, w, m, 0);
  }
  void two_electron(double* Ga, double* Gb, const double* Da, const double* Db);
  double evaluate();
  void canonicalise();
  void gradient(double* g);
  void rotate(const double* x);
  void level_differences(double* d, double vd_weight) const;
  void weighted_gradient(double* g);
  double lowest_curvature(Vec& direction);
  void closed_hessian_product(const double* v, double* out, const Vec& Fvv, const Vec& Foo);
};

// K' = Ka + (Kb X + X Kb^T)/2 (packed, into G) of the spin density P'
// (packed), with T = P' X and Kb kept for the final outputs.
void RotationScf::model_exchange(Vec& G, const Vec& Pp, Vec& T, Vec& Kb) {
  const Vec Pd = unpack(Pp.data(), n_);
  multiply(T.data(), Pd.data(), X_.data(), n_);
  nddo_model_exchange_build(Ka_.data(), Kb.data(), Pp.data(), T.data(), a_.rows, a_.first,
                            a_.natom);
  work_.resize(static_cast<std::size_t>(n_) * n_);
  multiply(work_.data(), Kb.data(), X_.data(), n_);
  for (int i = 0; i < n_; ++i)
    for (int j = 0; j <= i; ++j)
      G[static_cast<std::size_t>(pk_rotation_scf(i, j))] =
          Ka_[static_cast<std::size_t>(pk_rotation_scf(i, j))] +
          0.5 * (work_[static_cast<std::size_t>(i) * n_ + j] + work_[static_cast<std::size_t>(j) * n_ + i]);
}

// Orbital-basis two-electron parts G_s' = J' + K_s' of the model into Fa_
// and Fb_; the atomic-basis total density P = X P' X into PaA_ (and the
// caller's P_total).
void RotationScf::model_two_electron() {
  const std::size_t np = static_cast<std::size_t>(np_);
  for (std::size_t p = 0; p < np; ++p) Pt_[p] = Pa_[p] + Pb_[p];
  sandwich(PaA_.data(), X_, Pt_.data(), n_, work_);
  if (a_.P_total) std::copy(PaA_.begin(), PaA_.end(), a_.P_total);
  nddo_model_coulomb_build(J_.data(), Jb_.data(), Pt_.data(), PaA_.data(), a_.rows, a_.first,
                           a_.natom);
  Vec Jp(np);
  sandwich(Jp.data(), X_, Jb_.data(), n_, work_);
  for (std::size_t p = 0; p < np; ++p) Jp[p] += J_[p];
  model_exchange(Fa_, Pa_, Ta_, Kba_);
  if (closed()) {
    for (std::size_t p = 0; p < np; ++p) Fb_[p] = Fa_[p] += Jp[p];
    return;
  }
  model_exchange(Fb_, Pb_, Tb_, Kbb_);
  for (std::size_t p = 0; p < np; ++p) {
    Fa_[p] += Jp[p];
    Fb_[p] += Jp[p];
  }
}

// G_s = J[Da + Db] - K[Ds] (Coulomb-only: J for both).
void RotationScf::two_electron(double* Ga, double* Gb, const double* Da, const double* Db) {
  if (a_.coulomb_only) {
    Vec T(static_cast<std::size_t>(np_));
    for (i64 p = 0; p < np_; ++p) T[static_cast<std::size_t>(p)] = Da[p] + Db[p];
    nddo_fock_j_supermatrix(Ga, T.data(), a_.V, n_, a_.blocks);
    std::copy(Ga, Ga + np_, Gb);
    return;
  }
  if (Da == Db) {
    nddo_fock_jk_supermatrix(J_.data(), Ka_.data(), Ka_.data(), Da, Db, a_.V, n_, a_.blocks);
    for (i64 p = 0; p < np_; ++p) Ga[p] = Gb[p] = J_[static_cast<std::size_t>(p)] + Ka_[static_cast<std::size_t>(p)];
    return;
  }
  nddo_fock_jk_supermatrix(J_.data(), Ka_.data(), Kb_.data(), Da, Db, a_.V, n_, a_.blocks);
  for (i64 p = 0; p < np_; ++p) {
    Ga[p] = J_[static_cast<std::size_t>(p)] + Ka_[static_cast<std::size_t>(p)];
    Gb[p] = J_[static_cast<std::size_t>(p)] + Kb_[static_cast<std::size_t>(p)];
  }
}

// Densities, Fock matrices and the energy of the current orbitals.
double RotationScf::evaluate() {
  density_rotation_scf(Pa_.data(), a_.C, n_, na_);
  if (closed()) Pb_ = Pa_;
  else density_rotation_scf(Pb_.data(), a_.C, n_, nb_);
  if (blocks_) {
    model_two_electron();
  } else if (atomic_) {
    // Atomic-basis densities, their two-electron parts, back through X.
    sandwich(PaA_.data(), X_, Pa_.data(), n_, work_);
    if (closed()) PbA_ = PaA_;
    else sandwich(PbA_.data(), X_, Pb_.data(), n_, work_);
    if (closed() && !a_.coulomb_only) two_electron(GaA_.data(), GbA_.data(), PaA_.data(), PaA_.data());
    else two_electron(GaA_.data(), GbA_.data(), PaA_.data(), PbA_.data());
    sandwich(Fa_.data(), X_, GaA_.data(), n_, work_);
    if (closed()) Fb_ = Fa_;
    else sandwich(Fb_.data(), X_, GbA_.data(), n_, work_);
  } else if (closed() && !a_.coulomb_only) {
    two_electron(Fa_.data(), Fb_.data(), Pa_.data(), Pa_.data());
  } else {
    two_electron(Fa_.data(), Fb_.data(), Pa_.data(), Pb_.data());
  }
  for (i64 p = 0; p < np_; ++p) {
    Fa_[static_cast<std::size_t>(p)] += Hp_[static_cast<std::size_t>(p)];
    Fb_[static_cast<std::size_t>(p)] += Hp_[static_cast<std::size_t>(p)];
  }
  Vec& T = sum_;
  T.resize(static_cast<std::size_t>(np_));
  double e = 0.0;
  if (closed()) {
    // Both spins hold the same density and Fock matrix: their terms are
    // the same number, formed once.
    for (std::size_t p = 0; p < static_cast<std::size_t>(np_); ++p) T[p] = Fa_[p] + Hp_[p];
    const double half = 0.5 * trace_packed(Pa_.data(), T.data(), n_);
    e += half;
    e += half;
    return E0_ + e + Eref_;
  }
  for (int s = 0; s < 2; ++s) {
    const Vec& F = s == 0 ? Fa_ : Fb_;
    for (i64 p = 0; p < np_; ++p)
      T[static_cast<std::size_t>(p)] = F[static_cast<std::size_t>(p)] + Hp_[static_cast<std::size_t>(p)];
    e += 0.5 * trace_packed((s == 0 ? Pa_ : Pb_).data(), T.data(), n_);
  }
  return E0_ + e + Eref_;
}

// Orbitals of the d, s and v blocks made canonical in the mean Fock matrix.
void RotationScf::canonicalise() {
  Vec Fm(static_cast<std::size_t>(np_));
  for (i64 p = 0; p < np_; ++p)
    Fm[static_cast<std::size_t>(p)] =
        closed() ? Fa_[static_cast<std::size_t>(p)]
                 : 0.5 * (Fa_[static_cast<std::size_t>(p)] + Fb_[static_cast<std::size_t>(p)]);
  const int start[3] = {0, nb_, na_}, size[3] = {nb_, ns_, nv_};
  for (int b = 0; b < 3; ++b) {
    const int m = size[b];
    if (m < 1) continue;
    Vec full(static_cast<std::size_t>(m) * m), packed(static_cast<std::size_t>(m) * (m + 1) / 2);
    mo_block(full.data(), Fm.data(), a_.C, n_, start[b], m, start[b], m, work_);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j)
        packed[static_cast<std::size_t>(pk_rotation_scf(i, j))] = full[static_cast<std::size_t>(i + i64{m} * j)];
    Vec U(static_cast<std::size_t>(m) * m);
    eigen(packed.data(), U.data(), a_.e + start[b], m);
    // The block's orbitals (n x m) times the eigenvectors (column k the k-th).
    const Vec old(a_.C + i64{start[b]} * n_, a_.C + i64{start[b] + m} * n_);
    mat_mult_blocked(old.data(), U.data(), a_.C + i64{start[b]} * n_, n_, m, m, 1.0, 0.0, 1, 1, 1);
  }
}

// The gradient over the three angle blocks (s-d, v-d, v-s).
void RotationScf::gradient(double* g) {
  if (nb_ > 0 && ns_ > 0) mo_block(g, Fb_.data(), a_.C, n_, nb_, ns_, 0, nb_, work_);
  double* gvd = g + i64{ns_} * nb_;
  if (nv_ > 0 && nb_ > 0) {
    if (closed()) mo_block(gvd, Fa_.data(), a_.C, n_, na_, nv_, 0, nb_, work_);
    else {
      Vec Fm(static_cast<std::size_t>(np_));
      for (i64 p = 0; p < np_; ++p)
        Fm[static_cast<std::size_t>(p)] =
            0.5 * (Fa_[static_cast<std::size_t>(p)] + Fb_[static_cast<std::size_t>(p)]);
      mo_block(gvd, Fm.data(), a_.C, n_, na_, nv_, 0, nb_, work_);
    }
  }
  if (nv_ > 0 && ns_ > 0)
    mo_block(g + i64{ns_ + nv_} * nb_, Fa_.data(), a_.C, n_, na_, nv_, nb_, ns_, work_);
}

// Turns the orbitals by the angles x (s-d, v-d, v-s blocks).
void RotationScf::rotate(const double* x) {
  double* C = a_.C;
  vec_rotate_blocked_angles(C + i64{nb_} * n_, C, x, n_, ns_, nb_);
  vec_rotate_blocked_angles(C + i64{na_} * n_, C, x + i64{ns_} * nb_, n_, nv_, nb_);
  vec_rotate_blocked_angles(C + i64{na_} * n_, C + i64{nb_} * n_, x + i64{ns_ + nv_} * nb_, n_,
                            nv_, ns_);
}

// The orbital-energy differences of every angle (s-d, v-d, v-s blocks),
// those of the v-d block times vd_weight.
void RotationScf::level_differences(double* d, double vd_weight) const {
  for (int dd = 0; dd < nb_; ++dd)
    for (int s = 0; s < ns_; ++s) d[dd * ns_ + s] = a_.e[nb_ + s] - a_.e[dd];
  for (int dd = 0; dd < nb_; ++dd)
    for (int v = 0; v < nv_; ++v) d[ns_ * nb_ + dd * nv_ + v] = vd_weight * (a_.e[na_ + v] - a_.e[dd]);
  for (int s = 0; s < ns_; ++s)
    for (int v = 0; v < nv_; ++v) d[(ns_ + nv_) * nb_ + s * nv_ + v] = a_.e[na_ + v] - a_.e[nb_ + s];
}

// The gradient with the v-d block doubled (its angles move both spins), so
// that it is one multiple of dE/dx in every block.
void RotationScf::weighted_gradient(double* g) {
  gradient(g);
  if (closed()) return;
  for (i64 k = i64{ns_} * nb_; k < i64{ns_ + nv_} * nb_; ++k) g[k] *= 2.0;
}

// The derivative of the closed-shell gradient g = Cv^T F Co along the
// angles v (nv x no, column d at v + d nv) at the current orbitals: turning
// by v moves Co by W = Cv v and Cv by -Co v^T, so
// dg = Fvv v - v Foo + Cv^T G(dP) Co with dP = W Co^T + Co W^T, the same
// two-electron rule as the energy (J[2 dP] - K[dP], or J[2 dP] alone) and,
// in the atomic-basis scheme, G taken through X. Fvv = Cv^T F Cv (nv x nv)
// and Foo = Co^T F Co (no x no), column-major. The orbitals and every
// array the outputs read are left as they are.
void RotationScf::closed_hessian_product(const double* v, double* out, const Vec& Fvv,
                                         const Vec& Foo) {
  const int no = na_, nv = nv_, n = n_;
  const std::size_t np = static_cast<std::size_t>(np_), nn = static_cast<std::size_t>(n) * n;
  const double* Co = a_.C;
  const double* Cv = a_.C + i64{na_} * n;
  Vec &W = hW_, &T = hT_, &dP = hdP_, &G = hG_, &Gs = hGs_;
  W.resize(static_cast<std::size_t>(n) * no);
  T.resize(nn);
  for (Vec* x : {&dP, &G, &Gs}) x->resize(np);
  mat_mult_blocked(Cv, v, W.data(), n, nv, no, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(W.data(), Co, T.data(), n, no, n, 1.0, 0.0, 1, -1, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      dP[static_cast<std::size_t>(pk_rotation_scf(i, j))] =
          T[static_cast<std::size_t>(i + i64{n} * j)] + T[static_cast<std::size_t>(j + i64{n} * i)];
  if (atomic_) {
    Vec &dPA = hdPA_, &GA = hGA_, &GsA = hGs_;
    dPA.resize(np);
    GA.resize(np);
    sandwich(dPA.data(), X_, dP.data(), n, work_);
    two_electron(GA.data(), GsA.data(), dPA.data(), dPA.data());
    sandwich(G.data(), X_, GA.data(), n, work_);
  } else {
    two_electron(G.data(), Gs.data(), dP.data(), dP.data());
  }
  mo_block(out, G.data(), a_.C, n, na_, nv, 0, no, work_);
  mat_mult_blocked(Fvv.data(), v, out, nv, nv, no, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(v, Foo.data(), out, nv, no, no, -1.0, 1.0, 1, 1, 1);
}

// Lowest curvature of the energy over the angles at the current stationary,
// canonical orbitals (unit direction out), in the units of the weighted
// gradient. Closed shells take the Hessian-vector products in closed form;
// open shells as central differences of the weighted gradient over the
// turned orbitals, after which the orbitals and their Fock matrices are
// restored.
double RotationScf::lowest_curvature(Vec& direction) {
  const std::size_t m = static_cast<std::size_t>(m_);
  Vec d(m);
  level_differences(d.data(), closed() ? 1.0 : 2.0);
  eig_lowest_args e;
  e.n = m_;
  e.diagonal = d.data();
  e.threshold = 1e-4;
  direction.assign(m, 0.0);
  if (closed()) {
    Vec Fvv(static_cast<std::size_t>(nv_) * nv_), Foo(static_cast<std::size_t>(na_) * na_);
    mo_block(Fvv.data(), Fa_.data(), a_.C, n_, na_, nv_, na_, nv_, work_);
    mo_block(Foo.data(), Fa_.data(), a_.C, n_, 0, na_, 0, na_, work_);
    e.product = [&](const double* v, double* out) { closed_hessian_product(v, out, Fvv, Foo); };
    return eig_lowest_davidson(e, direction.data());
  }
  const Vec C0(a_.C, a_.C + i64{n_} * n_);
  constexpr double h = 1e-4;
  Vec x(m), gp(m), gm(m);
  e.product = [&](const double* v, double* out) {
    for (int sign = 1; sign >= -1; sign -= 2) {
      for (std::size_t k = 0; k < m; ++k) x[k] = sign * h * v[k];
      std::copy(C0.begin(), C0.end(), a_.C);
      rotate(x.data());
      evaluate();
      weighted_gradient(sign > 0 ? gp.data() : gm.data());
    }
    for (std::size_t k = 0; k < m; ++k) out[k] = (gp[k] - gm[k]) / (2.0 * h);
  };
  const double lambda = eig_lowest_davidson(e, direction.data());
  std::copy(C0.begin(), C0.end(), a_.C);
  evaluate();
  return lambda;
}

// X = S^-1/2 from the eigen-decomposition of S and H' = X H X. An overlap
// that is not positive definite has no such X: the run stops.
void RotationScf::overlap_setup() {
  const std::size_t nn = static_cast<std::size_t>(n_) * n_;
  Vec A(a_.S, a_.S + np_);
  Svec_.assign(nn, 0.0);
  Sval_.assign(static_cast<std::size_t>(n_), 0.0);
  eigen(A.data(), Svec_.data(), Sval_.data(), n_);
  if (n_ > 0 && !(Sval_[0] > 0.0)) {
    std::printf("\n NDDO: the overlap matrix is not positive definite (smallest eigenvalue"
                " %.6e); no orthonormal basis\n", Sval_[0]);
    run_abort();
  }
  X_.assign(nn, 0.0);
  for (int k = 0; k < n_; ++k) {
    const double* v = Svec_.data() + static_cast<std::size_t>(k) * n_;
    const double w = 1.0 / std::sqrt(Sval_[static_cast<std::size_t>(k)]);
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j) X_[static_cast<std::size_t>(i) * n_ + j] += w * v[i] * v[j];
  }
  Hp_.assign(static_cast<std::size_t>(np_), 0.0);
  sandwich(Hp_.data(), X_, a_.H, n_, work_);
  for (Vec* v : {&PaA_, &PbA_, &GaA_, &GbA_}) v->assign(static_cast<std::size_t>(np_), 0.0);
  if (blocks_) {
    for (Vec* v : {&Pt_, &Jb_}) v->assign(static_cast<std::size_t>(np_), 0.0);
    for (Vec* v : {&Ta_, &Tb_, &Kba_, &Kbb_}) v->assign(nn, 0.0);
  }
}

// Final outputs of the overlap scheme: the atomic-basis total density, the
// derivative term of the energy with respect to S through X
// (dE = sum_ij Ws_ij dS_ij over both triangles) and the pair density.
void RotationScf::overlap_outputs() {
  const std::size_t np = static_cast<std::size_t>(np_), nn = static_cast<std::size_t>(n_) * n_;
  if (a_.P_total)
    for (std::size_t p = 0; p < np; ++p) a_.P_total[p] = PaA_[p] + PbA_[p];
  if (a_.Ws) {
    // W = sum_s F_s X P_s' (F_s = H + G_s, atomic basis).
    Vec W(nn, 0.0), FX(nn), T(nn);
    for (int s = 0; s < 2; ++s) {
      Vec F(np);
      const Vec& G = s == 0 ? GaA_ : GbA_;
      for (std::size_t p = 0; p < np; ++p) F[p] = a_.H[p] + G[p];
      const Vec Fd = unpack(F.data(), n_), Pd = unpack((s == 0 ? Pa_ : Pb_).data(), n_);
      multiply(FX.data(), Fd.data(), X_.data(), n_);
      multiply(T.data(), FX.data(), Pd.data(), n_);
      for (std::size_t k = 0; k < nn; ++k) W[k] += T[k];
    }
    s_derivative(W);
  }
  if (a_.coulomb_only) {
    Vec P(np);
    for (std::size_t p = 0; p < np; ++p) P[p] = PaA_[p] + PbA_[p];
    nddo_pair_density_j(a_.V, P.data(), P.data(), n_, a_.blocks);
  } else {
    nddo_pair_density_jk(a_.V, PaA_.data(), PbA_.data(), PaA_.data(), PbA_.data(), n_, a_.blocks);
  }
}

// Final outputs of the blocks scheme: the S-derivative term with
// W = P' X (H + Jb) + 1/2 sum_s P_s' Kb_s (closed shell: Pa' Kba once) and
// the density products of the model's gradient.
void RotationScf::blocks_outputs() {
  const std::size_t np = static_cast<std::size_t>(np_), nn = static_cast<std::size_t>(n_) * n_;
  if (a_.Ws) {
    Vec HJ(np), PX(nn), W(nn), T(nn);
    for (std::size_t p = 0; p < np; ++p) HJ[p] = a_.H[p] + Jb_[p];
    const Vec Pd = unpack(Pt_.data(), n_), HJd = unpack(HJ.data(), n_);
    multiply(PX.data(), Pd.data(), X_.data(), n_);
    multiply(W.data(), PX.data(), HJd.data(), n_);
    for (int s = 0; s < (closed() ? 1 : 2); ++s) {
      const Vec Ps = unpack((s == 0 ? Pa_ : Pb_).data(), n_);
      multiply(T.data(), Ps.data(), (s == 0 ? Kba_ : Kbb_).data(), n_);
      const double f = closed() ? 1.0 : 0.5;
      for (std::size_t k = 0; k < nn; ++k) W[k] += f * T[k];
    }
    s_derivative(W);
  }
  if (a_.row_density) {
    nddo_model_coulomb_density(Pt_.data(), PaA_.data(), a_.row_density, a_.first, a_.natom);
    nddo_model_exchange_density(Pa_.data(), Ta_.data(), a_.row_density, a_.first, a_.natom);
    if (closed())
      nddo_model_exchange_density(Pa_.data(), Ta_.data(), a_.row_density, a_.first, a_.natom);
    else
      nddo_model_exchange_density(Pb_.data(), Tb_.data(), a_.row_density, a_.first, a_.natom);
  }
}

// Ws = V [(A + A^T) o D] V^T with A = V^T W V and D_ij = -1/(sqrt(l_i)
// sqrt(l_j) (sqrt(l_i) + sqrt(l_j))), the eigenpairs (V, l) of S: the
// derivative of E = E(X) with dE = 2 tr(W dX) carried through X = S^-1/2
// (dE = sum_ij Ws_ij dS_ij over both triangles).
void RotationScf::s_derivative(const Vec& W) {
  const std::size_t nn = static_cast<std::size_t>(n_) * n_;
  // A = V^T W V with V's columns the eigenvectors (rows of Svec_).
  Vec Vd(nn);
  for (int k = 0; k < n_; ++k)
    for (int i = 0; i < n_; ++i)
      Vd[static_cast<std::size_t>(i) * n_ + k] = Svec_[static_cast<std::size_t>(k) * n_ + i];
  Vec WV(nn), A(nn);
  multiply(WV.data(), W.data(), Vd.data(), n_);
  multiply(A.data(), Vd.data(), WV.data(), n_, true);
  Vec B(nn);
  for (int i = 0; i < n_; ++i)
    for (int j = 0; j < n_; ++j) {
      const double si = std::sqrt(Sval_[static_cast<std::size_t>(i)]),
                   sj = std::sqrt(Sval_[static_cast<std::size_t>(j)]);
      B[static_cast<std::size_t>(i) * n_ + j] =
          -(A[static_cast<std::size_t>(i) * n_ + j] + A[static_cast<std::size_t>(j) * n_ + i]) /
          (si * sj * (si + sj));
    }
  // Ws = V B V^T.
  multiply(WV.data(), Vd.data(), B.data(), n_);
  for (int i = 0; i < n_; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n_; ++k)
        s += WV[static_cast<std::size_t>(i) * n_ + k] * Vd[static_cast<std::size_t>(j) * n_ + k];
      a_.Ws[pk_rotation_scf(i, j)] = s;
    }
}

void RotationScf::run() {
  const std::size_t np = static_cast<std::size_t>(np_), m = static_cast<std::size_t>(m_);
  for (Vec* v : {&Pa_, &Pb_, &Fa_, &Fb_, &J_, &Ka_, &Kb_}) v->assign(np, 0.0);
  if (blocks_ && (!a_.rows || !a_.first || a_.natom < 0 || a_.first[a_.natom] != n_)) {
    std::printf("\n NDDO: the atom-block model needs its rows and atom function ranges over"
                " the %d functions\n", n_);
    run_abort();
  }
  if (atomic_) {
    overlap_setup();
  } else {
    // H' = H - G(P0) and E_ref = tr(P0 G(P0)).
    Vec G0a(np), G0b(np);
    two_electron(G0a.data(), G0b.data(), a_.P0, a_.P0);
    Hp_.assign(a_.H, a_.H + np_);
    for (std::size_t p = 0; p < np; ++p) Hp_[p] -= G0a[p];
    Eref_ = trace_packed(a_.P0, G0a.data(), n_);
  }
  E0_ = *a_.E;
  orthonormalise_in_order(a_.C, n_);

  const std::size_t hm = static_cast<std::size_t>(history_) * m;
  Vec g(m), q(m), h(m), x(m), step(m), gprev(m), qprev(m), U(hm), W(hm);
  Vec Csave(static_cast<std::size_t>(n_) * n_);
  double E = evaluate(), gmax = 0.0;
  bool restart = true, final = !blocks_ && a_.limit < 2, fresh = true;
  int pairs = 0;
  // A converged state is a minimum only when no rotation lowers the energy:
  // a negative curvature is followed down (a few times at most) and the
  // descent starts afresh from the lower state.
  const bool stability = !blocks_ && a_.limit >= 2 && m_ > 0;
  bool first_descent = true;
  for (int kicks_left = stability ? 3 : 0;;) {
    for (int it = 0;; ++it) {
      if (it > 0) {
        // Halving line search from the iteration's start.
        const double Eprev = E;
        std::copy(a_.C, a_.C + i64{n_} * n_, Csave.begin());
        for (int t = 0; t < 16; ++t) {
          std::copy(Csave.begin(), Csave.end(), a_.C);
          rotate(x.data());
          E = evaluate();
          const double xmax = largest_magnitude(x);
          if (t > 0 && a_.print) std::printf("    %3d: dE=%20.15lf x=%12.10lf\n", t, E - Eprev, xmax);
          if (blocks_ && xmax <= 1e-11) {
            final = true; // a vanishing step: nothing left to gain
            break;
          }
          if (E <= Eprev || (!blocks_ && xmax <= 0.01) || t == 15) break;
          for (double& v : x) v *= 0.5;
        }
        step = x;
      }
      if (it == 0 || restart || final) canonicalise();
      if (restart) {
        // Diagonal preconditioner from the orbital-energy differences.
        double dmin = 1e300;
        std::vector<double> delta(m);
        level_differences(delta.data(), 1.0);
        for (double d : delta) dmin = std::min(dmin, d);
        const double shift = std::max(0.0, 0.25 - dmin);
        for (std::size_t k = 0; k < m; ++k) h[k] = 1.0 / (delta[k] + shift);
        pairs = 0;
        fresh = true;
        restart = false;
      }
      gradient(g.data());
      gmax = largest_magnitude(g);
      if (it == 0 && first_descent && a_.first_gradient) std::copy(g.begin(), g.end(), a_.first_gradient);
      // Quasi-Newton direction over the stored pairs.
      apply_inverse_hessian(q.data(), h.data(), g.data(), U.data(), W.data(), pairs, m);
      // The blocks scheme forms its first pair from the step of iteration 1.
      if (!fresh && !(blocks_ && it < 2)) {
        double sy = 0.0, yHy = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
          sy += step[k] * (g[k] - gprev[k]);
          yHy += (g[k] - gprev[k]) * (q[k] - qprev[k]);
        }
        const double rho = 1.0 / sy, c = rho + rho * rho * yHy;
        // A pair only where the energy curves upwards along the step: with
        // s.y <= 0 the update can make the inverse Hessian indefinite and
        // send the direction uphill.
        if (sy > 0.0 && std::isfinite(c) && c > 0.0) {
          double* u = U.data() + pairs * m;
          double* w = W.data() + pairs * m;
          const double sc = std::sqrt(c);
          double ug = 0.0, wg = 0.0;
          for (std::size_t k = 0; k < m; ++k) {
            u[k] = sc * step[k];
            w[k] = -(rho / sc) * (q[k] - qprev[k]);
            ug += u[k] * g[k];
            wg += w[k] * g[k];
          }
          add_pair_terms(q.data(), ug + wg, u, ug, w, m);
          if (++pairs == history_) {
            pairs = 0;
            restart = true;
          }
        }
      }
      fresh = false;
      gprev = g;
      qprev = q;
      for (std::size_t k = 0; k < m; ++k) x[k] = -q[k];
      double xmax = largest_magnitude(x);
      if (xmax > 0.25) {
        for (double& v : x) v *= 0.25 / xmax;
        xmax = 0.25;
      }
      if (a_.print)
        std::printf(blocks_ ? " it=%3d: E=%21.15lf g=%12.10lf x=%12.10lf\n"
                            : " it=%3d: E=%18.12lf g=%12.10lf x=%12.10lf\n",
                    it, E, gmax, xmax);
      if (final) break;
      if (gmax < gtol_ || it == a_.limit - 2) final = true;
      if (it + 1 >= a_.limit) break;
    }
    if (kicks_left <= 0 || gmax > 1e-6) break;
    Vec direction;
    const double lambda = lowest_curvature(direction);
    if (!(lambda < -1e-4)) break;
    --kicks_left;
    if (a_.print)
      std::printf(" lowest orbital Hessian eigenvalue %.6f: the state is not a minimum,"
                  " following it down\n", lambda);
    // The largest angle along the direction 0.25, halved while no lower
    // state shows on either side.
    double dmax = 0.0;
    for (double v : direction) dmax = std::max(dmax, std::fabs(v));
    const double Esaddle = E, noise = 1e-11 * std::max(1.0, std::fabs(E));
    std::copy(a_.C, a_.C + i64{n_} * n_, Csave.begin());
    bool lower = false;
    for (int t = 0; t < 4 && !lower; ++t) {
      const double angle = 0.25 / dmax / static_cast<double>(1 << t);
      for (int sign = 1; sign >= -1 && !lower; sign -= 2) {
        for (std::size_t k = 0; k < m; ++k) x[k] = sign * angle * direction[k];
        std::copy(Csave.begin(), Csave.end(), a_.C);
        rotate(x.data());
        E = evaluate();
        lower = E < Esaddle - noise;
      }
    }
    if (!lower) {
      if (a_.print) std::printf(" no lower state along the negative curvature\n");
      std::copy(Csave.begin(), Csave.end(), a_.C);
      E = evaluate();
      break;
    }
    restart = true;
    fresh = true;
    final = false;
    pairs = 0;
    first_descent = false;
  }
  std::fflush(stdout);
  *a_.E = E;
  if (a_.unconverged && gmax > 1e-6) ++*a_.unconverged;
  if (a_.print > (blocks_ ? 0 : 1)) {
    std::printf("e:\n");
    out_print_matrix(a_.e, 1, n_, 0);
    std::printf("C:\n");
    out_print_matrix(a_.C, n_, n_, 0);
    if (atomic_ && !blocks_) {
      // The orbitals again in the atomic basis, X C.
      Vec XC(static_cast<std::size_t>(n_) * n_, 0.0);
      for (int k = 0; k < n_; ++k)
        for (int i = 0; i < n_; ++i) {
          double s = 0.0;
          for (int j = 0; j < n_; ++j)
            s += X_[static_cast<std::size_t>(i) * n_ + j] * a_.C[i64{k} * n_ + j];
          XC[static_cast<std::size_t>(i64{k} * n_ + i)] = s;
        }
      std::printf("e:\n");
      out_print_matrix(a_.e, 1, n_, 0);
      std::printf("C:\n");
      out_print_matrix(XC.data(), n_, n_, 0);
    }
    if (a_.first) nddo_print_bond_population(Pa_.data(), Pb_.data(), a_.first, a_.natom);
  }
  if (blocks_) {
    blocks_outputs();
    return;
  }
  if (atomic_) {
    if (a_.final_outputs) overlap_outputs();
    return;
  }
  // Outputs: the total density, the two-electron part of the change and,
  // on request, the pair density of the change over the supermatrix.
  Vec dPa(np), dPb(np), Ga(np), Gb(np);
  for (std::size_t p = 0; p < np; ++p) {
    a_.P_total[p] = Pa_[p] + Pb_[p];
    dPa[p] = Pa_[p] - a_.P0[p];
    dPb[p] = Pb_[p] - a_.P0[p];
  }
  two_electron(Ga.data(), Gb.data(), dPa.data(), closed() ? dPa.data() : dPb.data());
  for (std::size_t p = 0; p < np; ++p) a_.G_total[p] = Ga[p] + Gb[p];
  if (a_.final_outputs) {
    if (a_.coulomb_only) {
      Vec dP(np);
      for (std::size_t p = 0; p < np; ++p) dP[p] = dPa[p] + dPb[p];
      nddo_pair_density_j(a_.V, dP.data(), dP.data(), n_, a_.blocks);
    } else {
      nddo_pair_density_jk(a_.V, dPa.data(), dPb.data(), dPa.data(), dPb.data(), n_, a_.blocks);
    }
  }
}

} // namespace

void nddo_scf_rotation_orthonormal(const nddo_rotation_scf_args& a) {
  RotationScf scf(a, Scheme::orthonormal);
  scf.run();
}

void nddo_scf_rotation_overlap(const nddo_rotation_scf_args& a) {
  RotationScf scf(a, Scheme::overlap);
  scf.run();
}

void nddo_scf_rotation_blocks(const nddo_rotation_scf_args& a) {
  RotationScf scf(a, Scheme::blocks);
  scf.run();
}

} // namespace talvero
