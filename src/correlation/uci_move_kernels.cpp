// Hole- and particle-move kernels: the lower determinants are walked in
// storage order; the moved orbital is taken out of its lower string and the
// new orbitals are merged into the shortened strings, whose gaps give the
// sign of each term.
#include "correlation/uci_move_kernels.hpp"

#include "correlation/uci_lists.hpp"
#include "correlation/uci_space.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Rank of s with the orbitals of add (none of them in s) merged in.
i64 merged_rank(const std::vector<int>& s, std::initializer_list<int> add) {
  // Works on a copy, so the caller can merge different orbitals into the same shortened string
  // again and again.
  std::vector<int> m = s;
  // The insertion point is counted in the growing list, so the result stays sorted whatever the
  // order of add.
  for (int a : add) m.insert(m.begin() + uci_list_below(m, a), a);
  return uci_string_rank(m.data(), static_cast<int>(m.size()));
}

// One coupling between an upper block (p, q) and the lower block with one level less in the
// changed spin. The flags choose the changed spin (beta), whether a hole or a particle is moved
// (particles), and whether the lower block receives the result (down). same holds the integrals of
// the changed spin; sigma and vector are indexed from the start of their blocks.
struct Move {
  double* sigma;
  const double *same, *ab, *vector;
  int noa, nob, nva, nvb, p, q;
  bool beta, particles, down;
  uci_slice slice;
};

