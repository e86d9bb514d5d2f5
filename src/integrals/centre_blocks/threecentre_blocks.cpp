// Three-centre derivative contractions. Per primitive pair the density of
// the shell-type triple is contracted with the two pair shells'
// coefficients once (over the whole block of C shells), then per fit
// primitive with C's coefficients; the primitive kernel adds the couple's
// derivative sums. Zero coefficients are skipped at every stage.
#include "integrals/centre_blocks/threecentre_blocks.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"
#include "integrals/local_fit/threecentre_kernels.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Gives 0 for an L outside 0 .. lmax, so l_count is not read past its range and callers can treat
// a missing L like an empty one.
int shells_of(const shell_set_rec* set, int L) {
  return L >= 0 && L <= set->lmax ? set->l_count[L] : 0;
}

// The table has one row per exponent e and one column per shell s of the whole set, so s is the
// set-wide shell index (l_first plus the position within L), not the position alone.
double coef(const double* c, const shell_set_rec* set, int e, int s) {
  return c[static_cast<i64>(e) * set->ns + s];
}

// Shared body: nk sums (6 or 21); dual adds the second coefficient set
// with the factor 0.25 and calls the two-set kernel.
void lblock_sums(const double* D, double* out, const prim_centre_rec* fitC,
                 const prim_pair_rec* pairs, const shell_set_rec* setC, const shell_set_rec* setB,
                 const shell_set_rec* setA, double thr, int nfit, int npairs, int LC, int LB,
                 int LA, int nk, bool dual) {
  // out is added to and not cleared here, so results of several blocks can be summed into it. With
  // nothing to contract the early return leaves it as it was.
  const int nA = shells_of(setA, LA), nB = shells_of(setB, LB), nC = shells_of(setC, LC);
  if (nA == 0 || nB == 0 || nC == 0 || nfit <= 0 || npairs <= 0) return;
  const int cp = (2 * LA + 1) * (2 * LB + 1), cf = 2 * LC + 1;
  // f counts the values of one shell triple and blk those of all C shells for one (A, B) shell
  // pair. For LA = 1, LB = 0, LC = 2 this gives cp = 3, cf = 5 and f = 15; with nC = 4, blk is 60.
  const i64 f = static_cast<i64>(cp) * cf, blk = nC * f;
  const int fA = setA->l_first[LA], fB = setB->l_first[LB], fC = setC->l_first[LC];
  const int nsets = dual ? 2 : 1;
  // One allocation holds both work areas: v with the pair-contracted density (blk per set), then u
  // with the fully contracted one (f per set). Releasing v at the end therefore covers both.
  double* v = mem_take_doubles(nsets * (blk + f));
  double* u = v + nsets * blk;
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    // v is filled by additions, so it has to start at zero for each primitive pair.
    std::memset(v, 0, sizeof(double) * static_cast<std::size_t>(nsets * blk));
    bool any[2] = {false, false};
    for (int t = 0; t < nA; ++t)
      for (int b = 0; b < nB; ++b) {
        const double* Dtb = D + (static_cast<i64>(t) * nB + b) * blk;
        // r.ia selects the exponent row in B's table and r.ib the one in A's; exchanging them
        // would read coefficients of the wrong centre.
        const double g1 = coef(setB->c1, setB, r.ia, fB + b) * coef(setA->c1, setA, r.ib, fA + t);
        if (g1 != 0.0) {
          vec_axpy(v, Dtb, blk, g1);
          any[0] = true;
        }
        if (!dual) continue;
        // The factor 0.25 enters here, once per pair. The C contraction below weights both sets
        // with c1, so nothing has to be scaled again later.
        const double g2 =
            0.25 * coef(setB->c2, setB, r.ia, fB + b) * coef(setA->c2, setA, r.ib, fA + t);
        if (g2 != 0.0) {
          vec_axpy(v + blk, Dtb, blk, g2);
          any[1] = true;
        }
      }
    // When no shell pair has a nonzero coefficient product for these primitives, v is all zero and
    // the whole fit loop can be left out.
    if (!any[0] && !any[1]) continue;
    for (int e = 0; e < nfit; ++e) {
      const prim_centre_rec& q = fitC[e];
      // Both halves are cleared even if one set has no contribution: the dual kernels receive u
      // and u + f in either case, and the half without a contribution must read as zeros.
      std::memset(u, 0, sizeof(double) * static_cast<std::size_t>(nsets * f));
      bool used = false;
      for (int c = 0; c < nC; ++c) {
        const double w = coef(setC->c1, setC, q.ia, fC + c);
        // A C shell that does not contain this fit primitive has a zero coefficient in the
        // primitive's row; used stays false if that holds for all nC shells, and the kernel call
        // is then skipped.
        if (w == 0.0) continue;
        for (int s = 0; s < nsets; ++s)
          if (any[s]) vec_axpy(u + s * f, v + s * blk + c * f, f, w);
        used = true;
      }
      if (!used) continue;
      if (!dual) {
        if (nk == 6)
          int2e_coulomb3c_single_grad_kernel(u, out, &q, &r, cf, cp, thr);
        else
          int2e_coulomb3c_single_hess_kernel(u, out, &q, &r, cf, cp, thr);
      } else if (nk == 6) {
        // The two-set gradient and Hessian kernels take thr before cp, while the single-set ones
        // take cp before thr. An int and a double convert to each other implicitly, so a swapped
        // pair can compile unnoticed.
        int2e_coulomb3c_prim_grad_kernel(u, u + f, out, &q, &r, cf, thr, cp);
      } else {
        int2e_coulomb3c_prim_hess_kernel(u, u + f, out, &q, &r, cf, thr, cp);
      }
    }
  }
  mem(v, 0, -1);
}

