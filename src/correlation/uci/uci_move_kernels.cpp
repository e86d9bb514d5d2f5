// Hole- and particle-move kernels: the lower determinants are walked in
// storage order; the moved orbital is taken out of its lower string and the
// new orbitals are merged into the shortened strings, whose gaps give the
// sign of each term.
#include "correlation/uci/uci_move_kernels.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "correlation/uci/uci_space.hpp"
#include "correlation/uci/uci_string_tables.hpp"

#include <cstdint>
#include <algorithm>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Arguments of one move_kernel call. The public kernels fill it by position, so a field moved or
// inserted here shifts what they pass. sigma and vector belong to different blocks: with down set,
// sigma is the lower and vector the upper block, and without it the other way round.
struct Move {
  double* sigma;
  // same is packed over two symmetric pair indices of the changed spin. ab is a full rectangle
  // with the alpha pair fastest, whichever spin changes.
  const double *same, *ab, *vector;
  int noa, nob, nva, nvb, p, q;
  bool beta, particles, down;
  uci_slice slice;
};

// With k = 0 nothing is read and the answer is false, which move_kernel relies on when rest is
// empty at kc = 2.
bool member(const int* s, int k, int v) {
  for (int t = 0; t < k; ++t)
    if (s[t] == v) return true;
  return false;
}

