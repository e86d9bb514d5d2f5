// Local three-index record steps: the forward transformations of one index
// and the sort and redistribution of the blocks between them.
#include "scf/local/local_three_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/basis_segments.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_block_kernels.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

// Sequential reader of an int32 record.
struct IntReader {
  // The pointer is kept and not copied, so the name has to outlive the reader.
  const char* name;
  i64 at = 0; // int32 position
  // Reads one integer at byte 4 * at and moves on. The layout readers below rely on this running
  // position, so fields must be requested in exactly the order in which they were written.
  int one() {
    i32 v = 0;
    rec_read(name, 4 * at, &v, 4);
    ++at;
    return v;
  }
  // Reads n consecutive integers; n = 0 gives an empty vector without touching the record.
  std::vector<int> many(i64 n) {
    std::vector<i32> v(static_cast<std::size_t>(n));
    if (n > 0) rec_read(name, 4 * at, v.data(), 4 * n);
    at += n;
    return std::vector<int>(v.begin(), v.end());
  }
};

// Int32 record image built in order and written at once.
struct IntWriter {
  std::vector<i32> v;
  // The record format holds 32-bit integers, so each value given here, block offsets included, has
  // to lie below 2^31.
  void one(i64 x) { v.push_back(static_cast<i32>(x)); }
  void many(const std::vector<int>& x) { v.insert(v.end(), x.begin(), x.end()); }
  void many(const std::vector<i64>& x) {
    for (i64 y : x) one(y);
  }
  // room is the size of the record in integers and may exceed what is written, but must not be
  // smaller. The callers compute it from the same counts that fix the table lengths.
  void write(const char* name, i64 room) const {
    rec_alloc(name, 4 * room);
    if (!v.empty()) rec_write(name, 0, v.data(), 4 * static_cast<i64>(v.size()));
  }
};

// off holds one more entry than there are segments, so s + 1 is valid for the last segment too.
int seg_len(const std::vector<int>& off, int s) { return off[s + 1] - off[s]; }

// Functions of a list of segments.
int list_functions(const std::vector<int>& off, const int* list, int n) {
  // With off = {0, 2, 5, 6} and the list {0, 2} the result is 2 + 1 = 3. An empty list gives 0,
  // which callers use to recognise empty blocks.
  int f = 0;
  for (int k = 0; k < n; ++k) f += seg_len(off, list[k]);
  return f;
}

// The master reads N x k doubles from column c0; every process gets them.
std::vector<double> read_coefficients(const char* coef, int N, int c0, int k) {
  std::vector<double> C(static_cast<std::size_t>(i64(N) * k));
  // Columns are stored one after another with N doubles each, so column c0 begins at byte 8 * N *
  // c0. The other processes keep zeros until the broadcast.
  if (run_state.master && !C.empty()) rec_read(coef, 8 * i64(N) * c0, C.data(), 8 * i64(C.size()));
  if (!C.empty()) message(C.data(), static_cast<int>(C.size()), MSG_DOUBLE, 0, 'b');
  return C;
}

// For each segment, the ascending columns j with max |C(n, j)| >= thr over
// its functions (n-th slot list of width k, count in cnt).
void screen_columns(const std::vector<double>& C, const std::vector<int>& off, int N, int k,
                    double thr, std::vector<int>& list, std::vector<int>& cnt) {
  const int nA = static_cast<int>(off.size()) - 1;
  (void)N; // = off[nA]
  // Each segment gets a fixed slot of k entries, with the unused tail left at zero; only cnt tells
  // how many are valid. With thr = 0 every column passes, because no absolute value lies below
  // zero.
  list.assign(static_cast<std::size_t>(i64(nA) * k), 0);
  cnt.assign(nA, 0);
  lri_significant_columns(C.data(), off.data(), list.data(), cnt.data(), nA, k, thr);
}

// The screened coefficients gathered per AO segment (the kept columns, or
// the columns of the kept groups when goff is given), from which the
// coefficient sub-matrix of any block is built.
struct GatheredCoefficients {
  // ptr holds addresses inside buf, one per AO segment. A copy of the object would still point
  // into the storage of its source, so it is built once and passed by const reference.
  std::vector<double> buf;
  std::vector<double*> ptr;
  GatheredCoefficients(std::vector<double>& C, const std::vector<int>& off,
                       const std::vector<int>* goff, const std::vector<int>& sel,
                       const std::vector<int>& nsel, int w)
      : ptr(off.size() - 1) {
    const int nA = static_cast<int>(off.size()) - 1;
    // The buffer holds only kept entries: a segment of 3 functions with 2 kept columns takes 6
    // doubles. With groups, the kept columns are counted through the widths of the kept groups.
    i64 total = 0;
    for (int s = 0; s < nA; ++s)
      total += i64(off[s + 1] - off[s]) *
               (goff ? lri_listed_functions(goff->data(), sel.data() + i64(s) * w, nsel[s])
                     : nsel[s]);
    // At least one double is allocated so that ptr[0] has a valid address even when the screening
    // keeps nothing.
    buf.assign(static_cast<std::size_t>(std::max<i64>(total, 1)), 0.0);
    if (nA == 0) return;
    // Only the first address is set here; the gather call receives the whole pointer table along
    // with the counts that fix the other positions. Its last argument 1 means from the dense
    // matrix into the buffers, 0 the way back.
    ptr[0] = buf.data();
    if (goff)
      lri_gather_scatter_shell_blocks(C.data(), ptr.data(), off.data(), goff->data(), sel.data(),
                                      nsel.data(), nA, w, 1);
    else
      lri_gather_scatter_row_blocks(C.data(), ptr.data(), off.data(), sel.data(), nsel.data(), nA,
                                    w, 1);
  }
};

// Position of x in the ascending list, or -1.
int find_in(const int* list, int n, int x) {
  // Binary search, so the list must be ascending. In {1, 4, 7} the value 4 gives position 1, while
  // 5 lands on 7, fails the equality test and gives -1.
  const int* p = std::lower_bound(list, list + n, x);
  return p != list + n && *p == x ? static_cast<int>(p - list) : -1;
}

// Sum of an int table over processes, on every process.
void sum_ints_everywhere(std::vector<int>& t) {
  if (t.empty()) return;
  // The reduction leaves the totals on process 0 only, hence the broadcast after it. Both steps
  // are collective, so every process must come here with a table of the same length.
  message(t.data(), static_cast<int>(t.size()), MSG_INT, 0, '+');
  message(t.data(), static_cast<int>(t.size()), MSG_INT, 0, 'b');
}

// Copies the (fit segment, AO segment) sub-blocks of src that stand in the
// destination lists to their places in dst (both blocks fit fastest).
void copy_common_blocks(double* dst, const double* src, const std::vector<int>& offB,
                        const std::vector<int>& offA, const int* dB, int ndB, const int* dA,
                        int ndA, const int* sB, int nsB, const int* sA, int nsA) {
  // The kernel takes the four lists first and their four lengths afterwards, unlike this wrapper,
  // which keeps each list next to its length.
  lri_copy_common_blocks(dst, src, offB.data(), offA.data(), dB, dA, sB, sA, ndB, ndA, nsB, nsA);
}

} // namespace

// Merges two strictly ascending lists and returns the length of the result. {1, 3} and {2, 3} give
// {1, 2, 3} and 3. out needs room for na + nb entries, and must not overlap the inputs, which are
// still being read while it is written.
int lri_sorted_list_union(const int* a, int na, const int* b, int nb, int* out) {
  int i = 0, j = 0, n = 0;
  while (i < na || j < nb) {
    if (j >= nb || (i < na && a[i] < b[j])) out[n++] = a[i++];
    else if (i >= na || b[j] < a[i]) out[n++] = b[j++];
    else {
      // An entry present in both lists is written once and both positions advance. A value
      // repeated within one input would not be merged.
      out[n++] = a[i++];
      ++j;
    }
  }
  return n;
}

// Chooses for every orbital the process that will hold its whole block, trying to keep as much
// data as possible where it already is. S[o + nocc * p] is the amount of orbital o on process p.
// Starting from a round-robin assignment, it only exchanges owners between two orbitals, so the
// number of orbitals per process stays as even as the start made it.
void lri_balance_owners(const int* S, int* w, int nocc, int P) {
  for (int o = 0; o < nocc; ++o) w[o] = o % P;
  if (nocc <= 1) return;
  auto s = [&](int o, int p) { return S[o + i64(nocc) * p]; };
  // Each accepted swap raises the total of locally held data by at least one, so the search cannot
  // cycle. The limit of 32 sweeps bounds the work when many small gains remain.
  for (int sweep = 0; sweep < 32; ++sweep) {
    int swaps = 0;
    for (int i = 1; i < nocc; ++i)
      for (int k = 0; k < i; ++k) {
        const int c = w[i], d = w[k];
        // Compares what stays in place now with what would stay after exchanging the two owners.
        // If orbital 0 has sizes 1 and 5 on processes 0 and 1, and orbital 1 has 6 and 2, the
        // start keeps 2 + 1 = 3 while the exchange keeps 6 + 5 = 11, so the owners become {1, 0}.
        // The sums are formed in 64 bits because two int sizes may exceed an int.
        if (c != d && i64(s(i, c)) + s(k, d) < i64(s(i, d)) + s(k, c)) {
          w[k] = c;
          w[i] = d;
          ++swaps;
        }
      }
    if (swaps == 0) break;
  }
}

// Reads the layout in which each row is one AO segment held by this process, with its list of
// orbitals and its list of fit segments. The field order is that of write_row_layout.
lri_row_layout lri_read_row_layout(const char* name) {
  IntReader r{name};
  lri_row_layout L;
  L.nocc = r.one();
  L.nA = r.one();
  L.nB = r.one();
  L.nRows = r.one();
  L.offA = r.many(L.nA + 1);
  L.offB = r.many(L.nB + 1);
  // rowSeg has nA slots although only the first nRows are used, so the tables behind it start at a
  // position that does not depend on the row count.
  L.rowSeg = r.many(L.nA);
  L.tO = r.many(L.nRows);
  L.tB = r.many(L.nRows);
  // Lists are stored in slots of full width: the orbitals of row r start at r * nocc and tO[r] of
  // them are valid. The fit lists use slots of nB in the same way.
  L.listO = r.many(i64(L.nRows) * L.nocc);
  L.listB = r.many(i64(L.nRows) * L.nB);
  return L;
}

// Here every orbital has a block, possibly an empty one, made of the AO and fit segments this
// process holds for it. The tables are therefore indexed by the orbital number itself.
lri_orbital_layout lri_read_orbital_layout(const char* name) {
  IntReader r{name};
  lri_orbital_layout L;
  L.nocc = r.one();
  L.nA = r.one();
  L.nB = r.one();
  L.offA = r.many(L.nA + 1);
  L.offB = r.many(L.nB + 1);
  // The offsets are stored as 32-bit integers and widened here, so that later products with the
  // element size are formed in 64 bits. The extra last entry is the total size.
  const std::vector<int> b = r.many(L.nocc + 1);
  L.blockOff.assign(b.begin(), b.end());
  L.tA = r.many(L.nocc);
  L.tB = r.many(L.nocc);
  L.listA = r.many(i64(L.nocc) * L.nA);
  L.listB = r.many(i64(L.nocc) * L.nB);
  return L;
}

