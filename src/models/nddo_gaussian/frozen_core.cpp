/*
 * Evaluates how the core of one atom acts on pairs of functions from two sets, as closed-shell
 * Coulomb and exchange terms or as a pseudopotential integrated over radial points, and folds such
 * matrices with spherical occupations into the energy of one atom in the field of another. The
 * matrix routines clear their output and share one layout: nA by nB blocks with the function of A
 * fastest, shell l starting at l * l. There is one slice for values, or six for the derivatives
 * with respect to A and then B.
 */
#include "models/nddo_gaussian/frozen_core.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/one_electron/ecp_projections.hpp"
#include "models/nddo/atom_setup.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/shell_pair_list.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {
namespace {

using i64 = std::int64_t;
constexpr double kThresholdFrozenCore = 1e-20;

nddo_shell core_shell(const nddo_atom_type_rec* c, int l, int k) {
  // Core functions of one l share exponents and primitive count; k selects just the contraction
  // coefficients.
  return {c->alpha[l], c->cc[l][k], c->np[l], l};
}

// lcore alone is not enough, because nddo_ecp_matrix reads it as the highest momentum of the
// pseudopotential.
bool has_core_functions(const nddo_atom_type_rec* c) { return c->lcore >= 0 && c->ncore > 0; }

} // namespace

void nddo_core_coulomb_matrix(double* out, const nddo_core_term_args& x) {
  const nddo_gauss_set A{x.atomA, x.setA}, B{x.atomB, x.setB};
  const int nA = A.count(), nB = B.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = x.deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  if (size == 0 || !has_core_functions(x.atomC)) return;
  for (int lB = 0; lB <= B.lmax(); ++lB)
    for (int lA = 0; lA <= A.lmax(); ++lA) {
      const nddo_shell_pair_list ab(x.posA, x.posB, nddo_set_shell(A, lA), nddo_set_shell(B, lB),
                                    x.deriv);
      // A shell pair with an empty list contributes nothing, and its elements keep the zeros set
      // above.
      if (ab.count() <= 0) continue;
      const int wa = 2 * lA + 1, wb = 2 * lB + 1, m1 = wa * wb;
      for (int lc = 0; lc <= x.atomC->lcore; ++lc)
        for (int k = 0; k < x.atomC->nc[lc]; ++k) {
          const nddo_shell c = core_shell(x.atomC, lc, k);
          const nddo_shell_pair_list cc(x.posC, x.posC, c, c, x.deriv);
          if (cc.count() <= 0) continue;
          const int wc = 2 * lc + 1, m2 = wc * wc;
          // The gradient kernel returns the value followed by three components for each of the
          // four centres. Here blocks 1 to 6, for A and B, are read; the derivative for C follows
          // from minus their sum.
          const int nk = x.deriv ? 13 : 1;
          MemDoubles work(static_cast<i64>(nk) * m1 * m2);
          if (x.deriv)
            int2e_eri_pairlist_grad_kernel(work.data(), ab.head(), cc.head(), ab.count(),
                                           cc.count(), m1, kThresholdFrozenCore, m2);
          else
            int2e_eri_pairlist_kernel(work.data(), ab.head(), cc.head(), ab.count(), cc.count(),
                                      m1, kThresholdFrozenCore, m2);
          const int k0 = x.deriv ? 1 : 0;
          for (int s = 0; s < nslice; ++s) {
            const double* src = work.data() + static_cast<i64>(s + k0) * m1 * m2;
            for (int b = 0; b < wb; ++b)
              for (int a = 0; a < wa; ++a) {
                double sum = 0.0;
                // Sums the diagonal pairs of the core shell, which gives its spherical density.
                // For a p shell wc = 3, and the pairs taken out of 9 are 0, 4 and 8.
                for (int m = 0; m < wc; ++m) sum += src[static_cast<i64>(m * wc + m) * m1 + b * wa + a];
                // The factor 2 counts two electrons per core orbital; the exchange routine
                // subtracts its integrals once.
                out[s * size + static_cast<i64>(lB * lB + b) * nA + lA * lA + a] += 2.0 * sum;
              }
          }
        }
    }
}