// Visits the lower determinants of the slice, builds the rank and sign of each upper determinant
// they couple to and hands both to add. Only low, add and the last store depend on the direction,
// so the down and up kernels use identical elements and stay transposes of each other.
void move_kernel(const Move& k) {
  const int p = k.p, q = k.q, noa = k.noa, nob = k.nob, nva = k.nva, nvb = k.nvb;
  // Past this test the lower strings of the changed spin have a length kc - 1 of at least 0.
  if (noa < p || nob < q || nva < p || nvb < q || (k.beta ? q : p) < 1) return;
  const int lp = k.beta ? p : p - 1, lq = k.beta ? q - 1 : q;
  const int kc = k.beta ? q : p, ko = k.beta ? p : q; // upper levels: changed, other spin
  const int noc = k.beta ? nob : noa, nvc = k.beta ? nvb : nva;
  const int noo = k.beta ? noa : nob, nvo = k.beta ? nva : nvb;
  const i64 ucva = uci_binom(nva, p), ucvb = uci_binom(nvb, q), ucoa = uci_binom(noa, p);
  // Number of alpha orbital pairs, the step between beta pairs in ab: noa = 2 and nva = 3 give 5 *
  // 6 / 2 = 15.
  const i64 npair = uci_tri(noa + nva);
  // Lower strings of the changed spin (kc - 1 elements) with their
  // insertions; the other spin's strings (ko) with their replacements.
  const uci_string_list H = uci_strings(kc - 1, noc), P = uci_strings(kc - 1, nvc);
  const uci_insertions IH = uci_insertion_table(H), IP = uci_insertion_table(P);
  // The other spin has the same level ko in both blocks, so its strings are replaced one for one,
  // while those of the changed spin grow by insertion.
  const uci_replacements RHo = uci_replacement_table(uci_strings(ko, noo));
  const uci_replacements RPo = uci_replacement_table(uci_strings(ko, nvo));
  // One table serves hole and particle ranks, so it spans the larger of the two orbital spaces.
  const uci_binomials B(std::max(noc, nvc), kc);
  // At kc = 1 the size would be negative without the max; the same-spin loops that use rest do not
  // run then.
  std::vector<int> rest(std::max(kc - 2, 0));
  // Puts the four upper ranks, given by changed and other spin, back into alpha/beta order. For
  // alpha with ucva = 3, ucvb = 2, ucoa = 3 the ranks hc = 1, pc = 2, ho = 0, po = 1 give 2 + 3 *
  // (1 + 2 * (1 + 3 * 0)) = 11.
  auto upper = [&](i64 hc, i64 pc, i64 ho, i64 po) {
    return k.beta ? po + ucva * (pc + ucvb * (ho + ucoa * hc))
                  : pc + ucva * (po + ucvb * (hc + ucoa * ho));
  };
  const i64 nbh = uci_binom(nob, lq), nah = uci_binom(noa, lp);
  const i64 nbp = uci_binom(nvb, lq), nap = uci_binom(nva, lp);
  // Equals the storage index only because the loops nest as the layout does, ap fastest and bh
  // slowest. It steps in the loop header, so a skipped determinant still counts.
  i64 lower = 0;
  for (i64 bh = 0; bh < nbh; ++bh)
    for (i64 ah = 0; ah < nah; ++ah)
      for (i64 bp = 0; bp < nbp; ++bp)
        for (i64 ap = 0; ap < nap; ++ap, ++lower) {
          if (!k.slice.mine(lower)) continue;
          const i64 hc = k.beta ? bh : ah, pc = k.beta ? bp : ap; // changed spin
          const i64 ho = k.beta ? ah : bh, po = k.beta ? ap : bp; // other spin
          const int* h = H.at(hc);
          const int* pp = P.at(pc);
          // down: sigma(lower) += v vector(upper); up: sigma(upper) += v vector(lower).
          double acc = 0.0;
          // In the down direction vector is the upper block, so it must not be read with a lower
          // index.
          const double low = k.down ? 0.0 : k.vector[lower]; // up: the lower coefficient
          // Down gathers into acc; up scatters over upper entries that several lower determinants
          // share, so slices of an up kernel can write the same sigma entry.
          auto add = [&](i64 u, double v) {
            if (k.down) acc += v * k.vector[u];
            else k.sigma[u] += v * low;
          };
          if (!k.particles) {
            // Same-spin hole move: w = h[j] leaves, h1 < h2 enter.
            for (int j = 0; kc >= 2 && j < kc - 1; ++j) {
              // w is no longer in rest, so it may come back as h1 or h2. With noc = 4, h = {0, 2}
              // and j = 0, rest is {2} and the pairs (0,1), (0,3) and (1,3) are tried, the first
              // two with w returning.
              const int w = h[j];
              for (int u = 0, m = 0; u < kc - 1; ++u)
                if (u != j) rest[m++] = h[u];
              for (int h2 = 0; h2 < noc; ++h2) {
                if (member(rest.data(), kc - 2, h2)) continue;
                for (int h1 = 0; h1 < h2; ++h1) {
                  if (member(rest.data(), kc - 2, h1)) continue;
                  int g1, g2;
                  const i64 hr = uci_rank_with_two(rest.data(), kc - 2, h1, h2, B, g1, g2);
                  for (const uci_insertion *x = IP.of(pc), *xe = x + IP.per; x < xe; ++x) {
                    // Integrals number the occupied orbitals first, so a virtual index is shifted
                    // by noc.
                    const int X = noc + x->orbital;
                    // Direct minus exchange element: h1 and h2 trade places between the two terms.
                    const double v = k.same[uci_packed(uci_packed(X, h1), uci_packed(w, h2))] -
                                     k.same[uci_packed(uci_packed(w, h1), uci_packed(X, h2))];
                    // An even sum of positions negates v here, while the particle branch negates
                    // on an odd one. For example j = 0, g1 = 1, g2 = 1 and pos = 0 sum to 2 and
                    // give -v.
                    add(upper(hr, x->rank, ho, po), ((j + g1 + g2 + x->pos) & 1) ? v : -v);
                  }
                }
              }
            }
            // Opposite-spin hole move: K leaves the other spin's holes, J enters.
            for (const uci_replacement *o = RHo.of(ho), *oe = o + RHo.per; o < oe; ++o) {
              const i64 KJ = uci_packed(o->out, o->in);
              for (const uci_insertion *i = IH.of(hc), *ie = i + IH.per; i < ie; ++i)
                for (const uci_insertion *x = IP.of(pc), *xe = x + IP.per; x < xe; ++x) {
                  const i64 xi = uci_packed(noc + x->orbital, i->orbital);
                  // The other spin's pair is the beta pair for an alpha kernel and the alpha pair
                  // for a beta kernel, so the two indices swap roles. Different spins have no
                  // exchange term.
                  const double v = k.beta ? k.ab[KJ + npair * xi] : k.ab[xi + npair * KJ];
                  add(upper(i->rank, x->rank, o->rank, po),
                      ((o->i + o->pos + i->pos + x->pos) & 1) ? v : -v);
                }
            }
          } else {
            for (const uci_insertion *i = IH.of(hc), *ie = i + IH.per; i < ie; ++i) {
              const int gi = i->pos;
              // Same-spin particle move: c = pp[kk] leaves, y < z enter.
              for (int kk = 0; kc >= 2 && kk < kc - 1; ++kk) {
                // C already carries the noc shift, whereas rest keeps unshifted virtual indices
                // because ranks are taken within the virtual space.
                const int C = noc + pp[kk];
                for (int u = 0, m = 0; u < kc - 1; ++u)
                  if (u != kk) rest[m++] = pp[u];
                for (int z = 0; z < nvc; ++z) {
                  if (member(rest.data(), kc - 2, z)) continue;
                  for (int y = 0; y < z; ++y) {
                    if (member(rest.data(), kc - 2, y)) continue;
                    int gy, gz;
                    // The particle rank does not depend on the hole i, which enters through
                    // i->rank, the integral and the sign.
                    const i64 pr = uci_rank_with_two(rest.data(), kc - 2, y, z, B, gy, gz);
                    const int Y = noc + y, Z = noc + z;
                    const double v =
                        k.same[uci_packed(uci_packed(C, Z), uci_packed(Y, i->orbital))] -
                        k.same[uci_packed(uci_packed(C, Y), uci_packed(Z, i->orbital))];
                    add(upper(i->rank, pr, ho, po), ((gi + kk + gy + gz) & 1) ? -v : v);
                  }
                }
              }
              // Opposite-spin particle move: t leaves the other spin's particles, u enters.
              for (const uci_replacement *o = RPo.of(po), *oe = o + RPo.per; o < oe; ++o) {
                // The shift follows the other spin's occupied count, which may differ from noc.
                const int no_o = k.beta ? noa : nob;
                const i64 tu = uci_packed(no_o + o->out, no_o + o->in);
                for (const uci_insertion *x = IP.of(pc), *xe = x + IP.per; x < xe; ++x) {
                  const i64 xi = uci_packed(noc + x->orbital, i->orbital);
                  const double v = k.beta ? k.ab[tu + npair * xi] : k.ab[xi + npair * tu];
                  add(upper(i->rank, x->rank, ho, o->rank),
                      ((gi + o->i + o->pos + x->pos) & 1) ? -v : v);
                }
              }
            }
          }
          // One store per lower determinant, so a down kernel writes only the sigma entries of its
          // own slice.
          if (k.down) k.sigma[lower] += acc;
        }
}

} // namespace

