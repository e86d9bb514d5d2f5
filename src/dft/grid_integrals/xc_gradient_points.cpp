// Per-point steps of the nuclear-derivative grid integrations.
#include "dft/grid_integrals/xc_gradient_points.hpp"

#include "dft/functionals/xc_contractions.hpp"
#include "molecule/basis_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Second-derivative row entries of directions c, d (0 x, 1 y, 2 z).
constexpr int kXcGradientPointsRow2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

} // namespace

void grid_fitted_density_d1(double* out, double* records, const double* c, const double* chi,
                            const int* idx, const int* off, int m, int K, int grad) {
  out[0] = out[1] = out[2] = out[3] = 0.0;
  if (K <= 0) return;
  double rho = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  for (int a = 0; a < K; ++a) {
    double* r = records + 24 * static_cast<i64>(a);
    double d[3] = {0.0, 0.0, 0.0};
    double h[3][3] = {};
    for (int i = off[a]; i < off[a + 1]; ++i) {
      const double ci = c[idx[i]];
      const double* x = chi + static_cast<i64>(m) * i;
      rho += ci * x[0];
      for (int e = 0; e < 3; ++e) d[e] -= ci * x[1 + e];
      if (grad) {
        gx += ci * x[1];
        gy += ci * x[2];
        gz += ci * x[3];
        for (int e = 0; e < 3; ++e)
          for (int f = 0; f < 3; ++f) h[e][f] -= ci * x[kXcGradientPointsRow2[e][f]];
      }
    }
    for (int e = 0; e < 3; ++e) {
      r[8 * e] = d[e];
      if (grad)
        for (int f = 0; f < 3; ++f) r[8 * e + 1 + f] = h[e][f];
    }
  }
  out[0] = rho;
  if (grad) {
    out[1] = gx;
    out[2] = gy;
    out[3] = gz;
  }
}

void grid_chain_rule_d1_spin(double* out, const double* A, const double* B, const double* va,
                             const double* vb, int n, int grad) {
  if (grad) {
    for (int i = 0; i < n; ++i) {
      const double* a = A + 8 * static_cast<i64>(i);
      const double* b = B + 8 * static_cast<i64>(i);
      out[i] = va[0] * a[0] + va[1] * a[1] + va[2] * a[2] + va[3] * a[3] + vb[0] * b[0] +
               vb[1] * b[1] + vb[2] * b[2] + vb[3] * b[3];
    }
  } else {
    for (int i = 0; i < n; ++i)
      out[i] = va[0] * A[8 * static_cast<i64>(i)] + vb[0] * B[8 * static_cast<i64>(i)];
  }
}

void grid_grad_translational_fill(double* v, int s, int o, int K) {
  if (o < 0 || o >= K) return;
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < K; ++a)
      if (a != o) sum += v[static_cast<i64>(s) * (3 * a + c)];
    v[static_cast<i64>(s) * (3 * o + c)] = -sum;
  }
}

void grid_grad_translational_fill_blocks(double* v, int s, int o, int K, int nblocks) {
  for (int b = 0; b < nblocks; ++b)
    grid_grad_translational_fill(v + 3 * static_cast<i64>(K) * b, s, o, K);
}

void grid_grad_product_scatter(double* G, const int* atoms, const double* W, const double* Q,
                               int K, double w, double e) {
  for (int a = 0; a < K; ++a)
    for (int c = 0; c < 3; ++c) G[3 * atoms[a] + c] += w * Q[3 * a + c] + e * W[3 * a + c];
}

void grid_grad_scatter(double* G, const int* atoms, const double* Q, int K, double s) {
  for (int a = 0; a < K; ++a)
    for (int c = 0; c < 3; ++c) G[3 * atoms[a] + c] += s * Q[3 * a + c];
}

