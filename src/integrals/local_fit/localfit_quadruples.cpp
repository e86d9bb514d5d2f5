// Local density-fit factors of atom quadruples and their timing run.
#include "integrals/local_fit/localfit_quadruples.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

using i64 = std::int64_t;

// A null set counts as having no functions.
int set_nf(const shell_set_rec* s) { return s ? s->nf : 0; }

int list_functions(const shell_set_rec* const* fitSets, int nlist) {
  int F = 0;
  for (int e = 0; e < nlist; ++e) F += set_nf(fitSets[e]);
  return F;
}

// The local fit list of a quadruple; returns its length.
int build_list(const shell_set_rec* const* fitSets, const double* const* pos,
               const shell_set_rec** listSets, const double** listPos) {
  int n = 0;
  for (int a = 0; a < 4; ++a) {
    bool seen = false;
    // Atoms are compared by position pointer, not by coordinates. For atoms 7, 7, 3, 7 the list
    // becomes 7, 3 and n = 2; the fit set of an atom's first appearance is the one kept.
    for (int e = 0; e < n; ++e) seen = seen || listPos[e] == pos[a];
    if (seen) continue;
    listSets[n] = fitSets[a];
    listPos[n] = pos[a];
    ++n;
  }
  return n;
}

// V^(-1/2) (dense F x F) of the packed metric V (destroyed).
void inverse_root(double* V, double* out, int F) {
  // Must come before w[F - 1] is read below.
  if (F == 0) return;
  MemDoubles vec(static_cast<i64>(F) * F), w(F);
  eig_sym(V, vec.data(), w.data(), F);
  // Only the two ends are compared, which relies on eig_sym returning the eigenvalues in order.
  const double top = std::max(std::fabs(w[0]), std::fabs(w[F - 1]));
  for (int k = 0; k < F; ++k) {
    // The exponent is -1/4 because each scaled vector enters the product below twice: an
    // eigenvalue of 16 gives the factor 0.5, and 0.5 * 0.5 = 0.25 = 16^(-1/2). The strict
    // comparison also drops everything when all eigenvalues are zero, so the power is never taken
    // of zero.
    const double f = std::fabs(w[k]) > 1e-14 * top ? std::pow(std::fabs(w[k]), -0.25) : 0.0;
    for (int i = 0; i < F; ++i) vec[static_cast<i64>(k) * F + i] *= f;
  }
  // out(i, j) = sum_k S(k, i) S(k, j), S the scaled eigenvector rows.
  mat_mult_blocked(vec.data(), vec.data(), out, F, F, F, 1.0, 0.0, 1, -1, -1);
}

} // namespace