void nddo_core_exchange_matrix(double* out, const nddo_core_term_args& x) {
  const nddo_gauss_set A{x.atomA, x.setA}, B{x.atomB, x.setB};
  const int nA = A.count(), nB = B.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = x.deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  if (size == 0 || !has_core_functions(x.atomC)) return;
  for (int lc = 0; lc <= x.atomC->lcore; ++lc)
    for (int k = 0; k < x.atomC->nc[lc]; ++k) {
      const nddo_shell c = core_shell(x.atomC, lc, k);
      const int wc = 2 * lc + 1;
      for (int lB = 0; lB <= B.lmax(); ++lB) {
        const nddo_shell_pair_list bc(x.posB, x.posC, nddo_set_shell(B, lB), c, x.deriv);
        if (bc.count() <= 0) continue;
        const int wb = 2 * lB + 1, m2 = wb * wc;
        // The B-C pair list does not depend on lA, so it is built once outside this loop and
        // reused.
        for (int lA = 0; lA <= A.lmax(); ++lA) {
          const nddo_shell_pair_list ac(x.posA, x.posC, nddo_set_shell(A, lA), c, x.deriv);
          if (ac.count() <= 0) continue;
          const int wa = 2 * lA + 1, m1 = wa * wc;
          const int nk = x.deriv ? 13 : 1;
          MemDoubles work(static_cast<i64>(nk) * m1 * m2);
          if (x.deriv)
            int2e_eri_pairlist_grad_kernel(work.data(), ac.head(), bc.head(), ac.count(),
                                           bc.count(), m1, kThresholdFrozenCore, m2);
          else
            int2e_eri_pairlist_kernel(work.data(), ac.head(), bc.head(), ac.count(), bc.count(),
                                      m1, kThresholdFrozenCore, m2);
          // Slices: the value, or d/dA (list 1's first centre, kernel blocks
          // 1-3) and d/dB (list 2's first centre, blocks 7-9).
          for (int s = 0; s < nslice; ++s) {
            // The core function is the second centre of both lists, so its blocks are passed over:
            // s = 0 to 2 reads blocks 1 to 3, and s = 3 to 5 reads 7 to 9.
            const int kb = x.deriv ? (s < 3 ? 1 + s : 4 + s) : 0;
            const double* src = work.data() + static_cast<i64>(kb) * m1 * m2;
            for (int b = 0; b < wb; ++b)
              for (int a = 0; a < wa; ++a) {
                // The same core component m must appear in both pairs, (a m | b m), and it is the
                // slower index in each.
                double sum = 0.0;
                for (int m = 0; m < wc; ++m)
                  sum += src[static_cast<i64>(m * wb + b) * m1 + m * wa + a];
                out[s * size + static_cast<i64>(lB * lB + b) * nA + lA * lA + a] -= sum;
              }
          }
        }
      }
    }
}