// The last three flags handed on are beta, particles and down, in that order.
void uci_sigma_down_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                                const double* vector, int noa, int nob, int nva, int nvb, int p,
                                int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, false, true, slice});
}
void uci_sigma_down_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                               const double* vector, int noa, int nob, int nva, int nvb, int p,
                               int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, false, true, slice});
}
void uci_sigma_down_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                    const double* vector, int noa, int nob, int nva, int nvb, int p,
                                    int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, true, true, slice});
}
void uci_sigma_down_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                   const double* vector, int noa, int nob, int nva, int nvb, int p,
                                   int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, true, true, slice});
}
// From here on the direction is up: vector is read as the lower block and sigma written as the
// upper one, so their lengths generally differ from each other.
void uci_sigma_up_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                              const double* vector, int noa, int nob, int nva, int nvb, int p,
                              int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, false, false, slice});
}
void uci_sigma_up_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                             const double* vector, int noa, int nob, int nva, int nvb, int p, int q,
                             uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, false, false, slice});
}
void uci_sigma_up_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                  const double* vector, int noa, int nob, int nva, int nvb, int p,
                                  int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, true, false, slice});
}
// Shares each element with uci_sigma_down_beta_particles; a change to a sign or integral in
// move_kernel reaches both.
void uci_sigma_up_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                 const double* vector, int noa, int nob, int nva, int nvb, int p,
                                 int q, uci_slice slice) {
  move_kernel(
      {sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, true, false, slice});
}

}  // namespace talvero
