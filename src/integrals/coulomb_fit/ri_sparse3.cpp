// Sparse three-index fit records: the writer (atom by atom over the
// process's atoms, all partner atoms and all fit atoms) and the readers of
// the fitted Coulomb build, each one sequential pass over the rows.
#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"
#include "integrals/local_fit/local_fit_magnetic.hpp"
#include "integrals/local_fit/pair_fit.hpp"
#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

// Start of row p in a packed lower triangle, and also the length of a triangle of p rows: for 3
// rows it is 6, and element (2,1) lies at 3 + 1 = 4. The 64-bit argument keeps the product from
// overflowing int for large bases.
inline i64 tri_ri_sparse3(i64 p) { return p * (p + 1) / 2; }

// Atoms of the orbital basis dealt to processes by function-pair count.
std::vector<int> deal_atoms(const basis_rec* orbital, int nproc) {
  std::vector<int> owner(static_cast<std::size_t>(orbital->natom), -1);
  std::vector<i64> load(static_cast<std::size_t>(nproc), 0);
  for (int A = 0; A < orbital->natom; ++A) {
    const i64 cost = i64{orbital->sets[A]->nf} * orbital->nf;
    // An atom without orbital functions keeps owner -1, which matches no rank, so no process takes
    // rows for it.
    if (cost == 0) continue;
    // Greedy dealing in atom order; a tie goes to the lowest rank. With 2 processes and costs 60,
    // 36, 48 the atoms go to 0, 1, 1, giving loads 60 and 84. The result depends only on the basis
    // and nproc, so all processes reach the same table without a message.
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    owner[A] = p;
    load[p] += cost;
  }
  return owner;
}

// Returns the whole record on every process, though only the master reads it. All processes must
// call it with the same count, since each takes part in the same series of messages. The pieces
// hold at most 2^28 doubles because message is given an int count: 2^28 + 5 values travel as two
// messages, of 2^28 and 5. A count of 0 sends nothing.
std::vector<double> master_read_broadcast(const char* name, i64 count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  if (run_state.master && count > 0) rec_read(name, 0, v.data(), 8 * count);
  for (i64 s = 0; s < count; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, count - s)), MSG_DOUBLE,
            0, 'b');
  return v;
}

// Adds the processes' arrays in place, so v no longer holds the local part afterwards, and the
// master writes the sum. Each process must call it with an array of the same length, including a
// process that owns no rows and brings only zeros.
void sum_and_write(std::vector<double>& v, const char* name) {
  const i64 count = static_cast<i64>(v.size());
  for (i64 s = 0; s < count; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, count - s)), MSG_DOUBLE,
            0, '+');
  if (run_state.master && count > 0) rec_write(name, 0, v.data(), 8 * count);
}

// Blocks and integrals held per process (when more than one) and in total
// (entry nproc).
void print_block_counts(const std::vector<i64>& blocks, const std::vector<i64>& integrals,
                        int nproc) {
  // With one process the node line would only repeat the total.
  if (nproc > 1)
    for (int p = 0; p < nproc; ++p)
      std::printf(" %11lld blocks, %12lld integrals on node %2d\n",
                  static_cast<long long>(blocks[p]), static_cast<long long>(integrals[p]), p);
  std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(blocks[nproc]),
              static_cast<long long>(integrals[nproc]));
}

} // namespace

// The sizes must be read first, since they fix the lengths and positions of all that follows. The
// object then stands before the first row, and read_row moves it on from there.
ri_sparse3_layout::ri_sparse3_layout(const char* name) {
  i32 two[2];
  rec_read(name, 0, two, 8);
  nS = two[0];
  nSf = two[1];
  offA.resize(nS + 1);
  offB.resize(nSf + 1);
  rowShell.resize(nS);
  rec_read(name, 8, offA.data(), 4 * i64{nS + 1});
  rec_read(name, 8 + 4 * i64{nS + 1}, offB.data(), 4 * i64{nSf + 1});
  // Position of nRows in int32 units. For nS = 3 and nSf = 2 it is 2 + 4 + 3 = 9, the row shells
  // take 10 to 12, and the first row record starts at 13, which equals header_ints().
  const i64 at = 2 + nS + 1 + nSf + 1;
  rec_read(name, 4 * at, &nRows, 4);
  rec_read(name, 4 * (at + 1), rowShell.data(), 4 * i64{nS});
  next = at + 1 + nS;
  listA.resize(nS + 1);
  listB.resize(nSf + 1);
}

