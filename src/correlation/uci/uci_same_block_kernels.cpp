// Same-block kernels: whole particle runs (hole terms) or, after the block
// is turned hole-fastest, whole hole rows (particle terms) of the
// coefficient block are added, times one signed operator element, onto the
// sigma block. String tables and work arrays are taken once per call.
#include "correlation/uci/uci_same_block_kernels.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "correlation/uci/uci_double_kernels.hpp"
#include "correlation/uci/uci_space.hpp"
#include "correlation/uci/uci_string_tables.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// True when the block holds no determinant. Level p = q = 0 is inside and has exactly one. The
// kernels test this before they size any table or array.
bool outside(int noa, int nob, int nva, int nvb, int p, int q) {
  return p < 0 || q < 0 || p > noa || q > nob || p > nva || q > nvb;
}

// An empty list (k = 0) gives false without touching s, as happens when both orbitals of a
// two-element string are taken out.
bool same_block_member(const int* s, int k, int v) {
  for (int t = 0; t < k; ++t)
    if (s[t] == v) return true;
  return false;
}

// One target string of a same-spin pair replacement: its rank and the integral with the sign
// already applied. It holds nothing about the other spin, so one list serves all strings of that
// spin.
struct Term {
  i64 rank;
  double value;
};

// The particle terms of one block with the holes as the fast index: the
// coefficients (particle index P fastest, t of them per hole row) are
// copied to c_t(P, h) = c(P + t h), the terms add contiguous runs of the
// nh hole values, and finish adds the result back in the block layout.
class HoleRows {
 public:
  // Turns the block so that all holes of one particle index lie side by side. With t = 3 and nh =
  // 2 the entry P = 1, h = 1 moves from c[1 + 3 * 1 = 4] to c_[1 * 2 + 1 = 3]. The sums start at
  // zero in an array of their own.
  HoleRows(const double* c, i64 t, i64 nh) : t_(t), nh_(nh), c_(t * nh), s_(t * nh, 0.0) {
    for (i64 h = 0; h < nh; ++h)
      for (i64 P = 0; P < t; ++P) c_[P * nh + h] = c[P + t * h];
  }
  // sigma(to, h) += v c(from, h) for every hole row h.
  void add(i64 to, i64 from, double v) {
    // Reads come from c_ and writes go to s_, so to may equal from and no term sees an already
    // updated value.
    double* s = s_.data() + to * nh_;
    const double* x = c_.data() + from * nh_;
    for (i64 h = 0; h < nh_; ++h) s[h] += v * x[h];
  }
  // To be called once, after the last add: the sums are not cleared, so a second call would add
  // them again. It updates every entry of sigma, whichever slice was worked on, so slices running
  // at once must not share sigma unguarded.
  void finish(double* sigma) const {
    for (i64 h = 0; h < nh_; ++h)
      for (i64 P = 0; P < t_; ++P) sigma[P + t_ * h] += s_[P * nh_ + h];
  }

 private:
  // t_ is the number of particle indices, nh_ the number of hole indices; both arrays hold t_ *
  // nh_ values.
  i64 t_, nh_;
  std::vector<double> c_, s_;
};

} // namespace

// A hole replacement leaves the particles alone, so each term moves a whole run of t coefficients
// from one hole pair to another.
void uci_sigma_same_hole_1e(double* sigma, const double* fock_a, const double* fock_b,
                            const double* c, int noa, int nob, int nva, int nvb, int p, int q,
                            uci_slice slice) {
  if (outside(noa, nob, nva, nvb, p, q)) return;
  const i64 t = uci_binom(nva, p) * uci_binom(nvb, q), Ha = uci_binom(noa, p);
  const i64 Hb = uci_binom(nob, q);
  const uci_replacements RA = uci_replacement_table(uci_strings(p, noa));
  const uci_replacements RB = uci_replacement_table(uci_strings(q, nob));
  for (i64 bh = 0; bh < Hb; ++bh)
    for (i64 ah = 0; ah < Ha; ++ah) {
      // Shared out by hole pair, not by single determinant: the slice takes or leaves the whole
      // particle run.
      if (!slice.mine(ah + Ha * bh)) continue;
      const double* from = c + t * (ah + Ha * bh);
      // Target runs may belong to hole pairs of other slices, so writes are not confined to the
      // slice's own part of sigma.
      auto run = [&](i64 nah, i64 nbh, double v) {
        double* to = sigma + t * (nah + Ha * nbh);
        for (i64 x = 0; x < t; ++x) to[x] += v * from[x];
      };
      for (const uci_replacement *x = RA.of(ah), *xe = x + RA.per; x < xe; ++x) {
        const double v = fock_a[uci_packed(x->out, x->in)];
        // A hole put back at its own position (x->i == x->pos) has an even sum and contributes
        // minus the diagonal Fock element; the particle kernel has the opposite sign.
        run(x->rank, bh, ((x->i + x->pos) & 1) ? v : -v);
      }
      for (const uci_replacement *x = RB.of(bh), *xe = x + RB.per; x < xe; ++x) {
        const double v = fock_b[uci_packed(x->out, x->in)];
        run(ah, x->rank, ((x->i + x->pos) & 1) ? v : -v);
      }
    }
}

