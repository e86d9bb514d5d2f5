// Charge and site-multipole electrostatics of the MM force field.
#include "models/mm_terms/mm_electrostatics.hpp"

#include "models/mm_terms/mm_angle.hpp"
#include "models/mm_terms/mm_site_electrostatics.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include <cstring>
#include <vector>

namespace talvero {

namespace {

constexpr int kMaxSiteElectrostatics = 15; // components of a rank-3 site

// Rows per derivative order: the value alone, value and gradient, or these plus six second
// derivatives.
int row_count(int d) { return d <= 0 ? 1 : d == 1 ? 4 : 10; }

// Steepness of ranks 1..3 of a site for the pass.
const double* charge_pass_fields(const mm_site_params& p, int t, int flag) {
  return p.site_fields(t, flag == 0 ? mm_site_params::kPaPermanent
                                    : mm_site_params::kPaInducedCharge);
}

} // namespace

void mm_multipole_charge_blocks(double* out, const double* rA, const double* rB,
                                const double* p, int kind, int L, double a_partner, double r_cut,
                                int d) {
  // Rank 0 has no moment components, so nothing is written to out.
  if (L < 1) return;
  const int nr = row_count(d), M = mm_site_size(L);
  // Room for one rank at a time: up to 10 rows of the 7 components of rank 3.
  double set[10 * 7];
  for (int l = 1; l <= L; ++l) {
    const int nb = 2 * l + 1;
    const double p1 = p ? mm_site_harmonic(p[l - 1], a_partner) : 0.0;
    mm_site_pair_block(set, rA, rB, kind, l, 0, p1, 0.0, r_cut, d);
    // Each rank comes back as rows of width 2l + 1 and is spread into rows of width M. For L = 2,
    // M is 8, and the first rank-2 element of row 1 moves from set[5] to out[11].
    for (int k = 0; k < nr; ++k)
      for (int m = 0; m < nb; ++m) out[k * M + l * l - 1 + m] = set[k * nb + m];
  }
}

void mm_multipole_charge_term(double* V, double* phi, double* gradient, const double* mu,
                              const double* q, const int* ranks, const mm_term_lists& s,
                              int flag) {
  if (s.n < 2) return;
  mm_site_check_inputs(ranks, s);
  const mm_site_params p(s.record);
  const int P = run_state.nproc, me = run_state.rank;
  const int d = gradient ? 1 : 0, nr = row_count(d);
  double blocks[4 * kMaxSiteElectrostatics];
  std::size_t off = 0;
  int count = 0;
  for (int i = 0; i < s.n; ++i) {
    const int L = ranks[i], M = mm_site_size(L);
    if (L < 1) continue;
    // The count advances only for sites that carry moments, which evens out the work. With two
    // processes and ranks 1, 0, 2, 1, sites 0, 2 and 3 go to processes 0, 1 and 0.
    const bool own = count++ % P == me;
    if (own) {
      const int ti = s.type[i];
      const double* xi = s.coords + 3 * i;
      const double* pi = charge_pass_fields(p, ti, flag);
      const double* mi = (phi || gradient) ? mu + off : nullptr;
      mm_site_for_partners(s, i, [&](int f, int code, bool bonded) {
        const int tf = s.type[f];
        const double* xf = s.coords + 3 * f;
        // An excluded pair gets minus its undamped block, which cancels the full interaction that
        // the all-pairs fields contain. The steepness and cut-off are not needed for it.
        if (bonded && p.excluded(ti, tf, code)) {
          mm_multipole_charge_blocks(blocks, xi, xf, nullptr, 0, L, 0.0, 0.0, d);
          for (int k = 0; k < nr * M; ++k) blocks[k] = -blocks[k];
        } else {
          // Kind -1 asks for the damping remainder only, since the plain part of the pair is
          // already in the all-pairs fields.
          mm_multipole_charge_blocks(blocks, xi, xf, pi, -1, L, p.charge_steepness(tf),
                                     p.r_cut(ti, tf), d);
        }
        if (V)
          for (int c = 0; c < M; ++c) V[off + c] += q[f] * blocks[c];
        if (phi) {
          double t = 0.0;
          for (int c = 0; c < M; ++c) t += mi[c] * blocks[c];
          phi[f] += t;
        }
        if (gradient)
          for (int a = 0; a < 3; ++a) {
            double t = 0.0;
            for (int c = 0; c < M; ++c) t += blocks[(1 + a) * M + c] * mi[c];
            // The block rows are derivatives by the site position. The interaction depends on the
            // difference of the two positions, so the charge takes the opposite sign.
            gradient[3 * i + a] += q[f] * t;
            gradient[3 * f + a] -= q[f] * t;
          }
      });
    }
    // The offset moves past sites of other processes too; otherwise own sites would read and write
    // the components of a different atom.
    off += static_cast<std::size_t>(M);
  }
}

// Runs every site against every other atom and evaluates the complete interaction, not a
// correction. One set of blocks per pair feeds all outputs: contracted with mu for dphi, with q
// for dV, and with both for the gradient and Hessian.
void mm_multipole_charge_term_mm1(double* Bm, double* gradient, double* hessian, double* dVdx,
                                  double* dphidx, const double* mu, const double* q,
                                  const int* ranks, const mm_term_lists& s, int flag) {
  const int n = s.n;
  if (n < 1) return;
  mm_site_check_inputs(ranks, s);
  const mm_site_params p(s.record);
  const int d = hessian ? 2 : (gradient || dVdx || dphidx) ? 1 : 0;
  const std::vector<std::size_t> off = mm_site_offsets(ranks, n);
  const std::size_t Mtot = off[n], N = static_cast<std::size_t>(n);
  // Clearing first matters because the diagonal and the excluded pairs are skipped below and must
  // read as zero.
  if (Bm) std::memset(Bm, 0, sizeof(double) * N * Mtot);
  // mu is touched only for outputs that contract with the moments, so it may be null when just Bm
  // and dVdx are wanted.
  const bool moments = gradient || hessian || dphidx;
  std::vector<int> mark(N);
  double blocks[10 * kMaxSiteElectrostatics];
  for (int i = 0; i < n; ++i) {
    const int L = ranks[i], M = mm_site_size(L);
    if (L < 1) continue;
    const int ti = s.type[i];
    const double* xi = s.coords + 3 * i;
    const double* pi = charge_pass_fields(p, ti, flag);
    const double* mi = moments ? mu + off[i] : nullptr;
    // The marks are refreshed for each site: a negative mark selects the undamped block, 0 or more
    // the damped one, and only codes from 1 up can be excluded.
    mm_site_mark_partners(mark, s, i);
    for (int f = 0; f < n; ++f) {
      if (f == i) continue;
      const int tf = s.type[f], c = mark[f];
      const double* xf = s.coords + 3 * f;
      if (c >= 1 && p.excluded(ti, tf, c)) continue;
      if (c >= 0)
        mm_multipole_charge_blocks(blocks, xi, xf, pi, 1, L, p.charge_steepness(tf),
                                   p.r_cut(ti, tf), d);
      else
        mm_multipole_charge_blocks(blocks, xi, xf, nullptr, 0, L, 0.0, 0.0, d);
      // Row f, starting at the column of site i, receives the value row, the first M doubles of
      // blocks.
      if (Bm) std::memcpy(Bm + f * Mtot + off[i], blocks, sizeof(double) * M);
      if (d < 1) continue;
      double t[3] = {0.0, 0.0, 0.0};
      // t is the gradient, by the site position, of the potential the moments of i make at f; it
      // is not yet multiplied by the charge.
      if (mi)
        for (int a = 0; a < 3; ++a)
          for (int k = 0; k < M; ++k) t[a] += blocks[(1 + a) * M + k] * mi[k];
      if (gradient)
        for (int a = 0; a < 3; ++a) {
          gradient[3 * i + a] += q[f] * t[a];
          gradient[3 * f + a] -= q[f] * t[a];
        }
      if (hessian) {
        double S[6];
        for (int e = 0; e < 6; ++e) {
          double h = 0.0;
          for (int k = 0; k < M; ++k) h += blocks[(4 + e) * M + k] * mi[k];
          // The second derivatives of the pair energy, the same for both diagonal blocks and
          // negated for the mixed one.
          S[e] = q[f] * h;
        }
        mm_hess_add_sym_block(hessian, S, f, f, 1.0);
        mm_hess_add_sym_block(hessian, S, i, i, 1.0);
        mm_hess_add_sym_block(hessian, S, f, i, -1.0);
      }
      if (dphidx)
        for (int a = 0; a < 3; ++a) {
          // Moving i changes phi[f] by t and moving f by -t. Rows run over coordinates and the
          // column is the atom whose potential changes, here always f.
          dphidx[(3 * f + a) * N + f] -= t[a];
          dphidx[(3 * i + a) * N + f] += t[a];
        }
      if (dVdx)
        for (int a = 0; a < 3; ++a) {
          double* rf = dVdx + (3 * f + a) * Mtot + off[i];
          double* ri = dVdx + (3 * i + a) * Mtot + off[i];
          const double* D = blocks + (1 + a) * M;
          for (int k = 0; k < M; ++k) {
            // At fixed q the derivative of V is the bare block times the charge, so the moments do
            // not enter.
            rf[k] -= q[f] * D[k];
            ri[k] += q[f] * D[k];
          }
        }
    }
  }
}

} // namespace talvero