void grid_atom_density_point_d1(double* out, const double* coef, const double* occ,
                                const double* chi, const int* idx, int m, int first, int nf, int L,
                                int norb) {
  out[0] = out[1] = out[2] = out[3] = 0.0;
  for (int k = 0; k < norb; ++k) {
    if (occ[k] == 0.0) continue;
    const double* C = coef + static_cast<i64>(k) * L;
    double phi = 0.0, g[3] = {0.0, 0.0, 0.0};
    for (int f = 0; f < nf; ++f) {
      const double a = C[idx[f] - first];
      const double* x = chi + static_cast<i64>(m) * f;
      phi += a * x[0];
      for (int e = 0; e < 3; ++e) g[e] -= a * x[1 + e];
    }
    out[0] += occ[k] * phi * phi;
    for (int e = 0; e < 3; ++e) out[1 + e] += 2.0 * occ[k] * phi * g[e];
  }
}

void grid_density_weight_d1(double* w, double* W, const shell_set_rec* const* sets,
                            const double* chi, const int* atoms, const int* off, const int* idx,
                            const int* first, int m, int o, int K) {
  if (K < 1) {
    *w = 0.0;
    return;
  }
  double S = 0.0, P_own = 0.0;
  for (int a = 0; a < K; ++a) {
    const int B = atoms[a];
    const shell_set_rec* set = sets[B];
    // The orbital block of a set built for two-component work is twice as wide.
    const int d = set->four > 1 ? 2 * set->nf : set->nf;
    double r[4];
    grid_atom_density_point_d1(r, set->work, set->work_v2, chi + static_cast<i64>(m) * off[a],
                               idx + off[a], m, first[B], off[a + 1] - off[a], d, d);
    // The floor is part of the weight the energy uses: below it the weight
    // does not change with the atom's position.
    const bool floored = !(r[0] > 1e-12);
    const double x = floored ? 1e-12 : r[0];
    const double P = std::pow(x, 4.0 / 3.0);
    const double q = floored ? 0.0 : (4.0 / 3.0) * P / x;
    for (int e = 0; e < 3; ++e) W[3 * a + e] = q * r[1 + e];
    S += P;
    if (a == o) P_own = P;
  }
  double f = 0.0;
  if (S > 0.0) {
    *w = *w * P_own / S;
    f = -*w / S;
  } else {
    *w = 0.0;
  }
  for (int k = 0; k < 3 * K; ++k) W[k] *= f;
}

void grid_xc_taylor_point_d1(double* de, double* p_alpha, double* p_beta, double* u_alpha,
                             double* u_beta, const double* v_alpha, const double* v_beta,
                             const double* k_aa, const double* k_ab, const double* k_bb,
                             const double* t_aaa, const double* t_aab, const double* t_abb,
                             const double* t_bbb, const double* d_alpha, const double* d_beta,
                             int grad, int q) {
  const int nc = grad ? 4 : 1;
  double ka[4] = {}, kb[4] = {};
  xc_response_contract(ka, kb, k_aa, k_ab, k_bb, d_alpha, d_beta, grad);
  double e = xc_pair_dot(v_alpha, v_beta, d_alpha, d_beta, grad);
  if (q == 1) {
    for (int c = 0; c < nc; ++c) {
      p_alpha[c] = v_alpha[c];
      p_beta[c] = v_beta[c];
      u_alpha[c] = v_alpha[c] + ka[c];
      u_beta[c] = v_beta[c] + kb[c];
    }
  } else {
    e += 0.5 * xc_pair_dot(ka, kb, d_alpha, d_beta, grad);
    double taa[10] = {}, tab[16] = {}, tbb[10] = {}, ta[4] = {}, tb[4] = {};
    xc_response_contract3(taa, tab, tbb, t_aaa, t_aab, t_abb, t_bbb, d_alpha, d_beta, grad);
    xc_response_contract(ta, tb, taa, tab, tbb, d_alpha, d_beta, grad);
    for (int c = 0; c < nc; ++c) {
      p_alpha[c] = v_alpha[c] + ka[c];
      p_beta[c] = v_beta[c] + kb[c];
      u_alpha[c] = p_alpha[c] + 0.5 * ta[c];
      u_beta[c] = p_beta[c] + 0.5 * tb[c];
    }
  }
  *de = e;
}

} // namespace talvero