// Particle replacements would jump about in the fast index of the block, so the terms run on the
// turned copy in HoleRows and each one covers all holes at once.
void uci_sigma_same_particle_1e(double* sigma, const double* fock_a, const double* fock_b,
                                const double* c, int noa, int nob, int nva, int nvb, int p,
                                int q, uci_slice slice) {
  if (outside(noa, nob, nva, nvb, p, q)) return;
  const i64 Pa = uci_binom(nva, p), Pb = uci_binom(nvb, q);
  const uci_replacements RA = uci_replacement_table(uci_strings(p, nva));
  const uci_replacements RB = uci_replacement_table(uci_strings(q, nvb));
  HoleRows rows(c, Pa * Pb, uci_binom(noa, p) * uci_binom(nob, q));
  for (i64 bp = 0; bp < Pb; ++bp)
    for (i64 ap = 0; ap < Pa; ++ap) {
      const i64 src = ap + Pa * bp;
      // The slice counts particle pairs here, unlike in the hole kernel, and each pair brings all
      // its hole values along.
      if (!slice.mine(src)) continue;
      for (const uci_replacement *x = RA.of(ap), *xe = x + RA.per; x < xe; ++x) {
        // Virtual orbitals follow the occupied ones in the Fock matrix, hence the shift by noa;
        // the packed index does not care which of in and out is larger.
        const double v = fock_a[uci_packed(noa + x->in, noa + x->out)];
        rows.add(x->rank + Pa * bp, src, ((x->i + x->pos) & 1) ? -v : v);
      }
      for (const uci_replacement *x = RB.of(bp), *xe = x + RB.per; x < xe; ++x) {
        const double v = fock_b[uci_packed(nob + x->in, nob + x->out)];
        rows.add(ap + Pa * x->rank, src, ((x->i + x->pos) & 1) ? -v : v);
      }
    }
  // Until this point sigma is untouched.
  rows.finish(sigma);
}

