// Environment-dependent pair energy of theory MM_1.
#include "models/mm_terms/mm1_environment_pair.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

// Index of r0 among the real values of an fa entry; the average of two atoms' r0 is the cut-off
// handed to the radial forms below.
constexpr int kFaR0Mm1EnvironmentPair = 5;                                                     // fa: r0
// c, ci and cj each take three consecutive values, one per rank: a rank-2 component reads v[1],
// v[4] and v[7]. k indexes the separate integer array.
constexpr int kFbC = 0, kFbCi = 3, kFbCj = 6, kFbA = 9, kFbO = 10, kFbK = 0; // fb
constexpr int kTbAMm1EnvironmentPair = 3, kTbOMm1EnvironmentPair = 4, kTbKMm1EnvironmentPair = 0;                                  // tb: a, o; ints k
constexpr int kSbSiMm1EnvironmentPair = 0, kSbSjMm1EnvironmentPair = 1, kSbAMm1EnvironmentPair = 2, kSbOMm1EnvironmentPair = 3, kSbK = 0;            // sb
constexpr int kMaxComponentsMm1EnvironmentPair = 15;                                           // ranks 1..3

// Rank of component c of a site block (ranks 1..3 at l^2 - 1).
int rank_of_mm1_environment_pair(int c) { return c < 3 ? 1 : c < 8 ? 2 : 3; }

} // namespace