// Two sizes, nS + 1 and nSf + 1 offsets, the row count and nS row-shell slots. It must agree with
// the header written by ri_sparse3_write and with the value of next after construction.
std::int64_t ri_sparse3_layout::header_ints() const { return 5 + 2 * i64{nS} + nSf; }

std::int64_t ri_sparse3_layout::row_functions() const {
  i64 L = 0;
  for (int r = 0; r < nRows; ++r) L += offA[rowShell[r] + 1] - offA[rowShell[r]];
  return L;
}

// The record is taken from next, while r only selects the row shell. Rows must therefore be read
// once each in the order 0 to nRows - 1; another pass needs a new reader. The lists are copied
// with their zero padding, so only the first tA and tB entries are meaningful.
void ri_sparse3_layout::read_row(const char* name, int r) {
  g = rowShell[r];
  std::vector<i32> rec(static_cast<std::size_t>(nS + nSf + 2));
  rec_read(name, 4 * next, rec.data(), 4 * static_cast<i64>(rec.size()));
  next += nS + nSf + 2;
  // A row has fixed slots whatever its list lengths: with nS = 3 and nSf = 2 it is 7 ints, the
  // partner count at 0, partners at 1 to 3, the fit count at 4 and fit shells at 5 and 6.
  tA = rec[0];
  std::copy(rec.begin() + 1, rec.begin() + 1 + nS, listA.begin());
  tB = rec[1 + nS];
  std::copy(rec.begin() + 2 + nS, rec.end(), listB.begin());
  count_functions();
}

// Turns the listed shells into function counts. The product mA x mB is the length of one value
// block, by which the readers step through the value record, so the counts must be renewed
// whenever the lists change.
void ri_sparse3_layout::count_functions() {
  mA = 0;
  for (int k = 0; k < tA; ++k) mA += offA[listA[k] + 1] - offA[listA[k]];
  mB = 0;
  for (int k = 0; k < tB; ++k) mB += offB[listB[k] + 1] - offB[listB[k]];
}

