// Start charges, transfer Laplacian, coordination-switched pair terms and
// site invariants of the DM model's standard evaluator.
#include "models/dm/dm_std_kernels.hpp"

#include "models/dm/dm_pair_functions.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

// Computes start charges by level filling, then pair and site contributions with their
// derivatives. The pair loops run over i > j but pass R_j as the first position, so a pair's first
// derivative is added to atom j and subtracted from atom i. Coordination-dependent terms are
// differentiated at fixed cn and report dE/dcn separately, which leaves the chain through cn to
// the caller. Energies, gradients and Hessians are accumulated, so they must hold valid values on
// entry.
double harmonic_mean(double p, double q) { return p + q != 0 ? 2.0 * p * q / (p + q) : 0.0; }

// The switch of the pair (j, i) with first position R_j, as the evaluator
// uses it throughout.
void laplacian_switch(double* out, const double* R, const int* tix, const dmdata_rec* dm, int i,
                      int j, int order) {
  dm_pair_switch(out, R + 3 * j, R + 3 * i, dm->sa[tix[j]], dm->sa[tix[i]], order);
}

} // namespace

void dm_atom_valence(double* out, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) out[a] = dm->type[tix[a]].charge;
}

void dm_named_type_levels(double* out, const int* named, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    out[2 * a] = dm->un[named[a]][0];
    out[2 * a + 1] = dm->un[named[a]][1];
  }
}

// With offset 2, m = 4, shift 0 and spacing 1 the levels are -2, -1, 0, 1; a positive shift lowers
// them all.
void dm_level_ladder(double* out, int offset, int m, double shift, double spacing) {
  for (int k = 0; k < m; ++k) out[k] = (k - offset) * spacing - shift;
}

// Pools the ladders of all atoms, sorts them by energy and puts one electron in each of the lowest
// levels. Example: two atoms with m = 2, v = 1, zero shift and spacings 1 and 0.5 give levels -1,
// 0 and -0.5, 0. Q = 0 fills one level on each, so e0 = {0, 0}; Q = -1 adds an electron at the
// tie, which goes to atom 0, so e0 = {1, 0}; Q = -3 leaves one electron over and returns 1.
int dm_fill_levels(double* e0, const double* lv, const int* lm, int n, int Q) {
  std::vector<double> energy;
  std::vector<int> owner;
  int electrons = -Q;
  for (int a = 0; a < n; ++a) {
    const int m = lm[2 * a], v = lm[2 * a + 1];
    electrons += v;
    const std::size_t first = energy.size();
    energy.resize(first + m);
    dm_level_ladder(energy.data() + first, v, m, lv[2 * a], lv[2 * a + 1]);
    // Keeps owner parallel to energy, so a sorted level index leads back to its atom.
    owner.insert(owner.end(), m, a);
  }
  std::vector<int> order(energy.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable: equal levels keep atom order, then level order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int p, int q) { return energy[p] < energy[q]; });
  for (int a = 0; a < n; ++a) e0[a] = -lm[2 * a + 1];
  const int levels = static_cast<int>(order.size());
  // The lower bound covers a Q above the valence sum: no level is filled and each e0 stays at -v.
  const int filled = std::clamp(electrons, 0, levels);
  for (int k = 0; k < filled; ++k) e0[owner[order[k]]] += 1;
  return electrons > levels ? electrons - levels : 0;
}

void dm_pair_switch(double* out, const double* Ra, const double* Rb, const double* sa,
                    const double* sb, int order) {
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = Ra[k] - Rb[k];
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // If the two steepnesses sum to 0, k_ab is 0 and the switch stays at 1/2 for every distance.
  const double k_ab = harmonic_mean(sa[0], sb[0]), r_ab = 0.5 * (sa[1] + sb[1]);
  double F[3];
  spf_fermi(F, order < 1 ? 0 : order > 2 ? 2 : order, (r - r_ab) * k_ab);
  // F is differentiated with respect to (r - r_ab) k_ab, so each derivative in r brings one factor
  // k_ab.
  dm_radial_value_set(out, d, r, F[0], k_ab * F[1], k_ab * k_ab * F[2], order);
}

void dm_switch_laplacian(double* A, const double* R, const int* tix, const dmdata_rec* dm, int n) {
  std::fill_n(A, static_cast<long>(n) * (n + 1) / 2, 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double w;
      laplacian_switch(&w, R, tix, dm, i, j, 0);
      A[static_cast<long>(i) * (i + 1) / 2 + j] = w;
      // Subtracting w from both diagonals makes each row sum to zero, so A times a constant vector
      // vanishes and the transfer conserves the total.
      A[static_cast<long>(i) * (i + 1) / 2 + i] -= w;
      A[static_cast<long>(j) * (j + 1) / 2 + j] -= w;
    }
}

