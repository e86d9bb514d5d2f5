// Environment moments of the MM_1 sites.
#include "models/mm_terms/mm_environment.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

constexpr int kFaR0Environment = 5;                        // fa: r0
constexpr int kTbAEnvironment = 3, kTbOEnvironment = 4, kTbKEnvironment = 0;     // tb: a, o; ints k (c1..c3 first)
// Three ranks give 3 + 5 + 7 = 15 components, which is why higher ranks abort before B is filled.
constexpr int kMaxComponentsEnvironment = 15;              // ranks 1..3

} // namespace

// Accumulates for every site the moments its bonded and near partners produce, and the per-rank
// sums of squares. Derivatives are added pair by pair in the same visit. GA and GS are the energy
// derivatives by A and S, so a pass that uses them has to follow one that produced those values.
void mm_tb_moments_mm1(const mm_environment_io& io, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1 || !io.Lt) return;
  mmdata_rec* r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), tb = *mm_param_kind(r, MM_TB);
  const int order = io.hessian ? 2 : (io.gradient || io.dA) ? 1 : 0;
  // The totals over all sites are the row lengths of dA and dS and must be known before the first
  // pair is added. Ranks 2, 0, 1 give Qt = 8 + 0 + 3 = 11 and St = 3.
  std::size_t Qt = 0, St = 0;
  for (int i = 0; i < n; ++i) {
    if (io.Lt[i] > 3) {
      std::printf(" mm: atom %d: environment moment rank %d is above 3\n", i + 1, io.Lt[i]);
      run_abort();
    }
    Qt += (io.Lt[i] + 1) * (io.Lt[i] + 1) - 1;
    St += io.Lt[i];
  }
  // Unlike a missing tb entry, which just drops the pair, a type without an fa entry stops the
  // run, as no cut-off can be formed.
  auto r0_of = [&](int t) {
    const mm_entry e = mm_slot_entry(fa, t);
    if (!e) {
      std::printf(" mm: type %d has no fa entry\n", t);
      run_abort();
    }
    return e.v[kFaR0Environment];
  };
  double B[10 * kMaxComponentsEnvironment];
  std::size_t qa = 0, sa = 0; // offsets of site i in A and S
  for (int i = 0; i < n; ++i) {
    const int L = io.Lt[i];
    const int M = (L + 1) * (L + 1) - 1;
    if (L <= 0) continue;
    const int ti = s.type[i];
    const double* xi = s.coords + 3 * i;
    // Adds partner j, with bond code g, to site i. The lookup is by owner, so i and j can have
    // different entry values when their roles swap.
    auto partner = [&](int j, int g) {
      const int tj = s.type[j];
      const mm_entry e = mm_owner_entry(tb, mm_pair_bond_class(r, ti, tj, g), ti, tj);
      if (!e) return;
      const double r0 = 0.5 * (r0_of(ti) + r0_of(tj));
      // Form 1 takes its radial parameters from e.v alone; other forms also use a, o and the mean
      // radius r0.
      if (e.i[kTbKEnvironment] == 1)
        mm_site_point_blocks(B, xi, s.coords + 3 * j, e.v, 4, L, 0.0, 0.0, 0.0, order);
      else
        mm_site_point_blocks(B, xi, s.coords + 3 * j, e.v, 3, L, e.v[kTbAEnvironment], e.v[kTbOEnvironment], r0, order);
      if (io.A) {
        for (int c = 0; c < M; ++c) io.A[qa + c] += B[c];
        if (io.S)
          for (int l = 1; l <= L; ++l) {
            double sum = 0.0;
            // S sums the squares of each partner separately; it is not the square of the summed
            // moments. Two partners giving 1 and -1 in one component leave 0 in A but add 2 to S.
            for (int m = 0; m < 2 * l + 1; ++m) sum += B[l * l - 1 + m] * B[l * l - 1 + m];
            io.S[sa + l - 1] += sum;
          }
      }
      if (order < 1) return;
      // n[a][l] = sum_m B_lm dB_lm / dx_i,a
      double nr[3][3] = {};
      for (int a = 0; a < 3; ++a)
        for (int l = 1; l <= L; ++l)
          for (int m = 0; m < 2 * l + 1; ++m)
            nr[a][l - 1] += B[l * l - 1 + m] * B[(1 + a) * M + l * l - 1 + m];
      if (io.dA)
        for (int a = 0; a < 3; ++a) {
          const std::size_t ri = 3 * static_cast<std::size_t>(i) + a;
          const std::size_t rj = 3 * static_cast<std::size_t>(j) + a;
          for (int c = 0; c < M; ++c) {
            // Rows run over coordinates, columns over the components of all sites. B depends on
            // x_i - x_j, so the row of j takes the negated value.
            io.dA[ri * Qt + qa + c] += B[(1 + a) * M + c];
            io.dA[rj * Qt + qa + c] -= B[(1 + a) * M + c];
          }
          if (io.dS)
            for (int l = 0; l < L; ++l) {
              // nr lacks the factor 2 of the derivative of a square, so it is supplied here and in
              // the gradient.
              io.dS[ri * St + sa + l] += 2.0 * nr[a][l];
              io.dS[rj * St + sa + l] -= 2.0 * nr[a][l];
            }
        }
      // Without energy derivatives there is nothing to contract, whatever gradient or Hessian
      // pointers were passed.
      if (!io.GA && !io.GS) return;
      if (io.gradient) {
        double g[3] = {0.0, 0.0, 0.0};
        for (int a = 0; a < 3; ++a) {
          if (io.GA)
            for (int c = 0; c < M; ++c) g[a] += B[(1 + a) * M + c] * io.GA[qa + c];
          if (io.GS)
            for (int l = 0; l < L; ++l) g[a] += 2.0 * nr[a][l] * io.GS[sa + l];
        }
        mm_pair_grad_add(io.gradient, g, i, j, 1.0);
      }
      if (order >= 2 && io.hessian) {
        double h[6];
        // Index pairs for xx, xy, yy, xz, yz, zz, matching the order of the second-derivative rows
        // of B.
        const int pa[6] = {0, 1, 1, 2, 2, 2}, pb[6] = {0, 0, 1, 0, 1, 2};
        for (int t = 0; t < 6; ++t) {
          double v = 0.0;
          const double* d2 = B + (4 + t) * M;
          if (io.GA)
            for (int c = 0; c < M; ++c) v += d2[c] * io.GA[qa + c];
          if (io.GS)
            for (int l = 1; l <= L; ++l) {
              double P = 0.0;
              for (int m = 0; m < 2 * l + 1; ++m) {
                const int c = l * l - 1 + m;
                // Half the second derivative of a squared component: B B'' plus the product of the
                // two first derivatives.
                P += B[c] * d2[c] + B[(1 + pa[t]) * M + c] * B[(1 + pb[t]) * M + c];
              }
              v += 2.0 * P * io.GS[sa + l - 1];
            }
          h[t] = v;
        }
        mm_hess_add_sym_block(io.hessian, h, i, i, 1.0);
        mm_hess_add_sym_block(io.hessian, h, j, j, 1.0);
        mm_hess_add_sym_block(io.hessian, h, i, j, -1.0);
      }
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      partner(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) partner(s.near_partner[k], 0);
    // Both offsets advance only after the two partner lists are done, because the visits address
    // site i through them. Sites of rank 0 skip this and own no components.
    qa += M;
    sa += L;
  }
}

} // namespace talvero
