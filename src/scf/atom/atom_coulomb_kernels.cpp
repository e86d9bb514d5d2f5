// Radial Coulomb kernels of a spherical atom. The one-centre Coulomb
// function J_km is evaluated once per exponent pair, l and fit exponent;
// the shell-pair products are formed once per exponent pair and l and
// enter the blocks as rank-one updates.
#include "scf/atom/atom_coulomb_kernels.hpp"

#include "integrals/hermite/onecentre_coulomb.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 tri_coulomb_kernels(i64 n) { return n * (n + 1) / 2; }

inline double J(int k, int m, double a, double b) { return irec_sphgauss_coulomb(k, m, a, b); }

// dst[a(a+1)/2 + b] = P_X(s, t) over the n shells starting at `first`, for
// the exponent rows ri, rj (multiplied by ns).
void pair_products(double* dst, const double* X, i64 ri, i64 rj, int first, int n) {
  const double* xi = X + ri + first;
  const double* xj = X + rj + first;
  for (int a = 0; a < n; ++a) {
    double* row = dst + tri_coulomb_kernels(a);
    const double xia = xi[a], xja = xj[a];
    for (int b = 0; b <= a; ++b) row[b] = xia * xj[b] + xja * xi[b];
  }
}

// Largest packed pair count over the l of a set.
i64 max_pairs(const shell_set_rec* set) {
  i64 m = 0;
  for (int l = 0; l <= set->lmax; ++l) m = std::max(m, tri_coulomb_kernels(set->l_count[l]));
  return m;
}

// The fit exponents used by some s-type fit shell.
int s_exponents(const shell_set_rec* fit, int* list) {
  int k = 0;
  for (int m = 0; m < fit->ne; ++m)
    if (fit->exp_nshell[m] > 0 && fit->exp_lmin[m] == 0) list[k++] = m;
  return k;
}

// block[pair + F npair] += g[F] * P[pair] for every fit function F.
inline void rank_one(double* block, const double* g, const double* P, i64 npair, int nfit) {
  for (int F = 0; F < nfit; ++F)
    if (g[F] != 0.0) vec_axpy(block + F * npair, P, npair, g[F]);
}

// Shared driver of the three-index kernels. For each orbital exponent pair
// i >= j and l it forms the pair products of the coefficient sets and the
// contracted Coulomb functions g_k[F] = sum_m D[m][F] J_(l+k-1),0(p, f_m),
// k = 0, 1, 2 (orders l - 1, l, l + 1; with norders 1 only k = 1), then calls
// add(l, alpha, beta, w, g, P) with P the products of sets c1 .. c4 (only
// `nsets` are formed).
template <class Add>
void fit_3c_sweep(const shell_set_rec* set, const shell_set_rec* fit, int nsets, int norders,
                  Add&& add) {
  const int nfit = scf_atom_fit_count(fit);
  if (nfit == 0 || set->lmax < 0) return;
  const int ns = set->ns, nsf = fit->ns;
  const i64 np = max_pairs(set);
  int* used = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(fit->ne) + 8, 1));
  const int nused = s_exponents(fit, used);
  double* space = mem_take_doubles(4 * np + 3 * static_cast<i64>(nfit));
  double* P[4] = {space, space + np, space + 2 * np, space + 3 * np};
  double* g = space + 4 * np; // three runs of nfit: orders l - 1, l, l + 1
  const double* sets[4] = {set->c1, set->c2, set->c3, set->c4};
  std::vector<unsigned> mask(static_cast<std::size_t>(set->ne));
  scf_atom_exponent_masks(set, mask.data());
  // Orders of the Coulomb function: l only, or l - 1, l and l + 1.
  const int k0 = norders == 1 ? 1 : 0, k1 = norders == 1 ? 2 : 3;

  for (int i = 0; i < set->ne; ++i)
    for (int j = 0; j <= i; ++j) {
      const unsigned both = mask[i] & mask[j];
      if (both == 0) continue;
      const double alpha = set->exponent[i], beta = set->exponent[j], p = alpha + beta;
      const double w = i == j ? 0.5 : 1.0;
      const i64 ri = static_cast<i64>(i) * ns, rj = static_cast<i64>(j) * ns;
      const int top = std::min(std::max(set->exp_lmax[i], set->exp_lmax[j]), set->lmax);
      for (int l = 0; l <= top; ++l) {
        // Either exponent without coefficients in l: only zero products.
        if (!(both >> l & 1u)) continue;
        const int n = set->l_count[l];
        for (int x = 0; x < nsets; ++x) pair_products(P[x], sets[x], ri, rj, set->l_first[l], n);
        vec_fill(g, 3 * static_cast<i64>(nfit), 0.0);
        for (int u = 0; u < nused; ++u) {
          const int m = used[u];
          const double f = fit->exponent[m];
          const double* D = fit->c1 + static_cast<i64>(m) * nsf; // s shells come first
          for (int k = k0; k < k1; ++k) {
            const double v = J(l + k - 1, 0, p, f);
            if (v == 0.0) continue;
            double* gk = g + k * nfit;
            for (int F = 0; F < nfit; ++F) gk[F] += D[F] * v;
          }
        }
        add(l, alpha, beta, w, static_cast<const double*>(g), P, tri_coulomb_kernels(n), nfit);
      }
    }
  mem(space, 0, -1);
  mem(used, 0, -1);
}