// In contrast to the orbital layout, the tables cover only the orbitals this process owns and are
// indexed by the position q in owned; owned[q] gives the orbital number.
lri_owned_layout lri_read_owned_layout(const char* name) {
  IntReader r{name};
  lri_owned_layout L;
  L.nocc = r.one();
  L.nOwned = r.one();
  L.nA = r.one();
  L.nB = r.one();
  L.offA = r.many(L.nA + 1);
  L.offB = r.many(L.nB + 1);
  const std::vector<int> b = r.many(L.nOwned + 1);
  L.blockOff.assign(b.begin(), b.end());
  L.owned = r.many(L.nOwned);
  L.tA = r.many(L.nOwned);
  L.tB = r.many(L.nOwned);
  L.listA = r.many(i64(L.nOwned) * L.nA);
  L.listB = r.many(i64(L.nOwned) * L.nB);
  return L;
}

namespace {

// The four counts that open a target layout record.
void read_target_head(IntReader& r, lri_target_layout& L) {
  // Head and tables are read separately because the grouped layout stores its group offsets
  // between them.
  L.nocc = r.one();
  L.nOwned = r.one();
  L.nt = r.one();
  L.nB = r.one();
}

// The tables of a target layout record from offB on.
void read_target_tables(IntReader& r, lri_target_layout& L) {
  L.offB = r.many(L.nB + 1);
  const std::vector<int> b = r.many(L.nOwned + 1);
  L.blockOff.assign(b.begin(), b.end());
  L.owned = r.many(L.nOwned);
  L.tT = r.many(L.nOwned);
  L.tB = r.many(L.nOwned);
  // The target lists have slots of nt entries, where a target is a single column or, in the
  // grouped layout, a whole group of columns.
  L.listT = r.many(i64(L.nOwned) * L.nt);
  L.listB = r.many(i64(L.nOwned) * L.nB);
}

} // namespace

lri_target_layout lri_read_target_layout(const char* name) {
  IntReader r{name};
  lri_target_layout L;
  read_target_head(r, L);
  read_target_tables(r, L);
  return L;
}

lri_grouped_target_layout lri_read_grouped_target_layout(const char* name) {
  IntReader r{name};
  lri_grouped_target_layout L;
  read_target_head(r, L);
  // The group offsets follow the four counts directly. Reading them at any other point would shift
  // all later tables.
  L.offT = r.many(L.nt + 1);
  read_target_tables(r, L);
  return L;
}

namespace {

// Writes a row layout record (see lri_read_row_layout) of room ints.
void write_row_layout(const char* out_layout, const lri_row_layout& L, i64 room) {
  // The order of the calls below defines the record format; a change here has to be made in
  // lri_read_row_layout as well.
  IntWriter w;
  for (int x : {L.nocc, L.nA, L.nB, L.nRows}) w.one(x);
  w.many(L.offA);
  w.many(L.offB);
  w.many(L.rowSeg);
  w.many(L.tO);
  w.many(L.tB);
  w.many(L.listO);
  w.many(L.listB);
  w.write(out_layout, room);
}

} // namespace

void lri_transform_rmnn_cno(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<mixed_layout> in_layout, record_name<double> coef,
                            int c0, double threshold, int k) {
  timer_op("RmnnCno", '-');
  // The integral layout brings its own fit segmentation, so the number of fit segments nB is
  // independent of nA.
  ri_sparse3_layout in(in_layout);
  const int nA = in.nS, nB = in.nSf, N = in.N();
  std::vector<double> C = read_coefficients(coef, N, c0, k);
  std::vector<int> sel, nsel;
  screen_columns(C, in.offA, N, k, threshold, sel, nsel);
  const GatheredCoefficients G(C, in.offA, nullptr, sel, nsel, k);

  // Row orbital lists: the union of the kept columns of the partner segments.
  lri_row_layout L;
  L.nocc = k;
  L.nA = nA;
  L.nB = nB;
  L.nRows = in.nRows;
  L.offA = in.offA;
  L.offB = in.offB;
  L.rowSeg = in.rowShell;
  L.tO.assign(in.nRows, 0);
  L.tB.assign(in.nRows, 0);
  L.listO.assign(i64(in.nRows) * k, 0);
  L.listB.assign(i64(in.nRows) * nB, 0);
  // read_row refills the same layout object for each row, so the partner lists are copied out
  // here. The union and the transformation below need them for all rows at once.
  std::vector<int> rowA(static_cast<std::size_t>(i64(in.nRows) * nA), 0), tA(in.nRows, 0);
  for (int r = 0; r < in.nRows; ++r) {
    in.read_row(in_layout, r);
    tA[r] = in.tA;
    std::copy_n(in.listA.begin(), in.tA, rowA.begin() + i64(r) * nA);
    L.tB[r] = in.tB;
    std::copy_n(in.listB.begin(), in.tB, L.listB.begin() + i64(r) * nB);
  }
  lri_row_union_lists(L.listO.data(), L.tO.data(), sel.data(), nsel.data(), rowA.data(),
                      tA.data(), k, nA, in.nRows);
  // A row contributes one block of fit functions times listed orbitals for each function of its AO
  // segment. With 10 fit functions, 4 orbitals and a segment of 3 functions that is 120 doubles.
  i64 total = 0;
  for (int r = 0; r < in.nRows; ++r)
    total += i64(list_functions(in.offB, L.listB.data() + i64(r) * nB, L.tB[r])) * L.tO[r] *
             seg_len(in.offA, in.rowShell[r]);
  // The room matches the format exactly: four counts plus the closing entries of the two offset
  // tables make 6, offA and rowSeg give 2 * nA, offB gives nB, and each row adds two counts and
  // its two list slots.
  write_row_layout(out_layout, L, 6 + 2 * i64(nA) + nB + i64(L.nRows) * (2 + k + nB));
  rec_alloc(out_values, 8 * total);

  // Per row: the coefficient sub-matrix S (partner functions x listO,
  // orbital index fastest) and the products of the input blocks with it.
  i64 in_at = 0, out_at = 0;
  std::vector<double> S, B, Y;
  for (int r = 0; r < in.nRows; ++r) {
    const int tO = L.tO[r];
    const int* la = rowA.data() + i64(r) * nA;
    const int mA = list_functions(in.offA, la, tA[r]);
    const int mB = list_functions(in.offB, L.listB.data() + i64(r) * nB, L.tB[r]);
    // S is built once per row because all functions of the row segment share the same partners and
    // orbital list.
    S.resize(static_cast<std::size_t>(i64(mA) * tO));
    lri_gather_coefficient_columns(S.data(), G.ptr.data(), in.offA.data(), sel.data(),
                                   nsel.data(), L.listO.data() + i64(r) * k, la, tO, tA[r], k);
    B.resize(static_cast<std::size_t>(i64(mA) * mB));
    Y.resize(static_cast<std::size_t>(i64(mB) * tO));
    for (int c = 0; c < seg_len(in.offA, in.rowShell[r]); ++c) {
      if (!B.empty()) rec_read(in_values, 8 * in_at, B.data(), 8 * i64(B.size()));
      // The input position moves on before the empty-output test. A row whose orbitals were all
      // screened out still occupies space in the input, and skipping it without advancing would
      // misplace every later read.
      in_at += i64(B.size());
      if (Y.empty()) continue;
      // S has the orbital index fastest, so the flag -1 makes the product use it transposed: Y(m,
      // o) is the sum over partner functions n of B(m, n) * C(n, o), with the fit index m fastest.
      mat_mult_blocked(B.data(), S.data(), Y.data(), mB, mA, tO, 1.0, 0.0, 1, -1, 1);
      rec_write(out_values, 8 * out_at, Y.data(), 8 * i64(Y.size()));
      out_at += i64(Y.size());
    }
  }
  timer_op("RmnnCno", '+');
}

