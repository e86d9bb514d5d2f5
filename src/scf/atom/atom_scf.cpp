// Spherical-atom SCF iteration and radial values of contracted shells.
#include "scf/atom/atom_scf.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_coulomb_kernels.hpp"
#include "scf/atom/atom_density_fit.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr int NL = BAS_MAX_L + 1;
constexpr double PI = 3.14159265358979323846;

inline i64 tri_scf(i64 n) { return n * (n + 1) / 2; }

// Sum over all ordered index pairs of a packed symmetric density: the
// packed copy with its off-diagonal elements doubled.
void doubled_offdiagonal(double* out, const double* P, int n) {
  const i64 t = tri_scf(n);
  for (i64 k = 0; k < t; ++k) out[k] = 2.0 * P[k];
  mat_packed_scale_diag(out, n, 0.5);
}

// Bump allocator over one memory-stack block.
struct carve {
  double* at;
  double* take(i64 n) {
    double* p = at;
    at += n;
    return p;
  }
};

} // namespace

int scf_atom_grid_size(int z) {
  if (z <= 2) return 30;
  if (z <= 10) return 40;
  if (z <= 18) return 60;
  if (z <= 36) return 80;
  if (z <= 54) return 110;
  if (z <= 86) return 150;
  return 200;
}

void scf_atom_radial_grid(double* r, double* w, int K) {
  const double h = 1.0 / (K + 1);
  for (int k = 0; k < K; ++k) {
    const double x = (k + 1) * h;
    const double q = 1.0 - x * x * x;
    r[k] = -5.0 * std::log(q);
    w[k] = 4.0 * PI * r[k] * r[k] * (15.0 * x * x / q) * h;
  }
}

void scf_atom_fit_radial_values(const shell_set_rec* F, double* f, double* fp, double r) {
  const int h = F->lmax < 0 ? 0 : F->l_count[0];
  vec_fill(f, h, 0.0);
  vec_fill(fp, h, 0.0);
  const int ns = F->ns;
  for (int e = 0; e < F->ne; ++e) {
    const double a = F->exponent[e];
    const double ar2 = a * r * r;
    if (ar2 > 40.0) continue;
    const double g = std::exp(-ar2);
    const double dg = -2.0 * a * r * g;
    const double* c = F->c1 + static_cast<i64>(e) * ns;
    for (int k = 0; k < h; ++k) {
      f[k] += c[k] * g;
      fp[k] += c[k] * dg;
    }
  }
}

void scf_atom_radial_values(double* const* phi, const shell_set_rec* S, double r) {
  for (int l = 0; l <= S->lmax; ++l) vec_fill(phi[l], S->l_count[l], 0.0);
  const int ns = S->ns;
  for (int e = 0; e < S->ne; ++e) {
    const double a = S->exponent[e];
    const double ar2 = a * r * r;
    if (ar2 > 40.0) continue;
    double rl = std::exp(-ar2); // r^l exp(-a r^2)
    const double* c = S->c1 + static_cast<i64>(e) * ns;
    const int top = std::min(S->exp_lmax[e], S->lmax);
    for (int l = 0; l <= top; ++l, rl *= r) {
      const int s0 = S->l_first[l], n = S->l_count[l];
      for (int i = 0; i < n; ++i) phi[l][i] += c[s0 + i] * rl;
    }
  }
}

void scf_atom_radial_values_deriv(const shell_set_rec* S, double* const* phi,
                                  double* const* dphi, double r) {
  for (int l = 0; l <= S->lmax; ++l) {
    vec_fill(phi[l], S->l_count[l], 0.0);
    vec_fill(dphi[l], S->l_count[l], 0.0);
  }
  const int ns = S->ns;
  for (int e = 0; e < S->ne; ++e) {
    const double a = S->exponent[e];
    const double ar2 = a * r * r;
    if (ar2 > 40.0) continue;
    const double g = std::exp(-ar2);
    const double* c = S->c1 + static_cast<i64>(e) * ns;
    const int top = std::min(S->exp_lmax[e], S->lmax);
    double rlm1 = 0.0; // r^(l-1) exp(-a r^2); unused for l = 0
    double rl = g;     // r^l exp(-a r^2)
    for (int l = 0; l <= top; ++l) {
      const double v = rl;
      const double dv = l == 0 ? -2.0 * a * r * g : (l - 2.0 * ar2) * rlm1;
      const int s0 = S->l_first[l], n = S->l_count[l];
      for (int i = 0; i < n; ++i) {
        phi[l][i] += c[s0 + i] * v;
        dphi[l][i] += c[s0 + i] * dv;
      }
      rlm1 = rl;
      rl *= r;
    }
  }
}