void zero_3c(double* const* out, const shell_set_rec* set, int nfit, int dirac) {
  if (set->lmax < 0) return;
  const int nb = dirac ? 2 * set->lmax + 1 : set->lmax + 1;
  for (int b = 0; b < nb; ++b)
    vec_fill(out[b], tri_coulomb_kernels(set->l_count[dirac ? (b + 1) / 2 : b]) * nfit, 0.0);
}

} // namespace

int scf_atom_fit_count(const shell_set_rec* fit) {
  if (fit == nullptr || fit->lmax < 0) return 0;
  return fit->l_count[0];
}

void scf_atom_fit_metric(const shell_set_rec* fit, double* out) {
  const int nfit = scf_atom_fit_count(fit);
  if (nfit == 0) return;
  vec_fill(out, tri_coulomb_kernels(nfit), 0.0);
  const int ns = fit->ns;
  for (int i = 0; i < fit->ne; ++i) {
    const double* Di = fit->c1 + static_cast<i64>(i) * ns;
    for (int j = 0; j <= i; ++j) {
      const double* Dj = fit->c1 + static_cast<i64>(j) * ns;
      double v = J(0, 0, fit->exponent[j], fit->exponent[i]);
      if (i == j) v *= 0.5;
      for (int F = 0; F < nfit; ++F) {
        double* row = out + tri_coulomb_kernels(F);
        const double a = v * Di[F], b = v * Dj[F];
        if (a == 0.0 && b == 0.0) continue;
        for (int G = 0; G <= F; ++G) row[G] += a * Dj[G] + b * Di[G];
      }
    }
  }
}

void scf_atom_fit_3c(const shell_set_rec* set, const shell_set_rec* fit, double* const* out) {
  const int nfit = scf_atom_fit_count(fit);
  zero_3c(out, set, nfit, 0);
  fit_3c_sweep(set, fit, 1, 1,
               [&](int l, double, double, double w, const double* g, double* const* P, i64 npair,
                   int nf) {
                 // g + nf: the functions of order l; w folded into P.
                 vec_scale(P[0], npair, w);
                 rank_one(out[l], g + nf, P[0], npair, nf);
               });
}

void scf_atom_fit_3c_sr(double* const* out, const shell_set_rec* set, const shell_set_rec* fit) {
  const int nfit = scf_atom_fit_count(fit);
  zero_3c(out, set, nfit, 0);
  fit_3c_sweep(set, fit, 2, 3,
               [&](int l, double a, double b, double w, const double* g, double* const* P,
                   i64 npair, int nf) {
                 const double *gm = g, *g0 = g + nf, *gp = g + 2 * nf;
                 const double p = a + b, ab = a * b;
                 const double cl = 0.5 * l * p, cm = 0.5 * l * (l + 0.5);
                 for (int F = 0; F < nf; ++F) {
                   double* col = out[l] + F * npair;
                   const double t0 = w * g0[F];
                   const double t1 = w * (ab * gp[F] - cl * g0[F] + cm * gm[F]);
                   for (i64 k = 0; k < npair; ++k) col[k] += t0 * P[0][k] + t1 * P[1][k];
                 }
               });
}

