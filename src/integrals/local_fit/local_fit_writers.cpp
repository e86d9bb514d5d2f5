// Significance lists and writers of the stored local-fit three-centre
// records.
#include "integrals/local_fit/local_fit_writers.hpp"

#include "integrals/local_fit/local_fit_blocks.hpp"
#include "integrals/local_fit/local_fit_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Offset of row p in a packed lower triangle, where rows 0 ... p-1 hold 1 + 2 + ... + p values.
// tri(3) = 6, so element (3, 1) sits at 7. The argument is 64-bit, so the product does not
// overflow for large shell counts.
inline i64 tri(i64 p) { return p * (p + 1) / 2; }

// Selects how the row atom is handed to the block builder: one L block at a time, or the whole
// atom by one of two builders. The header lists the rows in ascending shell order, so the L-block
// walk matches it only while an atom's shells are stored by ascending l.
enum class Engine { lblock, atom, atomtriple };

// The row shells of this process: the shells of its atoms, ascending.
std::vector<int> own_rows(const basis_rec* ob, const int* Kpr) {
  std::vector<int> rows;
  for (int i = 0; i < ob->natom; ++i)
    if (Kpr[i] == run_state.rank)
      for (int s = ob->atom_first_shell[i]; s < ob->atom_first_shell[i + 1]; ++s)
        rows.push_back(s);
  return rows;
}

// Writer state: the records' names and current positions.
struct writer_out {
  const char* values = nullptr;
  const char* index = nullptr;
  // index_at counts int32 values and values_at counts doubles, both from the start of their
  // record; write_row turns them into byte offsets with the factors 4 and 8.
  i64 index_at = 0, values_at = 0;
  std::vector<std::int32_t> entry;
  i64 blocks = 0, integrals = 0;
};

// Appends one row shell of width G to both records and moves the positions on. The index entry has
// a fixed length whatever the lists hold: with nS = 5 and nF = 3 it takes 10 ints, nA at 0, listA
// at 1 ... 5, nB at 6 and listB at 7 ... 9. The caller must have run local_fit_blocks_row for this
// shell first, since lists and values are taken from e.
void write_row(local_fit_blocks& e, writer_out& w, int G) {
  const int nS = e.nS;
  // The buffer is reused, so without clearing it a shorter list would leave the previous row's
  // shells in the unused slots.
  std::fill(w.entry.begin(), w.entry.end(), 0);
  w.entry[0] = e.nA;
  std::copy_n(e.listA.data(), e.nA, w.entry.begin() + 1);
  w.entry[nS + 1] = e.nB;
  std::copy_n(e.listB.data(), e.nB, w.entry.begin() + nS + 2);
  rec_write(w.index, 4 * w.index_at, w.entry.data(), 4 * static_cast<i64>(w.entry.size()));
  w.index_at += static_cast<i64>(w.entry.size());
  // Zero when either list is empty. The index entry is still written then, so the k-th entry keeps
  // belonging to the k-th row of the header.
  const i64 n = static_cast<i64>(G) * e.TA * e.TB;
  if (n > 0) rec_write(w.values, 8 * w.values_at, e.out.data(), 8 * n);
  w.values_at += n;
  w.blocks += static_cast<i64>(e.nA) * e.nB;
  w.integrals += n;
}