// Kinds of value block: plain values, the dual (two-set) values and the
// seven components (value and six first derivatives).
enum class Values { plain, dual, deriv };

// Value block: the C contraction per (pair, fit primitive) into an nC f
// accumulator (one per coefficient set), the A and B contraction once per
// pair over the accumulator. The accumulator slab of a C shell is written by
// its first contribution and added to after that; slabs that receive
// nothing are not read.
void lblock_values(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                   const shell_set_rec* setC, const shell_set_rec* setB,
                   const shell_set_rec* setA, double thr, int nfit, int npairs, int LC, int LB,
                   int LA, Values kind) {
  const int nA = shells_of(setA, LA), nB = shells_of(setB, LB), nC = shells_of(setC, LC);
  const int cp = (2 * LA + 1) * (2 * LB + 1), cf = 2 * LC + 1;
  // In the deriv case f covers seven consecutive component blocks of cp*cf values. The contraction
  // loops below treat them as one long vector, so they need no component index.
  const int comps = kind == Values::deriv ? 7 : 1;
  const int nsets = kind == Values::dual ? 2 : 1;
  const i64 f = static_cast<i64>(comps) * cp * cf, blk = nC * f;
  if (nA == 0 || nB == 0 || nC == 0) return;
  // Cleared before the test for empty primitive lists, so a block with shells but no primitives
  // comes back as zeros and not as stale memory.
  std::memset(out, 0, sizeof(double) * static_cast<std::size_t>(nA * nB * blk));
  if (nfit <= 0 || npairs <= 0) return;
  const int fA = setA->l_first[LA], fB = setB->l_first[LB], fC = setC->l_first[LC];
  // acc holds one slab of f values per coefficient set and C shell, and prim behind it receives
  // the kernel output, again f per set. acc is not cleared; the touched flags tell which slabs
  // hold values of the current pair.
  double* acc = mem_take_doubles(nsets * (blk + f));
  double* prim = acc + nsets * blk;
  auto* touched = static_cast<char*>(mem(nullptr, nsets * nC, 1));
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    // Resetting the flags for each pair makes the slabs of the previous pair count as empty, which
    // replaces a memset of the much larger acc.
    std::memset(touched, 0, static_cast<std::size_t>(nsets * nC));
    bool any = false;
    for (int e = 0; e < nfit; ++e) {
      const prim_centre_rec& q = fitC[e];
      bool used = false;
      // Looks for a C shell that uses this primitive before the kernel is run, as the kernel's
      // result would otherwise be multiplied by zeros alone.
      for (int c = 0; c < nC && !used; ++c) used = coef(setC->c1, setC, q.ia, fC + c) != 0.0;
      if (!used) continue;
      int screened = 0;
      if (kind == Values::plain)
        screened = int2e_coulomb3c_single_value_kernel(prim, &q, &r, cf, cp, thr);
      else if (kind == Values::dual)
        screened = int2e_coulomb3c_prim_value_kernel(prim, prim + f, &q, &r, cf, cp, thr);
      else
        screened = int2e_coulomb3c_single_grad7_kernel(prim, &q, &r, cf, cp, thr);
      // A nonzero return marks the primitive triple as screened out; prim is then not used, and
      // neither touched nor any changes.
      if (screened != 0) continue;
      for (int c = 0; c < nC; ++c) {
        const double w = coef(setC->c1, setC, q.ia, fC + c);
        if (w == 0.0) continue;
        for (int st = 0; st < nsets; ++st) {
          double* slab = acc + st * blk + c * f;
          const double* src = prim + st * f;
          // For C coefficients 0.5 and 0.2 of two fit primitives, the first pass stores 0.5 times
          // prim and the second adds 0.2 times the new prim. Adding on the first pass would mix in
          // the previous pair's values or uninitialised memory.
          if (touched[st * nC + c]) {
            vec_axpy(slab, src, f, w);
          } else {
            for (i64 x = 0; x < f; ++x) slab[x] = w * src[x];
            touched[st * nC + c] = 1;
          }
        }
      }
      any = true;
    }
    // Without an accepted fit primitive no slab is valid, so the A and B step has nothing to add.
    if (!any) continue;
    for (int t = 0; t < nA; ++t)
      for (int b = 0; b < nB; ++b) {
        // The A and B coefficients depend on the pair alone, so they are applied once to the
        // finished accumulator and not per fit primitive. w[1] is used in the dual case, where
        // nsets is 2.
        double w[2] = {coef(setB->c1, setB, r.ia, fB + b) * coef(setA->c1, setA, r.ib, fA + t), 0.0};
        if (kind == Values::dual)
          w[1] = 0.25 * coef(setB->c2, setB, r.ia, fB + b) * coef(setA->c2, setA, r.ib, fA + t);
        // Both coefficient sets are added into the same dst, so the dual block has the size of a
        // plain one.
        double* dst = out + (static_cast<i64>(t) * nB + b) * blk;
        for (int st = 0; st < nsets; ++st) {
          if (w[st] == 0.0) continue;
          // Slabs without a flag hold leftovers, so this test is needed for correct values and is
          // more than a shortcut.
          for (int c = 0; c < nC; ++c)
            if (touched[st * nC + c]) vec_axpy(dst + c * f, acc + st * blk + c * f, f, w[st]);
        }
      }
  }
  mem(acc, 0, -1);
}

