/*
 * Computes three-centre Coulomb integrals between spinor pairs and fit functions for the atoms
 * this process owns, and writes the significant shell blocks to an index record and a value
 * record. For each owned atom and L, primitive couples become real density integrals, then complex
 * spinor blocks, which are contracted and scattered into one dense block per partner atom. A
 * second pass flags the shells that matter in those dense blocks and gathers only them into
 * compact rows. Complex values are pairs of doubles, so pointer steps carry a factor 2 that
 * element counts do not.
 */
#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/spinor_sweeps.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
constexpr int kDensities = 5; // L, S, Z, X, Y
} // namespace

int int2e_coulomb3c_dirac_kernel(double* out, const prim_centre_rec* fit, double thr,
                                 const prim_pair_rec* pair, int count, int n) {
  // Fit-side potentials on the pair's Hermite functions, one per fit
  // component (the screening test is done there).
  double* acc = coulomb3c_fit_potentials(fit, pair, count, thr);
  // A null result means the couple was screened out; nothing has been taken from the memory stack
  // or written to out at this point.
  if (acc == nullptr) return 1;
  const int L = pair->Lsum;
  const i64 nh = gint_ncomp(L);
  const irec_dot_fn dot = irec_dot_kernels[L];
  const i64 block = static_cast<i64>(n) * count;
  // The pair record keeps the five densities together for each component s, while out keeps all
  // components of one density together, so the loop also transposes. With n = 3 and count = 5,
  // density d = 2 of component s = 1 is read at expansion 7 and written from element 2 * 15 + 5 =
  // 35.
  for (int s = 0; s < n; ++s)
    for (int d = 0; d < kDensities; ++d) {
      const double* e = pair->buf + (static_cast<i64>(s) * kDensities + d) * nh;
      double* o = out + d * block + static_cast<i64>(s) * count;
      for (int c = 0; c < count; ++c) o[c] = dot(acc + c * nh, e);
    }
  mem(acc, 0, -1);
  return 0;
}

int int2e_coulomb3c_dirac_prim(double* ll, double* ss, const prim_centre_rec* fit,
                               const prim_pair_rec* pair, int Lf, int LB, double thr, int L) {
  const int count = 2 * Lf + 1;
  const int n = (2 * LB + 1) * (2 * L + 1);
  const i64 block = static_cast<i64>(n) * count;
  double* raw = mem_take_doubles(kDensities * block);
  // On a nonzero return raw was never filled, so it is released and the transforms are skipped; ll
  // and ss then still hold whatever the caller had in them.
  if (int2e_coulomb3c_dirac_kernel(raw, fit, thr, pair, count, n) != 0) {
    mem(raw, 0, -1);
    return 1;
  }
  // The large-large block has a scalar density only, hence the three null vector parts. The
  // small-small call takes raw blocks 1 to 4, which must stay in the kernel's order S, Z, X, Y.
  int2e_spinor_blocks_from_real(ll, raw, nullptr, nullptr, nullptr, LB, L, count);
  int2e_spinor_blocks_from_real(ss, raw + block, raw + 2 * block, raw + 3 * block,
                                raw + 4 * block, LB, L, count);
  mem(raw, 0, -1);
  return 0;
}