void lri_transform_pair_fit_cno(record_name<double> out_values, record_name<int> out_layout,
                                record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                                int c0, double threshold, int k) {
  // Does the same step as lri_transform_rmnn_cno for the pair-fit coefficients. Their rows are
  // atoms, and a pair of atoms carries coefficients on the fit functions of both, so the result
  // has to be collected over the whole fit domain of the row atom.
  const lri_pair_fit_layout P = lri_read_pair_fit_layout(in_layout);
  const int nA = P.nA, N = P.n;
  const std::vector<double> C = read_coefficients(coef, N, c0, k);
  std::vector<int> sel, nsel;
  screen_columns(C, P.aoOff, N, k, threshold, sel, nsel);

  lri_row_layout L;
  L.nocc = k;
  L.nA = nA;
  // Fit segments are atoms here, so both segment counts are nA while the two offset tables still
  // differ.
  L.nB = nA;
  L.nRows = P.nOwn;
  L.offA = P.aoOff;
  L.offB = P.fitOff;
  // Filled to nA entries because the record format reserves that many; only the first nOwn name
  // rows of this process.
  L.rowSeg.assign(nA, 0);
  std::copy_n(P.own.begin(), P.nOwn, L.rowSeg.begin());
  L.tO.assign(P.nOwn, 0);
  L.tB.assign(P.nOwn, 0);
  L.listO.assign(static_cast<std::size_t>(i64(P.nOwn) * k), 0);
  L.listB.assign(static_cast<std::size_t>(i64(P.nOwn) * nA), 0);
  // One mark per orbital, cleared for each row. Collecting through marks and then walking j
  // upwards gives a list that is ascending and free of duplicates, which the later searches and
  // merges need.
  std::vector<char> flag(k);
  i64 total = 0;
  for (int r = 0; r < P.nOwn; ++r) {
    const int B = P.own[r], np = P.partner_count(B);
    std::fill(flag.begin(), flag.end(), 0);
    for (int q = 0; q < np; ++q) {
      const int W = P.partner(B, q);
      // The fit list of a row is its partner list, so the order of the partners also fixes the
      // order of the fit functions inside the output blocks.
      L.listB[i64(r) * nA + q] = W;
      for (int j = 0; j < nsel[W]; ++j) flag[sel[i64(W) * k + j]] = 1;
    }
    L.tB[r] = np;
    for (int j = 0; j < k; ++j)
      if (flag[j]) L.listO[i64(r) * k + L.tO[r]++] = j;
    // Must count exactly what the loop below writes: for each function of the row atom one block
    // of domain size times listed orbitals.
    total += i64(P.domain(B)) * L.tO[r] * P.nao(B);
  }
  write_row_layout(out_layout, L, 6 + 2 * i64(nA) + nA + i64(L.nRows) * (2 + k + nA));
  rec_alloc(out_values, 8 * total);

  // Per row: all blocks of the row, then per row function the sum over the
  // partners W of (first block) S_W into W's fit functions and (second
  // block) S_W into the row atom's.
  i64 in_at = 0, out_at = 0;
  std::vector<double> row, S, Y, T;
  for (int r = 0; r < P.nOwn; ++r) {
    const int B = P.own[r], np = P.partner_count(B), tO = L.tO[r], nb = P.nao(B);
    const int* lo = L.listO.data() + i64(r) * k;
    const int mF = P.domain(B);
    // A pair of different atoms stores two blocks, a self pair only one. With 2 row functions, 3
    // partner functions and 4 and 5 fit functions the pair takes 2 * 3 * (4 + 5) = 54 doubles; the
    // self pair takes 2 * 2 * 5 = 20.
    i64 size = 0;
    for (int q = 0; q < np; ++q) {
      const int W = P.partner(B, q);
      size += i64(nb) * P.nao(W) * (P.nfit(W) + (W == B ? 0 : P.nfit(B)));
    }
    row.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
    if (size > 0) rec_read(in_values, 8 * in_at, row.data(), 8 * size);
    // Advanced before the row can be skipped, so the next row is read from its own place. The
    // output position needs no such care, as a skipped row has size zero in the layout.
    in_at += size;
    if (tO == 0 || mF == 0) continue;
    std::vector<int> dom(np + 1, 0); // fit offsets of the partners in the domain
    int domB = 0;
    for (int q = 0; q < np; ++q) {
      dom[q + 1] = dom[q] + P.nfit(P.partner(B, q));
      // The row atom is normally one of its own partners; domB remembers where its fit functions
      // start in the domain, since the second block of every other pair goes there.
      if (P.partner(B, q) == B) domB = dom[q];
    }
    // Coefficient sub-matrices of the partners, one after the other.
    std::vector<i64> soff(np + 1, 0);
    for (int q = 0; q < np; ++q) soff[q + 1] = soff[q] + i64(P.nao(P.partner(B, q))) * tO;
    // Starts from zero so that an orbital screened out for partner W contributes nothing through
    // W, even though another partner brought it into the row's list.
    S.assign(static_cast<std::size_t>(soff[np]), 0.0);
    for (int q = 0; q < np; ++q) {
      const int W = P.partner(B, q), nw = P.nao(W);
      const int* sl = sel.data() + i64(W) * k;
      for (int t = 0; t < tO; ++t)
        if (find_in(sl, nsel[W], lo[t]) >= 0)
          for (int u = 0; u < nw; ++u) S[soff[q] + u + i64(nw) * t] = C[P.aoOff[W] + u + i64(N) * lo[t]];
    }
    Y.resize(static_cast<std::size_t>(i64(mF) * tO));
    for (int n = 0; n < nb; ++n) {
      // Each function of the row atom gets its own output block, so the accumulator is cleared for
      // each n.
      std::fill(Y.begin(), Y.end(), 0.0);
      // The whole row sits in memory and is walked again for each n, so the position inside it
      // restarts here.
      i64 at = 0;
      for (int q = 0; q < np; ++q) {
        const int W = P.partner(B, q), nw = P.nao(W);
        // The first pass takes the block on the fit functions of the partner W, the second the
        // block on those of the row atom B. This is also their order in the record.
        for (int X : {W, B}) {
          const int nx = P.nfit(X);
          const i64 blk = i64(nb) * nw * nx;
          // The contributions to B's fit functions from all partners add up at domB, while those
          // on W's functions have the partner's own place at dom[q].
          const int dst = X == W ? dom[q] : domB;
          if (nx > 0 && nw > 0) {
            T.resize(static_cast<std::size_t>(i64(nx) * tO));
            // Inside a block the fit index runs fastest, then the partner function, then the row
            // function, so the slice of row function n starts n * nw * nx doubles in.
            mat_mult_blocked(row.data() + at + i64(n) * nw * nx, S.data() + soff[q], T.data(), nx,
                             nw, tO, 1.0, 0.0, 1, 1, 1);
            for (int t = 0; t < tO; ++t)
              for (int m = 0; m < nx; ++m) Y[dst + m + i64(mF) * t] += T[m + i64(nx) * t];
          }
          // Moves by the full block, not by the slice used, and also when the product was skipped.
          at += blk;
          // For the self pair W and B are the same atom and only one block is stored; a second
          // pass would read into the next pair and count the fit functions twice.
          if (W == B) break;
        }
      }
      rec_write(out_values, 8 * out_at, Y.data(), 8 * i64(Y.size()));
      out_at += i64(Y.size());
    }
  }
}

void lri_packed_submatrix_by_shells(const double* packed, double* out, const int* off,
                                    const int* blocks, int nblocks) {
  // r numbers the functions of the listed blocks in their new, gap-free order, while f keeps their
  // number in the full matrix.
  i64 r = 0;
  for (int bi = 0; bi < nblocks; ++bi)
    for (int f = off[blocks[bi]]; f < off[blocks[bi] + 1]; ++f, ++r) {
      // Row r of a packed lower triangle starts at r * (r + 1) / 2. With off = {0, 2, 3, 5} and
      // blocks {0, 2}, function f = 3 becomes r = 2: it is read from position 6, columns 0, 1 and
      // 3, and fills out[3] to out[5].
      double* dst = out + r * (r + 1) / 2;
      const double* src = packed + i64(f) * (f + 1) / 2;
      for (int bj = 0; bj <= bi; ++bj) {
        // The last block is cut after the diagonal element f, because only the lower triangle is
        // stored. This also needs ascending blocks, or earlier blocks would ask for columns beyond
        // the diagonal.
        const int lo = off[blocks[bj]], hi = bj == bi ? f + 1 : off[blocks[bj] + 1];
        dst = std::copy(src + lo, src + hi, dst);
      }
    }
}

void lri_copy_matched_rows(double* dst, const double* src, const int* doff, const int* soff,
                           const int* dseg, const int* sseg, const int* drows, const int* srows,
                           int nds, int nss, int ndr, int nsr, long long dst_stride,
                           long long src_stride) {
  // Both row lists are ascending, so j never has to go back and the search is one joint pass. For
  // destination rows {1, 4} and source rows {2, 4} only the pair at position 1 in both lists is
  // copied.
  int j = 0;
  for (int i = 0; i < ndr; ++i) {
    while (j < nsr && srows[j] < drows[i]) ++j;
    if (j == nsr) break;
    // A destination row without a source row is left as it is, so the caller clears dst first if
    // missing rows are to count as zero.
    if (srows[j] != drows[i]) continue;
    bas_copy_segment_overlap(dst + i64(i) * dst_stride, src + i64(j) * src_stride, doff, soff,
                             dseg, sseg, nds, nss);
  }
}

namespace {

// A single block that does not fit into the memory left stops the run with a
// message naming the setting to raise.
[[noreturn]] void block_exceeds_memory(const char* kind, int index) {
  std::printf("\n local three-index sort: the %s block %d does not fit into the memory left;"
              " raise `$system memory=`\n", kind, index);
  std::fflush(stdout);
  run_abort();
}

// Row r whose segment or fit segment the lists of orbital o lack: the two
// layouts do not belong together; the run stops with a message.
[[noreturn]] void row_not_in_orbital_lists(int r, int o) {
  std::printf("\n local three-index sort: row %d is not in the lists of orbital %d;"
              " the row and orbital layouts do not match\n", r, o);
  std::fflush(stdout);
  run_abort();
}

// Doubles the memory stack can still give, less `reserve`, at most `want`
// and never below zero: the capacity of a sort chunk.
i64 chunk_capacity(i64 reserve, i64 want) {
  // The stack reports the space left in bytes. With 8000 bytes left, a reserve of 400 and 1000
  // wanted, the result is 600 doubles; with less than the reserve left it is 0, and the caller
  // stops at the first block that is not empty.
  i64 left = 0;
  mem(&left, 0, 'm');
  return std::max<i64>(0, std::min(left / 8 - reserve, want));
}

// Function offset of segment seg within the ascending list, or -1 when the
// list does not hold it.
int segment_position(const std::vector<int>& off, const int* list, int n, int seg) {
  // With off = {0, 2, 5, 6} and the list {0, 2}, segment 2 starts at 2, directly behind the
  // functions of segment 0. Segment 1 gives -1, since the ascending list allows the loop to end as
  // soon as it has passed seg.
  int at = 0;
  for (int k = 0; k < n && list[k] <= seg; ++k) {
    if (list[k] == seg) return at;
    at += seg_len(off, list[k]);
  }
  return -1;
}

} // namespace

// Takes the block of row r for the c-th function of its segment, fit functions by listed orbitals,
// and puts each orbital's column into that orbital's block. Only orbitals o0 to o1 - 1, whose
// blocks are in the chunk, are handled; the rest belong to other groups.
void lri_scatter_row_block_to_orbitals(double* chunk, const double* block, const lri_row_layout& R,
                                       int r, int c, const lri_orbital_layout& O, int o0, int o1) {
  const int nocc = R.nocc, nA = O.nA, nB = O.nB;
  const int* lo = R.listO.data() + i64(r) * nocc;
  const int* lb = R.listB.data() + i64(r) * R.nB;
  const int mB = list_functions(R.offB, lb, R.tB[r]);
  const int tO = R.tO[r];
  // The orbital list is ascending, so the ones inside the group are consecutive: the search finds
  // the first and the loop ends at the first beyond.
  for (int q = static_cast<int>(std::lower_bound(lo, lo + tO, o0) - lo); q < tO && lo[q] < o1;
       ++q) {
    const int o = lo[q];
    const int* ob = O.listB.data() + i64(o) * nB;
    const int col = segment_position(O.offA, O.listA.data() + i64(o) * nA, O.tA[o], R.rowSeg[r]);
    if (col < 0) row_not_in_orbital_lists(r, o);
    const int mBo = list_functions(O.offB, ob, O.tB[o]);
    // blockOff counts from the start of the record and the chunk starts at orbital o0, hence the
    // difference. Inside the orbital block each AO function is a column of mBo fit functions, and
    // col + c is the column of this row function.
    double* dst = chunk + (O.blockOff[o] - O.blockOff[o0]) + i64(mBo) * (col + c);
    const double* src = block + i64(mB) * q;
    // Each fit segment of the row at its place in the orbital's fit list.
    int pb = 0, at = 0;
    for (int b = 0; b < R.tB[r]; ++b) {
      // Both fit lists are ascending, so pb and at only move forward. With the row's list {1, 3},
      // the orbital's list {0, 1, 3} and two functions per segment, the pieces land at 2 and 4.
      for (; pb < O.tB[o] && ob[pb] < lb[b]; ++pb) at += seg_len(O.offB, ob[pb]);
      // The orbital's list was formed as a union that contains the lists of all its rows, so a
      // missing segment means the two layouts come from different data.
      if (pb == O.tB[o] || ob[pb] != lb[b]) row_not_in_orbital_lists(r, o);
      const int len = seg_len(R.offB, lb[b]);
      std::copy_n(src, len, dst + at);
      src += len;
    }
  }
}