void dm_switch_laplacian_grad(double* G, const double* phi, const double* s, const double* R,
                              const int* tix, const dmdata_rec* dm, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double w[4];
      laplacian_switch(w, R, tix, dm, i, j, 1);
      // A pair contributes -w (s_i - s_j)(phi_i - phi_j) to phi^T A s, so only the differences
      // enter and f is the factor of dw.
      const double f = -(s[i] - s[j]) * (phi[i] - phi[j]);
      for (int k = 0; k < 3; ++k) {
        G[3 * j + k] += f * w[1 + k];
        G[3 * i + k] -= f * w[1 + k];
      }
    }
}

void dm_switch_laplacian_hess(double* H, double* Ds, double* Dq, const double* phi,
                              const double* s, const double* R, const int* tix,
                              const dmdata_rec* dm, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // Holds the value, three first derivatives and six packed second derivatives, hence the
      // offsets 1 and 4.
      double w[10];
      laplacian_switch(w, R, tix, dm, i, j, 2);
      const double f = -(s[i] - s[j]) * (phi[i] - phi[j]);
      mat_hessian_add_block_sym(H, w + 4, j, j, f);
      mat_hessian_add_block_sym(H, w + 4, i, i, f);
      // The pair depends on R_j - R_i alone, so the mixed block is the negative of the diagonal
      // ones.
      mat_hessian_add_block_sym(H, w + 4, i, j, -f);
      // The pair's share of (A x)_j is w (x_i - x_j), of (A x)_i the negative.
      for (int k = 0; k < 3; ++k) {
        const double gs = w[1 + k] * (s[i] - s[j]), gp = w[1 + k] * (phi[i] - phi[j]);
        // Rows are coordinates and columns are atoms, so the row stride is n, not 3n.
        const long rj = static_cast<long>(3 * j + k) * n, ri = static_cast<long>(3 * i + k) * n;
        Dq[rj + j] += gs;
        Dq[rj + i] -= gs;
        Dq[ri + j] -= gs;
        Dq[ri + i] += gs;
        Ds[rj + j] += gp;
        Ds[rj + i] -= gp;
        Ds[ri + j] -= gp;
        Ds[ri + i] += gp;
      }
    }
}

namespace {

// The pieces of one coordination-switched pair (j, i) with first position
// R_j: amplitude switch s, coordination share f (value sets of the order),
// and the two logistic factors with their slopes kc F'.
struct cn_pair {
  double s[10], f[10];
  double uj, ui, gj, gi; // u and kc F' of atom j and atom i
  double hj, hi;         // kc^2 F'' of atom j and atom i
};

bool cn_pair_eval(cn_pair& p, const double* cn, const double* R, const int* tix,
                  const dmdata_rec* dm, int i, int j, int order) {
  const int pair = dm_pair_index(tix[i], tix[j]);
  const double* eb = dm->eb[pair].v;
  // A zero amplitude means the pair has no such term; p is then left unset and callers must skip
  // the pair.
  if (eb[0] == 0) return false;
  dm_pair_fermi_scaled(p.s, R + 3 * j, R + 3 * i, eb, 1, order);
  dm_pair_fermi(p.f, R + 3 * j, R + 3 * i, dm->ob[pair], 1, order);
  const double* oj = dm->oa[tix[j]];
  const double* oi = dm->oa[tix[i]];
  double Fj[3], Fi[3];
  // The pair's own share is taken out of cn, so each factor responds to the atom's other
  // neighbours. Hence p.f must be evaluated first, and a rise in f acts on u with the opposite
  // sign to a rise in cn.
  spf_fermi(Fj, 2, (cn[j] - p.f[0] - oj[2]) * oj[3]);
  spf_fermi(Fi, 2, (cn[i] - p.f[0] - oi[2]) * oi[3]);
  p.hj = oj[3] * oj[3] * Fj[2];
  p.hi = oi[3] * oi[3] * Fi[2];
  p.uj = Fj[0];
  p.ui = Fi[0];
  p.gj = oj[3] * Fj[1];
  p.gi = oi[3] * Fi[1];
  return true;
}

} // namespace

void dm_cn_pair_energy(double* E, double* dEdcn, const double* cn, const double* R,
                       const int* tix, const dmdata_rec* dm, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      cn_pair p;
      if (!cn_pair_eval(p, cn, R, tix, dm, i, j, 0)) continue;
      *E += p.s[0] * p.uj * p.ui;
      // The slope g is du/dcn; the share f is held fixed here because its distance dependence
      // belongs to the explicit gradient.
      dEdcn[j] += p.gj * p.s[0] * p.ui;
      dEdcn[i] += p.gi * p.s[0] * p.uj;
    }
}

void dm_cn_pair_grad(double* G, const double* cn, const double* R, const int* tix,
                     const dmdata_rec* dm, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      cn_pair p;
      if (!cn_pair_eval(p, cn, R, tix, dm, i, j, 1)) continue;
      // a multiplies the slope of s. b multiplies the slope of f and is subtracted, since both
      // logistic arguments contain -f.
      const double a = p.uj * p.ui, b = p.s[0] * (p.gj * p.ui + p.gi * p.uj);
      for (int k = 0; k < 3; ++k) {
        const double v = a * p.s[1 + k] - b * p.f[1 + k];
        G[3 * j + k] += v;
        G[3 * i + k] -= v;
      }
    }
}

