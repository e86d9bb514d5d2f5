// Sideways kernels: the coefficient block is walked in storage order; the
// spin that loses an excitation drops one hole and one particle, the other
// takes a new hole and particle, and the ranks of the four orbitals in their
// lists (old lists for removed, new lists for inserted) give the sign.
#include "correlation/uci_sideways_kernels.hpp"

#include "correlation/uci_lists.hpp"
#include "correlation/uci_space.hpp"

#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// alpha_up: alpha gains, beta loses; otherwise the reverse.
void sideways(double* sigma, const double* ab, const double* c, int noa, int nob, int nva,
              int nvb, int p, int q, bool alpha_up, uci_slice slice) {
  // Alpha needs p holes and p particles, beta q of each. A block that asks for more than the
  // orbitals allow has no coefficients, so nothing is added.
  if (p > noa || q > nob || p > nva || q > nvb || p < 0 || q < 0) return;
  const int tp = alpha_up ? p + 1 : p - 1, tq = alpha_up ? q - 1 : q + 1;
  // The target block can be impossible too: with alpha_up, (p, q) = (0, 1) leads to (1, 0), while
  // (1, 0) would lead to (2, -1) and returns here.
  if (tp < 0 || tq < 0 || tp > noa || tp > nva || tq > nob || tq > nvb) return;
  // Dimensions of the target block, whose index is ap + Pa * (bp + Pb * (ah + Ha * bh)). The beta
  // holes run slowest, so their count is not needed.
  const i64 Pa = uci_binom(nva, tp), Pb = uci_binom(nvb, tq), Ha = uci_binom(noa, tp);
  const i64 npair = uci_tri(noa + nva);
  // The spare entry keeps the lists non-empty when p or q is zero.
  std::vector<int> bh(q + 1), ah(p + 1), bp(q + 1), ap(p + 1);
  i64 src = 0;
  uci_string_first(bh.data(), q, nob);
  do {
    uci_string_first(ah.data(), p, noa);
    do {
      uci_string_first(bp.data(), q, nvb);
      do {
        uci_string_first(ap.data(), p, nva);
        do {
          const double coef = c[src++];
          // In a do-while loop, continue still evaluates the condition, so a skipped coefficient
          // moves on to the next ap string. src has already advanced, hence src - 1 is the index
          // of coef.
          if (!slice.mine(src - 1)) continue;
          const std::vector<int> AH(ah.begin(), ah.begin() + p), AP(ap.begin(), ap.begin() + p);
          const std::vector<int> BH(bh.begin(), bh.begin() + q), BP(bp.begin(), bp.begin() + q);
          // Losing spin: lists L_h, L_p; gaining spin: G_h (over no_g), G_p (over nv_g).
          const std::vector<int>& Lh = alpha_up ? BH : AH;
          const std::vector<int>& Lp = alpha_up ? BP : AP;
          const std::vector<int>& Gh = alpha_up ? AH : BH;
          const std::vector<int>& Gp = alpha_up ? AP : BP;
          const int nog = alpha_up ? noa : nob, nvg = alpha_up ? nva : nvb;
          const int nol = alpha_up ? nob : noa;
          for (int i = 0; i < static_cast<int>(Lh.size()); ++i) {
            // The losing spin puts its particle Lp[l] back into its hole Lh[i], so both leave
            // their lists.
            const std::vector<int> Lh2 = uci_list_without(Lh, i);
            for (int l = 0; l < static_cast<int>(Lp.size()); ++l) {
              const std::vector<int> Lp2 = uci_list_without(Lp, l);
              for (int h = 0; h < nog; ++h) {
                if (uci_list_contains(Gh, h)) continue;
                const std::vector<int> Gh2 = uci_list_with(Gh, h);
                // The number of holes below h is the rank h takes in the new list: inserting 3
                // into {1, 4} gives 1.
                const int j = uci_list_below(Gh, h);
                for (int a = 0; a < nvg; ++a) {
                  if (uci_list_contains(Gp, a)) continue;
                  const std::vector<int> Gp2 = uci_list_with(Gp, a);
                  const int m = uci_list_below(Gp, a);
                  i64 t;
                  double w;
                  if (alpha_up) {
                    t = uci_list_rank(Gp2) + Pa * (uci_list_rank(Lp2) + Pb * (uci_list_rank(Gh2) + Ha * uci_list_rank(Lh2)));
                    // Virtuals follow the occupied orbitals, so a becomes noa + a. The alpha pair
                    // runs fastest in ab, and npair, the number of alpha pairs, is the stride of
                    // the beta pair.
                    w = ab[uci_packed(noa + a, h) + npair * uci_packed(nol + Lp[l], Lh[i])];
                  } else {
                    t = uci_list_rank(Lp2) + Pa * (uci_list_rank(Gp2) + Pb * (uci_list_rank(Lh2) + Ha * uci_list_rank(Gh2)));
                    w = ab[uci_packed(noa + Lp[l], Lh[i]) + npair * uci_packed(nob + a, h)];
                  }
                  // Ranks i = 0, j = 1, l = 0, m = 2 add up to 3, which is odd, so the sign is -1.
                  const double s = ((i + j + l + m) & 1) ? -1.0 : 1.0;
                  sigma[t] += s * w * coef;
                }
              }
            }
          }
        } while (uci_string_next(ap.data(), p, nva));
      } while (uci_string_next(bp.data(), q, nvb));
    } while (uci_string_next(ah.data(), p, noa));
  } while (uci_string_next(bh.data(), q, nob));
}

} // namespace

void uci_sigma_alpha_up_beta_down(double* sigma, const double* eri_ab, const double* c, int noa,
                                  int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  sideways(sigma, eri_ab, c, noa, nob, nva, nvb, p, q, true, slice);
}
void uci_sigma_alpha_down_beta_up(double* sigma, const double* eri_ab, const double* c, int noa,
                                  int nob, int nva, int nvb, int p, int q, uci_slice slice) {
  sideways(sigma, eri_ab, c, noa, nob, nva, nvb, p, q, false, slice);
}

} // namespace talvero