// Every pair of lower and upper determinants is generated from the lower one: a pair of orbitals,
// one hole and one particle, is added to the changed spin while one further orbital moves. The
// same walk serves both directions, and results are added to sigma without clearing it.
void move_kernel(const Move& k) {
  const int p = k.p, q = k.q, noa = k.noa, nob = k.nob, nva = k.nva, nvb = k.nvb;
  // The do-while loops below run at least once, so blocks without strings must be turned away
  // here. The changed spin also needs upper level 1 or more, or its lower level would be negative.
  if (noa < p || nob < q || nva < p || nvb < q || (k.beta ? q : p) < 1) return;
  const int lp = k.beta ? p : p - 1, lq = k.beta ? q - 1 : q;
  const int kc = k.beta ? q : p, ko = k.beta ? p : q; // upper levels: changed, other spin
  const int noc = k.beta ? nob : noa, nvc = k.beta ? nvb : nva;
  const int noo = k.beta ? noa : nob, nvo = k.beta ? nva : nvb;
  // String counts of the upper block, the strides of its storage order. The beta hole count is not
  // needed because that index is the outermost.
  const i64 ucva = uci_binom(nva, p), ucvb = uci_binom(nvb, q), ucoa = uci_binom(noa, p);
  const i64 npair = uci_tri(noa + nva);
  // One extra element holds the sentinel that uci_string_next compares against.
  std::vector<int> bh(lq + 1), ah(lp + 1), bp(lq + 1), ap(lp + 1);
  // The loops nest as the block is stored, alpha particles fastest, so this counter is the index
  // of the lower determinant.
  i64 lower = 0;
  uci_string_first(bh.data(), lq, nob);
  do {
    uci_string_first(ah.data(), lp, noa);
    do {
      uci_string_first(bp.data(), lq, nvb);
      do {
        uci_string_first(ap.data(), lp, nva);
        do {
          // The skipped determinant must still be counted. continue jumps to the loop condition,
          // which advances ap, so counter and strings stay in step. Upward, different parts can
          // write to the same sigma element, so their results have to be summed.
          if (!k.slice.mine(lower)) {
            ++lower;
            continue;
          }
          // Copies without the sentinel, since the list helpers take the whole vector as the
          // string.
          const std::vector<int> AH(ah.begin(), ah.begin() + lp), AP(ap.begin(), ap.begin() + lp);
          const std::vector<int> BH(bh.begin(), bh.begin() + lq), BP(bp.begin(), bp.begin() + lq);
          const std::vector<int>& H = k.beta ? BH : AH; // changed spin, lower strings
          const std::vector<int>& P = k.beta ? BP : AP;
          const std::vector<int>& Ho = k.beta ? AH : BH; // other spin
          const std::vector<int>& Po = k.beta ? AP : BP;
          const i64 hr_o = uci_string_rank(Ho.data(), ko), pr_o = uci_string_rank(Po.data(), ko);
          // Upper index from the ranks of the changed and the other spin.
          auto upper = [&](i64 hc, i64 pc, i64 ho, i64 po) {
            // With ucva = 4, ucvb = 3, ucoa = 2 and alpha changed, pc = 1, po = 2, hc = 1, ho = 0
            // give 1 + 4 (2 + 3 (1 + 0)) = 21.
            return k.beta ? po + ucva * (pc + ucvb * (ho + ucoa * hc))
                          : pc + ucva * (po + ucvb * (hc + ucoa * ho));
          };
          auto add = [&](i64 u, double v) {
            // The same real matrix element v serves both directions, so the upward kernel is the
            // transpose of the downward one.
            if (k.down) k.sigma[lower] += v * k.vector[u];
            else k.sigma[u] += v * k.vector[lower];
          };
          if (!k.particles) {
            // Same-spin hole move: w = H[j] leaves, h1 < h2 enter.
            for (int j = 0; kc >= 2 && j < kc - 1; ++j) {
              const int w = H[j];
              const std::vector<int> R = uci_list_without(H, j);
              for (int h2 = 0; h2 < noc; ++h2)
                for (int h1 = 0; h1 < h2; ++h1) {
                  // The test is against R, not H, so w itself may come back as h1 or h2. Such
                  // terms correct the coupling of the other new hole and x for the electron
                  // missing from w; the upper determinant is then reached once for each such w,
                  // and the terms add up.
                  if (uci_list_contains(R, h1) || uci_list_contains(R, h2)) continue;
                  const int g1 = uci_list_below(R, h1), g2 = uci_list_below(R, h2);
                  const i64 hr = merged_rank(R, {h1, h2});
                  for (int x = 0; x < nvc; ++x) {
                    if (uci_list_contains(P, x)) continue;
                    const int X = noc + x, gx = uci_list_below(P, x);
                    // g1 and g2 count orbitals of R only; in the upper string h2 stands at g2 + 1.
                    // An odd sum gives plus here: j = g1 = g2 = 0 with gx = 1 gives s = 1.
                    const double s = ((j + g1 + g2 + gx) & 1) ? 1.0 : -1.0;
                    // Direct minus exchange integral; exchanging h1 and h2 would flip its sign, so
                    // only h1 < h2 is visited.
                    const double v = k.same[uci_packed(uci_packed(X, h1), uci_packed(w, h2))] -
                                     k.same[uci_packed(uci_packed(w, h1), uci_packed(X, h2))];
                    add(upper(hr, merged_rank(P, {x}), hr_o, pr_o), s * v);
                  }
                }
            }
            // Opposite-spin hole move: K = Ho[j] leaves, J enters.
            for (int j = 0; j < ko; ++j) {
              const int K = Ho[j];
              const std::vector<int> Rb = uci_list_without(Ho, j);
              for (int J = 0; J < noo; ++J) {
                // J = K is allowed and leaves the other spin's string as it was. Then kk = j, the
                // two cancel in the sign, and the term takes off the repulsion of the electron
                // missing from K.
                if (uci_list_contains(Rb, J)) continue;
                const int kk = uci_list_below(Rb, J);
                const i64 ho = merged_rank(Rb, {J});
                for (int i = 0; i < noc; ++i) {
                  if (uci_list_contains(H, i)) continue;
                  const int l = uci_list_below(H, i);
                  const i64 hr = merged_rank(H, {i});
                  for (int x = 0; x < nvc; ++x) {
                    if (uci_list_contains(P, x)) continue;
                    const int gx = uci_list_below(P, x);
                    const double s = ((j + kk + l + gx) & 1) ? 1.0 : -1.0;
                    // The beta pair always carries the stride npair, so the two pairs trade places
                    // when beta is the changed spin.
                    const double v = k.beta ? k.ab[uci_packed(K, J) + npair * uci_packed(nob + x, i)]
                                            : k.ab[uci_packed(noa + x, i) + npair * uci_packed(K, J)];
                    add(upper(hr, merged_rank(P, {x}), ho, pr_o), s * v);
                  }
                }
              }
            }
          } else {
            // The new hole i is common to both particle moves, so its rank and gap are found once
            // outside them.
            for (int i = 0; i < noc; ++i) {
              if (uci_list_contains(H, i)) continue;
              const int gi = uci_list_below(H, i);
              const i64 hr = merged_rank(H, {i});
              // Same-spin particle move: c = P[kk] leaves, y < z enter.
              for (int kk = 0; kc >= 2 && kk < kc - 1; ++kk) {
                const int c = P[kk];
                const std::vector<int> R = uci_list_without(P, kk);
                for (int z = 0; z < nvc; ++z)
                  for (int y = 0; y < z; ++y) {
                    // c may return as y or z, which gives the effect of the particle already in c
                    // on the other excitation.
                    if (uci_list_contains(R, y) || uci_list_contains(R, z)) continue;
                    const int gy = uci_list_below(R, y), gz = uci_list_below(R, z);
                    // The sign rule is the reverse of the hole move: an even sum gives plus,
                    // because an occupied virtual orbital adds interaction where a hole removes
                    // it.
                    const double s = ((gi + kk + gy + gz) & 1) ? -1.0 : 1.0;
                    const int C = noc + c, Y = noc + y, Z = noc + z;
                    const double v = k.same[uci_packed(uci_packed(C, Z), uci_packed(Y, i))] -
                                     k.same[uci_packed(uci_packed(C, Y), uci_packed(Z, i))];
                    add(upper(hr, merged_rank(R, {y, z}), hr_o, pr_o), s * v);
                  }
              }
              // Opposite-spin particle move: t = Po[kk] leaves, u enters.
              for (int kk = 0; kk < ko; ++kk) {
                const int t = Po[kk];
                const std::vector<int> Rb = uci_list_without(Po, kk);
                for (int u = 0; u < nvo; ++u) {
                  // u = t is allowed and keeps the other spin's string; l = kk then, and only gi +
                  // gx decides the sign.
                  if (uci_list_contains(Rb, u)) continue;
                  const int l = uci_list_below(Rb, u);
                  const i64 po = merged_rank(Rb, {u});
                  for (int x = 0; x < nvc; ++x) {
                    if (uci_list_contains(P, x)) continue;
                    const int gx = uci_list_below(P, x);
                    const double s = ((gi + kk + l + gx) & 1) ? -1.0 : 1.0;
                    // Particle numbers are relative to the first virtual orbital, so each is
                    // shifted by the occupied count of its own spin; i is already an active
                    // orbital number.
                    const double v =
                        k.beta ? k.ab[uci_packed(noa + t, noa + u) + npair * uci_packed(nob + x, i)]
                               : k.ab[uci_packed(noa + x, i) + npair * uci_packed(nob + t, nob + u)];
                    add(upper(hr, merged_rank(P, {x}), hr_o, po), s * v);
                  }
                }
              }
            }
          }
          // Counts the determinants that were worked on; the skipped ones were counted above, so
          // each advances the index exactly once.
          ++lower;
        } while (uci_string_next(ap.data(), lp, nva));
      } while (uci_string_next(bp.data(), lq, nvb));
    } while (uci_string_next(ah.data(), lp, noa));
  } while (uci_string_next(bh.data(), lq, nob));
}

} // namespace

// p and q name the upper block in all eight entry points. Downward, sigma is the lower block and
// vector the upper one: p = 2, q = 1 here reads block (2, 1) and adds to (1, 1).
void uci_sigma_down_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, false, true, slice});
}
void uci_sigma_down_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, false, true, slice});
}
void uci_sigma_down_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, true, true, slice});
}
void uci_sigma_down_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, true, true, slice});
}
// Upward, the roles are exchanged: vector is the lower block (p - 1, q) and sigma the upper block
// (p, q).
void uci_sigma_up_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, false, false, slice});
}
void uci_sigma_up_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, false, false, slice});
}
void uci_sigma_up_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, false, true, false, slice});
}
void uci_sigma_up_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                       const double* vector, int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  move_kernel({sigma, eri_same, eri_ab, vector, noa, nob, nva, nvb, p, q, true, true, false, slice});
}

} // namespace talvero