// Runs over the L blocks of both orbital atoms, builds their primitive pairs once, and uses them
// against every L block of every list entry. Each kernel block is then copied to its place in T.
void gint_localfit_3c_block_sel(double* T, const shell_set_rec* const* fitSets,
                                const shell_set_rec* setB, const shell_set_rec* setA,
                                const double* const* fitPos, const double* posB, double thr,
                                const double* posA, int nlist, int sel) {
  const int F = list_functions(fitSets, nlist), nfA = set_nf(setA), nfB = set_nf(setB);
  // Needed because the copies below leave out triples at or under thr and L blocks without pairs
  // are passed over; those elements must read as zero.
  std::fill_n(T, static_cast<i64>(nfA) * nfB * F, 0.0);
  if (setA->lmax < 0 || setB->lmax < 0 || F == 0) return;
  for (int lA = 0; lA <= setA->lmax; ++lA) {
    const int nA = setA->l_count[lA], wA = 2 * lA + 1;
    if (nA == 0) continue;
    const int a0 = setA->shell_first[setA->l_first[lA]];
    for (int lB = 0; lB <= setB->lmax; ++lB) {
      const int nB = setB->l_count[lB], wB = 2 * lB + 1;
      if (nB == 0) continue;
      // Two nested marks on the memory stack: this one holds the pair list for the whole walk over
      // the fit functions, the inner one frees the fit records and the kernel block after each lC.
      void* mark = mem(nullptr, 8, 1);
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      gint_pairs_lblock(&pairs, &np, setB, setA, posB, posA, thr, lB, lA, sel ? 2 : 0,
                        sel ? 2 : 1);
      if (np > 0) {
        // The expansion and the kernel must be chosen by the same sel, since the kernel reads the
        // pair records this step fills.
        if (sel) gint_pairexp_value2(pairs, setB, setA, posB, posA, np, thr, lB, lA);
        else gint_pairexp_value(pairs, setB, setA, posB, posA, np, thr, lB, lA);
        const int b0 = setB->shell_first[setB->l_first[lB]];
        int fitFirst = 0;
        for (int e = 0; e < nlist; ++e) {
          const shell_set_rec* sk = fitSets[e];
          for (int lC = 0; lC <= sk->lmax; ++lC) {
            const int nC = sk->l_count[lC], wC = 2 * lC + 1;
            if (nC == 0) continue;
            void* inner = mem(nullptr, 8, 1);
            prim_centre_rec* fits = nullptr;
            int nf = 0;
            gint_onecentre_lblock(&fits, &nf, sk, fitPos[e], lC, 1);
            if (nf > 0) {
              gint_onecentre_sph(fits, nf, sk, fitPos[e], lC);
              double* kb = mem_take_doubles(static_cast<i64>(nA) * nB * nC * wA * wB * wC);
              if (sel) gint_3c_lblock_dual(kb, fits, pairs, sk, setB, setA, thr, nf, np, lC, lB, lA);
              else gint_3c_lblock(kb, fits, pairs, sk, setB, setA, thr, nf, np, lC, lB, lA);
              // The fit offset is that of the list entry plus that of the L block in its atom: if
              // the first entry has 20 functions, a block at function 4 of the second starts at P
              // = 24.
              int2e_block_copy4_screened(T, kb, F, nfB, fitFirst + sk->shell_first[sk->l_first[lC]],
                                         thr, b0, a0, wC, wB, wA, nC, nB, nA);
            }
            mem(inner, 0, -1);
          }
          // Advanced by the whole set even when some of its blocks gave nothing, so the later
          // entries keep their columns.
          fitFirst += sk->nf;
        }
      }
      mem(mark, 0, -1);
    }
  }
}

void gint_localfit_3c_block(double* T, const shell_set_rec* const* fitSets,
                            const shell_set_rec* setB, const shell_set_rec* setA,
                            const double* const* fitPos, const double* posB, double thr,
                            const double* posA, int nlist) {
  gint_localfit_3c_block_sel(T, fitSets, setB, setA, fitPos, posB, thr, posA, nlist, 0);
}

void gint_localfit_metric(double* V, const shell_set_rec* const* fitSets,
                          const double* const* fitPos, int nlist) {
  const int F = list_functions(fitSets, nlist);
  std::fill_n(V, static_cast<i64>(F) * (F + 1) / 2, 0.0);
  void* mark = mem(nullptr, 8, 1);
  const int slots = 12;
  // One row per list entry, so nlist may be at most 4. Entries without shells keep null pointers
  // and zero counts. The records are built once and reused for every pair of entries, which is why
  // the mark is released only at the end.
  prim_centre_rec* lists[4][slots] = {};
  int counts[4][slots] = {};
  for (int e = 0; e < nlist; ++e)
    if (fitSets[e]->lmax >= 0) {
      gint_onecentre_by_l(lists[e], counts[e], fitSets[e], fitPos[e], 1);
      gint_onecentre_sph_by_l(lists[e], counts[e], fitSets[e]);
    }
  int fI = 0;
  for (int I = 0; I < nlist; ++I) {
    const int nI = fitSets[I]->nf;
    int fJ = 0;
    for (int J = 0; J <= I; ++J) {
      const int nJ = fitSets[J]->nf;
      if (nI > 0 && nJ > 0) {
        // block[q nJ + p] = (q of I | p of J)
        MemDoubles block(static_cast<i64>(nI) * nJ);
        gint_2c_atoms_block(block.data(), fitSets[J], fitSets[I], lists[J], lists[I], counts[J],
                            0.0, counts[I], 0);
        for (int q = 0; q < nI; ++q) {
          const i64 row = fI + q;
          for (int p = 0; p < nJ && fJ + p <= row; ++p)
            V[row * (row + 1) / 2 + fJ + p] = block[static_cast<i64>(q) * nJ + p];
        }
      }
      fJ += nJ;
    }
    fI += nI;
  }
  mem(mark, 0, -1);
}

