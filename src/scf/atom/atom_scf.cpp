// Spherical-atom SCF iteration and radial values of contracted shells.
#include "scf/atom/atom_scf.hpp"

#include "dft/functional_names.hpp"
#include "dft/xc_evaluator.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/jacobi.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/matrix_vector.hpp"
#include "numeric/traces.hpp"
#include "numeric/vector_kernels.hpp"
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

inline i64 tri(i64 n) { return n * (n + 1) / 2; }

// Sum over all ordered index pairs of a packed symmetric density: the
// packed copy with its off-diagonal elements doubled.
void doubled_offdiagonal(double* out, const double* P, int n) {
  const i64 t = tri(n);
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

double scf_atom_iterate(int z, int four, const ecp_atom_rec* E, const functional_rec* functional,
                        const shell_set_rec* S, const shell_set_rec* F, double zeta, double c,
                        const double* const* alpha, const double* const* beta, double* const* Q,
                        double* const* eps, double* fit, int fitxc) {
  const int lmax = S->lmax;
  if (lmax < 0) return 0.0;
  const int h = F ? scf_atom_fit_count(F) : 0;
  // The fitted path needs fit functions; without them the Coulomb and XC
  // terms come from the exact path.
  const bool fitted = fitxc != 0 && h > 0;
  const int K = scf_atom_grid_size(z);
  const double zeff = z - (E ? E->ncore : 0);

  int n[NL];
  i64 t[NL];
  i64 total = 2 * static_cast<i64>(K) + 3 * h + 2 * h + tri(h);
  for (int l = 0; l <= lmax; ++l) {
    n[l] = S->l_count[l];
    t[l] = tri(n[l]);
    // H, P, Fa, Fb, G, Pd, J (packed), W (square), phi, dphi, T.
    total += 7 * t[l] + static_cast<i64>(n[l]) * n[l] + 2 * n[l] + h * t[l];
  }
  if (!fitted)
    for (int g = 0; g <= lmax; ++g)
      for (int u = 0; u <= g; ++u) total += t[g] * t[u];

  double* block = mem_take_doubles(total);
  carve mem_at{block};
  double* r = mem_at.take(K);
  double* w = mem_at.take(K);
  double* b = mem_at.take(h);
  double* d = mem_at.take(h);
  double* x = mem_at.take(h);
  double* f = mem_at.take(h);
  double* fp = mem_at.take(h);
  double* M = mem_at.take(tri(h));
  double *H[NL], *P[NL], *Fa[NL], *Fb[NL], *G[NL], *Pd[NL], *J[NL], *W[NL], *phi[NL], *dphi[NL],
      *T[NL];
  for (int l = 0; l <= lmax; ++l) {
    H[l] = mem_at.take(t[l]);
    P[l] = mem_at.take(t[l]);
    Fa[l] = mem_at.take(t[l]);
    Fb[l] = mem_at.take(t[l]);
    G[l] = mem_at.take(t[l]);
    Pd[l] = mem_at.take(t[l]);
    J[l] = mem_at.take(t[l]);
    W[l] = mem_at.take(static_cast<i64>(n[l]) * n[l]);
    phi[l] = mem_at.take(n[l]);
    dphi[l] = mem_at.take(n[l]);
    T[l] = mem_at.take(h * t[l]);
  }
  double* B4[NL * (NL + 1) / 2] = {};
  if (!fitted)
    for (int g = 0; g <= lmax; ++g)
      for (int u = 0; u <= g; ++u) B4[g * (g + 1) / 2 + u] = mem_at.take(t[g] * t[u]);

  // Set-up: grid, one-electron matrices, fit blocks, four-index blocks.
  scf_atom_radial_grid(r, w, K);
  if (four == 0) {
    scf_atom_kinetic(H, S);
    scf_atom_nuclear(H, S, zeff, zeta);
    scf_atom_ecp_matrix(H, S, E);
  } else {
    scf_atom_kinetic_sr(H, S, c);
    scf_atom_nuclear_sr(H, S, zeff, zeta);
  }
  if (h > 0) {
    if (four == 0)
      scf_atom_fit_3c(S, F, T);
    else
      scf_atom_fit_3c_sr(T, S, F);
    scf_atom_fit_metric(F, M);
    scf_atom_fit_metric_inverse(M, h);
  }
  if (!fitted) scf_atom_coulomb_4c(S, B4);
  for (int l = 0; l <= lmax; ++l) vec_fill(P[l], t[l], 0.0);

  // b_k = sum over all ordered shell pairs of T_l[k; i, j] P_l[i, j].
  auto project_density = [&]() {
    vec_fill(b, h, 0.0);
    for (int l = 0; l <= lmax; ++l) {
      if (n[l] == 0) continue;
      mat_packed_scale_diag(P[l], n[l], 0.5);
      mat_vec_mult(T[l], P[l], b, h, static_cast<int>(t[l]), -1, 2.0, 1.0);
      mat_packed_scale_diag(P[l], n[l], 2.0);
    }
    mat_vec_mult(M, b, d, h, h, 0, 1.0, 0.0);
  };

  double e_prev = 0.0, energy = 0.0, shift = 0.0;
  int rises = 0;
  double in_a[4], in_b[4], d1a[4], d1b[4];
  for (int iter = 0;; ++iter) {
    // Density, damped from the second pass on; one-electron energy.
    double e1 = 0.0;
    for (int l = 0; l <= lmax; ++l) {
      const int nl = n[l];
      vec_copy(W[l], P[l], t[l]);
      vec_fill(P[l], t[l], 0.0);
      for (int s = 0; s < nl; ++s) {
        const double occ = alpha[l][s] + beta[l][s];
        if (occ == 0.0) continue;
        const double* q = Q[l] + static_cast<i64>(s) * nl;
        mat_rank_update(P[l], q, q, nl, nl, 0, occ, 1.0);
      }
      if (iter > 0) {
        vec_scale(P[l], t[l], 0.75);
        vec_axpy(P[l], W[l], t[l], 0.25);
      }
      e1 += mat_trace_product(H[l], P[l], nl, 0, 0);
    }

    double ej = 0.0, exc = 0.0;
    if (fitted) {
      project_density();
      ej = 0.5 * vec_dot(d, b, h);
      vec_fill(x, h, 0.0);
      for (int k = 0; k < K; ++k) {
        scf_atom_fit_radial_values(F, f, fp, r[k]);
        in_a[0] = 0.5 * vec_dot(d, f, h);
        in_a[1] = 0.5 * vec_dot(d, fp, h);
        in_a[2] = in_a[3] = 0.0;
        double ex = 0.0, ec = 0.0;
        xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, in_a, in_a, functional, 1);
        exc += w[k] * (ex + ec);
        vec_axpy(x, f, h, w[k] * d1a[0]);
        vec_axpy(x, fp, h, w[k] * d1a[1]);
      }
      // x = M^-1 x + d, formed in b (free until the next density).
      mat_vec_mult(M, x, b, h, h, 0, 1.0, 0.0);
      vec_add(b, d, h);
      for (int l = 0; l <= lmax; ++l) {
        vec_copy(Fa[l], H[l], t[l]);
        mat_vec_mult(T[l], b, Fa[l], static_cast<int>(t[l]), h, 1, 1.0, 1.0);
        vec_copy(Fb[l], Fa[l], t[l]);
      }
    } else {
      // Coulomb matrices from the four-index blocks, each (g, u) block used
      // in both directions.
      for (int l = 0; l <= lmax; ++l) {
        doubled_offdiagonal(Pd[l], P[l], n[l]);
        vec_fill(J[l], t[l], 0.0);
      }
      for (int g = 0; g <= lmax; ++g)
        for (int u = 0; u <= g; ++u) {
          const double* Bgu = B4[g * (g + 1) / 2 + u];
          if (t[g] == 0 || t[u] == 0) continue;
          mat_vec_mult(Bgu, Pd[u], J[g], static_cast<int>(t[g]), static_cast<int>(t[u]), -1, 1.0,
                       1.0);
          if (u != g)
            mat_vec_mult(Bgu, Pd[g], J[u], static_cast<int>(t[u]), static_cast<int>(t[g]), 1, 1.0,
                         1.0);
        }
      for (int l = 0; l <= lmax; ++l) {
        ej += 0.5 * mat_trace_product(J[l], P[l], n[l], 0, 0);
        vec_copy(Fa[l], H[l], t[l]);
        vec_add(Fa[l], J[l], static_cast<int>(t[l]));
        vec_copy(Fb[l], Fa[l], t[l]);
      }

      // Exchange-correlation from the spin densities of the current orbitals.
      for (int k = 0; k < K; ++k) {
        scf_atom_radial_values_deriv(S, phi, dphi, r[k]);
        double ra = 0.0, ga = 0.0, rb = 0.0, gb = 0.0;
        for (int l = 0; l <= lmax; ++l) {
          const int nl = n[l];
          for (int s = 0; s < nl; ++s) {
            const double as = alpha[l][s], bs = beta[l][s];
            if (as + bs == 0.0) continue;
            const double* q = Q[l] + static_cast<i64>(s) * nl;
            const double psi = vec_dot(q, phi[l], nl);
            const double dpsi = vec_dot(q, dphi[l], nl);
            ra += as * psi * psi;
            ga += 2.0 * as * psi * dpsi;
            rb += bs * psi * psi;
            gb += 2.0 * bs * psi * dpsi;
          }
        }
        in_a[0] = ra;
        in_a[1] = ga;
        in_b[0] = rb;
        in_b[1] = gb;
        in_a[2] = in_a[3] = in_b[2] = in_b[3] = 0.0;
        double ex = 0.0, ec = 0.0;
        xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, in_a, in_b, functional, 1);
        exc += w[k] * (ex + ec);
        const double vra = w[k] * d1a[0], vga = w[k] * d1a[1];
        const double vrb = w[k] * d1b[0], vgb = w[k] * d1b[1];
        for (int l = 0; l <= lmax; ++l) {
          const double* p = phi[l];
          const double* dp = dphi[l];
          double* fa = Fa[l];
          double* fb = Fb[l];
          for (int i = 0, ij = 0; i < n[l]; ++i)
            for (int j = 0; j <= i; ++j, ++ij) {
              const double pp = p[i] * p[j];
              const double pd = dp[i] * p[j] + p[i] * dp[j];
              fa[ij] += vra * pp + vga * pd;
              fb[ij] += vrb * pp + vgb * pd;
            }
        }
      }
    }
    energy = e1 + ej + exc;

    // Convergence on the energy change.
    const double de = energy - e_prev;
    e_prev = energy;
    if (std::fabs(de) < 1e-8) break;
    if (iter + 1 >= 257) {
      std::printf("atom %d: iter %d, dE=%15.10lf\n", z, 257, de);
      break;
    }
    if (de > 0.0 && ++rises > 5) shift = 2.0;

    // New orbitals per l from the combined Fock matrix in the current
    // orbital basis.
    for (int l = 0; l <= lmax; ++l) {
      const int nl = n[l];
      if (nl == 0) continue;
      const double* al = alpha[l];
      const double* bl = beta[l];
      // Fa' and Fb' = Q^T F Q, packed, into J and Pd (free until the next pass).
      mat_mult_blocked(Fa[l], Q[l], W[l], nl, nl, nl, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(Q[l], W[l], J[l], nl, nl, nl, 1.0, 0.0, -1, 1, 0);
      mat_mult_blocked(Fb[l], Q[l], W[l], nl, nl, nl, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(Q[l], W[l], Pd[l], nl, nl, nl, 1.0, 0.0, -1, 1, 0);
      const double* fa = J[l];
      const double* fb = Pd[l];
      for (int p = 0, pq = 0; p < nl; ++p)
        for (int q = 0; q <= p; ++q, ++pq) {
          double za = al[q] - al[p], zb = bl[q] - bl[p];
          if (p == q || (za == 0.0 && zb == 0.0)) {
            za = al[q];
            zb = bl[q];
          }
          const double zs = za + zb;
          G[l][pq] = zs == 0.0 ? 0.5 * fa[pq] + 0.5 * fb[pq] : (za * fa[pq] + zb * fb[pq]) / zs;
        }
      for (int p = 0; p < nl; ++p)
        if (al[p] + bl[p] == 0.0) G[l][tri(p) + p] += shift;
      eig_jacobi(G[l], Q[l], eps[l], nl, nl);
      for (int p = 0; p < nl; ++p)
        if (al[p] + bl[p] == 0.0) eps[l][p] -= shift;
    }
  }

  if (h > 0 && fit) {
    project_density();
    vec_copy(fit, d, h);
  }
  mem(block, 0, -1);
  return energy;
}

} // namespace talvero