// Atom value tensors: every (LA, LB, LC) block computed and its shell
// triples above the threshold scattered, component k into tensor k.
void atoms_values(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                  const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                  prim_pair_rec* const* pairsBySlot, double thr, const int* fitCounts,
                  const int* pairCounts, Values kind) {
  const i64 nfA = setA->lmax >= 0 ? setA->nf : 0, nfB = setB->nf, nfC = setC->nf;
  const int comps = kind == Values::deriv ? 7 : 1;
  const i64 tensor = nfA * nfB * nfC;
  // With no A functions the tensors have no elements, and T is not touched.
  if (nfA == 0) return;
  // Skipped blocks and triples below the threshold are not written later, so their entries keep
  // the zeros set here.
  std::memset(T, 0, sizeof(double) * static_cast<std::size_t>(comps * tensor));
  if (setB->lmax < 0 || setC->lmax < 0) return;
  for (int LA = 0; LA <= setA->lmax; ++LA) {
    const int nA = setA->l_count[LA], wA = 2 * LA + 1;
    if (nA == 0) continue;
    // Gives the first basis function of the first shell with this L. The offsets t * wA, b * wB
    // and c * wC below rely on the shells of one L being numbered consecutively.
    const int a0 = setA->shell_first[setA->l_first[LA]];
    for (int LB = 0; LB <= setB->lmax; ++LB) {
      // Pair lists are addressed by LB + 10 LA, so LA = 2 with LB = 1 uses slot 21. Two momentum
      // pairs stay apart as long as LB is below 10.
      const int nB = setB->l_count[LB], wB = 2 * LB + 1, slot = LB + 10 * LA;
      if (nB == 0 || pairCounts[slot] == 0) continue;
      const int b0 = setB->shell_first[setB->l_first[LB]];
      for (int LC = 0; LC <= setC->lmax; ++LC) {
        const int nC = setC->l_count[LC], wC = 2 * LC + 1;
        if (nC == 0 || fitCounts[LC] == 0) continue;
        const int c0 = setC->shell_first[setC->l_first[LC]];
        const i64 g = static_cast<i64>(wA) * wB * wC, f = comps * g;
        double* block = mem_take_doubles(nA * nB * nC * f);
        lblock_values(block, fitByL[LC], pairsBySlot[slot], setC, setB, setA, thr,
                      fitCounts[LC], pairCounts[slot], LC, LB, LA, kind);
        for (int t = 0; t < nA; ++t)
          for (int b = 0; b < nB; ++b)
            for (int c = 0; c < nC; ++c) {
              // The index order t, b, c must match the layout lblock_values writes, with f values
              // per shell triple.
              const double* src = block + ((static_cast<i64>(t) * nB + b) * nC + c) * f;
              // The maximum runs over all comps components, so the value and its derivatives are
              // kept or left at zero together.
              if (vec_max_abs(src, f) <= thr) continue;
              for (int k = 0; k < comps; ++k)
                for (int x = 0; x < wA; ++x)
                  for (int y = 0; y < wB; ++y) {
                    // Follows the tensor layout (alpha nfB + beta) nfC + gamma. With nfB = 4 and
                    // nfC = 6, the element (1, 2, 3) lies at (1 * 4 + 2) * 6 + 3 = 39.
                    double* dst = T + k * tensor +
                                  ((a0 + t * wA + x) * nfB + b0 + b * wB + y) * nfC + c0 + c * wC;
                    std::memcpy(dst, src + k * g + (x * wB + y) * wC, sizeof(double) * wC);
                  }
            }
        mem(block, 0, -1);
      }
    }
  }
}

