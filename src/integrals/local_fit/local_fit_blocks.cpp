// Block engine of the local-fit writers and half-transform drivers.
#include "integrals/local_fit/local_fit_blocks.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_records.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

int atom_nf(const basis_rec* b, int i) { return b->atom_first[i + 1] - b->atom_first[i]; }

// Places the partner blocks of the current row atom (rows row functions).
void place_blocks(local_fit_blocks& e, int i, int rows) {
  // The blocks are packed back to back in partner order, so the total is rows * nfit times the
  // partners' functions. That fits the buffer as long as rows stays within rows_max and no atom is
  // listed twice.
  e.np = local_fit_partners(e.Krr, e.natom, i, e.partners.data());
  double* at = e.buffer.data();
  for (int q = 0; q < e.np; ++q) {
    e.block[q] = at;
    at += static_cast<i64>(rows) * atom_nf(e.orbital, e.partners[q]) * e.nfit;
  }
}

// Adds the (lB, lA) pair block of partner j against every fit atom into the
// partner block blk (row offset a0 for the row atom's lA block).
void pair_lblock(local_fit_blocks& e, int i, int lA, int j, double* blk, int a0) {
  const basis_rec* ob = e.orbital;
  const shell_set_rec* si = ob->sets[i];
  const shell_set_rec* sj = ob->sets[j];
  const double* pi = ob->coords + 3 * i;
  const double* pj = ob->coords + 3 * j;
  const int nA = si->l_count[lA], wA = 2 * lA + 1, nfj = sj->nf;
  for (int lB = 0; lB <= sj->lmax; ++lB) {
    const int nB = sj->l_count[lB], wB = 2 * lB + 1;
    if (nB == 0) continue;
    // The pair lists of this lB go on the memory stack above the mark and drop together at the end
    // of the pass, so the stack does not grow with lB.
    void* mark = mem(nullptr, 8, 1);
    prim_pair_rec* pairs = nullptr;
    int np = 0;
    // The partner atom is passed first and the row atom second. The kernels and the block copy
    // below use the same order, so swapping it in one place would mix up the B and A indices.
    gint_pairs_lblock(&pairs, &np, sj, si, pj, pi, e.thr_e, lB, lA, e.dual ? 2 : 0,
                      e.dual ? 2 : 1);
    if (np > 0) {
      if (e.dual) gint_pairexp_value2(pairs, sj, si, pj, pi, np, e.thr_e, lB, lA);
      else gint_pairexp_value(pairs, sj, si, pj, pi, np, e.thr_e, lB, lA);
      const int b0 = sj->shell_first[sj->l_first[lB]];
      for (int k = 0; k < e.natom; ++k) {
        const shell_set_rec* sk = e.fit->sets[k];
        for (int lC = 0; lC <= sk->lmax; ++lC) {
          const int nC = sk->l_count[lC], wC = 2 * lC + 1;
          const int nf = e.fit_counts[static_cast<std::size_t>(k) * e.slots + lC];
          if (nC == 0 || nf == 0) continue;
          const prim_centre_rec* fits = e.fit_lists[static_cast<std::size_t>(k) * e.slots + lC];
          // One dense block for all shells of the three L values. With nA = 2, wA = 5, nB = 3, wB
          // = 3, nC = 1 and wC = 1 it holds 90 doubles.
          double* kb = mem_take_doubles(static_cast<i64>(nA) * nB * nC * wA * wB * wC);
          if (e.dual)
            gint_3c_lblock_dual(kb, fits, pairs, sk, sj, si, e.thr_e, nf, np, lC, lB, lA);
          else gint_3c_lblock(kb, fits, pairs, sk, sj, si, e.thr_e, nf, np, lC, lB, lA);
          // P0 counts from the start of the whole fit basis, because each partner block spans all
          // nfit functions. b0 above counts only within atom j, because the block holds just that
          // atom's functions.
          const int P0 = e.fit->atom_first[k] + sk->shell_first[sk->l_first[lC]];
          int2e_block_copy4_screened(blk, kb, e.nfit, nfj, P0, e.thr_e, b0, a0, wC, wB, wA, nC,
                                     nB, nA);
          mem(kb, 0, -1);
        }
      }
    }
    mem(mark, 0, -1);
  }
}

} // namespace

// Gives 0 for a basis without shells. An atom with three p and two d shells has blocks of 9 and 10
// functions, so it contributes 10.
int local_fit_widest_lblock(const basis_rec* b) {
  int w = 0;
  for (int i = 0; i < b->natom; ++i)
    for (int l = 0; l <= b->sets[i]->lmax; ++l)
      w = std::max(w, (2 * l + 1) * b->sets[i]->l_count[l]);
  return w;
}