namespace {

// Work and inputs of one spherical-atom SCF: per angular momentum l the
// packed matrices H (one-electron), P (density), Fa, Fb (Kohn-Sham), G (the
// combined Fock matrix in the orbital basis), Pd and J (doubled density and
// Coulomb matrix; the Fock matrices in the orbital basis while new orbitals
// are formed), W (square scratch, the previous density during the density
// build), the radial values phi, dphi of the shells and the three-index fit
// blocks T; the radial grid r, w; the fit vectors b, d, x, f, fp and the
// inverse fit metric M; the four-index Coulomb blocks B4 (exact path).
struct atom_scf_work {
  int z = 0, four = 0;
  const ecp_atom_rec* E = nullptr;
  const functional_rec* functional = nullptr;
  const shell_set_rec* S = nullptr;
  const shell_set_rec* F = nullptr;
  double zeta = 0.0, c = 0.0;
  const double* const* alpha = nullptr;
  const double* const* beta = nullptr;
  double* const* Q = nullptr;
  double* const* eps = nullptr;

  int lmax = 0, h = 0, K = 0;
  bool fitted = false;
  double zeff = 0.0;
  int n[NL] = {};
  i64 t[NL] = {};

  double* block = nullptr;
  double *r = nullptr, *w = nullptr, *b = nullptr, *d = nullptr, *x = nullptr, *f = nullptr,
         *fp = nullptr, *M = nullptr;
  double *H[NL] = {}, *P[NL] = {}, *Fa[NL] = {}, *Fb[NL] = {}, *G[NL] = {}, *Pd[NL] = {},
         *J[NL] = {}, *W[NL] = {}, *phi[NL] = {}, *dphi[NL] = {}, *T[NL] = {};
  double* B4[NL * (NL + 1) / 2] = {};
};

// Takes one memory-stack block for the whole iteration and carves it.
void take_atom_work(atom_scf_work& a) {
  const int lmax = a.lmax, h = a.h, K = a.K;
  i64 total = 2 * static_cast<i64>(K) + 3 * h + 2 * h + tri_scf(h);
  for (int l = 0; l <= lmax; ++l) {
    a.n[l] = a.S->l_count[l];
    a.t[l] = tri_scf(a.n[l]);
    // H, P, Fa, Fb, G, Pd, J (packed), W (square), phi, dphi, T.
    total += 7 * a.t[l] + static_cast<i64>(a.n[l]) * a.n[l] + 2 * a.n[l] + h * a.t[l];
  }
  if (!a.fitted)
    for (int g = 0; g <= lmax; ++g)
      for (int u = 0; u <= g; ++u) total += a.t[g] * a.t[u];

  a.block = mem_take_doubles(total);
  carve mem_at{a.block};
  a.r = mem_at.take(K);
  a.w = mem_at.take(K);
  a.b = mem_at.take(h);
  a.d = mem_at.take(h);
  a.x = mem_at.take(h);
  a.f = mem_at.take(h);
  a.fp = mem_at.take(h);
  a.M = mem_at.take(tri_scf(h));
  for (int l = 0; l <= lmax; ++l) {
    const i64 t = a.t[l];
    a.H[l] = mem_at.take(t);
    a.P[l] = mem_at.take(t);
    a.Fa[l] = mem_at.take(t);
    a.Fb[l] = mem_at.take(t);
    a.G[l] = mem_at.take(t);
    a.Pd[l] = mem_at.take(t);
    a.J[l] = mem_at.take(t);
    a.W[l] = mem_at.take(static_cast<i64>(a.n[l]) * a.n[l]);
    a.phi[l] = mem_at.take(a.n[l]);
    a.dphi[l] = mem_at.take(a.n[l]);
    a.T[l] = mem_at.take(h * t);
  }
  if (!a.fitted)
    for (int g = 0; g <= lmax; ++g)
      for (int u = 0; u <= g; ++u) a.B4[g * (g + 1) / 2 + u] = mem_at.take(a.t[g] * a.t[u]);
}

// Radial grid, one-electron matrices (non-relativistic with the effective
// core potential, or scalar-relativistic), the fit blocks with the inverse
// metric, the four-index blocks of the exact path and a zero density.
void set_up_atom(atom_scf_work& a) {
  scf_atom_radial_grid(a.r, a.w, a.K);
  if (a.four == 0) {
    scf_atom_kinetic(a.H, a.S);
    scf_atom_nuclear(a.H, a.S, a.zeff, a.zeta);
    scf_atom_ecp_matrix(a.H, a.S, a.E);
  } else {
    scf_atom_kinetic_sr(a.H, a.S, a.c);
    scf_atom_nuclear_sr(a.H, a.S, a.zeff, a.zeta);
  }
  if (a.h > 0) {
    if (a.four == 0)
      scf_atom_fit_3c(a.S, a.F, a.T);
    else
      scf_atom_fit_3c_sr(a.T, a.S, a.F);
    scf_atom_fit_metric(a.F, a.M);
    scf_atom_fit_metric_inverse(a.M, a.h);
  }
  if (!a.fitted) scf_atom_coulomb_4c(a.S, a.B4);
  for (int l = 0; l <= a.lmax; ++l) vec_fill(a.P[l], a.t[l], 0.0);
}

// b_k = sum over all ordered shell pairs of T_l[k; i, j] P_l[i, j], and its
// fit d = M^-1 b.
void project_density(atom_scf_work& a) {
  const int h = a.h;
  vec_fill(a.b, h, 0.0);
  for (int l = 0; l <= a.lmax; ++l) {
    if (a.n[l] == 0) continue;
    mat_packed_scale_diag(a.P[l], a.n[l], 0.5);
    mat_vec_mult(a.T[l], a.P[l], a.b, h, static_cast<int>(a.t[l]), -1, 2.0, 1.0);
    mat_packed_scale_diag(a.P[l], a.n[l], 2.0);
  }
  mat_vec_mult(a.M, a.b, a.d, h, h, 0, 1.0, 0.0);
}

// Density of the current orbitals, damped from the second pass on (a
// quarter of the previous density kept) against oscillation; returns the
// one-electron energy.
double density_and_one_electron(atom_scf_work& a, int iter) {
  double e1 = 0.0;
  for (int l = 0; l <= a.lmax; ++l) {
    const int nl = a.n[l];
    const i64 t = a.t[l];
    double* P = a.P[l];
    vec_copy(a.W[l], P, t);
    vec_fill(P, t, 0.0);
    for (int s = 0; s < nl; ++s) {
      const double occ = a.alpha[l][s] + a.beta[l][s];
      if (occ == 0.0) continue;
      const double* q = a.Q[l] + static_cast<i64>(s) * nl;
      mat_rank_update(P, q, q, nl, nl, 0, occ, 1.0);
    }
    if (iter > 0) {
      vec_scale(P, t, 0.75);
      vec_axpy(P, a.W[l], t, 0.25);
    }
    e1 += mat_trace_product(a.H[l], P, nl, 0, 0);
  }
  return e1;
}

// Fitted path: Coulomb energy of the fitted density, exchange-correlation
// energy of the fitted (spin-compensated) density on the radial grid, and
// Kohn-Sham matrices H + sum_k T_k (M^-1 v_xc + d)_k, the same for both
// spins. Adds the two energies to ej and exc.
void fitted_coulomb_xc(atom_scf_work& a, double& ej, double& exc) {
  const int h = a.h;
  double in_a[4], d1a[4], d1b[4];
  project_density(a);
  ej = 0.5 * vec_dot(a.d, a.b, h);
  vec_fill(a.x, h, 0.0);
  for (int k = 0; k < a.K; ++k) {
    scf_atom_fit_radial_values(a.F, a.f, a.fp, a.r[k]);
    in_a[0] = 0.5 * vec_dot(a.d, a.f, h);
    in_a[1] = 0.5 * vec_dot(a.d, a.fp, h);
    in_a[2] = in_a[3] = 0.0;
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, in_a, in_a, a.functional, 1);
    exc += a.w[k] * (ex + ec);
    vec_axpy(a.x, a.f, h, a.w[k] * d1a[0]);
    vec_axpy(a.x, a.fp, h, a.w[k] * d1a[1]);
  }
  // x = M^-1 x + d, formed in b (free until the next density).
  mat_vec_mult(a.M, a.x, a.b, h, h, 0, 1.0, 0.0);
  vec_add(a.b, a.d, h);
  for (int l = 0; l <= a.lmax; ++l) {
    vec_copy(a.Fa[l], a.H[l], a.t[l]);
    mat_vec_mult(a.T[l], a.b, a.Fa[l], static_cast<int>(a.t[l]), h, 1, 1.0, 1.0);
    vec_copy(a.Fb[l], a.Fa[l], a.t[l]);
  }
}