void gint_3c_lblock_spinor(double* out, const coulomb3c_dirac_sides& s, double cut) {
  const int no = s.own->l_count[s.L], np = s.partner->l_count[s.LB], nq = s.fit->l_count[s.Lf];
  const int fo = s.own->l_first[s.L], fp = s.partner->l_first[s.LB], fq = s.fit->l_first[s.Lf];
  // Complex values of one shell triple. L = 1, LB = 0, Lf = 2 gives 6 * 2 * 5 = 60 values, which
  // is 120 doubles.
  const i64 sub = static_cast<i64>(4 * s.L + 2) * (4 * s.LB + 2) * (2 * s.Lf + 1);
  std::fill(out, out + 2 * sub * no * np * nq, 0.0);
  // Accumulators contracted over the fit primitives (large, small; nq shell
  // blocks each), then the two primitive blocks of one couple.
  double* acc_l = mem_take_doubles(4 * sub * nq + 4 * sub);
  // The four work areas are cut from one allocation. acc_s must directly follow acc_l, because the
  // clearing for each pair runs over both in one fill, and the single release of acc_l at the end
  // covers them all.
  double* acc_s = acc_l + 2 * sub * nq;
  double* ll = acc_s + 2 * sub * nq;
  double* ss = ll + 2 * sub;
  for (int k = 0; k < s.npairs; ++k) {
    const prim_pair_rec& r = s.pairs[k];
    std::fill(acc_l, acc_l + 4 * sub * nq, 0.0);
    // Stays false when each fit primitive was screened out or had only zero coefficients; both
    // accumulators are then zero and the orbital loops can be skipped.
    bool any = false;
    for (int f = 0; f < s.nfits; ++f) {
      const prim_centre_rec& g = s.fits[f];
      // A screened couple leaves ll and ss as the previous couple set them, so adding them here
      // would count old values again.
      if (int2e_coulomb3c_dirac_prim(ll, ss, &g, &r, s.Lf, s.LB, cut, s.L) != 0) continue;
      for (int sq = 0; sq < nq; ++sq) {
        // Coefficients are stored with ns shells per primitive: the primitive index g.ia picks the
        // row and fq + sq the shell within it.
        const double cf = s.fit->c1[static_cast<i64>(g.ia) * s.fit->ns + fq + sq];
        if (cf == 0.0) continue;
        vec_caxpy_real(acc_l + 2 * sub * sq, ll, static_cast<int>(sub), cf);
        vec_caxpy_real(acc_s + 2 * sub * sq, ss, static_cast<int>(sub), cf);
        any = true;
      }
    }
    if (!any) continue;
    for (int so = 0; so < no; ++so) {
      // The pairs list the partner first and the owned atom second, so ib belongs to own and ia to
      // partner. Swapping them would read coefficients of the wrong set.
      const i64 xo = static_cast<i64>(r.ib) * s.own->ns + fo + so;
      // Two entries per density, one for each j of the shell: c1 and c3 are the large
      // coefficients, c2 and c4 the small ones. A shell is skipped only if all four vanish, since
      // one nonzero entry still contributes.
      const double oL[2] = {s.own->c1[xo], s.own->c3[xo]};
      const double oS[2] = {0.5 * s.own->c2[xo], 0.5 * s.own->c4[xo]};
      if (oL[0] == 0.0 && oL[1] == 0.0 && oS[0] == 0.0 && oS[1] == 0.0) continue;
      for (int sp = 0; sp < np; ++sp) {
        const i64 xp = static_cast<i64>(r.ia) * s.partner->ns + fp + sp;
        const double pL[2] = {s.partner->c1[xp], s.partner->c3[xp]};
        const double pS[2] = {0.5 * s.partner->c2[xp], 0.5 * s.partner->c4[xp]};
        if (pL[0] == 0.0 && pL[1] == 0.0 && pS[0] == 0.0 && pS[1] == 0.0) continue;
        for (int sq = 0; sq < nq; ++sq) {
          // The fit shell runs fastest, then the partner shell, then the own shell. With np = 2
          // and nq = 3, so = 1, sp = 0, sq = 2 is sub-block 8 and starts at double 16 * sub.
          double* o = out + 2 * sub * ((static_cast<i64>(so) * np + sp) * nq + sq);
          // Both calls add into the same o, so the result is the sum of the large and small
          // densities over the primitive pairs.
          gint_spinor_axpy_3i(o, acc_l + 2 * sub * sq, s.Lf, s.LB, s.L, pL[0], pL[1], oL[0],
                              oL[1]);
          gint_spinor_axpy_3i(o, acc_s + 2 * sub * sq, s.Lf, s.LB, s.L, pS[0], pS[1], oS[0],
                              oS[1]);
        }
      }
    }
  }
  mem(acc_l, 0, -1);
}

