// Double excitation kernels: the lower determinants are walked in storage
// order; the new holes and particles run over the orbitals missing from the
// lower strings, and the upper ranks and the positions of the new orbitals
// (whose parity is the sign) come from merging them into those strings.
#include "correlation/uci/uci_double_kernels.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "correlation/uci/uci_space.hpp"
#include "correlation/uci/uci_string_tables.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

bool contains(const int* s, int k, int v) {
  for (int t = 0; t < k; ++t)
    if (s[t] == v) return true;
  return false;
}

// Rank of s (length k) with the ascending orbitals add[0..c-1] merged in;
// parity += the positions the added orbitals take.
i64 merged_rank(const int* s, int k, const int* add, int c, int& parity,
                const uci_binomials& B) {
  // Both lists must be ascending and share no orbital; callers ensure this with contains(). For s
  // = {1} and add = {0, 3} the merged string is 0, 1, 3: the new orbitals take positions 0 and 2,
  // so parity grows by 2, and the rank is C(0,1) + C(1,2) + C(3,3) = 1.
  i64 r = 0;
  int a = 0, b = 0;
  for (int t = 0; t < k + c; ++t) {
    int v;
    // Testing a == k first keeps s[a] from being read past the end of the string.
    if (b < c && (a == k || add[b] < s[a])) {
      v = add[b++];
      parity += t;
    } else {
      v = s[a++];
    }
    r += B(v, t + 1);
  }
  return r;
}

// The spins of the two electrons that move.
enum class Kind { aa, ab, bb };

// In both directions p and q name the upper block, and the walk runs over the lower one. Down and
// up use the same matrix elements with source and target exchanged, so a change to sign or
// integral here keeps the two transposes of each other.
void double_move(double* sigma, const double* eri, const double* vector, int noa, int nob,
                 int nva, int nvb, int p, int q, Kind kind, bool down, uci_slice slice) {
  // Leaves when the upper block has no determinants or, below, when the lower block does not
  // exist.
  if (noa < p || nob < q || nva < p || nvb < q) return;
  const int lp = kind == Kind::aa ? p - 2 : kind == Kind::ab ? p - 1 : p;
  const int lq = kind == Kind::bb ? q - 2 : kind == Kind::ab ? q - 1 : q;
  if (lp < 0 || lq < 0) return;
  // The number of beta hole strings is not needed, since that rank is the slowest index of a
  // block.
  const i64 ucva = uci_binom(nva, p), ucvb = uci_binom(nvb, q), ucoa = uci_binom(noa, p);
  const i64 npair = uci_tri(noa + nva);
  // Sized for the upper strings, the longest that merged_rank has to rank.
  const uci_binomials B(std::max(std::max(noa, nob), std::max(nva, nvb)), std::max(p, q));
  std::vector<int> bh(lq + 1), ah(lp + 1), bp(lq + 1), ap(lp + 1);
  int* BH = bh.data();
  int* AH = ah.data();
  int* BP = bp.data();
  int* AP = ap.data();
  i64 lower = 0;
  // Down gathers many upper elements into one lower element; up scatters one lower element over
  // many upper ones.
  auto add = [&](i64 upper, double h, int parity) {
    const double v = (parity & 1) ? -h : h;
    if (down) sigma[lower] += v * vector[upper];
    else sigma[upper] += v * vector[lower];
  };
  // Same-spin pairs of holes and particles on strings H (k over no), P (over nv).
  auto same_spin = [&](const int* H, const int* P, int k, int no, int nv, const double* w,
                       auto&& upper_index) {
    // h1 < h2 and x1 < x2 visit each pair once and give merged_rank its ascending input.
    for (int h2 = 1; h2 < no; ++h2)
      for (int h1 = 0; h1 < h2; ++h1) {
        if (contains(H, k, h1) || contains(H, k, h2)) continue;
        const int hs[2] = {h1, h2};
        int ph = 0;
        const i64 hr = merged_rank(H, k, hs, 2, ph, B);
        for (int x2 = 1; x2 < nv; ++x2)
          for (int x1 = 0; x1 < x2; ++x1) {
            if (contains(P, k, x1) || contains(P, k, x2)) continue;
            const int xs[2] = {x1, x2};
            // Restarts from the hole parity, so that positions from the previous particle pair do
            // not carry over.
            int par = ph;
            const i64 pr = merged_rank(P, k, xs, 2, par, B);
            const int X1 = no + x1, X2 = no + x2;
            // Direct minus exchanged pairing of the two holes with the two particles. From empty
            // strings the holes take positions 0 and 1, and so do the particles: parity 2, so the
            // difference enters with a plus sign.
            const double h = w[uci_packed(uci_packed(h2, X2), uci_packed(h1, X1))] -
                             w[uci_packed(uci_packed(h2, X1), uci_packed(h1, X2))];
            add(upper_index(hr, pr), h, par);
          }
      }
  };
  uci_string_first(BH, lq, nob);
  do {
    uci_string_first(AH, lp, noa);
    do {
      const i64 bhr = B.rank(BH, lq), ahr = B.rank(AH, lp);
      uci_string_first(BP, lq, nvb);
      do {
        uci_string_first(AP, lp, nva);
        do {
          const i64 bpr = B.rank(BP, lq), apr = B.rank(AP, lp);
          // The deal is by lower determinant, and skipped ones still reach the increment of lower
          // below. In the up direction different processes can add to the same upper element, so
          // their partial vectors must be summed afterwards.
          if (!slice.mine(lower)) {
          } else if (kind == Kind::aa) {
            // Only the alpha ranks change; the beta ranks of the lower determinant are reused in
            // the upper index.
            same_spin(AH, AP, lp, noa, nva, eri, [&](i64 hr, i64 pr) {
              return pr + ucva * (bpr + ucvb * (hr + ucoa * bhr));
            });
          } else if (kind == Kind::bb) {
            same_spin(BH, BP, lq, nob, nvb, eri, [&](i64 hr, i64 pr) {
              return apr + ucva * (pr + ucvb * (ahr + ucoa * hr));
            });
          } else {
            // One electron of each spin moves, so there is a single integral and no exchanged
            // partner. The parities p1 to p4 build on one another, each inner loop starting afresh
            // from the value of the loop around it.
            for (int i = 0; i < noa; ++i) {
              if (contains(AH, lp, i)) continue;
              int p1 = 0;
              const i64 ahu = merged_rank(AH, lp, &i, 1, p1, B);
              for (int j = 0; j < nob; ++j) {
                if (contains(BH, lq, j)) continue;
                int p2 = p1;
                const i64 bhu = merged_rank(BH, lq, &j, 1, p2, B);
                for (int b = 0; b < nvb; ++b) {
                  if (contains(BP, lq, b)) continue;
                  int p3 = p2;
                  const i64 bpu = merged_rank(BP, lq, &b, 1, p3, B);
                  // The beta pair selects the row and the alpha pair the place within it, so the
                  // two pairs cannot be swapped as in the same-spin arrays.
                  const i64 jb = uci_packed(j, nob + b) * npair;
                  for (int a = 0; a < nva; ++a) {
                    if (contains(AP, lp, a)) continue;
                    int p4 = p3;
                    const i64 apu = merged_rank(AP, lp, &a, 1, p4, B);
                    add(apu + ucva * (bpu + ucvb * (ahu + ucoa * bhu)),
                        eri[uci_packed(i, noa + a) + jb], p4);
                  }
                }
              }
            }
          }
          // Keeps lower equal to the storage position, as the four nested string loops run in
          // block order with alpha particles fastest.
          ++lower;
        } while (uci_string_next(AP, lp, nva));
      } while (uci_string_next(BP, lq, nvb));
    } while (uci_string_next(AH, lp, noa));
  } while (uci_string_next(BH, lq, nob));
}

} // namespace