// The reverse of lri_scatter_row_block_to_orbitals: one orbital block is spread over the rows r0
// to r1 - 1 held in the chunk. Here missing segments are no error, since the row layout may ask
// for more than the orbital block holds.
void lri_scatter_orbital_block_to_rows(double* chunk, const double* block,
                                       const lri_orbital_layout& O, int o, const lri_row_layout& R,
                                       const std::int64_t* rowOff, int r0, int r1) {
  const int nocc = R.nocc;
  const int* la = O.listA.data() + i64(o) * O.nA;
  const int* ob = O.listB.data() + i64(o) * O.nB;
  const int mBo = list_functions(O.offB, ob, O.tB[o]);
  for (int r = r0; r < r1; ++r) {
    const int k = find_in(R.listO.data() + i64(r) * nocc, R.tO[r], o);
    // A row that does not list the orbital has no column for it.
    if (k < 0) continue;
    const int col = segment_position(O.offA, la, O.tA[o], R.rowSeg[r]);
    // The row wants data the orbital block does not hold; its entries keep the zeros the caller
    // put into the chunk.
    if (col < 0) continue;
    const int* lb = R.listB.data() + i64(r) * R.nB;
    const i64 mB = list_functions(R.offB, lb, R.tB[r]);
    // k is the orbital's position in the row's list and so its column within each block of the
    // row. The blocks of successive row functions lie mB * tO[r] doubles apart.
    double* dst = chunk + (rowOff[r] - rowOff[r0]) + mB * k;
    for (int c = 0; c < seg_len(R.offA, R.rowSeg[r]); ++c)
      lri_copy_common_segments(dst + mB * R.tO[r] * c, block + i64(mBo) * (col + c),
                               R.offB.data(), lb, ob, R.tB[r], O.tB[o]);
  }
}

void lri_sort_rmon(const char* out_values, const char* out_layout, const char* in_values,
                   const char* in_layout) {
  timer_op("Rmon_sort", '-');
  // Purely local: each process turns its rows into orbital blocks without messages. The layout of
  // the result is derived from the row layout alone, and the values are then moved in one or more
  // passes over the input, depending on memory.
  const lri_row_layout R = lri_read_row_layout(in_layout);
  const int nocc = R.nocc, nA = R.nA, nB = R.nB, M = R.offB[nB];
  lri_orbital_layout O;
  O.nocc = nocc;
  O.nA = nA;
  O.nB = nB;
  O.offA = R.offA;
  O.offB = R.offB;
  O.tA.assign(nocc, 0);
  O.tB.assign(nocc, 0);
  O.listA.assign(i64(nocc) * nA, 0);
  O.listB.assign(i64(nocc) * nB, 0);
  // An orbital's AO segments are the segments of the rows that list it,
  // its fit segments the union of those rows' fit lists.
  lri_invert_row_segments(O.listA.data(), O.tA.data(), R.listO.data(), R.tO.data(),
                          R.rowSeg.data(), R.nRows, nA, nocc);
  lri_invert_union_lists_alloc(O.listB.data(), O.tB.data(), R.listB.data(), R.tB.data(),
                               R.listO.data(), R.tO.data(), nB, nocc, R.nRows);
  // An orbital block is a full rectangle of its fit functions times its AO functions. Combinations
  // that no row supplies are stored as zeros.
  O.blockOff.assign(nocc + 1, 0);
  for (int o = 0; o < nocc; ++o)
    O.blockOff[o + 1] =
        O.blockOff[o] + i64(list_functions(O.offB, O.listB.data() + i64(o) * nB, O.tB[o])) *
                            list_functions(O.offA, O.listA.data() + i64(o) * nA, O.tA[o]);
  IntWriter w;
  for (int x : {nocc, nA, nB}) w.one(x);
  w.many(O.offA);
  w.many(O.offB);
  w.many(O.blockOff);
  w.many(O.tA);
  w.many(O.tB);
  w.many(O.listA);
  w.many(O.listB);
  // Three counts and the closing entries of offA, offB and blockOff give 6; each orbital adds one
  // offset, two counts and its two list slots.
  w.write(out_layout, 6 + i64(nA) + nB + i64(nocc) * (3 + nA + nB));
  const i64 total = O.blockOff[nocc];
  rec_alloc(out_values, 8 * total);

  // Groups of consecutive orbital blocks that fit into the chunk; the row
  // blocks are read once per group.
  const i64 cap = chunk_capacity(i64(M) * nocc, total);
  MemDoubles work(cap + i64(M) * nocc);
  double* chunk = work.data();
  double* blk = chunk + cap;
  // Takes as many orbitals as fit together. Block sizes 4, 3 and 5 with a capacity of 8 give the
  // groups {0, 1} and {2}, and so two passes over the rows.
  for (int o0 = 0; o0 < nocc;) {
    int o1 = o0;
    while (o1 < nocc && O.blockOff[o1 + 1] - O.blockOff[o0] <= cap) ++o1;
    // No progress means that this one block alone exceeds the chunk. An empty block fits even a
    // capacity of zero, so it never ends up here.
    if (o1 == o0) block_exceeds_memory("orbital", o0);
    const i64 size = O.blockOff[o1] - O.blockOff[o0];
    std::fill_n(chunk, size, 0.0);
    // Each group reads the input again from its start, as any row may contribute to any orbital.
    i64 at = 0;
    for (int r = 0; r < R.nRows; ++r) {
      const i64 n = i64(list_functions(R.offB, R.listB.data() + i64(r) * nB, R.tB[r])) * R.tO[r];
      for (int c = 0; c < seg_len(R.offA, R.rowSeg[r]); ++c) {
        if (n > 0) {
          rec_read(in_values, 8 * at, blk, 8 * n);
          lri_scatter_row_block_to_orbitals(chunk, blk, R, r, c, O, o0, o1);
        }
        // The position has to follow the record even for rows without data in this group.
        at += n;
      }
    }
    // Groups cover consecutive orbitals, so the chunk is one contiguous piece of the output
    // record.
    if (size > 0) rec_write(out_values, 8 * O.blockOff[o0], chunk, 8 * size);
    o0 = o1;
  }
  timer_op("Rmon_sort", '+');
}

void lri_sort_rmno(record_name<double> out_values, record_name<int> out_layout, record_name<double> in_values,
                   record_name<int> in_layout, record_name<int> owners_from) {
  timer_op("Rmno_sort", '-');
  // After the local sort an orbital may have pieces on several processes. This step chooses one
  // owner for each orbital, unites the segment lists, and sends the pieces to the owner, which
  // assembles one block.
  const lri_orbital_layout O = lri_read_orbital_layout(in_layout);
  const int nocc = O.nocc, nA = O.nA, nB = O.nB, P = run_state.nproc, me = run_state.rank;

  // Sizes, owners and the lists united over the processes.
  std::vector<int> S(static_cast<std::size_t>(i64(nocc) * P), 0), w(nocc, 0);
  for (int o = 0; o < nocc; ++o)
    S[o + i64(nocc) * me] = static_cast<int>(O.blockOff[o + 1] - O.blockOff[o]);
  // The sizes fill a table with one column per process, each process writing only its own, so the
  // sum on the master shows where the data of each orbital lies.
  if (!S.empty()) message(S.data(), static_cast<int>(S.size()), MSG_INT, 0, '+');
  if (owners_from) {
    // Each orbital has exactly one owner in the given layout.
    const lri_owned_layout given = lri_read_owned_layout(owners_from);
    // Only the owner enters its rank and the rest stay zero, so the sum equals the owner's rank:
    // an orbital of process 3 adds up to 3, and one of process 0 to 0. This is why two owners in
    // the given layout would give a wrong rank.
    for (int q = 0; q < given.nOwned; ++q)
      if (given.owned[q] < nocc) w[given.owned[q]] = me;
    sum_ints_everywhere(w);
  } else {
    // Decided on the master alone, since only it has the summed sizes, and then broadcast so that
    // senders and receivers agree.
    if (run_state.master) lri_balance_owners(S.data(), w.data(), nocc, P);
    if (nocc > 0) message(w.data(), nocc, MSG_INT, 0, 'b');
  }
  // Every orbital's AO and fit segment lists united over the processes.
  std::vector<int> uA(static_cast<std::size_t>(i64(nocc) * nA), 0),
      uB(static_cast<std::size_t>(i64(nocc) * nB), 0), ua(nocc, 0), ub(nocc, 0);
  if (nocc > 0 && nA > 0)
    vec_index_lists_union_mpi(uA.data(), ua.data(), O.listA.data(), O.tA.data(), nA, nocc);
  if (nocc > 0 && nB > 0)
    vec_index_lists_union_mpi(uB.data(), ub.data(), O.listB.data(), O.tB.data(), nB, nocc);

  lri_owned_layout W;
  W.nocc = nocc;
  W.nA = nA;
  W.nB = nB;
  W.offA = O.offA;
  W.offB = O.offB;
  W.blockOff.assign(1, 0);
  // Owned orbitals are collected in ascending order. The exchange loop below counts q in the same
  // order and relies on it to find the right block.
  for (int o = 0; o < nocc; ++o) {
    if (w[o] != me) continue;
    W.owned.push_back(o);
    W.tA.push_back(ua[o]);
    W.tB.push_back(ub[o]);
    W.blockOff.push_back(W.blockOff.back() +
                         i64(list_functions(O.offB, uB.data() + i64(o) * nB, ub[o])) *
                             list_functions(O.offA, uA.data() + i64(o) * nA, ua[o]));
  }
  W.nOwned = static_cast<int>(W.owned.size());
  W.listA.assign(static_cast<std::size_t>(i64(W.nOwned) * nA), 0);
  W.listB.assign(static_cast<std::size_t>(i64(W.nOwned) * nB), 0);
  for (int q = 0; q < W.nOwned; ++q) {
    const int o = W.owned[q];
    // The whole slot is copied including its unused tail; tA and tB say how many entries count.
    std::copy_n(uA.begin() + i64(o) * nA, nA, W.listA.begin() + i64(q) * nA);
    std::copy_n(uB.begin() + i64(o) * nB, nB, W.listB.begin() + i64(q) * nB);
  }
  IntWriter lw;
  for (int x : {nocc, W.nOwned, nA, nB}) lw.one(x);
  lw.many(W.offA);
  lw.many(W.offB);
  lw.many(W.blockOff);
  lw.many(W.owned);
  lw.many(W.tA);
  lw.many(W.tB);
  lw.many(W.listA);
  lw.many(W.listB);
  // Sized for nocc orbitals although only nOwned are written, so the record is large enough for
  // any distribution of owners.
  lw.write(out_layout, 7 + i64(nA) + nB + i64(nocc) * (nA + nB + 4));
  rec_alloc(out_values, 8 * W.blockOff.back());

  // Blocks to their owners, in ascending orbital order; lists first.
  std::vector<double> mine, got, united;
  // The message holds the AO list in nA slots, its count, the fit list in nB slots and its count.
  // The fixed length lets the receiver post it before it knows anything about the block.
  std::vector<int> msg(nA + nB + 2);
  int q = 0;
  // All processes walk the orbitals in the same order, and for each one everybody but the owner
  // sends while the owner receives by rising rank. This common order pairs the messages, so no
  // step may be skipped on one side only.
  for (int o = 0; o < nocc; ++o) {
    const i64 size = O.blockOff[o + 1] - O.blockOff[o];
    mine.resize(static_cast<std::size_t>(size));
    if (size > 0) rec_read(in_values, 8 * O.blockOff[o], mine.data(), 8 * size);
    const int* la = O.listA.data() + i64(o) * nA;
    const int* lb = O.listB.data() + i64(o) * nB;
    if (w[o] != me) {
      std::fill(msg.begin(), msg.end(), 0);
      std::copy_n(la, O.tA[o], msg.begin());
      msg[nA] = O.tA[o];
      std::copy_n(lb, O.tB[o], msg.begin() + nA + 1);
      msg[nA + 1 + nB] = O.tB[o];
      message(msg.data(), nA + nB + 2, MSG_INT, w[o], 's');
      // An empty block is not sent. The receiver reaches the same decision from the counts it gets
      // with the lists, as n is then zero.
      if (size > 0) message(mine.data(), static_cast<int>(size), MSG_DOUBLE, w[o], 's');
      continue;
    }
    const int* dA = uA.data() + i64(o) * nA;
    const int* dB = uB.data() + i64(o) * nB;
    // Cleared because the united lists span a rectangle of which the pieces may cover only a part.
    united.assign(static_cast<std::size_t>(W.blockOff[q + 1] - W.blockOff[q]), 0.0);
    copy_common_blocks(united.data(), mine.data(), O.offB, O.offA, dB, ub[o], dA, ua[o], lb,
                       O.tB[o], la, O.tA[o]);
    for (int p = 0; p < P; ++p) {
      if (p == me) continue;
      message(msg.data(), nA + nB + 2, MSG_INT, p, 'r');
      const int ta = msg[nA], tb = msg[nA + 1 + nB];
      // The sender's block has the shape given by its own lists, so its size can be computed
      // without sending it.
      const i64 n = i64(list_functions(O.offB, msg.data() + nA + 1, tb)) *
                    list_functions(O.offA, msg.data(), ta);
      if (n == 0) continue;
      got.resize(static_cast<std::size_t>(n));
      message(got.data(), static_cast<int>(n), MSG_DOUBLE, p, 'r');
      copy_common_blocks(united.data(), got.data(), O.offB, O.offA, dB, ub[o], dA, ua[o],
                         msg.data() + nA + 1, tb, msg.data(), ta);
    }
    if (!united.empty())
      rec_write(out_values, 8 * W.blockOff[q], united.data(), 8 * i64(united.size()));
    // Reached only for owned orbitals, which keeps q in step with W.owned.
    ++q;
  }
  timer_op("Rmno_sort", '+');
}