// Forms the three-index blocks T1 and T2 and the metric V over one common fit list, then
// multiplies by R = V^(-1/2). Since R is symmetric, B1 times B2 transposed equals T1 V^(-1) T2
// transposed. Both pairs must use the same list, or their columns would not match.
localfit_factors gint_localfit_factors(const shell_set_rec* const* fitSets,
                                       const shell_set_rec* const* orbSets,
                                       const double* const* pos, double thr, int sel) {
  const shell_set_rec* listSets[4];
  const double* listPos[4];
  const int n = build_list(fitSets, pos, listSets, listPos);
  localfit_factors r;
  r.F = list_functions(listSets, n);
  // The order counts: pairs (a, b) and (b, a) have their rows arranged differently, so the second
  // is computed on its own.
  const bool same = pos[0] == pos[2] && pos[1] == pos[3];
  r.m1 = set_nf(orbSets[0]) * set_nf(orbSets[1]);
  r.m2 = set_nf(orbSets[2]) * set_nf(orbSets[3]);
  const i64 F = r.F;
  // One piece of memory for both factors, so releasing B1 releases B2 as well. It is taken before
  // the work arrays below, so it stays on the stack when they are freed at return.
  r.B1 = mem_take_doubles(std::max<i64>(1, (r.m1 + (same ? 0 : r.m2)) * F));
  r.B2 = same ? r.B1 : r.B1 + r.m1 * F;
  MemDoubles T1(r.m1 * F), T2(same ? 1 : r.m2 * F), V(F * (F + 1) / 2), R(F * F);
  // Atom 1 goes in as B and atom 2 as A, so the functions of atom 1 run faster over the rows of
  // the factor.
  gint_localfit_3c_block_sel(T1.data(), listSets, orbSets[0], orbSets[1], listPos, pos[0], thr,
                             pos[1], n, sel);
  if (!same)
    gint_localfit_3c_block_sel(T2.data(), listSets, orbSets[2], orbSets[3], listPos, pos[2], thr,
                               pos[3], n, sel);
  gint_localfit_metric(V.data(), listSets, listPos, n);
  inverse_root(V.data(), R.data(), r.F);
  if (r.m1 > 0 && F > 0)
    mat_mult_blocked(T1.data(), R.data(), r.B1, r.m1, r.F, r.F, 1.0, 0.0, -1, -1, -1);
  if (!same && r.m2 > 0 && F > 0)
    mat_mult_blocked(T2.data(), R.data(), r.B2, r.m2, r.F, r.F, 1.0, 0.0, -1, -1, -1);
  return r;
}

void gint_localfit_timing_test(const basis_rec* orbital, const basis_rec* fit, double thr) {
  timer_op("test_Cfff", '0');
  timer_op("test_Cfff", '-');
  const int natom = orbital->natom;
  // The limits visit each couple of atom pairs once, with pair (k, l) not beyond pair (i, j). Two
  // atoms give the pairs (0,0), (1,0) and (1,1), hence 6 couples.
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          const int at[4] = {l, k, j, i};
          const shell_set_rec* fs[4];
          const shell_set_rec* os[4];
          const double* ps[4];
          for (int a = 0; a < 4; ++a) {
            fs[a] = fit->sets[at[a]];
            os[a] = orbital->sets[at[a]];
            ps[a] = orbital->coords + 3 * at[a];
          }
          const localfit_factors f = gint_localfit_factors(fs, os, ps, thr, 0);
          // Frees both factors before the next quadruple; otherwise the stack would grow with
          // every turn.
          mem(f.B1, 0, -1);
        }
  timer_op("test_Cfff", '+');
  timer_op("test_Cfff", 'r');
}

} // namespace talvero
