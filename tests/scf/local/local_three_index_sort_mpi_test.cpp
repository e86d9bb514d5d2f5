// The sort and redistribution steps of the local three-index records on
// synthetic row records, the AO segments' rows dealt over the processes:
// the owned blocks united over all processes equal a dense reference built
// here from the same rule (so the records agree on every process count), a
// process holding nothing of an orbital and an orbital listed by no row
// included, and list slots padded with junk past their counts. The same
// holds when the memory stack is squeezed so that the sort chunks hold a
// single block, and the backward sorts return the forward input exactly.
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_three_index.hpp"

#include "records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_three_index_sort_mpi_test {
namespace {

using i64 = std::int64_t;

// Five AO segments (8 functions), three fit segments (6 functions), four
// orbitals. Row s is AO segment s with its orbitals and fit segments;
// orbital 3 is listed by no row, row 1 lists no orbital.
const std::vector<int> kOffA = {0, 2, 3, 5, 7, 8}, kOffB = {0, 2, 5, 6};
const std::vector<std::vector<int>> kRowO = {{0, 1}, {}, {1, 2}, {0, 2}, {2}};
const std::vector<std::vector<int>> kRowB = {{0, 2}, {1}, {0, 1, 2}, {1}, {0, 1}};
constexpr int kNA = 5, kNB = 3, kNocc = 4, kN = 8, kM = 6;

int segment_of(const std::vector<int>& off, int f) {
  return static_cast<int>(std::upper_bound(off.begin(), off.end(), f) - off.begin()) - 1;
}

// The value of (fit m | orbital o, AO function n): exact in binary.
double x_of(int m, int o, int n) { return 0.5 + m + 8.0 * o + 64.0 * n; }

// The reference orbital blocks: X where the row of n lists o and its fit
// list holds the segment of m, zero elsewhere; dense (o, n, m), m fastest.
std::vector<double> dense_reference() {
  std::vector<double> ref(static_cast<std::size_t>(kNocc) * kN * kM, 0.0);
  for (int n = 0; n < kN; ++n) {
    const int s = segment_of(kOffA, n);
    for (int o : kRowO[s])
      for (int m = 0; m < kM; ++m)
        if (std::count(kRowB[s].begin(), kRowB[s].end(), segment_of(kOffB, m)))
          ref[(i64(o) * kN + n) * kM + m] = x_of(m, o, n);
  }
  return ref;
}

// This process's row layout and values ("Iman", "Rman"): the rows of the
// segments s with s mod P = rank; slots past the counts hold junk.
void write_rows() {
  std::vector<int> segs;
  for (int s = run_state.rank; s < kNA; s += run_state.nproc) segs.push_back(s);
  const int nRows = static_cast<int>(segs.size());
  std::vector<int> L = {kNocc, kNA, kNB, nRows};
  L.insert(L.end(), kOffA.begin(), kOffA.end());
  L.insert(L.end(), kOffB.begin(), kOffB.end());
  for (int a = 0; a < kNA; ++a) L.push_back(a < nRows ? segs[a] : 4);
  for (int s : segs) L.push_back(static_cast<int>(kRowO[s].size()));
  for (int s : segs) L.push_back(static_cast<int>(kRowB[s].size()));
  for (int s : segs)
    for (int q = 0; q < kNocc; ++q)
      L.push_back(q < int(kRowO[s].size()) ? kRowO[s][q] : kNocc - 1 - q % 2);
  for (int s : segs)
    for (int q = 0; q < kNB; ++q) L.push_back(q < int(kRowB[s].size()) ? kRowB[s][q] : 0);
  rec_alloc(rec::Iman, 4 * i64(L.size()));
  write_ints(rec::Iman, L);
  std::vector<double> V;
  for (int s : segs)
    for (int n = kOffA[s]; n < kOffA[s + 1]; ++n)
      for (int o : kRowO[s])
        for (int b : kRowB[s])
          for (int m = kOffB[b]; m < kOffB[b + 1]; ++m) V.push_back(x_of(m, o, n));
  rec_alloc(rec::Rman, 8 * i64(V.size()));
  if (!V.empty()) write_doubles(rec::Rman, V);
}

// Takes a block from the memory stack so that a sort's chunk (the doubles
// left less `reserve`) holds target .. target + 7 doubles.
double* squeeze(i64 reserve, i64 target) {
  i64 left = 0;
  mem(&left, 0, 'm');
  return mem_take_doubles((left / 8 - reserve - target) / 8 * 8);
}

std::vector<int> slot_of(const std::vector<int>& lists, int q, int w, int count) {
  return {lists.begin() + i64(q) * w, lists.begin() + i64(q) * w + count};
}

std::vector<int> list_union(const std::vector<std::vector<int>>& of, int o) {
  std::vector<int> u;
  for (int s = 0; s < kNA; ++s)
    if (std::count(kRowO[s].begin(), kRowO[s].end(), o))
      for (int b : of[s]) u.push_back(b);
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  return u;
}

// The owned blocks of all processes in the dense (o, n, m) form, on the
// master, with the owned lists checked against the united row lists.
void expect_owned_blocks_equal_reference() {
  const lri_owned_layout W = lri_read_owned_layout(rec::IMNa);
  std::vector<double> got(static_cast<std::size_t>(kNocc) * kN * kM, 0.0);
  std::vector<int> held(kNocc, 0);
  for (int q = 0; q < W.nOwned; ++q) {
    const int o = W.owned[q];
    ++held[o];
    std::vector<int> segsA;
    for (int s = 0; s < kNA; ++s)
      if (std::count(kRowO[s].begin(), kRowO[s].end(), o)) segsA.push_back(s);
    EXPECT_EQ(slot_of(W.listA, q, kNA, W.tA[q]), segsA) << o;
    EXPECT_EQ(slot_of(W.listB, q, kNB, W.tB[q]), list_union(kRowB, o)) << o;
    std::vector<int> fit, ao;
    for (int b = 0; b < W.tB[q]; ++b)
      for (int m = kOffB[W.listB[i64(q) * kNB + b]]; m < kOffB[W.listB[i64(q) * kNB + b] + 1]; ++m)
        fit.push_back(m);
    for (int a = 0; a < W.tA[q]; ++a)
      for (int n = kOffA[W.listA[i64(q) * kNA + a]]; n < kOffA[W.listA[i64(q) * kNA + a] + 1]; ++n)
        ao.push_back(n);
    const i64 size = W.blockOff[q + 1] - W.blockOff[q];
    ASSERT_EQ(size, i64(fit.size() * ao.size()));
    const std::vector<double> B = size ? values<double>(rec::RMNa, size, 8 * W.blockOff[q])
                                       : std::vector<double>{};
    for (std::size_t n = 0; n < ao.size(); ++n)
      for (std::size_t f = 0; f < fit.size(); ++f)
        got[(i64(o) * kN + ao[n]) * kM + fit[f]] = B[f + fit.size() * n];
  }
  message(got.data(), static_cast<int>(got.size()), MSG_DOUBLE, 0, '+');
  message(held.data(), kNocc, MSG_INT, 0, '+');
  if (!run_state.master) return;
  EXPECT_EQ(held, std::vector<int>(kNocc, 1));
  EXPECT_EQ(got, dense_reference());
}

TEST(LocalThreeIndexSortMpi, OwnedBlocksAndRoundTripsOnAnyMemory) {
  for (const bool tight : {false, true}) {
    SCOPED_TRACE(tight ? "single-block chunks" : "one chunk");
    init_runtime(16, 16);
    write_rows();
    const lri_row_layout R = lri_read_row_layout(rec::Iman);
    // The orbital blocks of this process, from the same rule as the sort.
    i64 max_orbital = 0;
    for (int o = 0; o < kNocc; ++o) {
      std::vector<std::vector<int>> mine(kNA);
      i64 ao = 0;
      for (int r = 0; r < R.nRows; ++r)
        if (std::count(kRowO[R.rowSeg[r]].begin(), kRowO[R.rowSeg[r]].end(), o)) {
          mine[R.rowSeg[r]] = kRowB[R.rowSeg[r]];
          ao += kOffA[R.rowSeg[r] + 1] - kOffA[R.rowSeg[r]];
        }
      std::vector<int> u;
      for (const auto& l : mine) u.insert(u.end(), l.begin(), l.end());
      std::sort(u.begin(), u.end());
      u.erase(std::unique(u.begin(), u.end()), u.end());
      i64 fit = 0;
      for (int b : u) fit += kOffB[b + 1] - kOffB[b];
      max_orbital = std::max(max_orbital, fit * ao);
    }
    double* pad = tight ? squeeze(i64(kM) * kNocc, max_orbital) : nullptr;
    lri_sort_rmon(rec::Rmna, rec::Imna, rec::Rman, rec::Iman);
    if (pad) mem(pad, 0, -1);
    lri_sort_rmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna);
    expect_owned_blocks_equal_reference();

    const i64 orbs = lri_read_orbital_layout(rec::Imna).blockOff[kNocc];
    i64 rows = 0, max_row = 0;
    for (int r = 0; r < R.nRows; ++r) {
      i64 fit = 0;
      for (int b = 0; b < R.tB[r]; ++b)
        fit += kOffB[R.listB[i64(r) * kNB + b] + 1] - kOffB[R.listB[i64(r) * kNB + b]];
      const i64 size = fit * R.tO[r] * (kOffA[R.rowSeg[r] + 1] - kOffA[R.rowSeg[r]]);
      rows += size;
      max_row = std::max(max_row, size);
    }
    rec_alloc(rec::Qmna, 8 * orbs);
    rec_alloc(rec::Qman, 8 * rows);
    lri_sort_pmno(rec::RMNa, rec::IMNa, rec::Qmna, rec::Imna);
    pad = tight ? squeeze(i64(kM) * kN, max_row) : nullptr;
    lri_sort_pmon(rec::Qmna, rec::Imna, rec::Qman, rec::Iman);
    if (pad) mem(pad, 0, -1);
    EXPECT_EQ(read_doubles(rec::Qmna, orbs), read_doubles(rec::Rmna, orbs));
    EXPECT_EQ(read_doubles(rec::Qman, rows), read_doubles(rec::Rman, rows));
  }
}

} // namespace
}  // namespace local_three_index_sort_mpi_test
} // namespace talvero::test
