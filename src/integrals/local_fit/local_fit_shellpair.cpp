// Shell-pair engine of the stored local-fit records.
#include "integrals/local_fit/local_fit_shellpair.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_pair_kernel.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// Sums the primitive pairs into out[v nP + u], fit function fastest. The block is cleared before
// the early return, so an empty fit or pair list yields zeros, and the return itself is needed
// because the accumulation reads the first record of both lists.
void int2e_fit3c_shellpair_kernel(double* out, const prim_centre_rec* fits,
                                  const prim_pair_rec* pairs, int m1, int m2, int nP, int nPair) {
  std::memset(out, 0, sizeof(double) * static_cast<std::size_t>(nP) * nPair);
  if (m1 <= 0 || m2 <= 0) return;
  int2e_fit3c_pair_accumulate(
      fits, pairs, m1, m2, nP,
      [&](const prim_pair_rec& p, const double* acc, int h2, irec_dot_fn dot) {
        for (int v = 0; v < nPair; ++v) {
          // Each pair function owns h2 consecutive Hermite coefficients: with h2 = 10, function v
          // = 2 starts at 20.
          const double* block = p.buf + static_cast<i64>(v) * h2;
          double* o = out + static_cast<i64>(v) * nP;
          for (int u = 0; u < nP; ++u) o[u] += dot(acc + static_cast<i64>(u) * h2, block);
        }
      });
}

// Replaces rows by the shells of the atoms owned by rank, in atom order, the same order in which
// the record check rebuilds its expected rows. room counts (row function, orbital function) pairs;
// the factor for fit functions and components is left to the caller.
void int2e_fit3c_owned_rows(const basis_rec* orbital, const int* owner, int rank,
                            std::vector<int>& rows, i64& room) {
  rows.clear();
  room = 0;
  for (int i = 0; i < orbital->natom; ++i)
    if (owner[i] == rank) {
      for (int s = orbital->atom_first_shell[i]; s < orbital->atom_first_shell[i + 1]; ++s)
        rows.push_back(s);
      room += i64{orbital->sets[i]->nf} * orbital->nf;
    }
}

// Sizes the whole index record but writes just the header, and returns the header length in ints,
// which is where the first row entry goes. With nS = 3, nF = 4 and t = 2 the header takes 15 ints
// and each entry 9, so 132 bytes are allocated.
i64 int2e_fit3c_write_index_header(const char* indexName, const basis_rec* orbital,
                                   const basis_rec* fit, const std::vector<int>& rows) {
  const int nS = orbital->nshell, nF = fit->nshell, t = static_cast<int>(rows.size());
  const i64 head = 2 * i64{nS} + nF + 5;
  std::vector<std::int32_t> h = {nS, nF};
  for (int s = 0; s <= nS; ++s) h.push_back(orbital->shell_first[s]);
  for (int s = 0; s <= nF; ++s) h.push_back(fit->shell_first[s]);
  h.push_back(t);
  // Unused row slots are zero-filled so that the header length depends on nS and nF alone, not on
  // t.
  for (int s = 0; s < nS; ++s) h.push_back(s < t ? rows[s] : 0);
  rec_alloc(indexName, 4 * (head + i64{t} * (nS + nF + 2)));
  rec_write(indexName, 0, h.data(), 4 * head);
  return head;
}

// entry must hold nS + nF + 2 ints. The lists sit at fixed places whatever their length: with nS =
// 3, nB is at slot 4 and listB starts at slot 5. index_at counts ints, not bytes, and moves on by
// one full entry.
void int2e_fit3c_write_entry(const char* indexName, i64& index_at, int nS,
                             std::vector<std::int32_t>& entry, const int* listA, int nA,
                             const int* listB, int nB) {
  // The buffer is reused from row to row, so the tail of a longer earlier list has to be cleared.
  std::fill(entry.begin(), entry.end(), 0);
  entry[0] = nA;
  std::copy_n(listA, nA, entry.begin() + 1);
  entry[nS + 1] = nB;
  std::copy_n(listB, nB, entry.begin() + nS + 2);
  rec_write(indexName, 4 * index_at, entry.data(), 4 * static_cast<i64>(entry.size()));
  index_at += static_cast<i64>(entry.size());
}

// Each process fills its own slot and the total slot, and the sum on process 0 does the rest: 5
// and 7 blocks enter as {5, 0, 5} and {0, 7, 7} and give {5, 7, 12}. The other slots must be zero
// on entry.
void int2e_fit3c_sum_counts(i64* blocks, i64* integrals, i64 nblocks, i64 nints) {
  const int nproc = run_state.nproc, rank = run_state.rank;
  blocks[rank] = blocks[nproc] = nblocks;
  integrals[rank] = integrals[nproc] = nints;
  message(blocks, nproc + 1, MSG_LONG, 0, '+');
  message(integrals, nproc + 1, MSG_LONG, 0, '+');
}