void lri_sort_pmno(const char* in_values, const char* in_layout, const char* out_values,
                   const char* out_layout) {
  timer_op("Pmno_sort", '-');
  // Reverse of lri_sort_rmno: owners hand out the pieces that each process asks for. The output
  // layout is an input here, and the output record is written without being allocated, so both
  // must exist beforehand.
  const lri_orbital_layout O = lri_read_orbital_layout(out_layout);
  const lri_owned_layout W = lri_read_owned_layout(in_layout);
  const int nocc = O.nocc, nA = O.nA, nB = O.nB, P = run_state.nproc, me = run_state.rank;
  std::vector<int> owner(nocc, 0), local(nocc, -1);
  for (int q = 0; q < W.nOwned; ++q) {
    // Stored as rank + 1 so that zero still means no entry; after the sum one is subtracted again.
    // Owned by process 2, an orbital sums to 3 and becomes 2.
    owner[W.owned[q]] = me + 1;
    local[W.owned[q]] = q;
  }
  sum_ints_everywhere(owner);
  for (int& w : owner) --w;
  std::vector<double> united, mine, part;
  std::vector<int> msg(nA + nB + 2);
  for (int o = 0; o < nocc; ++o) {
    const i64 size = O.blockOff[o + 1] - O.blockOff[o];
    mine.assign(static_cast<std::size_t>(size), 0.0);
    const int* la = O.listA.data() + i64(o) * nA;
    const int* lb = O.listB.data() + i64(o) * nB;
    if (owner[o] != me) {
      std::fill(msg.begin(), msg.end(), 0);
      std::copy_n(la, O.tA[o], msg.begin());
      msg[nA] = O.tA[o];
      std::copy_n(lb, O.tB[o], msg.begin() + nA + 1);
      msg[nA + 1 + nB] = O.tB[o];
      // The lists tell the owner which segments this process wants and in which shape, and the
      // block then comes back already cut to them.
      message(msg.data(), nA + nB + 2, MSG_INT, owner[o], 's');
      if (size > 0) message(mine.data(), static_cast<int>(size), MSG_DOUBLE, owner[o], 'r');
    } else {
      const int q = local[o];
      const int* uA = W.listA.data() + i64(q) * nA;
      const int* uB = W.listB.data() + i64(q) * nB;
      // The owner reads the full block once and serves its own share and that of all other
      // processes from it.
      united.resize(static_cast<std::size_t>(W.blockOff[q + 1] - W.blockOff[q]));
      if (!united.empty())
        rec_read(in_values, 8 * W.blockOff[q], united.data(), 8 * i64(united.size()));
      for (int p = 0; p < P; ++p) {
        if (p == me) continue;
        message(msg.data(), nA + nB + 2, MSG_INT, p, 'r');
        const int ta = msg[nA], tb = msg[nA + 1 + nB];
        const i64 n = i64(list_functions(O.offB, msg.data() + nA + 1, tb)) *
                      list_functions(O.offA, msg.data(), ta);
        // The requesting side skips its receive when the block has size zero, so nothing may be
        // sent in that case.
        if (n == 0) continue;
        // Segments that are requested but not held by the owner go out as zeros.
        part.assign(static_cast<std::size_t>(n), 0.0);
        copy_common_blocks(part.data(), united.data(), O.offB, O.offA, msg.data() + nA + 1, tb,
                           msg.data(), ta, uB, W.tB[q], uA, W.tA[q]);
        message(part.data(), static_cast<int>(n), MSG_DOUBLE, p, 's');
      }
      copy_common_blocks(mine.data(), united.data(), O.offB, O.offA, lb, O.tB[o], la, O.tA[o],
                         uB, W.tB[q], uA, W.tA[q]);
    }
    if (size > 0) rec_write(out_values, 8 * O.blockOff[o], mine.data(), 8 * size);
  }
  timer_op("Pmno_sort", '+');
}

void lri_sort_pmon(const char* in_values, const char* in_layout, const char* out_values,
                   const char* out_layout) {
  timer_op("Pmon_sort", '-');
  // Reverse of lri_sort_rmon, local to the process. Here the rows are grouped into chunks and the
  // orbital blocks are read, since now the row blocks are the output.
  const lri_row_layout R = lri_read_row_layout(out_layout);
  const lri_orbital_layout O = lri_read_orbital_layout(in_layout);
  const int nocc = R.nocc, nB = R.nB, M = R.offB[nB], N = R.offA[R.nA];
  // The row layout stores no offsets, so they are rebuilt from the list sizes: fit functions times
  // listed orbitals times the functions of the row segment.
  std::vector<i64> rowOff(R.nRows + 1, 0);
  for (int r = 0; r < R.nRows; ++r)
    rowOff[r + 1] = rowOff[r] + i64(list_functions(R.offB, R.listB.data() + i64(r) * nB,
                                                   R.tB[r])) *
                                    R.tO[r] * seg_len(R.offA, R.rowSeg[r]);
  // Groups of consecutive row blocks that fit into the chunk; the orbital
  // blocks are read once per group.
  const i64 cap = chunk_capacity(i64(M) * N, rowOff[R.nRows]);
  MemDoubles work(i64(M) * N + cap);
  double* blk = work.data();
  double* chunk = blk + i64(M) * N;
  for (int r0 = 0; r0 < R.nRows;) {
    int r1 = r0;
    while (r1 < R.nRows && rowOff[r1 + 1] - rowOff[r0] <= cap) ++r1;
    // With no row taken, the single block is larger than the chunk and the pass could never
    // finish.
    if (r1 == r0) block_exceeds_memory("row", r0);
    const i64 size = rowOff[r1] - rowOff[r0];
    std::fill_n(chunk, size, 0.0);
    // All orbital blocks are visited for each group, and the scatter itself picks the rows that
    // list the orbital.
    for (int o = 0; o < nocc; ++o) {
      const i64 n = O.blockOff[o + 1] - O.blockOff[o];
      if (n == 0) continue;
      rec_read(in_values, 8 * O.blockOff[o], blk, 8 * n);
      lri_scatter_orbital_block_to_rows(chunk, blk, O, o, R, rowOff.data(), r0, r1);
    }
    if (size > 0) rec_write(out_values, 8 * rowOff[r0], chunk, 8 * size);
    r0 = r1;
  }
  timer_op("Pmon_sort", '+');
}