void local_fit_blocks_setup(local_fit_blocks& e, const basis_rec* orbital, const basis_rec* fit,
                            const int* Krr, double thr, int dual, int rows_max) {
  e.orbital = orbital;
  e.fit = fit;
  e.Krr = Krr;
  e.natom = orbital->natom;
  e.nS = orbital->nshell;
  e.nF = fit->nshell;
  e.nbf = orbital->nf;
  e.nfit = fit->nf;
  e.thr = thr;
  e.thr_e = 0.001 * thr;
  e.dual = dual;
  e.rows_max = rows_max;
  // With fit->lmax = 4 there are 6 slots per atom, so the L = 2 list of atom 3 is entry 3 * 6 + 2
  // = 20. The lower bound of 1 covers a fit basis with a negative lmax.
  e.slots = std::max(fit->lmax + 2, 1);
  e.fit_lists.assign(static_cast<std::size_t>(e.natom) * e.slots, nullptr);
  e.fit_counts.assign(static_cast<std::size_t>(e.natom) * e.slots, 0);
  e.mark = mem(nullptr, 8, 1);
  for (int k = 0; k < e.natom; ++k) {
    const shell_set_rec* sk = fit->sets[k];
    // An atom without fit shells keeps null lists and zero counts. The L-block loops then have
    // nothing to visit, and the atom-triple step skips the atom itself.
    if (sk->lmax < 0) continue;
    prim_centre_rec** lists = e.fit_lists.data() + static_cast<std::size_t>(k) * e.slots;
    int* counts = e.fit_counts.data() + static_cast<std::size_t>(k) * e.slots;
    // The second call works on the lists and counts that the first one fills, so the two must stay
    // in this order.
    gint_onecentre_by_l(lists, counts, sk, fit->coords + 3 * k, 1);
    gint_onecentre_sph_by_l(lists, counts, sk);
  }
  e.buffer.assign(static_cast<std::size_t>(e.nbf) * e.nfit * std::max(rows_max, 1), 0.0);
  e.block.assign(static_cast<std::size_t>(e.natom), nullptr);
  e.partners.assign(static_cast<std::size_t>(e.natom), -1);
  e.fitFlags.assign(static_cast<std::size_t>(e.nF), 0);
  e.orbFlags.assign(static_cast<std::size_t>(e.nS), 0);
  e.listA.assign(static_cast<std::size_t>(e.nS), 0);
  e.listB.assign(static_cast<std::size_t>(e.nF), 0);
  // Room for the widest row shell with every orbital and every fit shell listed: G is at most 2 *
  // lmax + 1, TA at most nbf and TB at most nfit.
  e.out.assign(static_cast<std::size_t>(e.nbf) * e.nfit * (2 * orbital->lmax + 1), 0.0);
}

// Clearing the mark makes a second release do nothing. The entries of fit_lists still point at the
// released records, so the engine steps need a new setup first.
void local_fit_blocks_release(local_fit_blocks& e) {
  if (e.mark) mem(e.mark, 0, -1);
  e.mark = nullptr;
}

void local_fit_blocks_lblock(local_fit_blocks& e, int i, int lA) {
  const shell_set_rec* si = e.orbital->sets[i];
  const int rows = (2 * lA + 1) * si->l_count[lA];
  place_blocks(e, i, rows);
  // The buffer is reused for every step, and pair_lblock skips empty shells and empty pair lists,
  // so each block has to be zeroed before it is filled.
  for (int q = 0; q < e.np; ++q) {
    const int j = e.partners[q];
    std::fill_n(e.block[q], static_cast<i64>(rows) * atom_nf(e.orbital, j) * e.nfit, 0.0);
    if (rows > 0) pair_lblock(e, i, lA, j, e.block[q], 0);
  }
}

void local_fit_blocks_atom(local_fit_blocks& e, int i) {
  const shell_set_rec* si = e.orbital->sets[i];
  place_blocks(e, i, si->nf);
  for (int q = 0; q < e.np; ++q) {
    const int j = e.partners[q];
    std::fill_n(e.block[q], static_cast<i64>(si->nf) * atom_nf(e.orbital, j) * e.nfit, 0.0);
    // Here a block holds all rows of the atom, so each lA is written at the offset of its first
    // shell. If three s shells come first, the p rows start at row 3, while the single-L step
    // starts at row 0.
    for (int lA = 0; lA <= si->lmax; ++lA)
      if (si->l_count[lA] > 0)
        pair_lblock(e, i, lA, j, e.block[q], si->shell_first[si->l_first[lA]]);
  }
}