// Computes one row shell at a time against all orbital and fit shells into a dense buffer, lists
// the shells that matter, then packs and appends the listed part. On entry integrals[rank] holds
// the predicted count; on return the array holds the counts made.
void int2e_fit3c_write_rows(const char* valuesName, const char* indexName,
                            const basis_rec* orbital, const basis_rec* fit, const int* owner,
                            i64* integrals, double thr, double thr_p, i64* blocks,
                            const fit3c_row_walk& w) {
  const int natom = orbital->natom, nS = orbital->nshell, nF = fit->nshell, C = w.components;
  const int nbf = orbital->nf, nfit = fit->nf, nproc = run_state.nproc, rank = run_state.rank;
  std::vector<int> rows;
  i64 room = 0;
  int2e_fit3c_owned_rows(orbital, owner, rank, rows, room);
  const i64 head = int2e_fit3c_write_index_header(indexName, orbital, fit, rows);
  // Must come before the fills below, which wipe the prediction. The room term covers the worst
  // case of every TA = nbf and TB = nfit, so the appended rows cannot outgrow the record; the 1
  // avoids an empty one for a process without rows.
  rec_alloc(valuesName, 8 * std::max<i64>(1, C * i64{nfit} * std::max(room, integrals[rank])));
  std::fill_n(blocks, nproc, 0);
  std::fill_n(integrals, nproc, 0);

  void* mark = mem(nullptr, 8, 1);
  // Fit records of every fit shell, coefficients folded in.
  std::vector<prim_centre_rec**> ftab(static_cast<std::size_t>(natom));
  std::vector<int*> fcnt(static_cast<std::size_t>(natom));
  for (int k = 0; k < natom; ++k) {
    gint_onecentre_by_shell(&ftab[k], &fcnt[k], fit->sets[k], fit->coords + 3 * k, 0, 1);
    gint_onecentre_sph_coef(ftab[k], fit->sets[k]);
  }
  // Row buffer: [component][row function][orbital function][fit function].
  const int G = 2 * std::max(orbital->lmax, 0) + 1, wf = 2 * std::max(fit->lmax, 0) + 1;
  // Doubles per component, sized for the widest row shell: lmax = 1, nbf = 10 and nfit = 30 give 3
  // x 10 x 30 = 900.
  const i64 slab = static_cast<i64>(G) * nbf * nfit;
  std::vector<double> row(static_cast<std::size_t>(C * slab)), out(row.size()),
      kb(static_cast<std::size_t>(C) * G * G * wf);
  std::vector<int> fitFlags(nF), orbFlags(nS), listA(nS), listB(nF);
  std::vector<std::int32_t> entry(static_cast<std::size_t>(nS) + nF + 2);
  std::vector<prim_pair_rec**> ptab(static_cast<std::size_t>(natom));
  std::vector<int*> pcnt(static_cast<std::size_t>(natom));
  i64 index_at = head, values_at = 0, nblocks = 0, nints = 0;

  for (int i = 0; i < natom; ++i) {
    if (owner[i] != rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const double* pi = orbital->coords + 3 * i;
    void* lists = mem(nullptr, 8, 1);
    // Partner shell first, row shell second.
    for (int j = 0; j < natom; ++j) {
      gint_pairs_by_shell(&ptab[j], &pcnt[j], orbital->sets[j], si, orbital->coords + 3 * j, pi,
                          thr_p, w.extra_order, w.sets);
      // The expansion fills the pair buffers that the kernel contracts, so it has to precede the
      // shell loop.
      w.expand(ptab[j], orbital->sets[j], si, orbital->coords + 3 * j, pi);
    }
    for (int s = 0; s < si->ns; ++s) {
      const int ws = 2 * si->shell_l[s] + 1;
      std::fill(fitFlags.begin(), fitFlags.end(), 0);
      std::fill(orbFlags.begin(), orbFlags.end(), 0);
      for (int j = 0; j < natom; ++j) {
        const shell_set_rec* sj = orbital->sets[j];
        for (int u = 0; u < sj->ns; ++u) {
          const int slot = s * sj->ns + u, gu = orbital->atom_first_shell[j] + u;
          // No primitive pair survived the screening. The old contents of row stay in place here,
          // which does no harm: the shell remains unflagged and the packing reads flagged orbital
          // shells alone. For those, every fit block has been overwritten in this pass, so row
          // needs no clearing.
          if (pcnt[j][slot] == 0) continue;
          const int wu = 2 * sj->shell_l[u] + 1, b0 = orbital->shell_first[gu];
          const i64 plane = static_cast<i64>(ws) * wu;
          for (int k = 0; k < natom; ++k) {
            const shell_set_rec* sk = fit->sets[k];
            for (int Q = 0; Q < sk->ns; ++Q) {
              const int gQ = fit->atom_first_shell[k] + Q, wq = 2 * sk->shell_l[Q] + 1;
              const int P0 = fit->shell_first[gQ];
              w.kernel(kb.data(), ftab[k][Q], ptab[j][slot], fcnt[k][Q], pcnt[j][slot], wq,
                       ws * wu);
              // One large value in any component flags both shells. The stored block is the
              // product of the two lists: if orbital shell 1 passes with fit shell 5 and shell 4
              // with fit shell 2, all four combinations are stored. Blocks below thr are therefore
              // copied into row as well.
              if (vec_max_abs(kb.data(), C * plane * wq) > thr) {
                fitFlags[gQ] = 1;
                orbFlags[gu] = 1;
              }
              for (int c = 0; c < C; ++c)
                for (int a = 0; a < ws; ++a)
                  for (int b = 0; b < wu; ++b)
                    std::memcpy(row.data() + c * slab + (static_cast<i64>(a) * nbf + b0 + b) * nfit + P0,
                                kb.data() + ((c * plane) + static_cast<i64>(a) * wu + b) * wq,
                                sizeof(double) * wq);
            }
          }
        }
      }
      const int nB = gint_nonzero_index(fitFlags.data(), listB.data(), nF);
      const int nA = gint_nonzero_index(orbFlags.data(), listA.data(), nS);
      const int TA = vec_segment_total(orbital->shell_first, listA.data(), nA);
      const int TB = vec_segment_total(fit->shell_first, listB.data(), nB);
      int2e_fit3c_write_entry(indexName, index_at, nS, entry, listA.data(), nA, listB.data(),
                              nB);
      // Per row function the components' TA x TB blocks, fit fastest.
      double* o = out.data();
      // The row function runs outside the component, so all components of one row function lie
      // together in the record.
      for (int a = 0; a < ws; ++a)
        for (int c = 0; c < C; ++c)
          for (int p = 0; p < nA; ++p)
            for (int b = orbital->shell_first[listA[p]]; b < orbital->shell_first[listA[p] + 1]; ++b)
              for (int q = 0; q < nB; ++q) {
                const int Q = listB[q], wd = fit->shell_first[Q + 1] - fit->shell_first[Q];
                std::memcpy(o, row.data() + c * slab + (static_cast<i64>(a) * nbf + b) * nfit +
                                   fit->shell_first[Q],
                            sizeof(double) * wd);
                o += wd;
              }
      const i64 n = C * static_cast<i64>(ws) * TA * TB;
      // A row with empty lists writes no values, but its index entry is already written, so
      // entries and rows stay in step.
      if (n > 0) rec_write(valuesName, 8 * values_at, out.data(), 8 * n);
      // No offsets are stored; a reader finds a row's values by adding up the sizes that the
      // preceding lists imply.
      values_at += n;
      nblocks += static_cast<i64>(nA) * nB;
      // With C = 3, ws = 3, TA = 4 and TB = 10 this adds 360 when every row function counts and
      // 120 otherwise. values_at uses the full n in both cases.
      nints += w.count_every_row_function ? n : C * static_cast<i64>(TA) * TB;
    }
    // Frees the pair lists of this row atom, so that memory holds those of one row atom at a time.
    mem(lists, 0, -1);
  }
  mem(mark, 0, -1);
  int2e_fit3c_sum_counts(blocks, integrals, nblocks, nints);
}

// Runs the row walk with one component and plain pair expansions. Primitive pairs are screened at
// a thousandth of thr, tighter than the test on the contracted blocks, because many small
// primitive terms can add up. integrals[rank] must hold the predicted count on entry.
void int2e_fit3c_store_shellpair(const char* valuesName, const char* indexName,
                                 const basis_rec* orbital, const basis_rec* fit, const int* owner,
                                 i64* integrals, double thr, i64* blocks) {
  timer_op("Coulomb-type Integrals", '-');
  int2e_fit3c_write_rows(valuesName, indexName, orbital, fit, owner, integrals, thr, 0.001 * thr,
                         blocks, {1, 0, 1, gint_pairexp_shellpairs, int2e_fit3c_shellpair_kernel, true});
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