// Exact path, Coulomb part: J from the four-index blocks, each (g, u) block
// used in both directions; Fa = Fb = H + J. Returns the Coulomb energy.
double exact_coulomb(atom_scf_work& a) {
  const int lmax = a.lmax;
  const i64* t = a.t;
  for (int l = 0; l <= lmax; ++l) {
    doubled_offdiagonal(a.Pd[l], a.P[l], a.n[l]);
    vec_fill(a.J[l], t[l], 0.0);
  }
  for (int g = 0; g <= lmax; ++g)
    for (int u = 0; u <= g; ++u) {
      const double* Bgu = a.B4[g * (g + 1) / 2 + u];
      if (t[g] == 0 || t[u] == 0) continue;
      mat_vec_mult(Bgu, a.Pd[u], a.J[g], static_cast<int>(t[g]), static_cast<int>(t[u]), -1, 1.0,
                   1.0);
      if (u != g)
        mat_vec_mult(Bgu, a.Pd[g], a.J[u], static_cast<int>(t[u]), static_cast<int>(t[g]), 1, 1.0,
                     1.0);
    }
  double ej = 0.0;
  for (int l = 0; l <= lmax; ++l) {
    ej += 0.5 * mat_trace_product(a.J[l], a.P[l], a.n[l], 0, 0);
    vec_copy(a.Fa[l], a.H[l], t[l]);
    vec_add(a.Fa[l], a.J[l], static_cast<int>(t[l]));
    vec_copy(a.Fb[l], a.Fa[l], t[l]);
  }
  return ej;
}

