// Shared steps of the local-fit three-centre derivative drivers.
#include "integrals/local_fit/local_fit_engine.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {
using i64 = std::int64_t;
}

// Stores the pointers as given, so both bases and Krr must outlive the returned call. The caller's
// threshold is tightened here, once for all later builders and kernels: thr = 1e-10 becomes 1e-13,
// and a second scaling further down would be wrong.
local_fit_call local_fit_setup(const basis_rec* orbital, const basis_rec* fit, const int* Krr,
                               double thr, int dual) {
  local_fit_call c;
  c.orbital = orbital;
  c.fit = fit;
  c.Krr = Krr;
  c.natom = orbital->natom;
  c.nS = orbital->nshell;
  c.nF = fit->nshell;
  c.nbf = orbital->nf;
  c.nfit = fit->nf;
  c.thr = 0.001 * thr;
  c.dual = dual;
  return c;
}

// An entry has a fixed length of nS + nF + 2 ints: nA, nS places for listA, nB, then nF places for
// listB. The returned lists point into entry, so the row is valid only until the next read into
// the same buffer. The buffer values must hold width x TA x TB doubles.
local_fit_row local_fit_read_row(const local_fit_call& c, const char* indexName,
                                 const char* valuesName, i64* index_at, i64* values_at, int* entry,
                                 double* values, int width) {
  const i64 ints = static_cast<i64>(c.nS) + c.nF + 2;
  rec_read(indexName, *index_at, entry, 4 * ints);
  *index_at += 4 * ints;
  local_fit_row row;
  row.nA = entry[0];
  row.listA = entry + 1;
  row.nB = entry[c.nS + 1];
  row.listB = entry + c.nS + 2;
  // The value count is not stored; it follows from the listed shells' function counts. With TA =
  // 7, TB = 20 and a p row shell (width 3) the block has 420 doubles, or 3360 bytes.
  row.TA = vec_segment_total(c.orbital->shell_first, row.listA, row.nA);
  row.TB = vec_segment_total(c.fit->shell_first, row.listB, row.nB);
  const i64 count = static_cast<i64>(width) * row.TA * row.TB;
  // A row with an empty list has no values: nothing is read and the values position stays, while
  // the index position has already moved on by one full entry.
  if (count > 0) rec_read(valuesName, *values_at, values, 8 * count);
  *values_at += 8 * count;
  return row;
}

// Entries of unlisted shells are not written, so the caller must have zeroed the partner blocks
// beforehand. A listed shell on an atom outside partners is skipped.
void local_fit_unpack(const local_fit_call& c, const local_fit_row& row, const double* values,
                      const int* partners, int np, double* const* blocks, int r0, int nrep) {
  if (row.TA == 0 || row.TB == 0) return;
  const basis_rec* ob = c.orbital;
  for (int q = 0; q < np; ++q) {
    const int j = partners[q];
    const int nfj = ob->atom_first[j + 1] - ob->atom_first[j];
    // The destination starts r0 rows of nfj x nfit values into the block. The shell range of atom
    // j selects, from the one stored row block, the part that belongs to this partner.
    int2e_block_unpack_listed(values, blocks[q] + static_cast<i64>(r0) * nfj * c.nfit, row.listB,
                              row.listA, c.fit->shell_first, ob->shell_first, c.nfit, row.nB,
                              ob->atom_first_shell[j], ob->atom_first_shell[j + 1], row.nA, nrep);
  }
}

// With s = (1, 0, 0, 2, 0, 0) the x components change by +1 on j, +2 on i and -3 on k, so one call
// adds nothing to the total over atoms. Coinciding atoms need no special case, because the
// contributions simply add up in the same element.
void local_fit_assemble(double* g, const double* s, int j, int i, int k) {
  for (int x = 0; x < 3; ++x) {
    g[3 * j + x] += s[x];
    g[3 * i + x] += s[3 + x];
    g[3 * k + x] -= s[x] + s[3 + x];
  }
}

