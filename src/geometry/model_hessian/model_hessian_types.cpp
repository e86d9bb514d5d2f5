// Model Hessian terms with per-atom-type parameters (the MM0 force field's
// model variant): every pair, triple and quadruple of atoms is visited, no
// neighbour lists, which suits the small molecules of a parametrisation.
#include "geometry/model_hessian/model_hessian.hpp"

#include "geometry/model_hessian/model_hessian_terms.hpp"

namespace talvero {

namespace {

using mh_detail::pair_alpha;
using mh_detail::pair_prefactor;
using mh_detail::pair_r0;

// Exponent, cut-off and prefactor of one pair for one term kind.
struct pair_term {
  // R is handed to the block kernels as a parameter. Nothing in these loops skips a pair lying
  // beyond it, unlike enumerate_terms.
  double alpha, R, K;
};

pair_term stretch_pair(const mm0_hessian_type& x, const mm0_hessian_type& y, double g) {
  const double alpha = pair_alpha(x.alpha_stretch, y.alpha_stretch);
  return {alpha, 0.5 * (x.r + y.r) + g, pair_prefactor(x.s, y.s, alpha, pair_r0(x.r, y.r))};
}
pair_term bend_pair(const mm0_hessian_type& x, const mm0_hessian_type& y, double g) {
  const double alpha = pair_alpha(x.alpha_bend, y.alpha_bend);
  return {alpha, 0.5 * (x.r + y.r) + g, pair_prefactor(x.b, y.b, alpha, pair_r0(x.r, y.r))};
}
// Shares alpha_torsion with the torsions but takes its own prefactor o and the plain r for the
// cut-off.
pair_term oop_pair(const mm0_hessian_type& x, const mm0_hessian_type& y, double g) {
  const double alpha = pair_alpha(x.alpha_torsion, y.alpha_torsion);
  return {alpha, 0.5 * (x.r + y.r) + g, pair_prefactor(x.o, y.o, alpha, pair_r0(x.r, y.r))};
}
pair_term torsion_pair(const mm0_hessian_type& x, const mm0_hessian_type& y, double g) {
  const double alpha = pair_alpha(x.alpha_torsion, y.alpha_torsion);
  // The cut-off comes from r_torsion, but the reference length in the prefactor still comes from
  // r.
  return {alpha, 0.5 * (x.r_torsion + y.r_torsion) + g,
          pair_prefactor(x.t, y.t, alpha, pair_r0(x.r, y.r))};
}

} // namespace

// Terms are accumulated into H, which is not cleared here, so contributions from several of these
// routines can be summed in one matrix.
void path_mm0_stretch_hessian(double* H, const double* coords, const int* types,
                              const mm0_hessian_params& param, int n) {
  if (n < 2) return;
  mh_detail::packed_sink sink{H};
  for (int i = 1; i < n; ++i)
    for (int k = 0; k < i; ++k) {
      const pair_term p = stretch_pair(param.types[types[k]], param.types[types[i]],
                                       param.g_stretch);
      double S[6];
      path_mh_stretch_block(S, coords + 3 * k, coords + 3 * i, p.alpha, p.R);
      sink.stretch(k, i, p.K, S);
    }
}

void path_mm0_bend_hessian(double* H, const double* coords, const int* types,
                           const mm0_hessian_params& param, int n) {
  if (n < 1) return;
  mh_detail::packed_sink sink{H};
  mh_blocks3 blk;
  for (int c = 0; c < n; ++c) {
    const mm0_hessian_type& C = param.types[types[c]];
    // With b above a, every unordered pair of outer atoms comes once per centre: for n = 4 and c =
    // 1 these are (0,2), (0,3) and (2,3).
    for (int b = 1; b < n; ++b) {
      if (b == c) continue;
      const pair_term pb = bend_pair(C, param.types[types[b]], param.g_bend);
      for (int a = 0; a < b; ++a) {
        if (a == c) continue;
        const pair_term pa = bend_pair(C, param.types[types[a]], param.g_bend);
        // Exponents, cut-offs, coordinates and the sink's atom indices must keep the same order,
        // centre last, or blocks land on the wrong atoms.
        path_mh_bend_blocks(blk, pa.alpha, pb.alpha, pa.R, pb.R, coords + 3 * a, coords + 3 * b,
                            coords + 3 * c);
        // The centre's b enters both pair prefactors, so it is squared in the product.
        sink.bend(a, b, c, pa.K * pb.K, blk);
      }
    }
  }
}

// Fewer than four atoms give no term. Four atoms give one out-of-plane term per centre and 12
// torsions: six central bonds with two (k, l) choices each.
void path_mm0_torsion_oop_hessian(double* H, const double* coords, const int* types,
                                  const mm0_hessian_params& param, int n) {
  if (n < 1) return;
  mh_detail::packed_sink sink{H};
  mh_blocks4 blk;
  auto X = [coords](int a) { return coords + 3 * a; };
  // Out-of-plane terms: every centre and every triple a < b < d of others.
  for (int c = 0; c < n; ++c) {
    const mm0_hessian_type& C = param.types[types[c]];
    for (int d = 2; d < n; ++d) {
      if (d == c) continue;
      const pair_term pd = oop_pair(C, param.types[types[d]], param.g_torsion);
      for (int b = 1; b < d; ++b) {
        if (b == c) continue;
        const pair_term pb = oop_pair(C, param.types[types[b]], param.g_torsion);
        for (int a = 0; a < b; ++a) {
          if (a == c) continue;
          const pair_term pa = oop_pair(C, param.types[types[a]], param.g_torsion);
          path_mh_oop_blocks(blk, pa.alpha, pb.alpha, pd.alpha, pa.R, pb.R, pd.R, X(a), X(b),
                             X(d), X(c));
          sink.quad(a, b, d, c, pa.K * pb.K * pd.K, blk);
        }
      }
    }
  }
  // Torsions l-j-i-k over every central bond j < i.
  for (int i = 1; i < n; ++i) {
    const mm0_hessian_type& I = param.types[types[i]];
    for (int j = 0; j < i; ++j) {
      const mm0_hessian_type& J = param.types[types[j]];
      const pair_term pij = torsion_pair(J, I, param.g_torsion);
      // k is bound to i and l to j, so (k, l) and (l, k) are different torsions and both loops
      // cover the full range.
      for (int k = 0; k < n; ++k) {
        if (k == i || k == j) continue;
        const pair_term pik = torsion_pair(I, param.types[types[k]], param.g_torsion);
        for (int l = 0; l < n; ++l) {
          if (l == i || l == j || l == k) continue;
          const pair_term pjl = torsion_pair(J, param.types[types[l]], param.g_torsion);
          path_mh_torsion_blocks(blk, pjl.alpha, pik.alpha, pij.alpha, pjl.R, pik.R, pij.R, X(l),
                                 X(k), X(j), X(i));
          // The prefactors t of i and j each occur in two of the three pairs, those of k and l in
          // one.
          sink.quad(l, k, j, i, pij.K * pik.K * pjl.K, blk);
        }
      }
    }
  }
}

} // namespace talvero