void int2e_coulomb3c_dirac_scatter(double* partner_block, const double* block,
                                   const coulomb3c_dirac_place& p, double cut) {
  const i64 sub = static_cast<i64>(p.noc) * p.npc * p.nfc;
  for (int so = 0; so < p.n_own; ++so)
    for (int sp = 0; sp < p.n_partner; ++sp)
      for (int sq = 0; sq < p.n_fit; ++sq, block += 2 * sub) {
        // The test uses the largest modulus of the whole sub-block, so a sub-block is copied
        // entirely or not at all. A skipped one leaves its target as it was, which is why the
        // caller clears the partner block. The loop header advances block, so skipping keeps the
        // source in step.
        double m = 0.0;
        for (i64 k = 0; k < sub; ++k) m = std::max(m, std::hypot(block[2 * k], block[2 * k + 1]));
        if (!(m > cut)) continue;
        const double* v = block;
        for (int q = 0; q < p.noc; ++q) {
          const i64 row = static_cast<i64>(so) * p.noc + q;
          for (int c = 0; c < p.npc; ++c, v += 2 * p.nfc) {
            const i64 col = p.spinor_offset + static_cast<i64>(sp) * p.npc + c;
            // Row, column and fit function flattened with the fit function fastest. With ncol = 4
            // and nfit = 10, row 2, column 3, fit_first = 4, sq = 1 and nfc = 3 give (2 * 4 + 3) *
            // 10 + 4 + 3 = 117, so the copy starts at double 234.
            const i64 at = (row * p.ncol + col) * p.nfit + p.fit_first + sq * p.nfc;
            std::memcpy(partner_block + 2 * at, v, sizeof(double) * 2 * p.nfc);
          }
        }
      }
}

void int2e_coulomb3c_dirac_gather(double* dst, const double* src, const int* fit_flags,
                                  const int* orb_flags, const int* fit_first,
                                  const int* spinor_first, int nfitshell, int first_shell,
                                  int nshells, int norbshell, int noc) {
  // F is the number of kept fit functions; before and after count the kept spinors of shells that
  // lie in front of and behind this partner's range. They let one call step over the parts of each
  // row that other partners fill.
  i64 F = 0, before = 0, after = 0;
  for (int Q = 0; Q < nfitshell; ++Q)
    if (fit_flags[Q]) F += fit_first[Q + 1] - fit_first[Q];
  for (int t = 0; t < first_shell; ++t)
    if (orb_flags[t]) before += spinor_first[t + 1] - spinor_first[t];
  for (int t = first_shell + nshells; t < norbshell; ++t)
    if (orb_flags[t]) after += spinor_first[t + 1] - spinor_first[t];
  const int nfit = fit_first[nfitshell];
  for (int r = 0; r < noc; ++r) {
    // Example with three flagged shells of 2, 2 and 6 spinors, the partner owning the middle one,
    // and F = 4: each row skips 16 doubles, writes 16 and skips 48, which is the full row of 10 *
    // 4 complex values.
    dst += 2 * before * F;
    for (int t = first_shell; t < first_shell + nshells; ++t) {
      const int width = spinor_first[t + 1] - spinor_first[t];
      // An unflagged shell has no place in dst but still occupies width * nfit complex values in
      // src, so only the source moves.
      if (!orb_flags[t]) {
        src += 2 * static_cast<i64>(width) * nfit;
        continue;
      }
      for (int b = 0; b < width; ++b, src += 2 * static_cast<i64>(nfit))
        for (int Q = 0; Q < nfitshell; ++Q)
          if (fit_flags[Q]) {
            const int w = fit_first[Q + 1] - fit_first[Q];
            // fit_first gives the shell's place in the full source row, while dst runs on without
            // gaps, so the kept fit shells end up adjacent in ascending order.
            std::memcpy(dst, src + 2 * static_cast<i64>(fit_first[Q]), sizeof(double) * 2 * w);
            dst += 2 * w;
          }
    }
    dst += 2 * after * F;
  }
}

