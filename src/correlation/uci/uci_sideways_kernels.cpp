// Sideways kernels: the coefficient block is walked in storage order; the
// spin that loses an excitation drops one hole and one particle, the other
// takes a new hole and particle, and the ranks of the four orbitals in their
// lists (old lists for removed, new lists for inserted) give the sign.
#include "correlation/uci/uci_sideways_kernels.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "correlation/uci/uci_space.hpp"
#include "correlation/uci/uci_string_tables.hpp"

#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// alpha_up: alpha gains, beta loses; otherwise the reverse.
void sideways(double* sigma, const double* ab, const double* c, int noa, int nob, int nva,
              int nvb, int p, int q, bool alpha_up, uci_slice slice) {
  if (p > noa || q > nob || p > nva || q > nvb || p < 0 || q < 0) return;
  const int tp = alpha_up ? p + 1 : p - 1, tq = alpha_up ? q - 1 : q + 1;
  if (tp < 0 || tq < 0 || tp > noa || tp > nva || tq > nob || tq > nvb) return;
  const i64 Pa = uci_binom(nva, tp), Pb = uci_binom(nvb, tq), Ha = uci_binom(noa, tp);
  const i64 npair = uci_tri(noa + nva);
  // Losing spin: hole and particle strings (k over nol, nvl) with their
  // removals; gaining spin: insertions into its strings (kg over nog, nvg).
  const int kl = alpha_up ? q : p, kg = alpha_up ? p : q;
  const int nol = alpha_up ? nob : noa, nvl = alpha_up ? nvb : nva;
  const int nog = alpha_up ? noa : nob, nvg = alpha_up ? nva : nvb;
  const uci_string_list Lh = uci_strings(kl, nol), Lp = uci_strings(kl, nvl);
  const uci_removals Rh = uci_removal_table(Lh), Rp = uci_removal_table(Lp);
  const uci_insertions Ih = uci_insertion_table(uci_strings(kg, nog));
  const uci_insertions Ip = uci_insertion_table(uci_strings(kg, nvg));
  const i64 Cah = uci_binom(noa, p), Cap = uci_binom(nva, p), Cbh = uci_binom(nob, q);
  const i64 Cbp = uci_binom(nvb, q);
  i64 src = 0;
  for (i64 bh = 0; bh < Cbh; ++bh)
    for (i64 ah = 0; ah < Cah; ++ah)
      for (i64 bp = 0; bp < Cbp; ++bp)
        for (i64 ap = 0; ap < Cap; ++ap, ++src) {
          const double coef = c[src];
          if (coef == 0.0 || !slice.mine(src)) continue;
          const i64 lh = alpha_up ? bh : ah, lp = alpha_up ? bp : ap;
          const i64 gh = alpha_up ? ah : bh, gp = alpha_up ? ap : bp;
          for (int i = 0; i < kl; ++i) {
            const int hole = Lh.at(lh)[i];
            const i64 lh2 = Rh.of(lh)[i];
            for (int l = 0; l < kl; ++l) {
              const int part = nol + Lp.at(lp)[l];
              const i64 lp2 = Rp.of(lp)[l];
              const i64 lost = uci_packed(part, hole);
              for (const uci_insertion *h = Ih.of(gh), *he = h + Ih.per; h < he; ++h)
                for (const uci_insertion *a = Ip.of(gp), *ae = a + Ip.per; a < ae; ++a) {
                  const i64 gained = uci_packed(nog + a->orbital, h->orbital);
                  i64 to;
                  double w;
                  if (alpha_up) {
                    to = a->rank + Pa * (lp2 + Pb * (h->rank + Ha * lh2));
                    w = ab[gained + npair * lost];
                  } else {
                    to = lp2 + Pa * (a->rank + Pb * (lh2 + Ha * h->rank));
                    w = ab[lost + npair * gained];
                  }
                  sigma[to] += ((i + h->pos + l + a->pos) & 1 ? -w : w) * coef;
                }
            }
          }
        }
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