// Runs over partner L blocks, then fit atoms, then fit L blocks, so one derivative pair list
// serves all fit atoms. The partner is passed as the first pair centre and the row atom as the
// second; that order fixes the meaning of the sums and must agree with the assembly calls below.
void local_fit_evaluate(const local_fit_call& c, int i, int lA, int j, const double* block, int a0,
                        int order, double* out) {
  const basis_rec* ob = c.orbital;
  const basis_rec* fb = c.fit;
  const shell_set_rec* si = ob->sets[i];
  const shell_set_rec* sj = ob->sets[j];
  const double* pi = ob->coords + 3 * i;
  const double* pj = ob->coords + 3 * j;
  const int nA = si->l_count[lA], wA = 2 * lA + 1;
  const int nfj = sj->nf;
  const bool dual = c.dual != 0;
  // Order 1 gives extra = 1 with 7 copies, or 3 with 14 in the dual form; order 2 gives 2 with 28,
  // or 4 with 56. The list must be built with the room that the matching gint_pairexp routine
  // fills.
  const int extra = order + (dual ? 2 : 0);
  const int copies = (order == 1 ? 7 : 28) * (dual ? 2 : 1);
  for (int lB = 0; lB <= sj->lmax; ++lB) {
    const int nB = sj->l_count[lB], wB = 2 * lB + 1;
    if (nB == 0) continue;
    prim_pair_rec* pairs = nullptr;
    int np = 0;
    gint_pairs_lblock(&pairs, &np, sj, si, pj, pi, c.thr, lB, lA, extra, copies);
    if (np == 0) continue;
    if (order == 1) {
      if (dual) gint_pairexp_value2_grad(pairs, sj, si, pj, pi, np, c.thr, lB, lA);
      else gint_pairexp_grad(pairs, sj, si, pj, pi, np, c.thr, lB, lA);
    } else {
      if (dual) gint_pairexp_value2_hess(pairs, sj, si, pj, pi, np, c.thr, lB, lA);
      else gint_pairexp_hess(pairs, sj, si, pj, pi, np, c.thr, lB, lA);
    }
    // Position of the partner's L block within atom j, not within the basis, because the block's
    // middle index counts atom j's functions.
    const int b0 = sj->shell_first[sj->l_first[lB]];
    for (int k = 0; k < c.natom; ++k) {
      const shell_set_rec* sk = fb->sets[k];
      // Fit atom k takes its position from the orbital basis, so both bases must number the same
      // atoms in the same order.
      const double* pk = ob->coords + 3 * k;
      // Gathered over all L blocks of fit atom k and assembled once after them. The 21 places are
      // the lower triangle of a 6 x 6 matrix (6 x 7 / 2); order 1 uses the first six.
      double sums[21] = {};
      for (int lC = 0; lC <= sk->lmax; ++lC) {
        const int nC = sk->l_count[lC], wC = 2 * lC + 1;
        if (nC == 0) continue;
        prim_centre_rec* fits = nullptr;
        int nf = 0;
        gint_onecentre_lblock(&fits, &nf, sk, pk, lC, 1);
        if (nf > 0) {
          gint_onecentre_sph(fits, nf, sk, pk, lC);
          double* kb = mem_take_doubles(static_cast<i64>(nA) * nB * nC * wA * wB * wC);
          // Unlike b0 this is a position in the whole fit basis, since block rows are nfit wide.
          const int P0 = fb->atom_first[k] + sk->shell_first[sk->l_first[lC]];
          int2e_block_gather4(block, kb, c.nfit, nfj, P0, b0, a0, wC, wB, wA, nC, nB, nA);
          if (order == 1) {
            if (dual) gint_3c_lblock_grad_dual(kb, sums, fits, pairs, sk, sj, si, c.thr, nf, np, lC, lB, lA);
            else gint_3c_lblock_grad(kb, sums, fits, pairs, sk, sj, si, c.thr, nf, np, lC, lB, lA);
          } else {
            if (dual) gint_3c_lblock_hess_dual(kb, sums, fits, pairs, sk, sj, si, c.thr, nf, np, lC, lB, lA);
            else gint_3c_lblock_hess(kb, sums, fits, pairs, sk, sj, si, c.thr, nf, np, lC, lB, lA);
          }
        }
        // Also gives back kb, which was taken from the stack after fits and has no release of its
        // own.
        mem(fits, 0, -1);
      }
      if (order == 1) local_fit_assemble(out, sums, j, i, k);
      else gint_hess_add_pair_full(out, sums, 3 * j, 3 * i, 3 * k);
    }
    mem(pairs, 0, -1);
  }
}

} // namespace talvero