// Pairs are directed: site i supplies the moments and the rank limit, and each partner j from its
// two lists adds one term. V is built from a single direction block and contracted with D = A_i -
// B2; all outputs are products of these and their derivatives. n must be given once an fb pair
// occurs, while a null A counts as zero.
void mm_fb_term_mm1(const mm_fb_term_io &io, const mm_term_lists &s) {
  const int n = s.n;
  if (n < 1 || !io.Lt)
    return;
  mmdata_rec *r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), fb = *mm_param_kind(r, MM_FB),
                     tb = *mm_param_kind(r, MM_TB), sb = *mm_param_kind(r, MM_SB);
  // dEdn and GA need values alone and leave the order at 0; Dn and X are coordinate derivatives,
  // so they require first derivatives even without a gradient.
  const int order = io.hessian ? 2 : (io.gradient || io.Dn || io.X) ? 1 : 0;
  const std::size_t N = static_cast<std::size_t>(n), rows = 3 * N;
  std::size_t Qt = 0;
  for (int i = 0; i < n; ++i) {
    // The scratch blocks hold 3 + 5 + 7 = 15 components, so a higher rank would overrun them. The
    // check runs before any output is touched.
    if (io.Lt[i] > 3) {
      std::printf(" mm: atom %d: environment moment rank %d is above 3\n", i + 1, io.Lt[i]);
      run_abort();
    }
    if (io.Lt[i] > 0)
      Qt += (io.Lt[i] + 1) * (io.Lt[i] + 1) - 1;
  }
  auto r0_of = [&](int atom) {
    const mm_entry e = mm_slot_entry(fa, s.type[atom]);
    if (!e) {
      std::printf(" mm: atom %d (type %.32s) has no fa entry\n", atom + 1,
                  mm_type_label(r, s.type[atom]));
      run_abort();
    }
    return e.v[kFaR0Mm1EnvironmentPair];
  };
  auto refuse = [&](int i, int j, const char *what) {
    std::printf(" mm: atoms %d and %d: the fb entry needs %s\n", i + 1, j + 1, what);
    run_abort();
  };
  const int pa[6] = {0, 1, 1, 2, 2, 2}, pb[6] = {0, 0, 1, 0, 1, 2};
  double B[10 * kMaxComponentsMm1EnvironmentPair], B2[10 * kMaxComponentsMm1EnvironmentPair], V[10 * kMaxComponentsMm1EnvironmentPair];
  double Bi[4 * kMaxComponentsMm1EnvironmentPair], Bj[4 * kMaxComponentsMm1EnvironmentPair], D[kMaxComponentsMm1EnvironmentPair], sr[10];
  std::size_t qa = 0;
  for (int i = 0; i < n; ++i) {
    const int L = io.Lt[i];
    if (L <= 0)
      continue;
    const int M = (L + 1) * (L + 1) - 1;
    const int ti = s.type[i];
    const double *xi = s.coords + 3 * i;
    auto partner = [&](int j, int g) {
      const int tj = s.type[j];
      const int cls = mm_pair_bond_class(r, ti, tj, g);
      const mm_entry e = mm_owner_entry(fb, cls, ti, tj);
      if (!e)
        return;
      // A pair without an fb entry is skipped silently, but with one the tb and sb entries are
      // mandatory. Both are dereferenced below, which relies on refuse not returning.
      const mm_entry t = mm_owner_entry(tb, cls, ti, tj);
      if (!t)
        refuse(i, j, "a tb entry of the pair");
      const mm_entry c = mm_slot_entry(sb, cls);
      if (!c)
        refuse(i, j, "an sb entry of the pair");
      const double r0 = 0.5 * (r0_of(i) + r0_of(j));
      const double *xj = s.coords + 3 * j;

      // Coordination shares: j takes si when (ref1 < ref0) == (t_i < t_j).
      const bool jfirst = (c.refs[2] < c.refs[0]) == (ti < tj);
      const double sj = jfirst ? c.v[kSbSiMm1EnvironmentPair] : c.v[kSbSjMm1EnvironmentPair];
      const double si = jfirst ? c.v[kSbSjMm1EnvironmentPair] : c.v[kSbSiMm1EnvironmentPair];
      for (double &v : sr)
        v = 0.0;
      // With k = 0 the factor s is the constant 1 and its derivatives keep the zeros set above, so
      // the sr terms of the gradient and Hessian vanish.
      if (c.i[kSbK] == 1) {
        mm_pair_peak_linear(sr, xj, xi, order, 1.0, 0.0, c.v[kSbAMm1EnvironmentPair], c.v[kSbOMm1EnvironmentPair], r0);
      } else if (c.i[kSbK] == 0) {
        sr[0] = 1.0;
      } else {
        std::printf(" mm: atoms %d and %d: sb form k = %d is not 0 or 1 for an fb pair\n", i + 1,
                    j + 1, c.i[kSbK]);
        run_abort();
      }

      // No weights are passed for B, because V, Bi and Bj each apply their own per-rank weights to
      // the same block; B2 has one set and gets it in the call.
      if (e.i[kFbK] == 1)
        mm_site_point_blocks(B, xi, xj, nullptr, 4, L, 0.0, 0.0, 0.0, order);
      else
        mm_site_point_blocks(B, xi, xj, nullptr, 3, L, e.v[kFbA], e.v[kFbO], r0, order);
      if (t.i[kTbKMm1EnvironmentPair] == 1)
        mm_site_point_blocks(B2, xi, xj, t.v, 4, L, 0.0, 0.0, 0.0, order);
      else
        mm_site_point_blocks(B2, xi, xj, t.v, 3, L, t.v[kTbAMm1EnvironmentPair], t.v[kTbOMm1EnvironmentPair], r0, order);

      // The pair's own share is taken out of both coordination numbers: n_i = 3.2 with s = 0.5 and
      // s_i = 1 leaves wi = 2.7.
      const double wi = io.n[i] - sr[0] * si, wj = io.n[j] - sr[0] * sj;
      // Blocks of M components follow each other: the value, three first and six second
      // derivatives, the latter in the order of pa and pb.
      const int nb = order >= 2 ? 10 : order >= 1 ? 4 : 1;
      for (int cc = 0; cc < M; ++cc) {
        const int l = rank_of_mm1_environment_pair(cc) - 1;
        const double c0 = e.v[kFbC + l], ci = e.v[kFbCi + l], cj = e.v[kFbCj + l];
        for (int b = 0; b < nb; ++b) {
          const double x = B[b * M + cc];
          V[b * M + cc] = (c0 + wi * ci + wj * cj) * x;
          // Bi and Bj stop at first derivatives; the second derivatives of B enter only through V,
          // already weighted.
          if (b < 4) {
            Bi[b * M + cc] = ci * x;
            Bj[b * M + cc] = cj * x;
          }
        }
        D[cc] = (io.A ? io.A[qa + cc] : 0.0) - B2[cc];
      }
      // Product-rule part from s(r) inside wi and wj. The plus sign is right because the sb form
      // was called with j before i, so its first derivatives have the opposite sign to those of B
      // and cancel the minus in n_i - s s_i. V must be complete here, as G_A's derivatives and the
      // Hessian read it.
      if (order >= 1)
        for (int a = 0; a < 3; ++a)
          for (int cc = 0; cc < M; ++cc)
            V[(1 + a) * M + cc] += (sj * Bj[cc] + si * Bi[cc]) * sr[1 + a];

      // ei and ej are the derivatives by wi and wj, hence also by n_i and n_j, since the shares do
      // not depend on n.
      double energy = 0.0, ei = 0.0, ej = 0.0;
      for (int cc = 0; cc < M; ++cc) {
        energy += V[cc] * D[cc];
        ei += Bi[cc] * D[cc];
        ej += Bj[cc] * D[cc];
      }
      if (io.energy)
        *io.energy += energy;
      if (io.dEdn) {
        io.dEdn[i] += ei;
        io.dEdn[j] += ej;
      }
      if (io.GA)
        for (int cc = 0; cc < M; ++cc)
          io.GA[qa + cc] += V[cc];
      if (order < 1)
        return;

      double gr[3], ui[3], uj[3], u[3];
      for (int a = 0; a < 3; ++a) {
        const double *dV = V + (1 + a) * M;
        const double *dB2 = B2 + (1 + a) * M;
        const double *dBi = Bi + (1 + a) * M;
        const double *dBj = Bj + (1 + a) * M;
        double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
        for (int cc = 0; cc < M; ++cc) {
          x += dV[cc] * D[cc] - dB2[cc] * V[cc];
          y += dBi[cc] * D[cc] - dB2[cc] * Bi[cc];
          z += dBj[cc] * D[cc] - dB2[cc] * Bj[cc];
          // u leaves out the dB2 part: the Hessian gets that from the products of first
          // derivatives of V and B2, where V already holds the s(r) terms.
          w += (sj * dBj[cc] + si * dBi[cc]) * D[cc];
        }
        gr[a] = x;
        ui[a] = y;
        uj[a] = z;
        u[a] = w;
      }
      if (io.gradient)
        mm_pair_grad_add(io.gradient, gr, i, j, 1.0);
      if (io.Dn) {
        for (int a = 0; a < 3; ++a) {
          // The pair depends on x_i - x_j alone, so the columns of j carry the negative of those
          // of i.
          io.Dn[i + N * (3 * i + a)] += ui[a];
          io.Dn[i + N * (3 * j + a)] -= ui[a];
          io.Dn[j + N * (3 * i + a)] += uj[a];
          io.Dn[j + N * (3 * j + a)] -= uj[a];
        }
        // dEdn also moves with A_i through Bi . A_i and Bj . A_i. Half of this goes here and half
        // into X below, so that the caller's symmetrised sum counts the n-A coupling once.
        if (io.dA)
          for (std::size_t k = 0; k < rows; ++k) {
            double x = 0.0, y = 0.0;
            for (int cc = 0; cc < M; ++cc) {
              x += Bi[cc] * io.dA[k * Qt + qa + cc];
              y += Bj[cc] * io.dA[k * Qt + qa + cc];
            }
            io.Dn[i + N * k] += 0.5 * x;
            io.Dn[j + N * k] += 0.5 * y;
          }
      }
      if (io.X) {
        for (int a = 0; a < 3; ++a)
          for (int cc = 0; cc < M; ++cc) {
            io.X[(3 * i + a) * Qt + qa + cc] += V[(1 + a) * M + cc];
            io.X[(3 * j + a) * Qt + qa + cc] -= V[(1 + a) * M + cc];
          }
        if (io.dn)
          for (std::size_t k = 0; k < rows; ++k) {
            const double gi = 0.5 * io.dn[i + N * k], gj = 0.5 * io.dn[j + N * k];
            for (int cc = 0; cc < M; ++cc)
              io.X[k * Qt + qa + cc] += gj * Bj[cc] + gi * Bi[cc];
          }
      }
      if (order < 2 || !io.hessian)
        return;
      double h[6];
      // At fixed n and A: V'' . D, the crossed first derivatives of V and B2, and V . B2'', then
      // the mixed products of s' with the derivatives of Bi and Bj, and last s'' times the
      // derivatives by wi and wj. Second derivatives do not change sign with the argument order,
      // so the last term keeps its minus.
      for (int q = 0; q < 6; ++q) {
        const double *d2V = V + (4 + q) * M;
        const double *d2B2 = B2 + (4 + q) * M;
        const double *Va = V + (1 + pa[q]) * M;
        const double *Vb = V + (1 + pb[q]) * M;
        const double *Ca = B2 + (1 + pa[q]) * M;
        const double *Cb = B2 + (1 + pb[q]) * M;
        double x = 0.0;
        for (int cc = 0; cc < M; ++cc)
          x += d2V[cc] * D[cc] - (Va[cc] * Cb[cc] + Ca[cc] * Vb[cc]) - d2B2[cc] * V[cc];
        x += u[pa[q]] * sr[1 + pb[q]] + sr[1 + pa[q]] * u[pb[q]];
        x -= (si * ei + sj * ej) * sr[4 + q];
        h[q] = x;
      }
      mm_hess_add_sym_block(io.hessian, h, i, i, 1.0);
      mm_hess_add_sym_block(io.hessian, h, j, j, 1.0);
      mm_hess_add_sym_block(io.hessian, h, i, j, -1.0);
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      partner(s.bond_partner[k], s.bond_rank[k]);
    // Near partners have no bond code of their own and are classed with code 0.
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k)
      partner(s.near_partner[k], 0);
    // Sites skipped for L <= 0 have no columns in Qt either, so qa stays aligned: ranks 1, 0, 2
    // give offsets 0 and 3 and Qt = 11.
    qa += M;
  }
}

} // namespace talvero