// Here vector is the upper block (p, q) and sigma the lower block (p - 2, q).
void uci_sigma_down2_alpha_alpha(double* sigma, const double* eri_aa, const double* vector, int noa,
                                 int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_aa, vector, noa, nob, nva, nvb, p, q, Kind::aa, true, slice);
}
// The target is block (p - 1, q - 1), reached from (p, q) in vector.
void uci_sigma_down2_alpha_beta(double* sigma, const double* eri_ab, const double* vector,
                                int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_ab, vector, noa, nob, nva, nvb, p, q, Kind::ab, true, slice);
}
// The target is block (p, q - 2), reached from (p, q) in vector.
void uci_sigma_down2_beta_beta(double* sigma, const double* eri_bb, const double* vector,
                               int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_bb, vector, noa, nob, nva, nvb, p, q, Kind::bb, true, slice);
}
// Now (p, q) is the target itself, and vector holds block (p - 2, q).
void uci_sigma_up2_alpha_alpha(double* sigma, const double* eri_aa, const double* vector,
                               int noa, int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_aa, vector, noa, nob, nva, nvb, p, q, Kind::aa, false, slice);
}
// Target (p, q), with vector holding block (p - 1, q - 1).
void uci_sigma_up2_alpha_beta(double* sigma, const double* eri_ab, const double* vector, int noa,
                              int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_ab, vector, noa, nob, nva, nvb, p, q, Kind::ab, false, slice);
}
// Target (p, q), with vector holding block (p, q - 2).
void uci_sigma_up2_beta_beta(double* sigma, const double* eri_bb, const double* vector, int noa,
                             int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  double_move(sigma, eri_bb, vector, noa, nob, nva, nvb, p, q, Kind::bb, false, slice);
}

} // namespace talvero
