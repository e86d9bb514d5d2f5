// Core-orbital model of the QM model: orbitals of the plain core matrix,
// the energy at their density and the orbital-relaxation density.
#include "models/qm_scf/qm_core_orbital.hpp"

#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Either index order reaches the same element of the row-wise lower triangle: (2, 1) and (1, 2)
// both give 3 + 1 = 4.
std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Tr(AB) of two symmetric packed matrices; an off-diagonal element is stored once but occurs twice
// in the full trace, hence the weight 2.
double ptrace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

// C holds one orbital after another, n values each, so orbital k starts at k n. With nc = 0
// nothing is added.
void add_outer(double* P, const double* C, int c0, int nc, double w, int n) {
  for (int k = c0; k < c0 + nc; ++k) {
    const double* v = C + static_cast<std::size_t>(k) * n;
    for (int i = 0, at = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++at) P[at] += w * v[i] * v[j];
  }
}

// c_x^T A c_y of the packed A.
double sandwich(const double* A, const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += x[i] * A[pk(i, j)] * y[j];
  return s;
}

// The builds over the dense block tensor, cross tensor and pair matrix.
struct dense_builds final : qm_two_electron_builds {
  // Held by reference, so the argument struct must outlive this object.
  const qm_density_energy_args& a;
  explicit dense_builds(const qm_density_energy_args& args) : a(args) {}
  void coulomb(double* F, const double* dD) const override {
    qm_fock_coulomb_blocks(F, dD, a.coulomb, a.pattern, a.natoms);
  }
  void exchange(double* F, const double* P, double k) const override {
    qm_fock_exchange(F, P, a.coulomb, a.pattern, a.natoms, k);
  }
  void pair_diagonal(double* G, const double* D) const override { qm_packed_diag_matvec_add(G, D, a.pair, a.nb); }
  void pair_hadamard(double* G, const double* D, double k) const override {
    qm_packed_hadamard_axpy(G, D, a.pair, a.nb, k);
  }
  void coulomb_mixed(double* Y, const double* dD) const override {
    qm_fock_coulomb_mixed(Y, dD, a.cross, a.pattern, a.natoms);
  }
  void exchange_mixed(double* Y, const double* P, double k) const override {
    qm_fock_exchange_mixed(Y, P, a.cross, a.pattern, a.natoms, k);
  }
  void coulomb_from_cross(double* F, const double* X) const override {
    qm_fock_coulomb_from_cross(F, X, a.cross, a.pattern, a.natoms);
  }
  void exchange_from_cross(double* F, const double* X, double k) const override {
    qm_fock_exchange_from_cross(F, X, a.cross, a.pattern, a.natoms, k);
  }
};

double checked_gap(double a, double b) {
  // The signed difference is returned, as callers divide by it and rely on its sign; only its size
  // is tested.
  const double g = a - b;
  if (std::fabs(g) < 1e-10) {
    std::printf("\n QM model: an occupied and an unoccupied core level coincide (%.12f); the orbital relaxation is undefined\n", a);
    run_abort();
  }
  return g;
}