// Works on one owned atom at a time: all its integrals are gathered in a dense array W, then each
// of its shells is screened against W and only the listed part is written. Working memory is thus
// about nfA x N x M doubles for the largest owned atom. Screening whole rows at once is what lets
// one fit list serve all partners of a row.
ri_sparse3_counts ri_sparse3_write(const char* layout_rec, const char* value_rec,
                                   const basis_rec* orbital, const basis_rec* fit,
                                   double threshold, const int* owner_in, const int* partners,
                                   int dual) {
  const int nS = orbital->nshell, nSf = fit->nshell, natom = orbital->natom;
  const int N = orbital->nf, M = fit->nf;
  const double tp = 0.001 * threshold;
  // A table passed in must be the same on every process; otherwise an atom's rows could be stored
  // twice or by nobody, and the readers' sums over processes would be wrong.
  const std::vector<int> owner = owner_in ? std::vector<int>(owner_in, owner_in + natom)
                                          : deal_atoms(orbital, run_state.nproc);
  std::vector<i32> rows;
  i64 L = 0;
  for (int A = 0; A < natom; ++A)
    if (owner[A] == run_state.rank)
      for (int s = orbital->atom_first_shell[A]; s < orbital->atom_first_shell[A + 1]; ++s) {
        // Atoms and shells are visited here in the same increasing order as in the writing loop
        // below, so entry r of the header's row shells belongs to the r-th row record.
        rows.push_back(s);
        L += orbital->shell_first[s + 1] - orbital->shell_first[s];
      }
  const int nRows = static_cast<int>(rows.size());

  // Header.
  const i64 head = 5 + 2 * i64{nS} + nSf;
  // The exact size is known before any screening because each row reserves nS + nSf + 2 ints
  // however short its lists are.
  rec_alloc(layout_rec, 4 * (head + i64{nRows} * (nS + nSf + 2)));
  std::vector<i32> h;
  h.push_back(nS);
  h.push_back(nSf);
  for (int s = 0; s <= nS; ++s) h.push_back(orbital->shell_first[s]);
  for (int s = 0; s <= nSf; ++s) h.push_back(fit->shell_first[s]);
  h.push_back(nRows);
  // Slots past nRows are filled with zeros to keep the header length independent of the number of
  // owned rows.
  for (int s = 0; s < nS; ++s) h.push_back(s < nRows ? rows[s] : 0);
  rec_write(layout_rec, 0, h.data(), 4 * head);
  // Room for the dense rows; only the leading part is written.
  rec_alloc(value_rec, 8 * std::max<i64>(1, L * N * M));

  // One-centre lists of every fit atom, kept for the whole pass.
  void* mark = mem(nullptr, 8, 1);
  // One slot row per fit atom, addressed as C * slots; the floor of 1 covers a fit basis without
  // shells, whose lmax is below zero.
  const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
  std::vector<prim_centre_rec*> fit_lists(static_cast<std::size_t>(natom) * slots, nullptr);
  std::vector<int> fit_counts(static_cast<std::size_t>(natom) * slots, 0);
  for (int C = 0; C < natom; ++C) {
    const shell_set_rec* sc = fit->sets[C];
    // Such an atom keeps null lists and zero counts; the integral loop below skips it by the same
    // test.
    if (sc->lmax < 0) continue;
    gint_onecentre_by_l(fit_lists.data() + C * slots, fit_counts.data() + C * slots, sc,
                        fit->coords + 3 * C, 1);
    gint_onecentre_sph_by_l(fit_lists.data() + C * slots, fit_counts.data() + C * slots, sc);
  }

  // The two offsets have different units: row_at counts int32 and is scaled by 4, value_at counts
  // doubles and is scaled by 8.
  i64 row_at = head, value_at = 0;
  ri_sparse3_counts counts_out;
  std::vector<i32> rec(static_cast<std::size_t>(nS + nSf + 2));
  for (int A = 0; A < natom; ++A) {
    if (owner[A] != run_state.rank) continue;
    const shell_set_rec* sa = orbital->sets[A];
    const int nfA = sa->nf, fa = orbital->atom_first[A];
    // W[alpha][n][P] over all partner functions n and fit functions P.
    std::vector<double> W(static_cast<std::size_t>(nfA) * N * M, 0.0);
    // Without a partner table every atom counts as a partner; with one, only the listed atoms do.
    // The row 0, 2, -1 switches on atoms 0 and 2. A full row has no -1, so the bound q < natom
    // must be tested before the entry is read.
    std::vector<char> partner(static_cast<std::size_t>(natom), partners ? 0 : 1);
    for (int q = 0; partners && q < natom && partners[i64{A} * natom + q] >= 0; ++q)
      partner[partners[i64{A} * natom + q]] = 1;
    for (int B = 0; B < natom; ++B) {
      const shell_set_rec* sb = orbital->sets[B];
      // Pairs left out here stay zero in W, and zeros do not pass the strict test against a
      // threshold of zero or more, so their shells are not listed on account of them.
      if (sb->lmax < 0 || sa->lmax < 0 || !partner[B]) continue;
      void* pair_mark = mem(nullptr, 8, 1);
      prim_pair_rec* table[100] = {};
      int counts[100] = {};
      const double* pb = orbital->coords + 3 * B;
      const double* pa = orbital->coords + 3 * A;
      // B is passed before A here and in the integral calls. In the resulting block the function
      // of A is the slowest index, that of B the middle one and the fit function the fastest.
      gint_pairs_by_l(table, counts, sb, sa, pb, pa, tp, dual ? 2 : 0, dual ? 2 : 1);
      // If no primitive pair survives the screening, the loop over fit atoms is skipped and W
      // keeps its zeros for this B.
      if (table[0] != nullptr || std::any_of(counts, counts + 100, [](int c) { return c > 0; })) {
        if (dual)
          gint_pairexp_by_l_stl(table, counts, sb, sa, pb, pa);
        else
          gint_pairexp_by_l(table, counts, sb, sa, pb, pa);
        const int nfB = sb->nf, fb = orbital->atom_first[B];
        for (int C = 0; C < natom; ++C) {
          const shell_set_rec* sc = fit->sets[C];
          if (sc->lmax < 0) continue;
          const int nfC = sc->nf, fc = fit->atom_first[C];
          double* T = mem_take_doubles(i64{nfA} * nfB * nfC);
          if (dual)
            gint_3c_atoms_block_dual(T, sc, sb, sa, fit_lists.data() + C * slots, table, tp,
                                     fit_counts.data() + C * slots, counts);
          else
            gint_3c_atoms_block(T, sc, sb, sa, fit_lists.data() + C * slots, table, tp,
                                fit_counts.data() + C * slots, counts);
          // Moves the atom-local block to global columns of W. With nfB = 3, nfC = 10, a = 1, b =
          // 2 the source is T[50] to T[59]; with N = 20, M = 50, fb = 4, fc = 10 it lands at (20 +
          // 6) * 50 + 10 = 1310.
          for (int a = 0; a < nfA; ++a)
            for (int b = 0; b < nfB; ++b)
              std::copy(T + (i64{a} * nfB + b) * nfC, T + (i64{a} * nfB + b + 1) * nfC,
                        W.begin() + (i64{a} * N + fb + b) * M + fc);
          // T goes back before the next fit atom, so one block is held at a time.
          mem(T, 0, -1);
        }
      }
      // Gives back the pair tables of this B; the fit lists lie below this mark and stay in use.
      mem(pair_mark, 0, -1);
    }
    // Rows of the atom's shells.
    for (int m = orbital->atom_first_shell[A]; m < orbital->atom_first_shell[A + 1]; ++m) {
      // W is indexed by functions counted within atom A, hence the shift by fa, while partner and
      // fit indices are global.
      const int c0 = orbital->shell_first[m] - fa, c1 = orbital->shell_first[m + 1] - fa;
      std::vector<char> fit_on(static_cast<std::size_t>(nSf), 0);
      std::vector<i32> listA, listB;
      for (int n = 0; n < nS; ++n) {
        bool listed = false;
        for (int c = c0; c < c1; ++c)
          for (int j = orbital->shell_first[n]; j < orbital->shell_first[n + 1]; ++j) {
            const double* v = W.data() + (i64{c} * N + j) * M;
            for (int f = 0; f < nSf; ++f) {
              // A fit shell may be skipped only when both questions are settled. If f is already
              // on from an earlier partner but n is not yet listed, f must still be tested,
              // because it may be the only one that lists n.
              if (fit_on[f] && listed) continue;
              for (int P = fit->shell_first[f]; P < fit->shell_first[f + 1]; ++P)
                if (std::fabs(v[P]) > threshold) {
                  fit_on[f] = 1;
                  listed = true;
                  break;
                }
            }
          }
        if (listed) listA.push_back(n);
      }
      for (int f = 0; f < nSf; ++f)
        if (fit_on[f]) listB.push_back(f);
      // The buffer is reused from row to row; without clearing, entries of a longer earlier list
      // would remain in the padding.
      std::fill(rec.begin(), rec.end(), 0);
      rec[0] = static_cast<i32>(listA.size());
      std::copy(listA.begin(), listA.end(), rec.begin() + 1);
      rec[1 + nS] = static_cast<i32>(listB.size());
      std::copy(listB.begin(), listB.end(), rec.begin() + 2 + nS);
      rec_write(layout_rec, 4 * row_at, rec.data(), 4 * static_cast<i64>(rec.size()));
      row_at += static_cast<i64>(rec.size());
      // The block: function of m, listed partner functions, listed fit functions.
      std::vector<double> block;
      // Writes the full product of the listed shells, including elements below the threshold. A
      // row shell of 3 functions with partner shells of 3 and 1 functions and 5 fit functions
      // gives 3 x 4 x 5 = 60 doubles. Loop order must match the readers, which take the block of
      // one row function at a time.
      for (int c = c0; c < c1; ++c)
        for (i32 n : listA)
          for (int j = orbital->shell_first[n]; j < orbital->shell_first[n + 1]; ++j) {
            const double* v = W.data() + (i64{c} * N + j) * M;
            for (i32 f : listB)
              block.insert(block.end(), v + fit->shell_first[f], v + fit->shell_first[f + 1]);
          }
      // A row with nothing listed adds no values, but its layout record is still there, so readers
      // stay in step.
      if (!block.empty())
        rec_write(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      value_at += static_cast<i64>(block.size());
      counts_out.integrals += static_cast<i64>(block.size());
      // Counts shell couples once per row shell, while the integral count includes the functions.
      counts_out.blocks += static_cast<i64>(listA.size()) * static_cast<i64>(listB.size());
    }
  }
  mem(mark, 0, -1);
  return counts_out;
}

// Each process contracts its own rows and the partial vectors are summed at the end. Both orders
// of a shell pair are stored, so the sum runs over the full square and off-diagonal density
// elements need no factor 2.
void ri_fit_density_projection(const char* layout_rec, const char* value_rec,
                               const char* density_rec, const char* fit_vector_rec, int c) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N(), M = lay.M();
  const i64 np = tri_ri_sparse3(N);
  const std::vector<double> D = master_read_broadcast(density_rec, np * c);
  std::vector<double> gamma(static_cast<std::size_t>(i64{M} * c), 0.0);
  i64 value_at = 0;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    // Sums are gathered over the listed fit functions only, which keeps the inner loop contiguous,
    // and are spread to the global positions once per row.
    std::vector<double> acc(static_cast<std::size_t>(i64{lay.mB} * c), 0.0);
    std::vector<double> block(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    std::vector<double> x(static_cast<std::size_t>(lay.mA));
    for (int i = lay.offA[lay.g]; i < lay.offA[lay.g + 1]; ++i) {
      if (!block.empty()) rec_read(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      // Advances by one block per function of the row shell, for an empty block by 0; rows cannot
      // be skipped without losing the place in the value record.
      value_at += static_cast<i64>(block.size());
      for (int k = 0; k < c; ++k) {
        int at = 0;
        for (int s = 0; s < lay.tA; ++s)
          for (int j = lay.offA[lay.listA[s]]; j < lay.offA[lay.listA[s] + 1]; ++j)
            x[at++] = D[np * k + (i >= j ? tri_ri_sparse3(i) + j : tri_ri_sparse3(j) + i)];
        double* a = acc.data() + i64{k} * lay.mB;
        for (int j = 0; j < lay.mA; ++j) {
          const double xj = x[j];
          // A zero density element adds nothing, so its pass over the fit functions is left out.
          if (xj == 0.0) continue;
          const double* b = block.data() + i64{j} * lay.mB;
          for (int P = 0; P < lay.mB; ++P) a[P] += b[P] * xj;
        }
      }
    }
    for (int k = 0; k < c; ++k) {
      int at = 0;
      for (int s = 0; s < lay.tB; ++s)
        for (int P = lay.offB[lay.listB[s]]; P < lay.offB[lay.listB[s] + 1]; ++P)
          gamma[i64{M} * k + P] += acc[i64{k} * lay.mB + at++];
    }
  }
  sum_and_write(gamma, fit_vector_rec);
}

// The reverse contraction of ri_fit_density_projection. Each packed element is produced only by
// the row of the later shell, so the sum over processes adds one real value to zeros. Pairs that
// were screened out stay zero.
void ri_coulomb_from_fit_vectors(const char* layout_rec, const char* value_rec,
                                 const char* coulomb_rec, const char* fit_vector_rec, int c) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N(), M = lay.M();
  const i64 np = tri_ri_sparse3(N);
  const std::vector<double> d = master_read_broadcast(fit_vector_rec, i64{M} * c);
  std::vector<double> J(static_cast<std::size_t>(np * c), 0.0);
  i64 value_at = 0;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    // Picks the listed fit coefficients into a dense run once per row, so that each J element is a
    // plain dot product with the stored block.
    std::vector<double> dk(static_cast<std::size_t>(i64{lay.mB} * c));
    for (int k = 0; k < c; ++k) {
      int at = 0;
      for (int s = 0; s < lay.tB; ++s)
        for (int P = lay.offB[lay.listB[s]]; P < lay.offB[lay.listB[s] + 1]; ++P)
          dk[i64{k} * lay.mB + at++] = d[i64{M} * k + P];
    }
    std::vector<double> block(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    for (int i = lay.offA[lay.g]; i < lay.offA[lay.g + 1]; ++i) {
      if (!block.empty()) rec_read(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      value_at += static_cast<i64>(block.size());
      for (int k = 0; k < c; ++k) {
        const double* dd = dk.data() + i64{k} * lay.mB;
        int at = 0;
        for (int s = 0; s < lay.tA; ++s) {
          const int j0 = lay.offA[lay.listA[s]], j1 = lay.offA[lay.listA[s] + 1];
          // The break relies on listA being increasing: all further partner shells start beyond i
          // as well.
          if (j0 > i) break; // written from the rows of the later shells
          for (int j = j0; j < j1; ++j, ++at) {
            const double* b = block.data() + i64{at} * lay.mB;
            double y = 0.0;
            for (int P = 0; P < lay.mB; ++P) y += b[P] * dd[P];
            // This must be an assignment. Within the row's own shell both orders reach the same
            // packed element: for a shell of functions 4 to 6, i = 4, j = 5 and i = 5, j = 4 both
            // write 15 + 4 = 19. Adding would double it.
            J[np * k + (i >= j ? tri_ri_sparse3(i) + j : tri_ri_sparse3(j) + i)] = y;
          }
        }
      }
    }
  }
  sum_and_write(J, coulomb_rec);
}

// Three steps through a shared scratch record: project the summed density to gamma, let the master
// turn gamma into coefficients, then contract these back to J. All processes must call it, since
// both contractions exchange messages, though the linear algebra between them is done by the
// master alone.
void ri_coulomb_matrix(record_name<double> J_rec, record_name<double> D1_rec, record_name<double> D2_rec,
                       record_name<mixed_layout> layout_rec, record_name<double> value_rec, record_name<double> Vinv_rec,
                       record_name<double> c_rec) {
  ri_sparse3_layout head(layout_rec);
  const int N = head.N(), M = head.M();
  const i64 np = tri_ri_sparse3(N);
  // The density sum on the master, projected through a scratch record.
  std::vector<double> D(run_state.master ? static_cast<std::size_t>(np) : 0);
  if (run_state.master) {
    rec_read(D1_rec, 0, D.data(), 8 * np);
    if (D2_rec) {
      std::vector<double> D2(static_cast<std::size_t>(np));
      rec_read(D2_rec, 0, D2.data(), 8 * np);
      for (i64 k = 0; k < np; ++k) D[k] += D2[k];
    }
  }
  const char* Dsum = rec::ri_Jdens;
  const char* gamma_rec = rec::ri_Jgamma;
  // Allocated on every process, but filled by the master only; the contraction routines broadcast
  // what the master holds.
  rec_alloc(Dsum, 8 * np);
  rec_alloc(gamma_rec, 8 * i64{M});
  if (run_state.master) rec_write(Dsum, 0, D.data(), 8 * np);
  ri_fit_density_projection(layout_rec, value_rec, Dsum, gamma_rec, 1);
  // c = V^-1 gamma on the master.
  if (run_state.master) {
    std::vector<double> g(static_cast<std::size_t>(M)), Vinv(static_cast<std::size_t>(tri_ri_sparse3(M))),
        c(static_cast<std::size_t>(M), 0.0);
    rec_read(gamma_rec, 0, g.data(), 8 * i64{M});
    rec_read(Vinv_rec, 0, Vinv.data(), 8 * tri_ri_sparse3(M));
    // Compensated: the large elements of the inverse cancel, and a plain
    // sum would turn the last bits of gamma (their sum over the processes)
    // into changes of 1e-9 in the Coulomb energy.
    mat_packed_symv_compensated(Vinv.data(), g.data(), c.data(), M);
    // The coefficients overwrite gamma in the same record, which the next call reads as its fit
    // vector. This write must therefore come after gamma has been read and before that call.
    rec_write(gamma_rec, 0, c.data(), 8 * i64{M});
    if (c_rec) rec_write(c_rec, 0, c.data(), 8 * i64{M});
  }
  ri_coulomb_from_fit_vectors(layout_rec, value_rec, J_rec, gamma_rec, 1);
  rec_free(gamma_rec);
  rec_free(Dsum);
}

void ri_fit_integrals_driver(const ri_fit_integrals_args& a) {
  const bool magnetic = a.magnetic_layout && a.magnetic_values;
  // Checked before anything is loaded or written. Only the master prints, but every process takes
  // the stop.
  if (magnetic && a.four != 0) {
    if (run_state.master)
      std::printf("\n the magnetic fit integrals have no relativistic form (four=%d): the NMR"
                  " shieldings are those of four=0\n", a.four);
    run_stop_all();
  }
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* orbital = bas_load(1, a.basis, mol);
  basis_rec* fit = bas_load(1, a.fit_basis, mol);
  const int nproc = run_state.nproc, natom = orbital->natom, nS = orbital->nshell;
  if (a.fit_shells) rec_write(a.fit_shells, 0, fit->shell_first, 4 * (i64{fit->nshell} + 1));

  // Estimates, atom-pair lists and the owners of the atoms' rows.
  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  std::vector<double> Q(static_cast<std::size_t>(tri_ri_sparse3(nS)));
  gint_schwarz_estimates(orbital, Q.data(), a.threshold);
  // The partner lists and owners below are derived on each process from Q, so all must hold
  // identical values; a difference at the threshold could give an atom two owners or none.
  for (i64 s = 0; s < tri_ri_sparse3(nS); s += i64{1} << 28)
    message(Q.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, tri_ri_sparse3(nS) - s)), MSG_DOUBLE,
            0, 'b');
  std::vector<std::int32_t> krr(static_cast<std::size_t>(natom) * natom, 0);
  std::vector<i64> pair_count(static_cast<std::size_t>(natom), 0),
      function_pairs(static_cast<std::size_t>(natom), 0);
  for (int A = 0; A < natom; ++A) {
    int listed = 0;
    for (int B = 0; B < natom; ++B) {
      i64 fp = 0;
      // Runs over both orders of every shell pair, hence the swap in the packed index. Q is the
      // same for both orders, so B appears in A's list exactly when A appears in B's, which the
      // storage of both orders depends on.
      for (int s = orbital->atom_first_shell[A]; s < orbital->atom_first_shell[A + 1]; ++s)
        for (int t = orbital->atom_first_shell[B]; t < orbital->atom_first_shell[B + 1]; ++t)
          if (Q[s >= t ? tri_ri_sparse3(s) + t : tri_ri_sparse3(t) + s] >= a.threshold) {
            ++pair_count[A];
            fp += i64{orbital->shell_first[s + 1] - orbital->shell_first[s]} *
                  (orbital->shell_first[t + 1] - orbital->shell_first[t]);
          }
      function_pairs[A] += fp;
      if (fp > 0) krr[i64{A} * natom + listed++] = B;
    }
    // The end mark fits only when the row is not full. For natom = 3 and an atom paired with 0 and
    // 2 the row is 0, 2, -1; with all three listed the reader stops at natom instead.
    if (listed < natom) krr[i64{A} * natom + listed] = -1;
  }
  std::vector<int> owner(static_cast<std::size_t>(natom), -1);
  std::vector<i64> blocks(static_cast<std::size_t>(nproc) + 1, 0),
      integrals(static_cast<std::size_t>(nproc) + 1, 0), load(static_cast<std::size_t>(nproc), 0);
  for (int A = 0; A < natom; ++A) {
    if (function_pairs[A] == 0) continue;
    // The same greedy rule as deal_atoms, but weighted by the function pairs that survive the
    // estimates. Costs 900, 400, 300, 500 on 2 processes go to 0, 1, 1, 1, with loads 900 and
    // 1200.
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    owner[A] = p;
    load[p] += function_pairs[A];
  }
  if (run_state.master) {
    if (a.estimates) rec_write(a.estimates, 0, Q.data(), 8 * tri_ri_sparse3(nS));
    if (a.owners) {
      // Copied to a 32-bit type because the record is written with 4 bytes per atom.
      std::vector<std::int32_t> kpr(owner.begin(), owner.end());
      rec_write(a.owners, 0, kpr.data(), 4 * i64{natom});
    }
    if (a.atom_pairs) rec_write(a.atom_pairs, 0, krr.data(), 4 * static_cast<i64>(krr.size()));
  }
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  // The nuclear attraction of every fit function ("vmq").
  if (a.nuclear_potential) {
    // The array has length only on the master, yet the call below is made by every process.
    std::vector<double> vmq(run_state.master ? static_cast<std::size_t>(fit->nf) : 0);
    int2e_fit_nuclear_potential(mol, fit, vmq.data());
    if (run_state.master) rec_write(a.nuclear_potential, 0, vmq.data(), 8 * i64{fit->nf});
  }

  // The pair fit of every owned atom with its partners: charge and the
  // potentials at both nuclei kept.
  if (a.local_index && a.local_values) {
    timer_op("Two-Center Fit", '0');
    gint_fit2c_build(a.local_values, a.local_index, orbital, fit, owner.data(), krr.data(),
                     a.threshold, a.fit_cut, 3, a.four);
    timer_op("Two-Center Fit", 'r');
  }

  if (a.layout && a.values) {
    timer_op("Coulomb-type Integrals", '0');
    timer_op("Coulomb-type Integrals", '-');
    const ri_sparse3_counts c =
        ri_sparse3_write(a.layout, a.values, orbital, fit, a.threshold, owner.data(), krr.data(),
                         a.four != 0 ? 1 : 0);
    // Each process puts its count in its own slot and in the last one, so a single sum gives both
    // the shares and the total: (7, 0, 7) + (0, 5, 5) = (7, 5, 12).
    blocks[run_state.rank] = blocks[nproc] = c.blocks;
    integrals[run_state.rank] = integrals[nproc] = c.integrals;
    message(blocks.data(), nproc + 1, MSG_LONG, 0, '+');
    message(integrals.data(), nproc + 1, MSG_LONG, 0, '+');
    if (run_state.master) {
      print_block_counts(blocks, integrals, nproc);
      // The ratio of the dense count M x N x N to the stored one, so larger means sparser: N =
      // 100, M = 300 and 600000 stored integrals print 5.0. With nothing stored it prints 0
      // instead of dividing by zero.
      std::printf(" sparsity=%3.1lf\n",
                  integrals[nproc] > 0 ? static_cast<double>(fit->nf) * orbital->nf * orbital->nf /
                                             static_cast<double>(integrals[nproc])
                                       : 0.0);
    }
    timer_op("Coulomb-type Integrals", '+');
    timer_op("Coulomb-type Integrals", 'r');
  }

  // The magnetic pair: its own estimates and dealing of the rows.
  if (magnetic) {
    timer_op("Coulomb-type Integrals", '0');
    // The arrays may still hold the counts of the first pair, which must not carry over into the
    // magnetic ones.
    std::fill(blocks.begin(), blocks.end(), 0);
    std::fill(integrals.begin(), integrals.end(), 0);
    int2e_fit3c_store_magnetic(a.magnetic_values, a.magnetic_layout, nullptr, orbital, fit,
                               integrals.data(), a.threshold, blocks.data());
    if (run_state.master) {
      print_block_counts(blocks, integrals, nproc);
    }
    timer_op("Coulomb-type Integrals", 'r');
  }
  // The last use of the molecule and both bases; the code above needs them all until here.
  mem(mol, 0, -1);
}