void dm_cn_pair_hess(double* H, double* X, double* C, const double* cn, const double* R,
                     const int* tix, const dmdata_rec* dm, int n) {
  constexpr int kI[6] = {0, 1, 1, 2, 2, 2}, kJ[6] = {0, 0, 1, 0, 1, 2};
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      cn_pair p;
      if (!cn_pair_eval(p, cn, R, tix, dm, i, j, 2)) continue;
      // E = s P(f) with P = u_j u_i: P' = -K, P'' = M.
      const double s = p.s[0], P = p.uj * p.ui, K = p.gj * p.ui + p.gi * p.uj;
      const double M = p.hj * p.ui + 2 * p.gj * p.gi + p.uj * p.hi;
      const double* s1 = p.s + 1;
      const double* f1 = p.f + 1;
      double blk[6];
      // Product rule for s P(f) in the packed order xx, yx, yy, zx, zy, zz; the cross term is
      // symmetrised because only one triangle is formed.
      for (int c = 0; c < 6; ++c) {
        const int a = kI[c], b = kJ[c];
        blk[c] = p.s[4 + c] * P - (s1[a] * f1[b] + f1[a] * s1[b]) * K - s * K * p.f[4 + c] +
                 s * M * f1[a] * f1[b];
      }
      mat_hessian_add_block_sym(H, blk, j, j, 1.0);
      mat_hessian_add_block_sym(H, blk, i, i, 1.0);
      mat_hessian_add_block_sym(H, blk, i, j, -1.0);
      // dE/dcn_j = s g_j u_i and dE/dcn_i = s g_i u_j along the pair vector.
      for (int k = 0; k < 3; ++k) {
        // The slope of s g_j u_i: f enters both g_j and u_i with a minus sign, giving the h_j u_i
        // and g_j g_i terms.
        const double vj = s1[k] * p.gj * p.ui - s * (p.hj * p.ui + p.gj * p.gi) * f1[k];
        const double vi = s1[k] * p.gi * p.uj - s * (p.hi * p.uj + p.gj * p.gi) * f1[k];
        const long rj = static_cast<long>(3 * j + k) * n, ri = static_cast<long>(3 * i + k) * n;
        X[rj + j] += vj;
        X[ri + j] -= vj;
        X[rj + i] += vi;
        X[ri + i] -= vi;
      }
      C[static_cast<long>(j) * n + j] += s * p.hj * p.ui;
      C[static_cast<long>(i) * n + i] += s * p.hi * p.uj;
      // C is dense, so the mixed derivative is written to both triangles.
      C[static_cast<long>(j) * n + i] += s * p.gj * p.gi;
      C[static_cast<long>(i) * n + j] += s * p.gj * p.gi;
    }
}

void dm_site_invariants(double* I, const double* site, const int* rank_s, int n) {
  for (int a = 0; a < n; ++a)
    for (int l = 0; l <= rank_s[a]; ++l) {
      double s = 0;
      for (int c = 0; c < 2 * l + 1; ++c) s += site[l * l + c] * site[l * l + c];
      *I++ = s;
      // Rank l occupies components l*l to l*l + 2l, so the atom's block ends at (S + 1)^2. The
      // step waits for the last rank because the offsets count from the block's start; a negative
      // rank stores nothing and moves nothing.
      if (l == rank_s[a]) site += (l + 1) * (l + 1);
    }
}

void dm_site_inv_energy(double* E, double* dEdI, double* dEdcn, const double* I, const double* cn,
                        const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    const double* za = dm->za[tix[a]];
    for (int l = 0; l <= dm->type[tix[a]].lmax; ++l) {
      // The constant weights sit in za[0..3] and the cn-linear ones in za[4..7], so l must not
      // exceed 3.
      const double w1 = za[l], w2 = za[4 + l];
      *E += (w1 + cn[a] * w2) * *I;
      *dEdI++ += w1 + cn[a] * w2;
      dEdcn[a] += w2 * *I++;
    }
  }
}

void dm_site_inv_chain(double* dEdsite, const double* dEdI, const double* site, const int* rank_s,
                       int n) {
  for (int a = 0; a < n; ++a) {
    for (int l = 0; l <= rank_s[a]; ++l) {
      const double f = 2 * *dEdI++;
      for (int c = 0; c < 2 * l + 1; ++c) dEdsite[l * l + c] += f * site[l * l + c];
    }
    // Matches the site layout of dm_site_invariants: rank 2 advances 9 components, a negative rank
    // none.
    const int len = rank_s[a] >= 0 ? (rank_s[a] + 1) * (rank_s[a] + 1) : 0;
    dEdsite += len;
    site += len;
  }
}

} // namespace talvero
