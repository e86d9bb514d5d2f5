// Fock kernels of the unrestricted CI: the lower determinants are walked in
// storage order and every upper determinant is reached by inserting one hole
// and one particle into gaps of the lower strings of the changed spin.
#include "correlation/uci/uci_fock_kernels.hpp"

#include "correlation/uci/uci_space.hpp"
#include "correlation/uci/uci_string_tables.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Rank of string s (length k, sentinel s[-1] = -1 at s - 1) with one more
// element in gap g, without that element's own term: the elements before
// the gap keep their positions, the others move up by one.
i64 rank_around_gap(const int* s, int k, int g, const uci_binomials& B) {
  i64 r = 0;
  for (int t = 0; t < g; ++t) r += B(s[t], t + 1);
  for (int t = g; t < k; ++t) r += B(s[t], t + 2);
  return r;
}

// One spin changes: its lower strings have length k - 1 (upper k) over
// no occupied and nv virtual orbitals; the other spin's strings (length
// kk over nno, nnv) are carried over. Changed spin alpha: the particle
// strings of alpha vary fastest; the index of a determinant is
// ap + Cva (bp + Cvb (ah + Coa bh)).
void fock_move(double* sigma, const double* fock, const double* vector, int noa, int nob,
               int nva, int nvb, int p, int q, bool beta, bool down, uci_slice slice) {
  if (noa < p || nob < q || nva < p || nvb < q || (beta ? q : p) < 1) return;
  const int k = beta ? q : p, no = beta ? nob : noa, nv = beta ? nvb : nva;
  const int lp = beta ? p : p - 1, lq = beta ? q - 1 : q; // lower block levels
  // Strings with a leading sentinel -1 and a trailing one (the space size).
  std::vector<int> bh(q + 2), ah(p + 2), bp(q + 2), ap(p + 2);
  int *BH = bh.data() + 1, *AH = ah.data() + 1, *BP = bp.data() + 1, *AP = ap.data() + 1;
  bh[0] = ah[0] = bp[0] = ap[0] = -1;
  const i64 lcva = uci_binom(nva, lp), lcvb = uci_binom(nvb, lq), lcoa = uci_binom(noa, lp);
  const i64 ucva = uci_binom(nva, p), ucvb = uci_binom(nvb, q), ucoa = uci_binom(noa, p);
  const uci_binomials B(std::max(std::max(noa, nob), std::max(nva, nvb)),
                        std::max(p, q) + 1);
  int* H = beta ? BH : AH; // lower strings of the changed spin
  int* P = beta ? BP : AP;
  uci_string_first(BH, lq, nob);
  do {
    uci_string_first(AH, lp, noa);
    do {
      const i64 bhr = B.rank(BH, lq), ahr = B.rank(AH, lp);
      for (int gh = 0; gh < k; ++gh) {
        const i64 hfix = rank_around_gap(H, k - 1, gh, B);
        uci_string_first(BP, lq, nvb);
        do {
          uci_string_first(AP, lp, nva);
          do {
            const i64 bpr = B.rank(BP, lq), apr = B.rank(AP, lp);
            const i64 lower = apr + lcva * (bpr + lcvb * (ahr + lcoa * bhr));
            if (!slice.mine(lower)) continue;
            for (int gp = 0; gp < k; ++gp) {
              const i64 pfix = rank_around_gap(P, k - 1, gp, B);
              const double sign = ((gh + gp) & 1) ? -1.0 : 1.0;
              for (int i = H[gh - 1] + 1; i < (gh == k - 1 ? no : H[gh]); ++i) {
                const i64 hr = hfix + B(i, gh + 1);
                for (int x = P[gp - 1] + 1; x < (gp == k - 1 ? nv : P[gp]); ++x) {
                  const i64 pr = pfix + B(x, gp + 1);
                  const i64 upper = beta ? apr + ucva * (pr + ucvb * (ahr + ucoa * hr))
                                         : pr + ucva * (bpr + ucvb * (hr + ucoa * bhr));
                  const i64 xi = i64{no + x} * (no + x + 1) / 2 + i;
                  if (down) sigma[lower] += sign * fock[xi] * vector[upper];
                  else sigma[upper] += sign * fock[xi] * vector[lower];
                }
              }
            }
          } while (uci_string_next(AP, lp, nva));
        } while (uci_string_next(BP, lq, nvb));
      }
    } while (uci_string_next(AH, lp, noa));
  } while (uci_string_next(BH, lq, nob));
}

} // namespace

void uci_sigma_down_alpha_fock(double* sigma, const double* fock_a, const double* vector, int noa,
                               int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  fock_move(sigma, fock_a, vector, noa, nob, nva, nvb, p, q, false, true, slice);
}
void uci_sigma_down_beta_fock(double* sigma, const double* fock_b, const double* vector, int noa,
                              int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  fock_move(sigma, fock_b, vector, noa, nob, nva, nvb, p, q, true, true, slice);
}
void uci_sigma_up_alpha_fock(double* sigma, const double* fock_a, const double* vector, int noa,
                             int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  fock_move(sigma, fock_a, vector, noa, nob, nva, nvb, p, q, false, false, slice);
}
void uci_sigma_up_beta_fock(double* sigma, const double* fock_b, const double* vector, int noa,
                            int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  fock_move(sigma, fock_b, vector, noa, nob, nva, nvb, p, q, true, false, slice);
}

} // namespace talvero