// Atom-level gradient: every (LA, LB, LC) block of T gathered into the
// shell-type layout and contracted.
void atoms_grad(const double* T, double* out6, const shell_set_rec* setC,
                const shell_set_rec* setB, const shell_set_rec* setA,
                prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot, double thr,
                const int* fitCounts, const int* pairCounts, bool dual, int nk = 6) {
  // The sums are cleared once here, and the lblock_sums calls below add to them. out6 holds nk
  // values, so the Hessian caller must pass room for 21.
  for (int k = 0; k < nk; ++k) out6[k] = 0.0;
  if (setA->lmax < 0 || setB->lmax < 0 || setC->lmax < 0) return;
  const int nfC = setC->nf, nfB = setB->nf;
  for (int LA = 0; LA <= setA->lmax; ++LA) {
    const int nA = setA->l_count[LA];
    if (nA == 0) continue;
    const int a0 = setA->shell_first[setA->l_first[LA]];
    for (int LB = 0; LB <= setB->lmax; ++LB) {
      const int nB = setB->l_count[LB], slot = LB + 10 * LA;
      if (nB == 0 || pairCounts[slot] == 0) continue;
      const int b0 = setB->shell_first[setB->l_first[LB]];
      for (int LC = 0; LC <= setC->lmax; ++LC) {
        const int nC = setC->l_count[LC];
        if (nC == 0 || fitCounts[LC] == 0) continue;
        const int c0 = setC->shell_first[setC->l_first[LC]];
        const int wA = 2 * LA + 1, wB = 2 * LB + 1, wC = 2 * LC + 1;
        double* block =
            mem_take_doubles(static_cast<i64>(nA) * nB * nC * wA * wB * wC);
        // Reorders the part of T that belongs to this momentum triple so that the values of a
        // shell triple become contiguous, as lblock_sums expects of D.
        int2e_block_gather4(T, block, nfC, nfB, c0, b0, a0, wC, wB, wA, nC, nB, nA);
        lblock_sums(block, out6, fitByL[LC], pairsBySlot[slot], setC, setB, setA, thr,
                    fitCounts[LC], pairCounts[slot], LC, LB, LA, nk, dual);
        // Released before the next triple, whose block may have a different size.
        mem(block, 0, -1);
      }
    }
  }
}

} // namespace

// out needs nA nB nC (2LA+1)(2LB+1)(2LC+1) doubles and is overwritten.
void gint_3c_lblock(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                    const shell_set_rec* setC, const shell_set_rec* setB,
                    const shell_set_rec* setA, double thr, int nfit, int npairs, int LC, int LB,
                    int LA) {
  lblock_values(out, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, Values::plain);
}