void nddo_ecp_matrix(double* out, const nddo_core_term_args& x) {
  const nddo_gauss_set A{x.atomA, x.setA}, B{x.atomB, x.setB};
  const int nA = A.count(), nB = B.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = x.deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  const int Lc = x.atomC->lcore;
  if (size == 0 || Lc < 0) return;
  // One entry per angular component up to Lc, with momentum l at l * l to l * l + 2 l; Lc = 2
  // gives 9.
  const int row = (Lc + 1) * (Lc + 1);
  const int o = x.deriv ? 1 : 0, nc = x.deriv ? 4 : 1;
  constexpr double kFourPi = 12.566370614359172;
  // Projections of every function of a set at one radius: nc components of
  // an n x row array.
  auto project = [&](double* P, const nddo_gauss_set& s, const double* pos, double r) {
    const int n = s.count();
    std::fill(P, P + static_cast<i64>(nc) * n * row, 0.0);
    // The vector points from C to the function, so a derivative with respect to D is also one with
    // respect to the function's centre.
    const double D[3] = {pos[0] - x.posC[0], pos[1] - x.posC[1], pos[2] - x.posC[2]};
    for (int l = 0; l <= s.lmax(); ++l) {
      const int w = 2 * l + 1;
      MemDoubles prim(static_cast<i64>(nc) * w * row);
      for (int p = 0; p < s.np(l); ++p) {
        const double c = s.coef(l)[p];
        if (c == 0.0) continue;
        ecp_project_primitive(prim.data(), D, Lc, l, o, r, s.exps(l)[p]);
        for (int q = 0; q < nc; ++q)
          for (int m = 0; m < w; ++m)
            for (int t = 0; t < row; ++t)
              P[(static_cast<i64>(q) * n + l * l + m) * row + t] +=
                  c * prim[(static_cast<i64>(q) * w + m) * row + t];
      }
    }
  };
  MemDoubles PA(static_cast<i64>(nc) * nA * row), PB(static_cast<i64>(nc) * nB * row);
  std::vector<double> weight(static_cast<std::size_t>(row));
  for (int i = 0; i < ECP_RADIAL_POINTS; ++i) {
    double r = 0.0, w = 0.0;
    ecp_radial_point(&r, &w, i, ECP_RADIAL_POINTS);
    bool any = false;
    for (int l = 0; l <= Lc; ++l) {
      const double u = ecp_radial_potential(x.atomC->ecp_c[l], x.atomC->ecp_a[l],
                                            x.atomC->ecp_n[l], x.atomC->necp[l], r);
      // All 2 l + 1 components of one l see the same radial potential, so weight is filled for the
      // whole row before it is used.
      for (int m = 0; m < 2 * l + 1; ++m) weight[l * l + m] = kFourPi * w * u;
      any = any || u != 0.0;
    }
    // Where the potential vanishes for all l, the costly projections are skipped without changing
    // the sum.
    if (!any) continue;
    project(PA.data(), A, x.posA, r);
    project(PB.data(), B, x.posB, r);
    for (int s = 0; s < nslice; ++s) {
      // Value: P_A P_B; A derivatives: dP_A P_B; B derivatives: P_A dP_B.
      const double* pa = PA.data() + static_cast<i64>(x.deriv && s < 3 ? 1 + s : 0) * nA * row;
      // Component 0 is the undifferentiated projection. Slices 3 to 5 map to components 1 to 3 of
      // B while A stays at 0, and slices 0 to 2 do the reverse.
      const double* pb = PB.data() + static_cast<i64>(x.deriv && s >= 3 ? s - 2 : 0) * nB * row;
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) {
          double sum = 0.0;
          for (int t = 0; t < row; ++t)
            sum += pa[static_cast<i64>(a) * row + t] * weight[t] * pb[static_cast<i64>(b) * row + t];
          out[s * size + static_cast<i64>(b) * nA + a] += sum;
        }
    }
  }
}

void nddo_atom_in_field_energy(double* out, const double* posA, const double* posC,
                               const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomC,
                               int deriv) {
  const int n = atomA->no;
  const i64 size = static_cast<i64>(n) * n;
  const int nslice = deriv ? 6 : 1;
  MemDoubles M(nslice * size), part(nslice * size);
  nddo_gauss_attraction_block(M.data(), posA, posA, posC, atomA, atomA, atomC, 0, 0, deriv);
  nddo_core_term_args x{posA, posA, posC, atomA, atomA, atomC, 0, 0, deriv};
  // part is reused and overwritten by the next term, so a result has to be added to M before the
  // next call.
  auto add = [&] {
    for (i64 k = 0; k < nslice * size; ++k) M[k] += part[k];
  };
  if (atomC->ncore_el != 0) {
    nddo_core_coulomb_matrix(part.data(), x);
    add();
    nddo_core_exchange_matrix(part.data(), x);
    add();
  }
  // The core projector and the pseudopotential exclude each other; ecp >= 1 selects the latter.
  if (atomC->ecp < 1)
    nddo_gauss_core_projector_block(part.data(), posA, posA, posC, atomA, atomA, atomC, 0, 0, deriv);
  else
    nddo_ecp_matrix(part.data(), x);
  add();
  std::vector<double> occ(static_cast<std::size_t>(n), 0.0);
  nddo_spherical_occupations(occ.data(), &atomA, 1);
  if (!deriv) {
    double e = 0.0;
    // The spherical density is diagonal, so off-diagonal elements of M do not enter the energy.
    for (int m = 0; m < n; ++m) e += occ[m] * M[static_cast<i64>(m) * n + m];
    out[0] = e;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    double e = 0.0;
    // Both functions sit on A and move together. On the diagonal the derivatives for the two sides
    // are equal, so twice the first three slices gives the total and slices 3 to 5 are not read.
    for (int m = 0; m < n; ++m) e += 2.0 * occ[m] * M[c * size + static_cast<i64>(m) * n + m];
    out[c] = e;
  }
}

} // namespace talvero