void scf_atom_fit_3c_dirac(double* const* out, const shell_set_rec* set,
                           const shell_set_rec* fit) {
  const int nfit = scf_atom_fit_count(fit);
  zero_3c(out, set, nfit, 1);
  fit_3c_sweep(set, fit, 4, 3,
               [&](int l, double a, double b, double w, const double* g, double* const* P,
                   i64 npair, int nf) {
                 const double *gm = g, *g0 = g + nf, *gp = g + 2 * nf;
                 const double p = a + b, ab = a * b, h = l + 0.5;
                 double* lower = out[l == 0 ? 0 : 2 * l - 1];
                 for (int F = 0; F < nf; ++F) {
                   const double t0 = w * g0[F];
                   const double K = l == 0 ? ab * gp[F] : ab * gp[F] - h * p * g0[F] + h * h * gm[F];
                   const double t1 = w * K;
                   double* col = lower + F * npair;
                   for (i64 k = 0; k < npair; ++k) col[k] += t0 * P[0][k] + t1 * P[1][k];
                   if (l > 0) {
                     const double t3 = w * ab * gp[F];
                     double* col2 = out[2 * l] + F * npair;
                     for (i64 k = 0; k < npair; ++k) col2[k] += t0 * P[2][k] + t3 * P[3][k];
                   }
                 }
               });
}

void scf_atom_coulomb_4c(const shell_set_rec* set, double* const* blocks) {
  const int lmax = set->lmax;
  if (lmax < 0) return;
  for (int g = 0; g <= lmax; ++g)
    for (int u = 0; u <= g; ++u)
      vec_fill(blocks[tri_coulomb_kernels(g) + u], tri_coulomb_kernels(set->l_count[g]) * tri_coulomb_kernels(set->l_count[u]), 0.0);

  // Items: exponent pair (j, k), k <= j, with an l-value g in the range of
  // both exponents, g from max(lmin) to min(lmax). An l in which either
  // exponent has no coefficient gives zero products and is left out. Each
  // item keeps its exponent sum, its weight (1/2 on the diagonal pair) and
  // the offset of its pair products.
  struct item {
    int j, k, g;
    double q, w;
    i64 at;
  };
  const int ne = set->ne, ns = set->ns;
  std::vector<unsigned> mask(static_cast<std::size_t>(ne));
  scf_atom_exponent_masks(set, mask.data());
  std::vector<item> items;
  i64 total = 0;
  for (int j = 0; j < ne; ++j)
    for (int k = 0; k <= j; ++k) {
      if (set->exp_nshell[j] == 0 || set->exp_nshell[k] == 0) continue;
      const int g0 = std::max(set->exp_lmin[j], set->exp_lmin[k]);
      const int g1 = std::min({set->exp_lmax[j], set->exp_lmax[k], lmax});
      for (int g = g0; g <= g1; ++g) {
        if (!((mask[j] & mask[k]) >> g & 1u)) continue;
        items.push_back({j, k, g, set->exponent[j] + set->exponent[k], j == k ? 0.5 : 1.0, total});
        total += tri_coulomb_kernels(set->l_count[g]);
      }
    }
  std::vector<double> products(static_cast<std::size_t>(std::max<i64>(total, 1)));
  for (const item& it : items)
    pair_products(products.data() + it.at, set->c1, static_cast<i64>(it.j) * ns,
                  static_cast<i64>(it.k) * ns, set->l_first[it.g], set->l_count[it.g]);

  // For every outer item (g) the inner items (u <= g) are summed with their
  // Coulomb weights into R_u, then block (g, u) gains P_g R_u^T.
  i64 rtotal = 0;
  for (int u = 0; u <= lmax; ++u) rtotal += tri_coulomb_kernels(set->l_count[u]);
  std::vector<double> rbuf(static_cast<std::size_t>(std::max<i64>(rtotal, 1)));
  double* R[BAS_MAX_L + 1];
  {
    double* at = rbuf.data();
    for (int u = 0; u <= lmax; ++u) {
      R[u] = at;
      at += tri_coulomb_kernels(set->l_count[u]);
    }
  }
  for (const item& o : items) {
    const int g = o.g;
    for (int u = 0; u <= g; ++u) vec_fill(R[u], tri_coulomb_kernels(set->l_count[u]), 0.0);
    for (const item& in : items) {
      if (in.g > g) continue;
      const double v = o.w * in.w * J(in.g, g, in.q, o.q);
      vec_axpy(R[in.g], products.data() + in.at, tri_coulomb_kernels(set->l_count[in.g]), v);
    }
    const double* Pg = products.data() + o.at;
    const i64 ng2 = tri_coulomb_kernels(set->l_count[g]);
    for (int u = 0; u <= g; ++u) {
      const i64 nu2 = tri_coulomb_kernels(set->l_count[u]);
      double* blk = blocks[tri_coulomb_kernels(g) + u];
      for (i64 pg = 0; pg < ng2; ++pg)
        if (Pg[pg] != 0.0) vec_axpy(blk + pg * nu2, R[u], nu2, Pg[pg]);
    }
  }
}