// Spin densities and their radial derivatives at one grid point from the
// current (undamped) orbitals.
void spin_densities_at(const atom_scf_work& a, double& ra, double& ga, double& rb, double& gb) {
  for (int l = 0; l <= a.lmax; ++l) {
    const int nl = a.n[l];
    for (int s = 0; s < nl; ++s) {
      const double as = a.alpha[l][s], bs = a.beta[l][s];
      if (as + bs == 0.0) continue;
      const double* q = a.Q[l] + static_cast<i64>(s) * nl;
      const double psi = vec_dot(q, a.phi[l], nl);
      const double dpsi = vec_dot(q, a.dphi[l], nl);
      ra += as * psi * psi;
      ga += 2.0 * as * psi * dpsi;
      rb += bs * psi * psi;
      gb += 2.0 * bs * psi * dpsi;
    }
  }
}

// Exact path, exchange-correlation part: the functional at the spin
// densities of the current orbitals on the radial grid, its potential added
// to Fa and Fb. Adds the energy to exc.
void exact_xc(atom_scf_work& a, double& exc) {
  double in_a[4], in_b[4], d1a[4], d1b[4];
  for (int k = 0; k < a.K; ++k) {
    scf_atom_radial_values_deriv(a.S, a.phi, a.dphi, a.r[k]);
    double ra = 0.0, ga = 0.0, rb = 0.0, gb = 0.0;
    spin_densities_at(a, ra, ga, rb, gb);
    in_a[0] = ra;
    in_a[1] = ga;
    in_b[0] = rb;
    in_b[1] = gb;
    in_a[2] = in_a[3] = in_b[2] = in_b[3] = 0.0;
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, in_a, in_b, a.functional, 1);
    const double wk = a.w[k];
    exc += wk * (ex + ec);
    const double vra = wk * d1a[0], vga = wk * d1a[1];
    const double vrb = wk * d1b[0], vgb = wk * d1b[1];
    for (int l = 0; l <= a.lmax; ++l) {
      const double* p = a.phi[l];
      const double* dp = a.dphi[l];
      double* fa = a.Fa[l];
      double* fb = a.Fb[l];
      for (int i = 0, ij = 0; i < a.n[l]; ++i)
        for (int j = 0; j <= i; ++j, ++ij) {
          const double pp = p[i] * p[j];
          const double pd = dp[i] * p[j] + p[i] * dp[j];
          fa[ij] += vra * pp + vga * pd;
          fb[ij] += vrb * pp + vgb * pd;
        }
    }
  }
}