namespace {

// One angular-momentum block of an atom: its set, position, shells.
struct AtomL {
  const shell_set_rec* set;
  const double* pos;
  // n is the number of shells with this L, not a count of functions.
  int L, n;
};

// Partner rows of one (owned atom, L): for each partner, all LB and all fit
// groups contracted, screened at cut and placed.
void fill_partner_blocks(double* buffer, const std::vector<int>& partners, const AtomL& own,
                         const basis_rec* orbital, const basis_rec* fit, i64 rows, int nfit,
                         double cut) {
  // pb walks through the partner blocks, laid end to end in the order of partners. The caller
  // steps through the buffer in the same way, so order and step size must agree in both places.
  double* pb = buffer;
  for (const int A : partners) {
    const shell_set_rec* sa = orbital->sets[A];
    const double* pa = orbital->coords + 3 * A;
    const int ncol = 2 * sa->nf;
    // Cleared because the scatter writes only sub-blocks above cut; shells without pairs or below
    // it must read as zero when the flags are set.
    std::fill(pb, pb + 2 * rows * ncol * nfit, 0.0);
    for (int LB = 0; LB <= sa->lmax; ++LB) {
      if (sa->l_count[LB] == 0) continue;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_lblock(&pairs, &npairs, sa, own.set, pa, own.pos, cut, LB, own.L, 2, 5);
      if (npairs == 0) continue;
      // Fills the five density expansions that the kernel reads from each pair, so it has to come
      // before any contraction with these pairs.
      gint_pairexp_stl(pairs, sa, own.set, pa, own.pos, npairs, cut, LB, own.L);
      for (int F = 0; F < fit->natom; ++F) {
        const shell_set_rec* sf = fit->sets[F];
        const double* pf = fit->coords + 3 * F;
        for (int Lf = 0; Lf <= sf->lmax; ++Lf) {
          if (sf->l_count[Lf] == 0) continue;
          prim_centre_rec* fits = nullptr;
          int nfits = 0;
          gint_onecentre_lblock(&fits, &nfits, sf, pf, Lf, 1);
          if (nfits == 0) continue;
          gint_onecentre_sph(fits, nfits, sf, pf, Lf);
          const coulomb3c_dirac_sides sides{pairs, fits, own.set, sa, sf, npairs, nfits,
                                            own.L, LB,    Lf};
          const i64 size = 2 * static_cast<i64>(own.n) * sa->l_count[LB] * sf->l_count[Lf] *
                           (4 * own.L + 2) * (4 * LB + 2) * (2 * Lf + 1);
          double* block = mem_take_doubles(size);
          gint_3c_lblock_spinor(block, sides, cut);
          // Set by position, so the order must follow the struct. fit_first counts over the whole
          // fit basis, whereas the spinor offset is relative to atom A and doubled, as a shell of
          // 2l+1 scalar functions has 4l+2 spinors: 3 become 6 for l = 1.
          const coulomb3c_dirac_place place{
              nfit,
              ncol,
              fit->shell_first[fit->atom_first_shell[F] + sf->l_first[Lf]],
              2 * sa->shell_first[sa->l_first[LB]],
              2 * Lf + 1,
              4 * LB + 2,
              4 * own.L + 2,
              sf->l_count[Lf],
              sa->l_count[LB],
              own.n};
          int2e_coulomb3c_dirac_scatter(pb, block, place, cut);
          // Released in reverse order of taking: block, then the fit records, then, after all fit
          // atoms, the pairs.
          mem(block, 0, -1);
          mem(fits, 0, -1);
        }
      }
      mem(pairs, 0, -1);
    }
    pb += 2 * rows * ncol * nfit;
  }
}

} // namespace