namespace {

// One held block to the target side: B (mB x mA, read at double position
// in_at) times S (mA x cols, stored with the column index fastest) into Y
// (mB x cols, written at out_at).
void transform_block(const char* in_values, i64 in_at, const char* out_values, i64 out_at,
                     const std::vector<double>& S, int mA, int mB, int cols,
                     std::vector<double>& B, std::vector<double>& Y) {
  B.resize(static_cast<std::size_t>(i64(mA) * mB));
  Y.resize(static_cast<std::size_t>(i64(mB) * cols));
  if (!B.empty()) rec_read(in_values, 8 * in_at, B.data(), 8 * i64(B.size()));
  // Without targets or fit functions the layout reserves no space for the block, so there is
  // nothing to write.
  if (Y.empty()) return;
  // The flag -1 takes S transposed, because it is stored with the column index fastest.
  mat_mult_blocked(B.data(), S.data(), Y.data(), mB, mA, cols, 1.0, 0.0, 1, -1, 1);
  rec_write(out_values, 8 * out_at, Y.data(), 8 * i64(Y.size()));
}

// One held block back to the AO side: B (mB x cols, read at double
// position in_at) times S (cols x mA, column-major) into Y (mB x mA,
// written at out_at).
void back_transform_block(const char* in_values, i64 in_at, const char* out_values, i64 out_at,
                          const std::vector<double>& S, int mA, int mB, int cols,
                          std::vector<double>& B, std::vector<double>& Y) {
  B.resize(static_cast<std::size_t>(i64(mB) * cols));
  // Set to zero so that an orbital without targets still writes a full block of zeros. Otherwise
  // the output record would keep old values there.
  Y.assign(static_cast<std::size_t>(i64(mB) * mA), 0.0);
  if (!B.empty()) rec_read(in_values, 8 * in_at, B.data(), 8 * i64(B.size()));
  if (!B.empty() && !Y.empty())
    mat_mult_blocked(B.data(), S.data(), Y.data(), mB, cols, mA, 1.0, 0.0, 1, 1, 1);
  if (!Y.empty()) rec_write(out_values, 8 * out_at, Y.data(), 8 * i64(Y.size()));
}

// Target layout of the held orbitals of W: the B side as in W, and for
// orbital q the ascending targets (columns or groups, nt slots) that any of
// its listed AO segments selects (sel/nsel, slot width nt). blockOff is
// left zero for the caller's block sizes.
void select_targets(const lri_owned_layout& W, const std::vector<int>& sel,
                    const std::vector<int>& nsel, int nt, lri_target_layout& T) {
  // The fit side is copied unchanged because the transformation acts on the AO index only; just
  // the target side has to be found.
  T.nocc = W.nocc;
  T.nOwned = W.nOwned;
  T.nt = nt;
  T.nB = W.nB;
  T.offB = W.offB;
  T.owned = W.owned;
  T.tB = W.tB;
  T.listB = W.listB;
  T.tT.assign(W.nOwned, 0);
  T.listT.assign(static_cast<std::size_t>(i64(W.nOwned) * nt), 0);
  T.blockOff.assign(W.nOwned + 1, 0);
  // An orbital gets each target that at least one of its AO segments selects. If its segments
  // select {0, 2} and {2, 5}, the list becomes {0, 2, 5}.
  lri_row_union_lists(T.listT.data(), T.tT.data(), sel.data(), nsel.data(), W.listA.data(),
                      W.tA.data(), nt, W.nA, W.nOwned);
}

// Counts and tables of a target layout in record order (see the readers).
void write_target_head(IntWriter& lw, const lri_target_layout& T) {
  // Kept apart from the tables so that the grouped form can place its group offsets in between, as
  // its reader expects.
  for (int x : {T.nocc, T.nOwned, T.nt, T.nB}) lw.one(x);
}

void write_target_tables(IntWriter& lw, const lri_target_layout& T) {
  // The order mirrors read_target_tables and has to change together with it.
  lw.many(T.offB);
  lw.many(T.blockOff);
  lw.many(T.owned);
  lw.many(T.tT);
  lw.many(T.tB);
  lw.many(T.listT);
  lw.many(T.listB);
}

} // namespace

void lri_transform_rmno_cnv(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                            int c0, double threshold, int k) {
  timer_op("RmnoCnv", '-');
  // Each owner holds complete orbital blocks, so the remaining AO index is transformed locally.
  // Only the coefficients are broadcast.
  const lri_owned_layout W = lri_read_owned_layout(in_layout);
  const int nA = W.nA, nB = W.nB, N = W.offA[nA];
  std::vector<double> C = read_coefficients(coef, N, c0, k);
  std::vector<int> sel, nsel;
  screen_columns(C, W.offA, N, k, threshold, sel, nsel);
  const GatheredCoefficients G(C, W.offA, nullptr, sel, nsel, k);

  lri_target_layout T;
  select_targets(W, sel, nsel, k, T);
  // select_targets leaves the offsets at zero; they are summed here as fit functions times single
  // target columns.
  for (int q = 0; q < W.nOwned; ++q)
    T.blockOff[q + 1] =
        T.blockOff[q] + i64(list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q])) * T.tT[q];
  IntWriter lw;
  write_target_head(lw, T);
  write_target_tables(lw, T);
  // Four counts and the closing entries of offB and blockOff give 6. Each owned orbital adds an
  // offset, its number, two counts and two list slots.
  lw.write(out_layout, 6 + i64(nB) + i64(T.nOwned) * (k + nB + 4));
  rec_alloc(out_values, 8 * T.blockOff.back());

  std::vector<double> B, S, Y;
  for (int q = 0; q < W.nOwned; ++q) {
    const int* la = W.listA.data() + i64(q) * nA;
    const int mA = list_functions(W.offA, la, W.tA[q]);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    const int tT = T.tT[q];
    S.resize(static_cast<std::size_t>(i64(mA) * tT));
    // Rows follow the orbital's AO list and columns its target list, so S matches the shape of the
    // stored block without any index mapping in the product.
    lri_gather_coefficient_columns(S.data(), G.ptr.data(), W.offA.data(), sel.data(), nsel.data(),
                                   T.listT.data() + i64(q) * k, la, tT, W.tA[q], k);
    transform_block(in_values, W.blockOff[q], out_values, T.blockOff[q], S, mA, mB, tT, B, Y);
  }
  timer_op("RmnoCnv", '+');
}

void lri_back_transform_pmvo_cnv(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<int> out_layout, record_name<double> coef,
                                 int c0) {
  timer_op("PmvoCnv", '-');
  const lri_target_layout T = lri_read_target_layout(in_layout);
  const lri_owned_layout W = lri_read_owned_layout(out_layout);
  // The number of columns comes from the target layout, so the back transformation covers the same
  // range as the step that wrote it, provided c0 is the same.
  const int nA = W.nA, nB = W.nB, N = W.offA[nA], k = T.nt;
  // No screening is repeated here: each listed target enters with its full coefficients over the
  // orbital's AO functions.
  const std::vector<double> C = read_coefficients(coef, N, c0, k);
  std::vector<double> B, S, Y;
  for (int q = 0; q < W.nOwned; ++q) {
    const int* la = W.listA.data() + i64(q) * nA;
    const int mA = list_functions(W.offA, la, W.tA[q]);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    const int tT = T.tT[q];
    const int* lt = T.listT.data() + i64(q) * k;
    // S(t, n) = C(n, t) over the listed targets and the AO functions.
    S.assign(static_cast<std::size_t>(i64(tT) * mA), 0.0);
    // col runs over the AO functions in the order of the orbital's segment list, which is the
    // column order of the block written to the AO side.
    int col = 0;
    for (int a = 0; a < W.tA[q]; ++a)
      for (int n = W.offA[la[a]]; n < W.offA[la[a] + 1]; ++n, ++col)
        for (int t = 0; t < tT; ++t) S[t + i64(tT) * col] = C[n + i64(N) * lt[t]];
    back_transform_block(in_values, T.blockOff[q], out_values, W.blockOff[q], S, mA, mB, tT, B,
                         Y);
  }
  timer_op("PmvoCnv", '+');
}

namespace {

// Group screening: for each AO segment the ascending groups g with
// sum over n of s and t of g of C(n, t)^2 >= thr^2 (slot width nt).
void screen_groups(const std::vector<double>& C, const std::vector<int>& offA,
                   const std::vector<int>& offT, int N, double thr, std::vector<int>& list,
                   std::vector<int>& cnt) {
  const int nA = static_cast<int>(offA.size()) - 1, nt = static_cast<int>(offT.size()) - 1;
  (void)N; // = offA[nA]
  // Same slot scheme as for single columns. The test uses the norm of a whole group: two
  // coefficients of 0.08 give 0.0128, which passes a threshold of 0.1 (0.01 when squared) although
  // neither would pass alone.
  list.assign(static_cast<std::size_t>(i64(nA) * nt), 0);
  cnt.assign(nA, 0);
  lri_significant_column_groups(C.data(), offA.data(), offT.data(), list.data(), cnt.data(), nA,
                                thr, nt);
}

// Coefficient sub-matrix S (functions of the listed AO segments x columns
// of the listed groups, column index fastest) from the gathered
// coefficients: C(n, t) where t's group is kept for n's segment, else 0.
void group_coefficients(const GatheredCoefficients& G, const std::vector<int>& offA,
                        const std::vector<int>& offT, const int* la, int ta, const int* lg, int tg,
                        const std::vector<int>& sel, const std::vector<int>& nsel,
                        std::vector<double>& S, int& rows, int& cols) {
  // rows and cols are returned to the caller, which needs them as the dimensions of the following
  // product.
  const int nt = static_cast<int>(offT.size()) - 1;
  rows = list_functions(offA, la, ta);
  cols = list_functions(offT, lg, tg);
  S.resize(static_cast<std::size_t>(i64(rows) * cols));
  lri_gather_coefficient_groups(S.data(), G.ptr.data(), offT.data(), offA.data(), sel.data(),
                                nsel.data(), lg, la, tg, ta, nt);
}

// One pattern line: '*' at the listed positions of width slots.
void print_pattern(const int* list, int n, int width) {
  // The list {0, 2} with a width of 4 prints as '* * ', so the lines of a table align. Every entry
  // has to be below width.
  std::string line(static_cast<std::size_t>(width), ' ');
  for (int q = 0; q < n; ++q) line[static_cast<std::size_t>(list[q])] = '*';
  std::printf(" '%s'\n", line.c_str());
}

} // namespace

void lri_transform_rmno_cnn(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                            record_name<int> groups, double threshold, int nt) {
  timer_op("RmnoCnn", '-');
  const lri_owned_layout W = lri_read_owned_layout(in_layout);
  const int nA = W.nA, nB = W.nB, N = W.offA[nA];
  // All N columns are read, so the groups have to partition columns of a square matrix and their
  // last offset must not exceed N.
  std::vector<double> C = read_coefficients(coef, N, 0, N);
  std::vector<int> offT(static_cast<std::size_t>(nt) + 1, 0);
  // nt + 1 offsets are read, the last one closing the final group.
  if (run_state.master) rec_read(groups, 0, offT.data(), 4 * (i64(nt) + 1));
  message(offT.data(), nt + 1, MSG_INT, 0, 'b');
  std::vector<int> sel, nsel;
  screen_groups(C, W.offA, offT, N, threshold, sel, nsel);
  const GatheredCoefficients G(C, W.offA, &offT, sel, nsel, nt);

  lri_grouped_target_layout T;
  select_targets(W, sel, nsel, nt, T);
  T.offT = offT;
  // Sizes count the columns inside the listed groups, not the groups, so offT enters in place of
  // the plain target count.
  for (int q = 0; q < W.nOwned; ++q)
    T.blockOff[q + 1] = T.blockOff[q] +
                        i64(list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q])) *
                            list_functions(offT, T.listT.data() + i64(q) * nt, T.tT[q]);
  // Kn has one line per owned orbital with its AO segments, Kc one line per AO segment with the
  // groups it keeps, and Kv again one per orbital with the groups that result from both.
  std::printf("Kn:\n");
  for (int q = 0; q < W.nOwned; ++q) print_pattern(W.listA.data() + i64(q) * nA, W.tA[q], nA);
  std::printf("Kc:\n");
  for (int s = 0; s < nA; ++s) print_pattern(sel.data() + i64(s) * nt, nsel[s], nt);
  std::printf("Kv:\n");
  for (int q = 0; q < W.nOwned; ++q) print_pattern(T.listT.data() + i64(q) * nt, T.tT[q], nt);
  IntWriter lw;
  write_target_head(lw, T);
  lw.many(T.offT);
  write_target_tables(lw, T);
  // One entry more than in the ungrouped format, the closing group offset, plus the nt offsets
  // before it.
  lw.write(out_layout, 7 + i64(nt) + nB + i64(T.nOwned) * (nt + nB + 4));
  rec_alloc(out_values, 8 * T.blockOff.back());

  std::vector<double> B, S, Y;
  for (int q = 0; q < W.nOwned; ++q) {
    int mA = 0, cols = 0;
    group_coefficients(G, W.offA, offT, W.listA.data() + i64(q) * nA, W.tA[q],
                       T.listT.data() + i64(q) * nt, T.tT[q], sel, nsel, S, mA, cols);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    transform_block(in_values, W.blockOff[q], out_values, T.blockOff[q], S, mA, mB, cols, B, Y);
  }
  timer_op("RmnoCnn", '+');
}