// Three additive parts: hole pairs of alpha, hole pairs of beta, and one hole of each spin. Every
// part moves whole particle runs between hole pairs.
void uci_sigma_same_hole_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                            const double* eri_ab, const double* c, int noa, int nob, int nva,
                            int nvb, int p, int q, uci_slice slice) {
  if (outside(noa, nob, nva, nvb, p, q)) return;
  const i64 t = uci_binom(nva, p) * uci_binom(nvb, q), Ha = uci_binom(noa, p);
  const i64 Hb = uci_binom(nob, q);
  // Step between beta pairs in eri_ab, whose fast index is the alpha pair.
  const i64 npair = uci_tri(noa + nva);
  auto run = [&](i64 to_pair, i64 from_pair, double v) {
    double* to = sigma + t * to_pair;
    const double* from = c + t * from_pair;
    for (i64 x = 0; x < t; ++x) to[x] += v * from[x];
  };
  // Two holes u = s[k] < v = s[j] of one spin's string replaced by x < y:
  // the terms of each string once, then every string of the other spin.
  std::vector<Term> terms;
  // k is the level, no the occupied count and w the integrals of the spin that changes; beta only
  // decides how its string and the other one combine into a hole pair index.
  auto same_spin = [&](int k, int no, const double* w, bool beta) {
    // Needed before rest is sized, since k - 2 would be negative below two holes.
    if (k < 2) return;
    const uci_string_list L = uci_strings(k, no);
    const uci_binomials B(no, k);
    std::vector<int> rest(k - 2);
    for (i64 r = 0; r < L.count; ++r) {
      const int* s = L.at(r);
      terms.clear();
      for (int j = 1; j < k; ++j)
        for (int kk = 0; kk < j; ++kk) {
          // u and v may return as x or y, so the list holds the unchanged string and single
          // replacements too. For k = 3 and no = 4 there are 3 pairs to remove and 3 pairs to
          // insert each time, 9 terms in all.
          const int u = s[kk], v = s[j];
          for (int e = 0, m = 0; e < k; ++e)
            if (e != j && e != kk) rest[m++] = s[e];
          for (int y = 0; y < no; ++y) {
            if (same_block_member(rest.data(), k - 2, y)) continue;
            for (int x = 0; x < y; ++x) {
              if (same_block_member(rest.data(), k - 2, x)) continue;
              int g1, g2;
              const i64 n = uci_rank_with_two(rest.data(), k - 2, x, y, B, g1, g2);
              // Direct minus exchange integral; the pairing of u with x and v with y fixes the
              // sign convention used below.
              const double val = w[uci_packed(uci_packed(u, x), uci_packed(v, y))] -
                                 w[uci_packed(uci_packed(u, y), uci_packed(v, x))];
              // The extra 1 offsets the two removed positions being different. Two holes put back
              // into an empty rest with g1 = g2 = 0 give 0 + 1 + 0 + 0 + 1 = 2, so val keeps its
              // sign.
              terms.push_back({n, ((kk + j + g1 + g2 + 1) & 1) ? -val : val});
            }
          }
        }
      const i64 other = beta ? Ha : Hb;
      for (i64 o = 0; o < other; ++o) {
        // The hole pair index is alpha rank plus Ha times beta rank, so the changed string r is
        // the slow part for beta and the fast part for alpha.
        const i64 src = beta ? o + Ha * r : r + Ha * o;
        if (!slice.mine(src)) continue;
        for (const Term& e : terms) run(beta ? o + Ha * e.rank : e.rank + Ha * o, src, e.value);
      }
    }
  };
  same_spin(p, noa, eri_aa, false);
  same_spin(q, nob, eri_bb, true);
  // One hole of each spin: alpha u -> x, beta w -> z.
  const uci_replacements RA = uci_replacement_table(uci_strings(p, noa));
  const uci_replacements RB = uci_replacement_table(uci_strings(q, nob));
  for (i64 bh = 0; bh < Hb; ++bh)
    for (i64 ah = 0; ah < Ha; ++ah) {
      const i64 src = ah + Ha * bh;
      if (!slice.mine(src)) continue;
      for (const uci_replacement *x = RA.of(ah), *xe = x + RA.per; x < xe; ++x) {
        // Fixes the alpha pair once; the inner loop then steps through beta pairs by npair. With
        // npair = 15, alpha pair (1,0) and beta pair (1,1) address element 1 + 15 * 2 = 31.
        const double* w = eri_ab + uci_packed(x->in, x->out);
        for (const uci_replacement *y = RB.of(bh), *ye = y + RB.per; y < ye; ++y) {
          const double val = w[npair * uci_packed(y->in, y->out)];
          // Each spin's hole would bring its own minus sign; the two cancel, so an even sum keeps
          // val.
          run(x->rank + Ha * y->rank, src, ((x->i + x->pos + y->i + y->pos) & 1) ? -val : val);
        }
      }
    }
}