void local_fit_blocks_atomtriple(local_fit_blocks& e, int i) {
  const basis_rec* ob = e.orbital;
  const shell_set_rec* si = ob->sets[i];
  const int nfi = si->nf;
  place_blocks(e, i, nfi);
  for (int q = 0; q < e.np; ++q) {
    const int j = e.partners[q];
    const shell_set_rec* sj = ob->sets[j];
    const int nfj = sj->nf;
    double* blk = e.block[q];
    std::fill_n(blk, static_cast<i64>(nfi) * nfj * e.nfit, 0.0);
    if (si->lmax < 0 || sj->lmax < 0) continue;
    void* mark = mem(nullptr, 8, 1);
    prim_pair_rec* table[100] = {};
    int counts[100] = {};
    const double* pi = ob->coords + 3 * i;
    const double* pj = ob->coords + 3 * j;
    gint_pairs_by_l(table, counts, sj, si, pj, pi, e.thr_e, e.dual ? 2 : 0, e.dual ? 2 : 1);
    // A null first entry is taken as no pairs for this atom pair, and the block stays zero.
    if (table[0] != nullptr) {
      if (e.dual) gint_pairexp_by_l_stl(table, counts, sj, si, pj, pi);
      else gint_pairexp_by_l(table, counts, sj, si, pj, pi);
      for (int k = 0; k < e.natom; ++k) {
        const shell_set_rec* sk = e.fit->sets[k];
        if (sk->lmax < 0) continue;
        const int nfk = sk->nf, fk = e.fit->atom_first[k];
        double* T = mem_take_doubles(static_cast<i64>(nfi) * nfj * nfk);
        prim_centre_rec* const* lists = e.fit_lists.data() + static_cast<std::size_t>(k) * e.slots;
        const int* fc = e.fit_counts.data() + static_cast<std::size_t>(k) * e.slots;
        if (e.dual) gint_3c_atoms_block_dual(T, sk, sj, si, lists, table, e.thr_e, fc, counts);
        else gint_3c_atoms_block(T, sk, sj, si, lists, table, e.thr_e, fc, counts);
        // T is packed with nfk values per orbital pair, while the block has a stride of nfit. With
        // nfk = 3, nfit = 10 and fk = 4, pair ab = 2 moves T[6..8] to blk[24..26].
        for (i64 ab = 0; ab < static_cast<i64>(nfi) * nfj; ++ab)
          std::memcpy(blk + ab * e.nfit + fk, T + ab * nfk, sizeof(double) * nfk);
        mem(T, 0, -1);
      }
    }
    mem(mark, 0, -1);
  }
}

// Needs the partner blocks of the atom that owns shell s, so one of the engine steps must have run
// for that atom. a0 counts rows within those blocks, not within the basis.
void local_fit_blocks_row(local_fit_blocks& e, int s, int a0, bool gather) {
  const basis_rec* ob = e.orbital;
  const int G = ob->shell_first[s + 1] - ob->shell_first[s];
  // The flags are cleared once per row shell and not per partner, because the partners share one
  // set of fit flags: a fit shell is listed as soon as one partner marks it.
  std::fill(e.fitFlags.begin(), e.fitFlags.end(), 0);
  std::fill(e.orbFlags.begin(), e.orbFlags.end(), 0);
  for (int q = 0; q < e.np; ++q) {
    const int j = e.partners[q];
    const shell_set_rec* sj = ob->sets[j];
    if (sj->ns == 0) continue;
    gint_block_mask(e.block[q] + static_cast<i64>(a0) * sj->nf * e.nfit, e.fitFlags.data(),
                    e.orbFlags.data() + ob->atom_first_shell[j], e.fit->shell_first,
                    sj->shell_first, e.nF, e.thr, sj->ns, G);
  }
  e.nB = gint_nonzero_index(e.fitFlags.data(), e.listB.data(), e.nF);
  e.nA = gint_nonzero_index(e.orbFlags.data(), e.listA.data(), e.nS);
  e.TB = vec_segment_total(e.fit->shell_first, e.listB.data(), e.nB);
  e.TA = vec_segment_total(ob->shell_first, e.listA.data(), e.nA);
  // Without gather, or with an empty list, only the flags, lists and counts are new; e.out still
  // holds the block of an earlier row.
  if (!gather || e.TA == 0 || e.TB == 0) return;
  // Gathering takes a second pass because the set of listed fit shells, and so the layout of
  // e.out, is known only after every partner has been masked.
  for (int q = 0; q < e.np; ++q) {
    const int j = e.partners[q];
    const shell_set_rec* sj = ob->sets[j];
    if (sj->ns == 0) continue;
    int2e_fit3c_gather_listed(e.out.data(), e.block[q] + static_cast<i64>(a0) * sj->nf * e.nfit,
                              e.fitFlags.data(), e.orbFlags.data(), e.fit->shell_first,
                              ob->shell_first, e.nF, ob->atom_first_shell[j], sj->ns, e.nS, G);
  }
}

} // namespace talvero