void lri_back_transform_pmvo_cnn(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<int> out_layout, record_name<double> coef,
                                 double threshold) {
  timer_op("RmnoCnn", '-');
  const lri_grouped_target_layout T = lri_read_grouped_target_layout(in_layout);
  const lri_owned_layout W = lri_read_owned_layout(out_layout);
  const int nA = W.nA, nB = W.nB, N = W.offA[nA], nt = T.nt;
  std::vector<double> C = read_coefficients(coef, N, 0, N);
  std::vector<int> sel, nsel;
  // The screening is run again instead of being stored. With the coefficients and threshold of the
  // forward step it selects the same entries, so both directions use the same sub-matrix.
  screen_groups(C, W.offA, T.offT, N, threshold, sel, nsel);
  const GatheredCoefficients G(C, W.offA, &T.offT, sel, nsel, nt);
  std::vector<double> B, S, Y;
  for (int q = 0; q < W.nOwned; ++q) {
    int mA = 0, cols = 0;
    group_coefficients(G, W.offA, T.offT, W.listA.data() + i64(q) * nA, W.tA[q],
                       T.listT.data() + i64(q) * nt, T.tT[q], sel, nsel, S, mA, cols);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    back_transform_block(in_values, T.blockOff[q], out_values, W.blockOff[q], S, mA, mB, cols,
                         B, Y);
  }
  timer_op("RmnoCnn", '+');
}

namespace {

// Result of a contraction in compact per-segment buffers: for each AO
// segment the rows of its functions by its pattern columns (or the columns
// of its pattern groups), gathered from and scattered back into Y.
struct PatternBuffers {
  // ptr refers into buf, so the object must not be copied while in use. The lists have slots of w
  // entries per AO segment.
  std::vector<int> lists, counts;
  std::vector<double> buf;
  std::vector<double*> ptr;
  int w = 0;

  // Pattern of AO segment s: the union of the column (group) lists
  // `members` (slot w) of the items whose AO segment list holds s.
  PatternBuffers(const std::vector<int>& offA, const std::vector<int>* goff, const int* members,
                 const int* member_counts, const int* segs, const int* seg_counts, int nA,
                 int width, int nItems)
      : lists(static_cast<std::size_t>(i64(nA) * width)), counts(nA), ptr(nA), w(width) {
    // Turns the item view around: items list segments and targets, and the result lists for each
    // segment the targets that can receive a contribution. Entries outside this pattern need no
    // storage.
    lri_invert_union_lists(lists.data(), counts.data(), members, member_counts, segs, seg_counts,
                           width, nA, nItems);
    i64 total = 0;
    for (int t = 0; t < nA; ++t)
      total += i64(seg_len(offA, t)) *
               (goff ? list_functions(*goff, lists.data() + i64(t) * w, counts[t]) : counts[t]);
    // Cleared, with at least one double, so that the address below is valid for an empty pattern.
    buf.assign(static_cast<std::size_t>(std::max<i64>(total, 1)), 0.0);
    if (nA > 0) ptr[0] = buf.data();
  }
  const int* list(int s) const { return lists.data() + i64(s) * w; }
};

// Sums a dense result over the processes onto the master.
void sum_onto_master(std::vector<double>& Y) {
  // The message length is an int, so a long array goes out in pieces of 2^28 doubles. An array of
  // 2^28 + 5 elements takes two calls, the second with 5.
  for (i64 s = 0; s < i64(Y.size()); s += i64{1} << 28)
    message(Y.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, i64(Y.size()) - s)),
            MSG_DOUBLE, 0, '+');
}

// W (cols x mA, target fastest) = P^T R for the fit-fastest blocks
// R (mB x mA) and P (mB x cols), read at their double positions.
void read_pair_product(const char* r_values, i64 r_at, const char* p_values, i64 p_at, int mA,
                       int mB, int cols, std::vector<double>& R, std::vector<double>& P,
                       std::vector<double>& W) {
  R.resize(static_cast<std::size_t>(i64(mB) * mA));
  P.resize(static_cast<std::size_t>(i64(mB) * cols));
  W.resize(static_cast<std::size_t>(i64(mA) * cols));
  rec_read(r_values, 8 * r_at, R.data(), 8 * i64(R.size()));
  rec_read(p_values, 8 * p_at, P.data(), 8 * i64(P.size()));
  // Both factors have the fit index fastest and it is summed over. The flags ask for the first
  // factor and the result in transposed order, which leaves W with the target index fastest, as
  // the routines adding it to the pattern buffers expect.
  mat_mult_blocked(R.data(), P.data(), W.data(), mA, mB, cols, 1.0, 0.0, -1, 1, -1);
}

} // namespace

void lri_contract_rmno_ynv_groups(record_name<double> p_values, record_name<int> p_layout,
                                  record_name<double> r_values, record_name<int> r_layout, record_name<double> result) {
  timer_op("RmnoCnn", '-');
  const lri_grouped_target_layout T = lri_read_grouped_target_layout(p_layout);
  const lri_owned_layout W = lri_read_owned_layout(r_layout);
  const int nA = W.nA, nB = W.nB, N = W.offA[nA], nt = T.nt;
  // Each process holds a dense N by N result, so memory grows with N squared on all of them. The
  // contributions are summed only at the end.
  std::vector<double> Y(static_cast<std::size_t>(i64(N) * N), 0.0), R, P, Z;
  PatternBuffers pat(W.offA, &T.offT, T.listT.data(), T.tT.data(), W.listA.data(), W.tA.data(),
                     nA, nt, W.nOwned);
  // Y is still zero here; the gather sets the buffers and their pointers up for the accumulation
  // that follows.
  lri_gather_scatter_shell_blocks(Y.data(), pat.ptr.data(), W.offA.data(), T.offT.data(),
                                  pat.lists.data(), pat.counts.data(), nA, nt, 1);
  for (int q = 0; q < W.nOwned; ++q) {
    const int* la = W.listA.data() + i64(q) * nA;
    const int* lg = T.listT.data() + i64(q) * nt;
    const int mA = list_functions(W.offA, la, W.tA[q]);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    const int cols = list_functions(T.offT, lg, T.tT[q]);
    // The offsets of the layouts are absolute, so an orbital without data can be skipped without
    // adjusting any position.
    if (mA == 0 || mB == 0 || cols == 0) continue;
    read_pair_product(r_values, W.blockOff[q], p_values, T.blockOff[q], mA, mB, cols, R, P, Z);
    ri_add_coefficient_groups(Z.data(), pat.ptr.data(), T.offT.data(), W.offA.data(),
                              pat.lists.data(), pat.counts.data(), lg, la, T.tT[q], W.tA[q], nt);
  }
  // The last argument 0 writes the buffers back into the dense matrix, where entries outside the
  // pattern stay zero.
  lri_gather_scatter_shell_blocks(Y.data(), pat.ptr.data(), W.offA.data(), T.offT.data(),
                                  pat.lists.data(), pat.counts.data(), nA, nt, 0);
  sum_onto_master(Y);
  if (run_state.master && !Y.empty()) {
    rec_write(result, 0, Y.data(), 8 * i64(Y.size()));
    std::printf("Ynv:\n");
    out_print_matrix(Y.data(), N, N, 8);
  }
  timer_op("RmnoCnn", '+');
}

void lri_contract_rmno_ynv(record_name<double> p_values, record_name<int> p_layout, record_name<double> r_values,
                           record_name<int> r_layout, record_name<double> result, int c0, int add) {
  timer_op("RmnoYnv", '-');
  const lri_target_layout T = lri_read_target_layout(p_layout);
  const lri_owned_layout W = lri_read_owned_layout(r_layout);
  const int nA = W.nA, nB = W.nB, N = W.offA[nA], k = T.nt;
  // Zero on all processes; with add set, only the master then loads the stored columns.
  std::vector<double> Y(static_cast<std::size_t>(i64(N) * k), 0.0), R, P, Z;
  // The stored columns stay in Y outside the pattern too: the scatter
  // below overwrites the pattern entries only, so nothing stored is lost.
  if (add && run_state.master && !Y.empty())
    rec_read(result, 8 * i64(N) * c0, Y.data(), 8 * i64(Y.size()));
  PatternBuffers pat(W.offA, nullptr, T.listT.data(), T.tT.data(), W.listA.data(), W.tA.data(),
                     nA, k, W.nOwned);
  // Gathering after the read brings the stored values into the buffers. The contributions are
  // added to them, and the scatter at the end can then overwrite without losing the old part.
  lri_gather_scatter_row_blocks(Y.data(), pat.ptr.data(), W.offA.data(), pat.lists.data(),
                                pat.counts.data(), nA, k, 1);
  for (int q = 0; q < W.nOwned; ++q) {
    const int* la = W.listA.data() + i64(q) * nA;
    const int mA = list_functions(W.offA, la, W.tA[q]);
    const int mB = list_functions(W.offB, W.listB.data() + i64(q) * nB, W.tB[q]);
    const int tT = T.tT[q];
    if (mA == 0 || mB == 0 || tT == 0) continue;
    read_pair_product(r_values, W.blockOff[q], p_values, T.blockOff[q], mA, mB, tT, R, P, Z);
    // Z is ordered by the orbital's own lists, while the buffers follow the pattern of each AO
    // segment, so the lists of both are passed to find each place.
    ri_add_coefficient_columns(Z.data(), pat.ptr.data(), W.offA.data(), pat.lists.data(),
                               pat.counts.data(), T.listT.data() + i64(q) * k, la, tT, W.tA[q], k);
  }
  lri_gather_scatter_row_blocks(Y.data(), pat.ptr.data(), W.offA.data(), pat.lists.data(),
                                pat.counts.data(), nA, k, 0);
  // Only the master started from the stored columns, so they enter this sum once however many
  // processes take part.
  sum_onto_master(Y);
  if (run_state.master && !Y.empty())
    rec_write(result, 8 * i64(N) * c0, Y.data(), 8 * i64(Y.size()));
  timer_op("RmnoYnv", '+');
}

