// Coulomb and exchange potentials on grid points.
#include "integrals/pseudospectral_potentials.hpp"

#include "integrals/one_electron/density_potential.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "integrals/twocentre_blocks.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

void int2e_pseudospectral_coulomb(double* J, const double* D, const double* points,
                                  const basis_rec* basis, int ng, int nvec, double threshold) {
  // The potential of each density over its Hermite pair densities: one pass
  // over the pairs per density, every pair at every point.
  const i64 packed = i64{basis->nf} * (basis->nf + 1) / 2;
  for (int v = 0; v < nvec; ++v)
    int1e_density_potential_at_points_serial(J + i64{v} * ng, points, D + v * packed, basis, 0,
                                             ng, threshold, 0);
}

int int2e_pseudospectral_lblock(double* out, const double* points, const shell_set_rec* setA,
                                const shell_set_rec* setB, const double* RA, const double* RB,
                                int n, int LA, int LB, int variant, double threshold) {
  prim_pair_rec* pairs = nullptr;
  int np = 0;
  // The relativistic form carries a second expansion set (the gradient
  // product, two orders higher).
  gint_pairs_lblock(&pairs, &np, setA, setB, RA, RB, threshold, LA, LB, variant ? 2 : 0,
                    variant ? 2 : 1);
  if (np == 0) return 0;
  if (variant)
    gint_pairexp_value2(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  else
    gint_pairexp_value(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  const int sA = setA->l_count[LA], sB = setB->l_count[LB];
  const int wA = 2 * LA + 1, wB = 2 * LB + 1;
  const int nA = sA * wA;
  {
    // [B shell][A shell][B component][A component] at one point.
    MemDoubles block(i64{sA} * sB * wA * wB);
    for (int k = 0; k < n; ++k) {
      if (variant)
        gint_point_lblock_dual(block.data(), points + 3 * k, pairs, setA, setB, np, threshold, LA,
                               LB);
      else
        gint_point_lblock(block.data(), points + 3 * k, pairs, setA, setB, np, threshold, LA, LB);
      for (int tb = 0; tb < sB; ++tb)
        for (int ta = 0; ta < sA; ++ta)
          for (int xb = 0; xb < wB; ++xb)
            for (int xa = 0; xa < wA; ++xa) {
              const i64 b = tb * wB + xb, a = ta * wA + xa;
              out[(b * nA + a) * n + k] = block[((i64{tb} * sA + ta) * wB + xb) * wA + xa];
            }
    }
  }
  mem(pairs, 0, -1);
  return 1;
}

void int2e_pseudospectral_exchange(double* K, const double* X, const double* points,
                                   const basis_rec* basis, int ng, int nvec, double threshold,
                                   int relativistic) {
  const int nf = basis->nf;
  const i64 vstride = i64{nf} * ng;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* si = basis->sets[i];
    const double* Ri = basis->coords + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* sj = basis->sets[j];
      const double* Rj = basis->coords + 3 * j;
      for (int Li = 0; Li <= si->lmax; ++Li) {
        if (si->l_count[Li] == 0) continue;
        for (int Lj = 0; Lj <= sj->lmax; ++Lj) {
          if (j == i && Lj > Li) break;
          if (sj->l_count[Lj] == 0) continue;
          const int nJ = sj->l_count[Lj] * (2 * Lj + 1), nI = si->l_count[Li] * (2 * Li + 1);
          const int m0 = basis->atom_first[j] + sj->shell_first[sj->l_first[Lj]];
          const int n0 = basis->atom_first[i] + si->shell_first[si->l_first[Li]];
          const bool same = j == i && Lj == Li;
          // The one large temporary: functions x functions x points.
          MemDoubles A(i64{nJ} * nI * ng);
          if (!int2e_pseudospectral_lblock(A.data(), points, sj, si, Rj, Ri, ng, Lj, Li,
                                           relativistic, threshold))
            continue;
          for (int v = 0; v < nvec; ++v) {
            double* Kv = K + v * vstride;
            const double* Xv = X + v * vstride;
            for (int b = 0; b < nI; ++b)
              for (int a = 0; a < nJ; ++a) {
                const double* Ag = A.data() + (i64{b} * nJ + a) * ng;
                double* Km = Kv + (m0 + a) * i64{ng};
                const double* Xn = Xv + (n0 + b) * i64{ng};
                for (int g = 0; g < ng; ++g) Km[g] += Ag[g] * Xn[g];
                if (same) continue;
                double* Kn = Kv + (n0 + b) * i64{ng};
                const double* Xm = Xv + (m0 + a) * i64{ng};
                for (int g = 0; g < ng; ++g) Kn[g] += Ag[g] * Xm[g];
              }
          }
        }
      }
    }
  }
}

} // namespace talvero