// Common body of the three writers. It writes the header, sizes the values record, then walks the
// own atoms and appends each row shell, and finally sums the counts. integrals is input and
// output: integrals[rank] is the prediction until the array is cleared, and the counts of what was
// written afterwards.
void store(Engine engine, const char* valuesName, const char* indexName, const basis_rec* ob,
           const basis_rec* fb, const int* Kpr, const int* Krr, double thr, i64* integrals,
           i64* blocks, int dual) {
  timer_op("Coulomb-type Integrals", '-');
  const int nS = ob->nshell, nF = fb->nshell, nproc = run_state.nproc, rank = run_state.rank;
  const std::vector<int> rows = own_rows(ob, Kpr);
  const int t = static_cast<int>(rows.size());

  // Index header and the values record.
  writer_out w;
  w.values = valuesName;
  w.index = indexName;
  // nS and nF, the nS + 1 and nF + 1 offsets, t, and nS row slots: 2 + (nS + 1) + (nF + 1) + 1 +
  // nS. For nS = 5 and nF = 3 that is 18 ints.
  const i64 head = 2 * i64{nS} + nF + 5;
  std::vector<std::int32_t> h;
  h.reserve(static_cast<std::size_t>(head));
  h.push_back(nS);
  h.push_back(nF);
  for (int s = 0; s <= nS; ++s) h.push_back(ob->shell_first[s]);
  for (int s = 0; s <= nF; ++s) h.push_back(fb->shell_first[s]);
  h.push_back(t);
  // Unused row slots are padded with zeros, so the header length does not depend on t.
  for (int s = 0; s < nS; ++s) h.push_back(s < t ? rows[s] : 0);
  rec_alloc(indexName, 4 * (head + i64{t} * (nS + nF + 2)));
  rec_write(indexName, 0, h.data(), 4 * head);
  // The prediction counts shell pairs by their estimates, but rows are kept
  // by the integrals themselves, which can exceed the estimates: size the
  // values record by what the rows can hold at most (every function of the
  // partner atoms with every fit function), never less than predicted.
  i64 room = 0;
  std::vector<int> partners(static_cast<std::size_t>(ob->natom));
  for (int i = 0; i < ob->natom; ++i) {
    if (Kpr[i] != rank) continue;
    const int np = local_fit_partners(Krr, ob->natom, i, partners.data());
    i64 cols = 0;
    for (int q = 0; q < np; ++q) cols += ob->sets[partners[q]]->nf;
    // Counted in function pairs: a row atom with 5 functions whose partners have 5 and 9 adds 5 *
    // 14 = 70. The factor for the fit functions comes in at the allocation.
    room += i64{ob->sets[i]->nf} * cols;
  }
  // The prediction also counts function pairs, hence the common factor fb->nf. It has to be read
  // here, before integrals is cleared below. The lower limit of 1 keeps the record from having
  // zero length on a process without rows.
  rec_alloc(valuesName, 8 * std::max<i64>(1, i64{fb->nf} * std::max(room, integrals[rank])));
  w.index_at = head;
  w.entry.assign(static_cast<std::size_t>(nS) + nF + 2, 0);
  std::fill_n(blocks, nproc, 0);
  std::fill_n(integrals, nproc, 0);

  local_fit_blocks e;
  int rows_max = 0;
  // The row buffer holds what one builder call produces, so the L-block engine needs only the
  // widest L block, while the other two need all functions of the largest atom.
  if (engine == Engine::lblock) rows_max = local_fit_widest_lblock(ob);
  else
    for (int i = 0; i < ob->natom; ++i) rows_max = std::max(rows_max, ob->sets[i]->nf);
  local_fit_blocks_setup(e, ob, fb, Krr, thr, dual, rows_max);
  for (int i = 0; i < ob->natom; ++i) {
    if (Kpr[i] != rank) continue;
    const shell_set_rec* si = ob->sets[i];
    const int s0 = ob->atom_first_shell[i];
    if (engine == Engine::lblock) {
      for (int lA = 0; lA <= si->lmax; ++lA) {
        if (si->l_count[lA] == 0) continue;
        local_fit_blocks_lblock(e, i, lA);
        // The builder's rows start at the first function of the L block, so row offsets are taken
        // relative to base. If the block starts at function 3 and its second shell at 6, that
        // shell begins at row 3. The whole-atom engines below use shell_first directly.
        const int first = si->l_first[lA], base = si->shell_first[first];
        for (int u = first; u < first + si->l_count[lA]; ++u) {
          local_fit_blocks_row(e, s0 + u, si->shell_first[u] - base, true);
          write_row(e, w, 2 * lA + 1);
        }
      }
    } else {
      if (engine == Engine::atom) local_fit_blocks_atom(e, i);
      else local_fit_blocks_atomtriple(e, i);
      for (int u = 0; u < si->ns; ++u) {
        local_fit_blocks_row(e, s0 + u, si->shell_first[u], true);
        write_row(e, w, si->shell_first[u + 1] - si->shell_first[u]);
      }
    }
  }
  local_fit_blocks_release(e);

  // Each process fills its own slot and the total slot and leaves the rest zero, so one summation
  // gives both the counts per process and the total.
  blocks[rank] = blocks[nproc] = w.blocks;
  integrals[rank] = integrals[nproc] = w.integrals;
  message(blocks, nproc + 1, MSG_LONG, 0, '+');
  message(integrals, nproc + 1, MSG_LONG, 0, '+');
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace

// Works in two stages. The atoms are first dealt round robin to count their significant pairs and
// list their partners; then the master assigns owners from the summed counts and broadcasts them.
// The process that counted an atom is therefore in general not the one that owns its rows.
void int2e_sparsity_lists(const double* E, const int* shellFirst, const int* atomFirstShell,
                          int* Krr, int* Kpr, i64* blocks, double thr, i64* integrals, int nS,
                          int natom) {
  const int nproc = run_state.nproc, rank = run_state.rank;
  // The estimates as a dense matrix on every process.
  std::vector<double> M(static_cast<std::size_t>(nS) * nS, 0.0);
  if (run_state.master)
    for (int s = 0; s < nS; ++s)
      for (int u = 0; u <= s; ++u)
        M[static_cast<std::size_t>(s) * nS + u] = M[static_cast<std::size_t>(u) * nS + s] =
            E[tri(s) + u];
  // message takes an int count, so the matrix goes out in pieces of at most 2^28 elements. For nS
  // = 20000 the 400000000 values make two pieces, of 268435456 and 131564544.
  for (i64 at = 0; at < static_cast<i64>(M.size()); at += i64{1} << 28)
    message(M.data() + at, static_cast<int>(std::min<i64>(i64{1} << 28, i64(M.size()) - at)),
            MSG_DOUBLE, 0, 'b');

  // Counting pass, atoms dealt i mod nproc. Counts in 64 bits: the
  // function-pair counts of a large atom overflow 32.
  std::fill_n(Krr, static_cast<i64>(natom) * natom, 0);
  std::vector<i64> atom_blocks(static_cast<std::size_t>(natom), 0),
      atom_integrals(static_cast<std::size_t>(natom), 0);
  for (int i = rank; i < natom; i += nproc) {
    int* row = Krr + static_cast<i64>(i) * natom;
    int listed = 0;
    for (int j = 0; j < natom; ++j) {
      i64 c = 0, wsum = 0;
      for (int s = atomFirstShell[i]; s < atomFirstShell[i + 1]; ++s)
        for (int u = atomFirstShell[j]; u < atomFirstShell[j + 1]; ++u) {
          const double v = M[static_cast<std::size_t>(s) * nS + u];
          // A comparison with NaN is false, so the explicit test is what keeps such a pair in the
          // lists.
          if (v >= thr || std::isnan(v)) {
            ++c;
            wsum += i64{shellFirst[s + 1] - shellFirst[s]} * (shellFirst[u + 1] - shellFirst[u]);
          }
        }
      atom_blocks[i] += c;
      atom_integrals[i] += wsum;
      // j ascends and is added at most once, so the list comes out sorted, without duplicates and
      // never longer than natom.
      if (wsum > 0) row[listed++] = j;
    }
    // A full row has no slot left for the end mark, so a reader must also stop after natom
    // entries.
    if (listed < natom) row[listed] = -1;
  }
  message(atom_blocks.data(), natom, MSG_LONG, 0, '+');
  message(atom_integrals.data(), natom, MSG_LONG, 0, '+');
  // Each row is filled by its one owner: the sum leaves it as it is. An
  // empty row of an atom handled by another process holds zeros there.
  for (int i = 0; i < natom; ++i)
    if (i % nproc != rank) std::fill_n(Krr + static_cast<i64>(i) * natom, natom, 0);
  for (i64 at = 0; at < i64{natom} * natom; at += i64{1} << 28)
    message(Krr + at, static_cast<int>(std::min<i64>(i64{1} << 28, i64{natom} * natom - at)),
            MSG_INT, 0, '+');
  // The sum above collects the lists on process 0; this hands the complete table to every process,
  // in the same pieces.
  for (i64 at = 0; at < i64{natom} * natom; at += i64{1} << 28)
    message(Krr + at, static_cast<int>(std::min<i64>(i64{1} << 28, i64{natom} * natom - at)),
            MSG_INT, 0, 'b');

  // Greedy dealing on the master.
  if (run_state.master) {
    std::fill_n(blocks, nproc, 0);
    std::fill_n(integrals, nproc, 0);
    for (int j = 0; j < natom; ++j) {
      // min_element returns the first minimum, which gives ties to the lowest process. With two
      // processes and atoms of 10, 4, 5 and 3 integrals, the first goes to process 0 and the
      // others to process 1, ending at 10 and 12.
      const int u = static_cast<int>(std::min_element(integrals, integrals + nproc) - integrals);
      blocks[u] += atom_blocks[j];
      integrals[u] += atom_integrals[j];
      // An atom without integrals has not changed any load, and -1 matches no rank, so no process
      // writes rows for it.
      Kpr[j] = atom_integrals[j] != 0 ? u : -1;
    }
  }
  message(Kpr, natom, MSG_INT, 0, 'b');
  message(blocks, nproc, MSG_LONG, 0, 'b');
  message(integrals, nproc, MSG_LONG, 0, 'b');
}

void int2e_fit3c_store_lblock(const char* valuesName, const char* indexName,
                              const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                              const int* Krr, double thr, i64* integrals, i64* blocks, int dual) {
  store(Engine::lblock, valuesName, indexName, orbital, fit, Kpr, Krr, thr, integrals, blocks,
        dual);
}

void int2e_fit3c_store_atom(const char* valuesName, const char* indexName,
                            const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                            const int* Krr, double thr, i64* integrals, i64* blocks, int dual) {
  store(Engine::atom, valuesName, indexName, orbital, fit, Kpr, Krr, thr, integrals, blocks, dual);
}

void int2e_fit3c_store_atomtriple(const char* valuesName, const char* indexName,
                                  const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                                  const int* Krr, double thr, i64* integrals, i64* blocks,
                                  int dual) {
  store(Engine::atomtriple, valuesName, indexName, orbital, fit, Kpr, Krr, thr, integrals, blocks,
        dual);
}

void int2e_block_copy4_screened(double* dst, const double* src, int ld, int nfB, int P0,
                                double thr, int b0, int a0, int wC, int wB, int wA, int nC,
                                int nB, int nA) {
  const i64 triple = static_cast<i64>(wA) * wB * wC;
  for (int iA = 0; iA < nA; ++iA)
    for (int iB = 0; iB < nB; ++iB)
      for (int iC = 0; iC < nC; ++iC, src += triple) {
        // A triple whose maximum just equals thr is skipped too. The loop header still advances
        // src, so the next triple is read from the right place.
        if (!(vec_max_abs(src, triple) > thr)) continue;
        const double* v = src;
        for (int a = 0; a < wA; ++a) {
          // Row and column in the target: with ld = 10 and nfB = 4, row function 1 and partner
          // function 2 start at (2 + 1 * 4) * 10 = 60, plus the fit offset.
          const i64 ra = a0 + iA * wA + a;
          for (int b = 0; b < wB; ++b, v += wC) {
            const i64 cb = b0 + iB * wB + b;
            std::memcpy(dst + (cb + ra * nfB) * ld + P0 + iC * wC, v, sizeof(double) * wC);
          }
        }
      }
}

// Called per partner atom on the same dst: each call writes only its own columns and steps over
// the others. CA and CB are the listed functions before and after this partner, so one turn of the
// g loop moves dst by exactly TA x TB. With TB = 4, CA = 3 and CB = 2, it skips 12 values, writes
// its own, then skips 8.
void int2e_fit3c_gather_listed(double* dst, const double* src, const int* fitFlags,
                               const int* orbFlags, const int* offB, const int* offA, int nF,
                               int s0, int ns, int nS, int G) {
  int TB = 0, CA = 0, CB = 0;
  for (int Q = 0; Q < nF; ++Q)
    if (fitFlags[Q]) TB += offB[Q + 1] - offB[Q];
  for (int s = 0; s < s0; ++s)
    if (orbFlags[s]) CA += offA[s + 1] - offA[s];
  for (int s = s0 + ns; s < nS; ++s)
    if (orbFlags[s]) CB += offA[s + 1] - offA[s];
  const int nfit = offB[nF];
  for (int g = 0; g < G; ++g) {
    dst += static_cast<i64>(TB) * CA;
    for (int s = s0; s < s0 + ns; ++s) {
      const int width = offA[s + 1] - offA[s];
      // An unlisted shell has data in src but no columns in dst, so only src moves.
      if (!orbFlags[s]) {
        src += static_cast<i64>(width) * nfit;
        continue;
      }
      // src steps by all nfit functions while dst grows only by the listed fit shells, which
      // closes the gaps between them.
      for (int b = 0; b < width; ++b, src += nfit)
        for (int Q = 0; Q < nF; ++Q)
          if (fitFlags[Q]) {
            const int wq = offB[Q + 1] - offB[Q];
            std::memcpy(dst, src + offB[Q], sizeof(double) * wq);
            dst += wq;
          }
    }
    dst += static_cast<i64>(TB) * CB;
  }
}

} // namespace talvero