// The second set folded in at the density: adds the mixing and
// back-coupling terms to F and Fs, writes X and Xs, returns the energy.
double qm_core_orbital_fold_second_set(const qm_density_energy_args& a, const qm_two_electron_builds& b,
                                       const double* dD, double k) {
  const int n = a.nb, ns = a.ns;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nm = static_cast<std::size_t>(n) * ns;
  Vec none(a.Ds ? 0 : np, 0.0);
  const double* Ds = a.Ds ? a.Ds : none.data();
  // Y starts as a copy of H_ps because the builds add to their output, which leaves the caller's
  // block unchanged.
  Vec Y(a.core_mixed, a.core_mixed + nm), Ys(nm, 0.0);
  b.coulomb_mixed(Y.data(), dD);
  if (a.exchange) {
    b.exchange_mixed(Y.data(), dD, k);
    if (a.open) b.exchange_mixed(Ys.data(), Ds, k);
  }
  const int spins = a.open ? 2 : 1;
  Vec Q[2], W[2], T(nm), Z(nm), Dsp(np), Ysp(nm);
  for (int sp = 0; sp < spins; ++sp) {
    const double sg = sp == 0 ? 1.0 : -1.0;
    // Per-spin densities: a singly occupied orbital with D = 1 and Ds = 1 gives 1 for the first
    // spin and 0 for the second. The closed-shell case runs the first spin alone.
    for (std::size_t x = 0; x < np; ++x) Dsp[x] = 0.5 * (a.D[x] + sg * Ds[x]);
    for (std::size_t x = 0; x < nm; ++x) Ysp[x] = Y[x] + sg * Ys[x];
    Q[sp].assign(np, 0.0);
    W[sp].assign(nm, 0.0);
    qm_normalised_denominator_terms(Q[sp].data(), W[sp].data(), T.data(), Z.data(), Dsp.data(), Ysp.data(), 0.0,
                                    a.shells, a.levels, n, ns);
  }
  Vec P3(np), P3s(np, 0.0), X(nm), Xs(nm, 0.0);
  if (a.open) {
    for (std::size_t x = 0; x < np; ++x) {
      // Half sum and half difference make Tr(P3 D) + Tr(P3s Ds) equal the sum of the per-spin
      // traces Tr(Q D), so the energy and both Fock parts stay consistent.
      P3[x] = 0.5 * (Q[0][x] + Q[1][x]);
      P3s[x] = 0.5 * (Q[0][x] - Q[1][x]);
    }
    for (std::size_t x = 0; x < nm; ++x) {
      // Unlike the Fock parts, densities of the two spins simply add, so there is no half here.
      X[x] = W[0][x] + W[1][x];
      Xs[x] = W[0][x] - W[1][x];
    }
  } else {
    P3 = Q[0];
    // Both spins are equal in a closed shell, so the one computed block counts twice, while their
    // mean P3 is just Q[0].
    for (std::size_t x = 0; x < nm; ++x) X[x] = 2.0 * W[0][x];
  }
  const double e3 = ptrace(P3.data(), a.D, n) + ptrace(P3s.data(), Ds, n);
  for (std::size_t x = 0; x < np; ++x) {
    a.F[x] += P3[x];
    a.Fs[x] += P3s[x];
  }
  // X came from a coupling that itself depends on D; this adds that dependence to F. It is a
  // derivative term only and does not enter e3.
  b.coulomb_from_cross(a.F, X.data());
  if (a.exchange) {
    b.exchange_from_cross(a.F, X.data(), k);
    if (a.open) b.exchange_from_cross(a.Fs, Xs.data(), k);
  }
  if (a.X) std::copy(X.begin(), X.end(), a.X);
  if (a.Xs) std::copy(Xs.begin(), Xs.end(), a.Xs);
  return e3;
}

} // namespace

void qm_core_orbital_densities(double* D, double* Ds, const double* H_alt, double* C, double* e, int na, int nb_el,
                               int nb) {
  const std::size_t np = static_cast<std::size_t>(nb) * (nb + 1) / 2;
  Vec w(H_alt, H_alt + np);
  eig_jacobi(w.data(), C, e, nb, 0);
  // With na = 3 and nb_el = 2, m = 2 and d = 1; swapping the counts gives the same densities. The
  // larger count must not exceed nb, since columns up to m + d are read.
  const int m = std::min(na, nb_el), d = std::abs(na - nb_el);
  std::fill(D, D + np, 0.0);
  std::fill(Ds, Ds + np, 0.0);
  add_outer(D, C, 0, m, 2.0, nb);
  add_outer(Ds, C, m, d, 1.0, nb);
  // D so far holds only the doubly occupied orbitals; adding Ds counts each singly occupied one
  // once.
  for (std::size_t k = 0; k < np; ++k) D[k] += Ds[k];
}