// New orbitals per l from one Fock matrix in the current orbital basis:
// each element weights Fa' and Fb' by the occupation differences of its
// orbital pair (by the occupations on the diagonal and for equally occupied
// pairs). Empty orbitals are lifted by the level shift while diagonalising,
// their energies reported without it.
void new_orbitals(atom_scf_work& a, double shift) {
  for (int l = 0; l <= a.lmax; ++l) {
    const int nl = a.n[l];
    if (nl == 0) continue;
    const double* al = a.alpha[l];
    const double* bl = a.beta[l];
    double* Q = a.Q[l];
    double* G = a.G[l];
    // Fa' and Fb' = Q^T F Q, packed, into J and Pd (free until the next pass).
    mat_mult_blocked(a.Fa[l], Q, a.W[l], nl, nl, nl, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Q, a.W[l], a.J[l], nl, nl, nl, 1.0, 0.0, -1, 1, 0);
    mat_mult_blocked(a.Fb[l], Q, a.W[l], nl, nl, nl, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Q, a.W[l], a.Pd[l], nl, nl, nl, 1.0, 0.0, -1, 1, 0);
    const double* fa = a.J[l];
    const double* fb = a.Pd[l];
    for (int p = 0, pq = 0; p < nl; ++p)
      for (int q = 0; q <= p; ++q, ++pq) {
        double za = al[q] - al[p], zb = bl[q] - bl[p];
        if (p == q || (za == 0.0 && zb == 0.0)) {
          za = al[q];
          zb = bl[q];
        }
        const double zs = za + zb;
        G[pq] = zs == 0.0 ? 0.5 * fa[pq] + 0.5 * fb[pq] : (za * fa[pq] + zb * fb[pq]) / zs;
      }
    for (int p = 0; p < nl; ++p)
      if (al[p] + bl[p] == 0.0) G[tri_scf(p) + p] += shift;
    eig_jacobi(G, Q, a.eps[l], nl, nl);
    for (int p = 0; p < nl; ++p)
      if (al[p] + bl[p] == 0.0) a.eps[l][p] -= shift;
  }
}

} // namespace

double scf_atom_iterate(int z, int four, const ecp_atom_rec* E, const functional_rec* functional,
                        const shell_set_rec* S, const shell_set_rec* F, double zeta, double c,
                        const double* const* alpha, const double* const* beta, double* const* Q,
                        double* const* eps, double* fit, int fitxc) {
  if (S->lmax < 0) return 0.0;
  atom_scf_work a;
  a.z = z;
  a.four = four;
  a.E = E;
  a.functional = functional;
  a.S = S;
  a.F = F;
  a.zeta = zeta;
  a.c = c;
  a.alpha = alpha;
  a.beta = beta;
  a.Q = Q;
  a.eps = eps;
  a.lmax = S->lmax;
  a.h = F ? scf_atom_fit_count(F) : 0;
  // The fitted path needs fit functions; without them the Coulomb and XC
  // terms come from the exact path.
  a.fitted = fitxc != 0 && a.h > 0;
  a.K = scf_atom_grid_size(z);
  a.zeff = z - (E ? E->ncore : 0);

  take_atom_work(a);
  set_up_atom(a);

  // Iterates until the energy changes by less than 1e-8 (at most 257
  // passes); after five rises of the energy the empty orbitals are shifted
  // up to stop occupied and empty ones from trading places.
  double e_prev = 0.0, energy = 0.0, shift = 0.0;
  int rises = 0;
  for (int iter = 0;; ++iter) {
    const double e1 = density_and_one_electron(a, iter);
    double ej = 0.0, exc = 0.0;
    if (a.fitted) {
      fitted_coulomb_xc(a, ej, exc);
    } else {
      ej = exact_coulomb(a);
      exact_xc(a, exc);
    }
    energy = e1 + ej + exc;

    const double de = energy - e_prev;
    e_prev = energy;
    if (std::fabs(de) < 1e-8) break;
    if (iter + 1 >= 257) {
      std::printf("atom %d: iter %d, dE=%15.10lf\n", z, 257, de);
      break;
    }
    if (de > 0.0 && ++rises > 5) shift = 2.0;
    new_orbitals(a, shift);
  }

  if (a.h > 0 && fit) {
    project_density(a);
    vec_copy(fit, a.d, a.h);
  }
  mem(a.block, 0, -1);
  return energy;
}

} // namespace talvero