void ri_coulomb_metric_gradient(const ri_fit_integrals_args& a, const char* gradient_rec) {
  constexpr const char* kTimer = "Coulomb-type Gradient";
  timer_op(kTimer, '0');
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* orbital = bas_load(1, a.basis, mol);
  basis_rec* fit = bas_load(1, a.fit_basis, mol);
  const int natom = mol->natom;
  // Only the master holds the gradient, so g.data() refers to no elements on the other processes.
  std::vector<double> g(run_state.master ? 3 * static_cast<std::size_t>(natom) : 0);
  std::vector<int> kpr(static_cast<std::size_t>(natom)), krr(static_cast<std::size_t>(natom) * natom);
  if (run_state.master) {
    // Starts from the gradient already in the record, to which the terms are added. The record
    // must therefore be filled beforehand, and a second call would add the same terms again.
    rec_read(gradient_rec, 0, g.data(), 8 * 3 * i64{natom});
    rec_read(a.owners, 0, kpr.data(), 4 * i64{natom});
    rec_read(a.atom_pairs, 0, krr.data(), 4 * i64{natom} * natom);
  }
  // The pair fit's part, its values record holding the weights.
  if (a.local_values && a.local_index) {
    timer_op("Two-Center Fit Gradient", '0');
    gint_fit2c_grad(a.local_values, a.local_index, orbital, fit, g.data(), 3, a.threshold,
                    a.fit_cut, a.four);
    timer_op("Two-Center Fit Gradient", 'r');
  }
  // The other processes have only zeros in these tables until now; they need the real owners and
  // partner lists before the stored-integral routines below run.
  message(kpr.data(), natom, MSG_INT, 0, 'b');
  message(krr.data(), natom * natom, MSG_INT, 0, 'b');
  if (a.values) {
    if (a.routine != 0)
      int2e_coulomb_fit_grad_stored(a.values, a.layout, orbital, fit, g.data(), kpr.data(),
                                    a.threshold, krr.data(), a.four);
    else
      int2e_coulomb_fit_grad_stored_atomtriple(a.values, a.layout, orbital, fit, g.data(),
                                               kpr.data(), a.threshold, krr.data(), a.four);
  }
  if (run_state.master) rec_write(gradient_rec, 0, g.data(), 8 * 3 * i64{natom});
  mem(mol, 0, -1);
  timer_op(kTimer, 'r');
}