// out has the plain size and receives the c1 result plus 0.25 times the c2 result; C is contracted
// with c1 in both.
void gint_3c_lblock_dual(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                         const shell_set_rec* setC, const shell_set_rec* setB,
                         const shell_set_rec* setA, double thr, int nfit, int npairs, int LC,
                         int LB, int LA) {
  lblock_values(out, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, Values::dual);
}

// out needs seven times the plain size, with the seven components of a shell triple next to each
// other.
void gint_3c_lblock_deriv(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                          const shell_set_rec* setC, const shell_set_rec* setB,
                          const shell_set_rec* setA, double thr, int nfit, int npairs, int LC,
                          int LB, int LA) {
  lblock_values(out, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, Values::deriv);
}

// T needs nfA nfB nfC doubles. thr serves twice: it goes to the primitive kernels and decides
// which finished shell triples are stored.
void gint_3c_atoms_block(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                         const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                         prim_pair_rec* const* pairsBySlot, double thr, const int* fitCounts,
                         const int* pairCounts) {
  atoms_values(T, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts,
               Values::plain);
}

void gint_3c_atoms_block_dual(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                              const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                              prim_pair_rec* const* pairsBySlot, double thr, const int* fitCounts,
                              const int* pairCounts) {
  atoms_values(T, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts,
               Values::dual);
}

// T holds seven tensors of nfA nfB nfC doubles one after another. The components, adjacent within
// a block, are separated during the scatter.
void gint_3c_atoms_block_deriv(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                               const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                               prim_pair_rec* const* pairsBySlot, double thr,
                               const int* fitCounts, const int* pairCounts) {
  atoms_values(T, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts,
               Values::deriv);
}

// Adds to out6, so the caller must clear it before the first block.
void gint_3c_lblock_grad(const double* D, double* out6, const prim_centre_rec* fitC,
                         const prim_pair_rec* pairs, const shell_set_rec* setC,
                         const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                         int nfit, int npairs, int LC, int LB, int LA) {
  lblock_sums(D, out6, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, 6, false);
}

void gint_3c_lblock_grad_dual(const double* D, double* out6, const prim_centre_rec* fitC,
                              const prim_pair_rec* pairs, const shell_set_rec* setC,
                              const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                              int nfit, int npairs, int LC, int LB, int LA) {
  lblock_sums(D, out6, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, 6, true);
}

void gint_3c_lblock_hess(const double* D, double* out21, const prim_centre_rec* fitC,
                         const prim_pair_rec* pairs, const shell_set_rec* setC,
                         const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                         int nfit, int npairs, int LC, int LB, int LA) {
  lblock_sums(D, out21, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, 21, false);
}

// Like the gradient forms, this adds to its output; out21 must hold 21 initialised sums.
void gint_3c_lblock_hess_dual(const double* D, double* out21, const prim_centre_rec* fitC,
                              const prim_pair_rec* pairs, const shell_set_rec* setC,
                              const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                              int nfit, int npairs, int LC, int LB, int LA) {
  lblock_sums(D, out21, fitC, pairs, setC, setB, setA, thr, nfit, npairs, LC, LB, LA, 21, true);
}

// Unlike the block-level form, this clears out6 itself, so sums from an earlier call are lost.
void gint_3c_atoms_grad(const double* T, double* out6, const shell_set_rec* setC,
                        const shell_set_rec* setB, const shell_set_rec* setA,
                        prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                        double thr, const int* fitCounts, const int* pairCounts) {
  atoms_grad(T, out6, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts, false);
}

void gint_3c_atoms_grad_dual(const double* T, double* out6, const shell_set_rec* setC,
                             const shell_set_rec* setB, const shell_set_rec* setA,
                             prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                             double thr, const int* fitCounts, const int* pairCounts) {
  atoms_grad(T, out6, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts, true);
}

// Runs the gradient driver with nk = 21, which widens the cleared range and selects the Hessian
// kernel. It uses the c1 coefficients alone.
void gint_3c_atoms_hess(const double* T, double* out21, const shell_set_rec* setC,
                        const shell_set_rec* setB, const shell_set_rec* setA,
                        prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                        double thr, const int* fitCounts, const int* pairCounts) {
  atoms_grad(T, out21, setC, setB, setA, fitByL, pairsBySlot, thr, fitCounts, pairCounts, false,
             21);
}

} // namespace talvero