// The same three parts as for the holes, but gathered in HoleRows and added to sigma at the end.
void uci_sigma_same_particle_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                                const double* eri_ab, const double* c, int noa, int nob, int nva,
                                int nvb, int p, int q, uci_slice slice) {
  if (outside(noa, nob, nva, nvb, p, q)) return;
  const i64 Pa = uci_binom(nva, p), Pb = uci_binom(nvb, q);
  const i64 npair = uci_tri(noa + nva);
  HoleRows rows(c, Pa * Pb, uci_binom(noa, p) * uci_binom(nob, q));
  // Two particles b1 = s[j1] < b2 = s[j2] of one spin's string replaced by
  // a1 < a2: the terms of each string once, then applied to every string of
  // the other spin (stride: the step between those strings in the block).
  std::vector<Term> terms;
  // A string r of the changed spin and o of the other one meet at r * step + o * other_step. Alpha
  // uses step 1 and other_step Pa, beta the reverse, so one body serves both spins.
  auto same_spin = [&](int k, int no, int nv, const double* w, i64 count, i64 step, i64 other,
                       i64 other_step) {
    if (k < 2) return;
    const uci_string_list L = uci_strings(k, nv);
    const uci_binomials B(nv, k);
    std::vector<int> rest(k - 2);
    for (i64 r = 0; r < count; ++r) {
      if (!slice.mine(r)) continue; // shared out by the string, not the determinant
      const int* s = L.at(r);
      terms.clear();
      for (int j2 = 1; j2 < k; ++j2)
        for (int j1 = 0; j1 < j2; ++j1) {
          // Shifted copies for the integrals only; rest, a1 and a2 stay virtual indices because
          // the ranks need them.
          const int B1 = no + s[j1], B2 = no + s[j2];
          for (int u = 0, m = 0; u < k; ++u)
            if (u != j1 && u != j2) rest[m++] = s[u];
          for (int a2 = 0; a2 < nv; ++a2) {
            if (same_block_member(rest.data(), k - 2, a2)) continue;
            for (int a1 = 0; a1 < a2; ++a1) {
              if (same_block_member(rest.data(), k - 2, a1)) continue;
              int g1, g2;
              const i64 n = uci_rank_with_two(rest.data(), k - 2, a1, a2, B, g1, g2);
              const int A1 = no + a1, A2 = no + a2;
              const double val = w[uci_packed(uci_packed(A1, B1), uci_packed(A2, B2))] -
                                 w[uci_packed(uci_packed(A1, B2), uci_packed(A2, B1))];
              // Same sign rule as for two holes: an even number of minus signs leaves the direct
              // term positive for an unchanged pair.
              terms.push_back({n, ((j1 + j2 + g1 + g2 + 1) & 1) ? -val : val});
            }
          }
        }
      for (i64 o = 0; o < other; ++o)
        for (const Term& t : terms)
          rows.add(t.rank * step + o * other_step, r * step + o * other_step, t.value);
    }
  };
  // An upper bound on the terms of one string, and clear keeps the capacity, so the list does not
  // grow while strings are walked. For p = 3 and nva = 5, both the larger ones, 3 * 10 = 30 are
  // reserved and 3 * 6 = 18 used.
  terms.reserve(std::size_t(uci_binom(std::max(p, q), 2) * uci_binom(std::max(nva, nvb), 2)));
  same_spin(p, noa, nva, eri_aa, Pa, 1, Pb, Pa);
  // The beta string is the slow part of the particle index, so its step is Pa.
  same_spin(q, nob, nvb, eri_bb, Pb, Pa, Pa, 1);
  // One particle of each spin: alpha b -> a, beta d -> e.
  const uci_replacements RA = uci_replacement_table(uci_strings(p, nva));
  const uci_replacements RB = uci_replacement_table(uci_strings(q, nvb));
  for (i64 bp = 0; bp < Pb; ++bp)
    for (i64 ap = 0; ap < Pa; ++ap) {
      const i64 src = ap + Pa * bp;
      // Shared out over Pa * Pb particle pairs, while the two same-spin parts split Pa and Pb
      // strings; each part is complete only over all slices.
      if (!slice.mine(src)) continue;
      for (const uci_replacement *x = RA.of(ap), *xe = x + RA.per; x < xe; ++x) {
        const double* w = eri_ab + uci_packed(noa + x->in, noa + x->out);
        for (const uci_replacement *y = RB.of(bp), *ye = y + RB.per; y < ye; ++y) {
          const double val = w[npair * uci_packed(nob + y->in, nob + y->out)];
          rows.add(x->rank + Pa * y->rank, src,
                   ((x->i + x->pos + y->i + y->pos) & 1) ? -val : val);
        }
      }
    }
  // Covers all three parts with a single write-back, so it has to stay behind the last rows.add.
  rows.finish(sigma);
}