void ri_coulomb_from_one_fit_vector(const char* coulomb_rec, const char* layout_rec,
                                    const char* value_rec, const char* fit_vector_rec) {
  ri_coulomb_from_fit_vectors(layout_rec, value_rec, coulomb_rec, fit_vector_rec, 1);
}

// Spreads the sparse rows into a dense array that every process allocates in full: N = 200 and M =
// 1000 need 20100 x 1000 doubles, about 161 MB each. An element (i, j) comes only from the row of
// i, thus from one process, and the final sum adds zeros to it.
void ri_sparse3_expand(const char* layout_rec, const char* value_rec, const char* output_rec) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N(), M = lay.M();
  std::vector<double> out(static_cast<std::size_t>(tri_ri_sparse3(N) * M), 0.0);
  i64 value_at = 0;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    std::vector<double> block(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    for (int i = lay.offA[lay.g]; i < lay.offA[lay.g + 1]; ++i) {
      if (!block.empty()) rec_read(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      value_at += static_cast<i64>(block.size());
      int at = 0;
      for (int s = 0; s < lay.tA; ++s) {
        const int j0 = lay.offA[lay.listA[s]], j1 = lay.offA[lay.listA[s] + 1];
        if (j0 > i) break;
        for (int j = j0; j < j1; ++j, ++at) {
          // Skips the upper half of the row's own shell, but at still advances in the loop header,
          // which keeps it on the right column of the block.
          if (j > i) continue;
          const double* b = block.data() + i64{at} * lay.mB;
          double* dst = out.data() + (tri_ri_sparse3(i) + j) * M;
          int q = 0;
          for (int f = 0; f < lay.tB; ++f)
            for (int P = lay.offB[lay.listB[f]]; P < lay.offB[lay.listB[f] + 1]; ++P)
              dst[P] = b[q++];
        }
      }
    }
  }
  sum_and_write(out, output_rec);
}

} // namespace talvero