void qm_energy_at_density(const qm_density_energy_args& a) {
  const int n = a.nb;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  const double k = -0.5 * a.exchange_scale;
  const double e1 = ptrace(a.core, a.D, n);
  Vec dD(a.D, a.D + np), G(np, 0.0), Gs(np, 0.0);
  // The reference is diagonal, so only diagonal elements change. Coulomb and exchange builds take
  // this deviation, while the pair builds take the full D.
  for (int i = 0; i < n; ++i) dD[pk(i, i)] -= a.reference[i];
  std::fill(a.F, a.F + np, 0.0);
  std::fill(a.Fs, a.Fs + np, 0.0);
  const dense_builds dense(a);
  const qm_two_electron_builds& b = a.builds ? *a.builds : dense;
  const bool pair = a.builds || a.pair;
  b.coulomb(a.F, dD.data());
  if (pair) b.pair_diagonal(G.data(), a.D);
  if (a.exchange) {
    b.exchange(a.F, dD.data(), k);
    if (pair) b.pair_hadamard(G.data(), a.D, k);
    if (a.open) {
      b.exchange(a.Fs, a.Ds, k);
      if (pair) b.pair_hadamard(Gs.data(), a.Ds, k);
    }
  }
  // Taken before G and the core matrix join F: here F holds only the part linear in dD, whose
  // energy carries the factor one half. Later, the core energy would be counted again at half
  // weight. Ds is read even for a closed shell, so it must hold np values.
  const double eJ = 0.5 * ptrace(a.F, dD.data(), n), eS = 0.5 * ptrace(a.Fs, a.Ds, n);
  const double eP = 0.5 * ptrace(G.data(), a.D, n) + 0.5 * ptrace(Gs.data(), a.Ds, n);
  for (std::size_t x = 0; x < np; ++x) {
    a.F[x] += G[x] + a.core[x];
    a.Fs[x] += Gs[x];
  }
  *a.energy += e1 + eJ + eS + eP;
  // Runs last because it adds to the finished F and Fs, and it needs the same dD and k as the
  // builds above.
  if (a.ns > 0) *a.energy += qm_core_orbital_fold_second_set(a, b, dD.data(), k);
}

void qm_orbital_relaxation_density(double* W, const double* F, const double* Fs, const double* C, const double* e,
                                   int na, int nb_el, int nb) {
  const int n = nb, m = std::min(na, nb_el), d = std::abs(na - nb_el);
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::fill(W, W + np, 0.0);
  auto col = [&](int k) { return C + static_cast<std::size_t>(k) * n; };
  Vec Fa(np);
  // A singly occupied orbital enters both D and Ds, so its energy derivative is F + Fs; a doubly
  // occupied one enters D alone and uses F.
  for (std::size_t x = 0; x < np; ++x) Fa[x] = F[x] + Fs[x];
  // Z (n x occupied) for one occupied block, then W += Z C^T + C Z^T.
  Vec Z(static_cast<std::size_t>(n) * std::max(m, d), 0.0);
  // Adding both products keeps W symmetric, as the packed storage requires.
  auto add_w = [&](int c0, int nc) {
    for (int c = 0; c < nc; ++c) {
      const double* z = Z.data() + static_cast<std::size_t>(c) * n;
      const double* v = col(c0 + c);
      for (int i = 0, at = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j, ++at) W[at] += z[i] * v[j] + v[i] * z[j];
    }
  };
  // Doubly occupied rotations into the singly occupied and virtual orbitals.
  std::fill(Z.begin(), Z.end(), 0.0);
  // Rotations among the doubly occupied orbitals leave the density unchanged, so r starts at m and
  // covers singly occupied and virtual orbitals alike.
  for (int i = 0; i < m; ++i)
    for (int r = m; r < n; ++r) {
      // The 2 is the occupation. With e[r] = 0.3, e[i] = -0.5 and a coupling of 0.04, A = 0.08 /
      // 0.8 = 0.1, and column i of Z receives -0.1 times orbital r.
      const double A = 2.0 * sandwich(F, col(r), col(i), n) / checked_gap(e[r], e[i]);
      for (int x = 0; x < n; ++x) Z[static_cast<std::size_t>(i) * n + x] -= col(r)[x] * A;
    }
  add_w(0, m);
  if (d > 0) {
    // Z is reused for the singly occupied block, and the doubly occupied columns left in it would
    // otherwise enter W a second time.
    std::fill(Z.begin(), Z.end(), 0.0);
    for (int s = 0; s < d; ++s) {
      const int js = m + s;
      for (int v = m + d; v < n; ++v) {
        const double B = sandwich(Fa.data(), col(v), col(js), n) / checked_gap(e[v], e[js]);
        for (int x = 0; x < n; ++x) Z[static_cast<std::size_t>(s) * n + x] -= col(v)[x] * B;
      }
      // The first pass covered how these rotations change the doubly occupied orbitals; this
      // covers the change of the singly occupied one. Here the partner lies below, so the gap is
      // taken as e[js] - e[i] and the term is added, not subtracted.
      for (int i = 0; i < m; ++i) {
        const double E = sandwich(Fa.data(), col(js), col(i), n) / checked_gap(e[js], e[i]);
        for (int x = 0; x < n; ++x) Z[static_cast<std::size_t>(s) * n + x] += col(i)[x] * E;
      }
    }
    add_w(m, d);
  }
}

} // namespace talvero