namespace {

// Per row of an integral layout and its row form: the partner functions,
// the orbital list and the block sizes, walked in record order.
template <class F>
void walk_integral_rows(const char* int_layout, const lri_row_layout& R, F&& f) {
  // Both layouts must describe the same rows in the same order, since row r of the integral layout
  // is combined with the orbital list of row r.
  ri_sparse3_layout in(int_layout);
  for (int r = 0; r < in.nRows; ++r) {
    in.read_row(int_layout, r);
    // The partner segments are written out as single AO functions, in the order in which they
    // stand in the integral block.
    std::vector<int> ao;
    for (int a = 0; a < in.tA; ++a)
      for (int n = in.offA[in.listA[a]]; n < in.offA[in.listA[a] + 1]; ++n) ao.push_back(n);
    f(r, in.rowShell[r], ao, in.mB, R.tO[r], R.listO.data() + i64(r) * R.nocc);
  }
}

} // namespace

void lri_back_transform_pmon_cno(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<mixed_layout> out_layout, record_name<double> coef,
                                 int c0) {
  timer_op("PmonCno", '-');
  const lri_row_layout R = lri_read_row_layout(in_layout);
  const int N = R.offA[R.nA];
  // As many columns as the row layout has orbitals are read, starting at c0, which has to be the
  // value of the forward step.
  const std::vector<double> C = read_coefficients(coef, N, c0, R.nocc);
  i64 in_at = 0, out_at = 0;
  std::vector<double> S, B, Y;
  // The rows come in record order and the two positions outside the lambda carry over from row to
  // row, which replaces stored offsets.
  walk_integral_rows(out_layout, R, [&](int, int g, const std::vector<int>& ao, int mB, int tO,
                                        const int* lo) {
    const int mA = static_cast<int>(ao.size());
    S.assign(static_cast<std::size_t>(i64(tO) * mA), 0.0); // S(o, n') = C(n', o)
    for (int n = 0; n < mA; ++n)
      for (int q = 0; q < tO; ++q) S[q + i64(tO) * n] = C[ao[n] + i64(N) * lo[q]];
    B.resize(static_cast<std::size_t>(i64(mB) * tO));
    Y.assign(static_cast<std::size_t>(i64(mB) * mA), 0.0);
    // S is the same for all functions of the row segment, and only the block read and the block
    // written change.
    for (int c = 0; c < seg_len(R.offA, g); ++c) {
      if (!B.empty()) rec_read(in_values, 8 * in_at, B.data(), 8 * i64(B.size()));
      in_at += i64(B.size());
      if (!B.empty() && !Y.empty())
        mat_mult_blocked(B.data(), S.data(), Y.data(), mB, tO, mA, 1.0, 0.0, 1, 1, 1);
      // Written even when no orbital is listed: Y then holds its initial zeros, so the output
      // record has defined values in this block.
      if (!Y.empty()) rec_write(out_values, 8 * out_at, Y.data(), 8 * i64(Y.size()));
      out_at += i64(Y.size());
    }
  });
  timer_op("PmonCno", '+');
}

void lri_contract_rmnn_yno(record_name<double> p_values, record_name<int> p_layout, record_name<double> r_values,
                           record_name<mixed_layout> r_layout, record_name<double> result, int c0) {
  timer_op("RmnnCno", '-');
  const lri_row_layout R = lri_read_row_layout(p_layout);
  const int N = R.offA[R.nA], nocc = R.nocc, nA = R.nA;
  // Partner and fit segments of each integral row (slots nA and nB).
  std::vector<int> rowA, rowB, tA, tB;
  // Set inside the following block, where the layout object exists only as long as it is needed to
  // copy out the lists.
  int nSf = 0;
  {
    ri_sparse3_layout in(r_layout);
    nSf = in.nSf;
    rowA.assign(static_cast<std::size_t>(i64(in.nRows) * nA), 0);
    rowB.assign(static_cast<std::size_t>(i64(in.nRows) * nSf), 0);
    tA.assign(in.nRows, 0);
    tB.assign(in.nRows, 0);
    for (int r = 0; r < in.nRows; ++r) {
      // The object is refilled for each row, so partner and fit lists are saved at once in slots
      // of nA and nSf.
      in.read_row(r_layout, r);
      tA[r] = in.tA;
      tB[r] = in.tB;
      std::copy_n(in.listA.begin(), in.tA, rowA.begin() + i64(r) * nA);
      std::copy_n(in.listB.begin(), in.tB, rowB.begin() + i64(r) * nSf);
    }
  }
  const int nRows = static_cast<int>(tA.size());
  // Pattern: for each AO segment, the orbitals of the rows whose partner
  // list holds it.
  PatternBuffers pat(R.offA, nullptr, R.listO.data(), R.tO.data(), rowA.data(), tA.data(), nA,
                     nocc, nRows);
  // Kn and Km show the partner and fit segments of each integral row, Kc the orbitals each AO
  // segment can receive, and Ko the orbitals listed by each row.
  std::printf("Kn:\n");
  for (int r = 0; r < nRows; ++r) print_pattern(rowA.data() + i64(r) * nA, tA[r], nA);
  std::printf("Km:\n");
  for (int r = 0; r < nRows; ++r) print_pattern(rowB.data() + i64(r) * nSf, tB[r], nSf);
  std::printf("Kc:\n");
  for (int s = 0; s < nA; ++s) print_pattern(pat.list(s), pat.counts[s], nocc);
  std::printf("Ko:\n");
  for (int r = 0; r < R.nRows; ++r) print_pattern(R.listO.data() + i64(r) * nocc, R.tO[r], nocc);

  std::vector<double> Y(static_cast<std::size_t>(i64(N) * nocc), 0.0), B, P, W;
  // A gather of zeros that prepares the buffers; unlike lri_contract_rmno_ynv there is no mode
  // that adds to stored columns.
  lri_gather_scatter_row_blocks(Y.data(), pat.ptr.data(), R.offA.data(), pat.lists.data(),
                                pat.counts.data(), nA, nocc, 1);
  i64 r_at = 0, p_at = 0;
  walk_integral_rows(r_layout, R, [&](int r, int g, const std::vector<int>& ao, int mB, int tO,
                                      const int* lo) {
    const int mA = static_cast<int>(ao.size());
    const i64 nb = i64(mB) * mA, np = i64(mB) * tO;
    for (int c = 0; c < seg_len(R.offA, g); ++c) {
      // An empty factor would make the product pointless, but the positions below still have to
      // advance.
      if (mA > 0 && tO > 0 && mB > 0) {
        read_pair_product(r_values, r_at, p_values, p_at, mA, mB, tO, B, P, W);
        ri_add_coefficient_columns(W.data(), pat.ptr.data(), R.offA.data(), pat.lists.data(),
                                   pat.counts.data(), lo, rowA.data() + i64(r) * nA, tO, tA[r],
                                   nocc);
      }
      // Both records are walked in step, the integrals by fit times partner functions and the
      // transformed values by fit functions times orbitals.
      r_at += nb;
      p_at += np;
    }
  });
  lri_gather_scatter_row_blocks(Y.data(), pat.ptr.data(), R.offA.data(), pat.lists.data(),
                                pat.counts.data(), nA, nocc, 0);
  sum_onto_master(Y);
  if (run_state.master && !Y.empty()) {
    // Replaces nocc columns from column c0 on and leaves the other columns of the record alone.
    // The record must already exist on the master.
    rec_write(result, 8 * i64(N) * c0, Y.data(), 8 * i64(Y.size()));
    std::printf("%s:\n", result.text);
    out_print_matrix(Y.data(), N, nocc, 8);
  }
  timer_op("RmnnCno", '+');
}

// Condenses C to one number per segment and column. With off = {0, 2, 3} and the column {1, -2,
// 0.5} the sums are 3 and 0.5. Adding magnitudes rules out cancellation, so an estimate built from
// them cannot come out too small for that reason.
void lri_segment_abs_sums(double* out, const double* C, const int* off, int nA, int k) {
  const i64 N = off[nA];
  for (int j = 0; j < k; ++j)
    for (int s = 0; s < nA; ++s) {
      double t = 0.0;
      for (int n = off[s]; n < off[s + 1]; ++n) t += std::fabs(C[n + N * j]);
      out[s + i64(nA) * j] = t;
    }
}

void lri_estimate_qno(const char* out, const char* estimates, const char* coef,
                      const char* int_layout, int k) {
  int nA = 0;
  std::vector<int> off;
  if (run_state.master) {
    // Only the start of the integral layout is needed: the two segment counts and the AO offsets.
    IntReader r{int_layout};
    nA = r.one();
    // The value is not used, but reading it moves the position on to the offsets.
    r.one(); // nB
    off = r.many(i64(nA) + 1);
  }
  // The matrix product is joined by all processes, so they need its dimensions even though the
  // operands stay on the master.
  int sizes[2] = {nA, k};
  message(sizes, 2, MSG_INT, 0, 'b');
  nA = sizes[0];
  k = sizes[1];
  // Operands on the master; the other processes join the product only.
  std::vector<double> QNN, C, Cno, Q;
  if (run_state.master) {
    const i64 N = off[nA];
    // The segment estimates are a symmetric matrix stored as one packed triangle; nA = 4 takes 10
    // doubles.
    QNN.resize(static_cast<std::size_t>(i64(nA) * (nA + 1) / 2));
    C.resize(static_cast<std::size_t>(N * k));
    if (!QNN.empty()) rec_read(estimates, 0, QNN.data(), 8 * i64(QNN.size()));
    if (!C.empty()) rec_read(coef, 0, C.data(), 8 * i64(C.size()));
    Cno.resize(static_cast<std::size_t>(i64(nA) * k));
    lri_segment_abs_sums(Cno.data(), C.data(), off.data(), nA, k);
    Q.assign(Cno.size(), 0.0);
  }
  // Q = QNN Cno with the packed matrix as a symmetric operand.
  mat_mult(run_state.master ? QNN.data() : nullptr, run_state.master ? Cno.data() : nullptr,
           run_state.master ? Q.data() : nullptr, nA, nA, k, 1.0, 0.0, 0, 1, 1);
  // Has to stand after the product, which the other processes take part in; the rest concerns only
  // the master's data.
  if (!run_state.master) return;
  // An existing record is reused, so it must be large enough for nA times k doubles.
  if (!rec_exists(out)) rec_alloc(out, 8 * i64(Q.size()));
  if (!Q.empty()) rec_write(out, 0, Q.data(), 8 * i64(Q.size()));
  std::printf("Qnn:\n");
  out_print_sparsity(QNN.data(), nA, 0, 1e-6);
  std::printf("Cno:\n");
  out_print_sparsity(Cno.data(), nA, k, 1e-6);
  std::printf("Qno:\n");
  out_print_sparsity(Q.data(), nA, k, 1e-6);
}

} // namespace talvero