void int2e_coulomb3c_dirac(const char* value_name, const char* index_name,
                           const basis_rec* orbital, const basis_rec* fit, const int* owner,
                           const int* partners, double thr, std::int64_t* integral_counts,
                           std::int64_t* block_counts) {
  timer_op("Coulomb-type Integrals", '-');
  const int me = run_state.rank, nproc = run_state.nproc;
  // Primitive and sub-block screening is a thousand times tighter than thr, which the shell flags
  // use, so that dropped pieces stay small against the values being judged.
  const double cut = 0.001 * thr;
  const int b = orbital->nshell, a = fit->nshell, natom = orbital->natom;
  const int nfit = fit->nf;
  std::vector<int> spinor_first(b + 1), fit_first(a + 1), owned;
  for (int s = 0; s <= b; ++s) spinor_first[s] = 2 * orbital->shell_first[s];
  for (int s = 0; s <= a; ++s) fit_first[s] = fit->shell_first[s];
  for (int at = 0; at < natom; ++at)
    if (owner[at] == me)
      for (int s = orbital->atom_first_shell[at]; s < orbital->atom_first_shell[at + 1]; ++s)
        owned.push_back(s);
  const int g = static_cast<int>(owned.size());

  // Index record: items 1 to 6 now, one entry per owned shell below.
  const i64 index_bytes = (static_cast<i64>(a) + 2 * b + static_cast<i64>(g) * (b + a + 2) + 5) * 4;
  rec_alloc(index_name, index_bytes);
  std::vector<std::int32_t> head;
  head.push_back(b);
  head.push_back(a);
  head.insert(head.end(), spinor_first.begin(), spinor_first.end());
  head.insert(head.end(), fit_first.begin(), fit_first.end());
  head.push_back(g);
  // The owned shells are padded with zeros to b slots, so the header length does not depend on g.
  // Since 0 is also a valid shell number, only g tells how many slots count.
  std::vector<std::int32_t> slots(b, 0);
  std::copy(owned.begin(), owned.end(), slots.begin());
  head.insert(head.end(), slots.begin(), slots.end());
  rec_write(index_name, 0, head.data(), 4 * static_cast<i64>(head.size()));
  i64 index_pos = 4 * static_cast<i64>(head.size());

  // Takes the incoming pair count from integral_counts[me], so it must run before the counts are
  // zeroed below. Each scalar pair yields 2 x 2 spinor pairs, and each complex value takes 16
  // bytes.
  i64 value_capacity = std::max<i64>(16, 4 * static_cast<i64>(nfit) * integral_counts[me] * 16);
  rec_alloc(value_name, value_capacity);
  i64 value_pos = 0;
  for (int p = 0; p < nproc; ++p) integral_counts[p] = block_counts[p] = 0;

  std::vector<int> orb_flags(b), fit_flags(a), orb_list(b), fit_list(a);
  std::vector<std::int32_t> entry(static_cast<std::size_t>(b) + a + 2);
  for (int I = 0; I < natom; ++I) {
    if (owner[I] != me) continue;
    const shell_set_rec* si = orbital->sets[I];
    std::vector<int> plist;
    // A row ends at its first negative entry or, when all natom places are used, at the row
    // length; the bound is tested first so the read stays inside the row.
    for (int k = 0; k < natom && partners[static_cast<i64>(I) * natom + k] >= 0; ++k)
      plist.push_back(partners[static_cast<i64>(I) * natom + k]);
    for (int L = 0; L <= si->lmax; ++L) {
      const int nL = si->l_count[L];
      if (nL == 0) continue;
      const int noc = 4 * L + 2;
      const i64 rows = static_cast<i64>(noc) * nL;
      i64 total = 0;
      for (const int A : plist) total += rows * 2 * orbital->sets[A]->nf * nfit;
      double* buffer = mem_take_doubles(2 * std::max<i64>(total, 1));
      const AtomL own{si, orbital->coords + 3 * I, L, nL};
      fill_partner_blocks(buffer, plist, own, orbital, fit, rows, nfit, cut);
      // Large enough for the case where all orbital and fit shells are flagged, so it serves each
      // shell of this L without being resized.
      double* compact = mem_take_doubles(2 * static_cast<i64>(noc) * 2 * orbital->nf * nfit + 2);
      for (int k = 0; k < nL; ++k) {
        std::fill(orb_flags.begin(), orb_flags.end(), 0);
        std::fill(fit_flags.begin(), fit_flags.end(), 0);
        const double* pb = buffer;
        // All partners must be masked before anything is gathered. The fit flags are shared, so a
        // fit shell needed by one partner is kept for all, and the row length S * F is known only
        // after the last partner.
        for (const int A : plist) {
          const int ncol = 2 * orbital->sets[A]->nf, fs = orbital->atom_first_shell[A];
          const int ns = orbital->atom_first_shell[A + 1] - fs;
          std::vector<int> row_start(ns + 1);
          for (int t = 0; t <= ns; ++t) row_start[t] = spinor_first[fs + t] - spinor_first[fs];
          gint_block_mask_complex(pb + 2 * static_cast<i64>(k) * noc * ncol * nfit,
                                  fit_flags.data(), orb_flags.data() + fs, fit_first.data(),
                                  row_start.data(), a, thr, ns, noc);
          // Steps over the rows of all nL shells of this partner; the offset with k inside the
          // call picks out the noc rows of one shell.
          pb += 2 * rows * ncol * nfit;
        }
        const int n_o = gint_nonzero_index(orb_flags.data(), orb_list.data(), b);
        const int n_f = gint_nonzero_index(fit_flags.data(), fit_list.data(), a);
        i64 S = 0, F = 0;
        for (int t = 0; t < n_o; ++t) S += spinor_first[orb_list[t] + 1] - spinor_first[orb_list[t]];
        for (int t = 0; t < n_f; ++t) F += fit_first[fit_list[t] + 1] - fit_first[fit_list[t]];
        // The lists have fixed places, n_o at 0 and n_f at b + 1, whatever their lengths. Clearing
        // removes what a longer list of the previous shell left behind.
        std::fill(entry.begin(), entry.end(), 0);
        entry[0] = n_o;
        std::copy(orb_list.begin(), orb_list.begin() + n_o, entry.begin() + 1);
        entry[b + 1] = n_f;
        std::copy(fit_list.begin(), fit_list.begin() + n_f, entry.begin() + b + 2);
        rec_write(index_name, index_pos, entry.data(), 4 * static_cast<i64>(entry.size()));
        index_pos += 4 * static_cast<i64>(entry.size());
        const i64 n = noc * S * F;
        // With nothing flagged no values are written, but the index entry above has been, so there
        // is still exactly one entry per owned shell.
        if (n > 0) {
          std::fill(compact, compact + 2 * n, 0.0);
          pb = buffer;
          for (const int A : plist) {
            const int ncol = 2 * orbital->sets[A]->nf, fs = orbital->atom_first_shell[A];
            // The partner's part of this shell's rows goes to its own
            // place in every compact row.
            int2e_coulomb3c_dirac_gather(compact, pb + 2 * static_cast<i64>(k) * noc * ncol * nfit,
                                         fit_flags.data(), orb_flags.data(), fit_first.data(),
                                         spinor_first.data(), a, fs,
                                         orbital->atom_first_shell[A + 1] - fs, b, noc);
            pb += 2 * rows * ncol * nfit;
          }
          if (value_pos + 16 * n > value_capacity) {
            value_capacity = value_pos + 16 * n;
            rec_alloc(value_name, value_capacity);
          }
          rec_write(value_name, value_pos, compact, 16 * n);
          value_pos += 16 * n;
        }
        block_counts[me] += static_cast<i64>(n_o) * n_f;
        integral_counts[me] += n;
      }
      mem(buffer, 0, -1);
    }
  }
  // Each process has only its own slot and the last slot nonzero, so one element-wise sum gives
  // both the values per process and, in the last slot, the total.
  integral_counts[nproc] = integral_counts[me];
  block_counts[nproc] = block_counts[me];
  message(integral_counts, nproc + 1, MSG_LONG, 0, '+');
  message(block_counts, nproc + 1, MSG_LONG, 0, '+');
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