void scf_atom_coulomb_4c_prims(double* const* out, const scf_atom_prim_list& first, int a,
                               const scf_atom_prim_list& second, int c) {
  const i64 n1 = tri_coulomb_kernels(first.nfunctions), n2 = tri_coulomb_kernels(second.nfunctions);
  for (int k = 0; k < 4; ++k) vec_fill(out[k], n1 * n2, 0.0);
  const double ha = 0.5 * a, hc = 0.5 * c;
  const double ka = ha * (a + 0.5), kc = hc * (c + 0.5);
  for (int k = 0; k < first.count; ++k)
    for (int l = 0; l <= k; ++l) {
      const int fk = first.function[k], fl = first.function[l];
      const double p1 = first.exponent[k] + first.exponent[l];
      const double pi1 = first.exponent[k] * first.exponent[l];
      double u = first.coef[k] * first.coef[l];
      if (fk == fl && k != l) u *= 2.0;
      const int r = std::max(fk, fl), t = std::min(fk, fl);
      const i64 e1 = t + tri_coulomb_kernels(r);
      for (int i = 0; i < second.count; ++i)
        for (int j = 0; j <= i; ++j) {
          const int fi = second.function[i], fj = second.function[j];
          const double p2 = second.exponent[i] + second.exponent[j];
          const double pi2 = second.exponent[i] * second.exponent[j];
          double u2 = second.coef[i] * second.coef[j];
          if (fi == fj && i != j) u2 *= 2.0;
          const int r2 = std::max(fi, fj), t2 = std::min(fi, fj);
          const i64 e = e1 + n1 * (t2 + tri_coulomb_kernels(r2));
          const double uu = u * u2;
          // J(x, y) for x = a - 1 .. a + 1 (rows) and y = c - 1 .. c + 1.
          double Jt[3][3];
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) Jt[x][y] = J(a + x - 1, c + y - 1, p1, p2);
          // Forms A (over the first pair) and B (over the second).
          const double fa[3] = {ka, -ha * p1, pi1}; // weights of x = a-1, a, a+1
          const double fc[3] = {kc, -hc * p2, pi2};
          const double A = fa[0] * Jt[0][1] + fa[1] * Jt[1][1] + fa[2] * Jt[2][1];
          const double B = fc[0] * Jt[1][0] + fc[1] * Jt[1][1] + fc[2] * Jt[1][2];
          double S = 0.0;
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) S += fa[x] * fc[y] * Jt[x][y];
          out[0][e] += uu * Jt[1][1];
          out[1][e] += uu * A;
          out[2][e] += uu * B;
          out[3][e] += uu * S;
        }
    }
}

} // namespace talvero