// Replaces one hole and one particle together, in all four spin combinations. For each hole
// replacement the integrals are first laid out as small tables, then every particle replacement of
// the source run picks its element from them.
void uci_sigma_hole_particle_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                                const double* eri_ab, const double* c, int noa, int nob, int nva,
                                int nvb, int p, int q, uci_slice slice) {
  if (outside(noa, nob, nva, nvb, p, q)) return;
  const i64 Pa = uci_binom(nva, p), Pb = uci_binom(nvb, q), Ha = uci_binom(noa, p);
  const i64 Hb = uci_binom(nob, q), t = Pa * Pb;
  const i64 npair = uci_tri(noa + nva);
  const uci_replacements AH = uci_replacement_table(uci_strings(p, noa));
  const uci_replacements BH = uci_replacement_table(uci_strings(q, nob));
  const uci_replacements AP = uci_replacement_table(uci_strings(p, nva));
  const uci_replacements BP = uci_replacement_table(uci_strings(q, nvb));
  // For one hole replacement j -> i: the couplings of every particle
  // replacement b -> a of the same spin (exchange included) and of the
  // opposite spin, as virtual x virtual tables (in, out).
  std::vector<double> same(std::size_t(std::max(nva, nvb)) * std::max(nva, nvb));
  std::vector<double> other(same.size());
  for (i64 bh = 0; bh < Hb; ++bh)
    for (i64 ah = 0; ah < Ha; ++ah) {
      const i64 hp = ah + Ha * bh;
      const double* from = c + t * hp;
      for (int spin = 0; spin < 2; ++spin) {
        const uci_replacements& RH = spin ? BH : AH;
        const int no = spin ? nob : noa, nv = spin ? nvb : nva; // the hole's spin
        const int no_o = spin ? noa : nob, nv_o = spin ? nva : nvb;
        const double* w = spin ? eri_bb : eri_aa;
        // Both tables hold for this one replacement j -> i and are refilled for the next.
        for (const uci_replacement *h = RH.of(spin ? bh : ah), *he = h + RH.per; h < he; ++h) {
          const int i = h->in, j = h->out, sh = h->i + h->pos;
          const i64 ij = uci_packed(i, j);
          for (int a = 0; a < nv; ++a)
            for (int b = 0; b < nv; ++b) {
              const int A = no + a, B = no + b;
              // Exchange-type minus direct integral, the negative of the usual order, because a
              // hole and a particle attract where two particles repel.
              same[std::size_t(a) * nv + b] = w[uci_packed(uci_packed(A, i), uci_packed(j, B))] -
                                              w[uci_packed(uci_packed(A, B), uci_packed(j, i))];
            }
          for (int a = 0; a < nv_o; ++a)
            for (int b = 0; b < nv_o; ++b) {
              const i64 ab = uci_packed(no_o + a, no_o + b);
              // Only the direct integral exists between spins. It is stored positive and gets its
              // minus sign where it is used.
              other[std::size_t(a) * nv_o + b] =
                  spin ? eri_ab[ab + npair * ij] : eri_ab[ij + npair * ab];
            }
          // Start of the target particle run: only the hole string of the current spin changes its
          // rank.
          double* to = sigma + t * (spin ? ah + Ha * h->rank : h->rank + Ha * bh);
          for (i64 bp = 0; bp < Pb; ++bp)
            for (i64 ap = 0; ap < Pa; ++ap) {
              const i64 P = ap + Pa * bp;
              const double coef = from[P];
              // A zero coefficient adds nothing, so its particle loops are skipped. The slice
              // counts single determinants here, not hole or particle pairs.
              if (coef == 0.0 || !slice.mine(P + t * hp)) continue;
              // Same spin as the hole: sign (-1)^(positions); opposite: its negative.
              const double pos = (sh & 1) ? -coef : coef;
              for (const uci_replacement *x = AP.of(ap), *xe = x + AP.per; x < xe; ++x) {
                // Alpha particles take same when the hole is alpha and other when it is beta; both
                // tables then have rows of length nva.
                const double v = spin ? -other[std::size_t(x->in) * nva + x->out]
                                      : same[std::size_t(x->in) * nva + x->out];
                to[x->rank + Pa * bp] += ((x->i + x->pos) & 1 ? -v : v) * pos;
              }
              for (const uci_replacement *x = BP.of(bp), *xe = x + BP.per; x < xe; ++x) {
                // The mirror case: beta particles pair with same for a beta hole, and rows have
                // length nvb.
                const double v = spin ? same[std::size_t(x->in) * nvb + x->out]
                                      : -other[std::size_t(x->in) * nvb + x->out];
                to[ap + Pa * x->rank] += ((x->i + x->pos) & 1 ? -v : v) * pos;
              }
            }
        }
      }
    }
}

// Unlike the kernels above, this one joins two blocks: sigma is the upper block (p, q) and c the
// lower block (p, q - 2), so the level limits are those of the double kernel.
void uci_sigma_beta_up2(double* sigma, const double* eri_bb, const double* c, int noa, int nob,
                        int nva, int nvb, int p, int q, uci_slice slice) {
  uci_sigma_up2_beta_beta(sigma, eri_bb, c, noa, nob, nva, nvb, p, q, slice);
}

} // namespace talvero
