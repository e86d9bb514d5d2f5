// The list and block kernels of the local three-index steps against slow
// element-by-element references: screening (a value exactly at the
// threshold qualifies, an all-small segment gets an empty list, -1 closes
// short packed-row lists), unions and inversions, gather followed by
// scatter (listed entries back unchanged, the rest untouched) and the
// copies between blocks of different lists (a source segment missing from
// the destination is skipped, other destination entries keep their values);
// the coefficient sub-matrices of a block from gathered buffers.
#include "scf/local/local_block_kernels.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero::test {
namespace local_block_kernels_test {
namespace {

int pk(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Ascending list of a slot as a vector.
std::vector<int> slot(const std::vector<int>& lists, const std::vector<int>& counts, int row,
                      int w) {
  return {lists.begin() + row * w, lists.begin() + row * w + counts[row]};
}

TEST(LocalBlockKernels, ScreeningListsMatchTheirDefinitions) {
  const std::vector<int> off = {0, 2, 3, 6}, goff = {0, 1, 3};
  const int nA = 3, N = 6, k = 3;
  std::vector<double> C = random_vec(N * k, 3);
  for (int n = 3; n < 6; ++n) C[n + N * 1] = 0.01; // column 1 small on segment 2
  C[2 + N * 2] = 0.25;                               // segment 1 of column 2: exactly 0.25
  std::vector<int> lists(nA * k), counts(nA), glists(nA * 2), gcounts(nA);
  lri_significant_columns(C.data(), off.data(), lists.data(), counts.data(), nA, k, 0.25);
  lri_significant_column_groups(C.data(), off.data(), goff.data(), glists.data(), gcounts.data(),
                                nA, 0.25, 2);
  for (int s = 0; s < nA; ++s) {
    std::vector<int> ref, gref;
    for (int j = 0; j < k; ++j) {
      double mx = 0.0;
      for (int n = off[s]; n < off[s + 1]; ++n) mx = std::max(mx, std::fabs(C[n + N * j]));
      if (mx >= 0.25) ref.push_back(j);
    }
    for (int g = 0; g < 2; ++g) {
      double q = 0.0;
      for (int j = goff[g]; j < goff[g + 1]; ++j)
        for (int n = off[s]; n < off[s + 1]; ++n) q += C[n + N * j] * C[n + N * j];
      if (q >= 0.0625) gref.push_back(g);
    }
    EXPECT_EQ(slot(lists, counts, s, k), ref) << s;
    EXPECT_EQ(slot(glists, gcounts, s, 2), gref) << s;
  }
  EXPECT_EQ(std::count(lists.begin() + k, lists.begin() + k + counts[1], 2), 1); // at threshold
  EXPECT_EQ(std::count(lists.begin() + 2 * k, lists.begin() + 2 * k + counts[2], 1), 0);

  // Packed 4 x 4: row 0 passes everywhere, row 3 only on its diagonal.
  const int n = 4;
  std::vector<double> P(10, 0.0);
  for (int j = 0; j < n; ++j) P[pk(0, j)] = 1.0;
  P[pk(1, 1)] = P[pk(2, 2)] = P[pk(3, 3)] = 0.5;
  P[pk(2, 1)] = 0.1;
  std::vector<int> pl(n * n), pc(n);
  lri_significant_packed_entries(P.data(), pl.data(), pc.data(), n, 0.1);
  EXPECT_EQ(slot(pl, pc, 0, n), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(slot(pl, pc, 2, n), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pl[2 * n + 3], -1);
  EXPECT_EQ(slot(pl, pc, 3, n), (std::vector<int>{0, 3}));
  const std::vector<int> boff = {0, 1, 4};
  std::vector<int> bl(4), bc(2);
  lri_significant_packed_blocks(P.data(), boff.data(), bl.data(), bc.data(), 2, 1.0);
  EXPECT_EQ(slot(bl, bc, 0, 2), (std::vector<int>{0, 1})); // 3 ones: sqrt(3) >= 1
  EXPECT_EQ(slot(bl, bc, 1, 2), (std::vector<int>{0}));    // 0.75 + 0.02 < 1
}

TEST(LocalBlockKernels, UnionsAndInversionsMatchTheirDefinitions) {
  // Three segments' column lists (k = 5) and two rows' segment lists.
  const int k = 5, nA = 3;
  const std::vector<int> seg = {0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 4, 0, 0}, segc = {2, 1, 3};
  const std::vector<int> rows = {0, 1, 0, 2, 0, 0}, rowc = {2, 1};
  std::vector<int> u(2 * k), uc(2);
  lri_row_union_lists(u.data(), uc.data(), seg.data(), segc.data(), rows.data(), rowc.data(), k,
                      nA, 2);
  EXPECT_EQ(slot(u, uc, 0, k), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(slot(u, uc, 1, k), (std::vector<int>{1, 2, 4}));
  // Items with members (slot 4) and targets (slot 3); target 1 is in none.
  const int nM = 4, nT = 3;
  const std::vector<int> mem = {0, 2, 0, 0, 1, 2, 3, 0}, memc = {2, 3};
  const std::vector<int> tgt = {0, 2, 0, 2, 0, 0}, tgtc = {2, 1};
  std::vector<int> buf(nT * nM), bc(nT), out(nT * nM, 7), oc(nT);
  lri_invert_union_lists(buf.data(), bc.data(), mem.data(), memc.data(), tgt.data(), tgtc.data(),
                         nM, nT, 2);
  lri_invert_union_lists_alloc(out.data(), oc.data(), mem.data(), memc.data(), tgt.data(),
                               tgtc.data(), nM, nT, 2);
  for (const auto* r : {&buf, &out}) {
    const std::vector<int>& c = r == &buf ? bc : oc;
    EXPECT_EQ(slot(*r, c, 0, nM), (std::vector<int>{0, 2}));
    EXPECT_TRUE(slot(*r, c, 1, nM).empty());
    EXPECT_EQ(slot(*r, c, 2, nM), (std::vector<int>{0, 1, 2, 3}));
  }
  // Rows on segments 2 and 0 with orbital lists; orbital 1 on both.
  const std::vector<int> ro = {1, 0, 0, 1}, roc = {1, 2}, rseg = {2, 0};
  std::vector<int> s(2 * 3), sc(2);
  lri_invert_row_segments(s.data(), sc.data(), ro.data(), roc.data(), rseg.data(), 2, 3, 2);
  EXPECT_EQ(slot(s, sc, 0, 3), (std::vector<int>{0}));
  EXPECT_EQ(slot(s, sc, 1, 3), (std::vector<int>{0, 2}));
}

TEST(LocalBlockKernels, GatherScatterRoundTripsAndTouchesOnlyListedEntries) {
  const std::vector<int> off = {0, 2, 3, 5}, goff = {0, 1, 4};
  const int N = 5, w = 4, nA = 3;
  const std::vector<double> A0 = random_vec(N * w, 9);
  const std::vector<int> lists = {1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, counts = {2, 0, 4};
  std::vector<double> buf(32, 0.0), A(A0);
  std::vector<double*> ptr(nA);
  ptr[0] = buf.data();
  lri_gather_scatter_row_blocks(A.data(), ptr.data(), off.data(), lists.data(), counts.data(), nA,
                                w, 1);
  EXPECT_EQ(ptr[2] - ptr[0], 4); // 2 rows x 2 columns, then an empty segment
  for (int s = 0; s < nA; ++s)
    for (int n = off[s]; n < off[s + 1]; ++n)
      for (int q = 0; q < counts[s]; ++q)
        EXPECT_EQ(ptr[s][(n - off[s]) * counts[s] + q], A0[n + N * lists[s * w + q]]);
  std::fill(A.begin(), A.end(), -1.0);
  lri_gather_scatter_row_blocks(A.data(), ptr.data(), off.data(), lists.data(), counts.data(), nA,
                                w, 0);
  for (int s = 0; s < nA; ++s)
    for (int n = off[s]; n < off[s + 1]; ++n)
      for (int j = 0; j < w; ++j) {
        const bool listed = std::count(&lists[s * w], &lists[s * w] + counts[s], j) > 0;
        EXPECT_EQ(A[n + N * j], listed ? A0[n + N * j] : -1.0);
      }
  // Groups: segment 0 lists group 1 (columns 1-3), segment 2 both groups.
  const std::vector<int> gl = {1, 0, 0, 0, 0, 1}, gc = {1, 0, 2};
  std::vector<double> G(A0);
  ptr[0] = buf.data();
  lri_gather_scatter_shell_blocks(G.data(), ptr.data(), off.data(), goff.data(), gl.data(),
                                  gc.data(), nA, 2, 1);
  EXPECT_EQ(ptr[2][1 * 4 + 2], A0[4 + N * 2]); // row 4, second column of group 1
  EXPECT_EQ(ptr[0][1 * 3 + 0], A0[1 + N * 1]);
  std::fill(G.begin(), G.end(), 0.0);
  lri_gather_scatter_shell_blocks(G.data(), ptr.data(), off.data(), goff.data(), gl.data(),
                                  gc.data(), nA, 2, 0);
  EXPECT_EQ(G[0 + N * 0], 0.0);
  EXPECT_EQ(G[0 + N * 3], A0[0 + N * 3]);
  EXPECT_EQ(G[2 + N * 1], 0.0); // segment 1 lists nothing
  // Packed rows through (max, min).
  std::vector<double> P = random_vec(10, 10), P0(P);
  const std::vector<int> pl = {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}, pc = {1, 0, 2, 0};
  ptr.assign(4, nullptr);
  ptr[0] = buf.data();
  lri_gather_scatter_packed_rows(P.data(), ptr.data(), pl.data(), pc.data(), 4, 1);
  EXPECT_EQ(ptr[0][0], P0[pk(3, 0)]);
  EXPECT_EQ(ptr[2][0], P0[pk(2, 1)]);
  EXPECT_EQ(ptr[2][1], P0[pk(2, 2)]);
}

// Coefficient sub-matrices of a block over row segments (2, 0) from the
// gathered buffers: listed entries are C, unlisted ones (a target or group
// the block lists but the segment does not) zero.
TEST(LocalBlockKernels, CoefficientSubMatricesFromGatheredBuffers) {
  const std::vector<int> off = {0, 2, 3, 5}, goff = {0, 1, 3, 4};
  const int N = 5, k = 4, nA = 3;
  std::vector<double> C = random_vec(N * k, 11), buf(64);
  const std::vector<int> lists = {1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0}, counts = {2, 0, 3};
  std::vector<double*> ptr(nA);
  ptr[0] = buf.data();
  lri_gather_scatter_row_blocks(C.data(), ptr.data(), off.data(), lists.data(), counts.data(), nA,
                                k, 1);
  const int segs[] = {2, 0}, tg[] = {1, 2, 3};
  std::vector<double> S(4 * 3, 9.0);
  lri_gather_coefficient_columns(S.data(), ptr.data(), off.data(), lists.data(), counts.data(), tg,
                                 segs, 3, 2, k);
  const int rows[] = {3, 4, 0, 1};
  for (int r = 0; r < 4; ++r) {
    const int s = r < 2 ? 2 : 0;
    for (int t = 0; t < 3; ++t) {
      const bool listed = std::count(&lists[s * k], &lists[s * k] + counts[s], tg[t]) > 0;
      EXPECT_EQ(S[r * 3 + t], listed ? C[rows[r] + N * tg[t]] : 0.0) << r << " " << t;
    }
  }
  // Groups {0: col 0, 1: cols 1-2, 2: col 3}; two list slots per segment:
  // segment 0 lists groups 1, 2, segment 2 groups 0 and 2; the block lists
  // groups 1 and 2.
  const std::vector<int> gl = {1, 2, 0, 0, 0, 2}, gc = {2, 0, 2};
  ptr[0] = buf.data();
  lri_gather_scatter_shell_blocks(C.data(), ptr.data(), off.data(), goff.data(), gl.data(),
                                  gc.data(), nA, 2, 1);
  const int bg[] = {1, 2};
  std::vector<double> SG(4 * 3, 9.0);
  lri_gather_coefficient_groups(SG.data(), ptr.data(), goff.data(), off.data(), gl.data(),
                                gc.data(), bg, segs, 2, 2, 2);
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 3; ++col) {
      const int j = col + 1, g = j < 3 ? 1 : 2, s = r < 2 ? 2 : 0;
      const bool listed = std::count(&gl[s * 2], &gl[s * 2] + gc[s], g) > 0;
      EXPECT_EQ(SG[r * 3 + col], listed ? C[rows[r] + N * j] : 0.0) << r << " " << col;
    }
}

// Blocks added into gathered buffers and scattered back against a dense
// element-by-element sum: an entry (n, t) of the block lands on A(n, t)
// when t (or t's group) is listed for n's segment and is dropped
// otherwise; empty segment lists, empty blocks and junk past the counts.
TEST(LocalBlockKernels, AddedBlocksMatchDenseSums) {
  const std::vector<int> off = {0, 2, 3, 5}, goff = {0, 1, 3, 4};
  const int N = 5, k = 4, nA = 3, nG = 3;
  // Per-segment column lists (slot k) and group lists (slot nG); segment 1
  // lists nothing; slots past the counts hold junk.
  const std::vector<int> lists = {1, 3, 0, 2, 2, 1, 0, 3, 0, 1, 2, 0}, counts = {2, 0, 3};
  const std::vector<int> glists = {1, 2, 0, 0, 0, 1, 0, 2, 1}, gcounts = {2, 0, 2};
  struct Case {
    std::vector<int> segments, targets; // block row segments and targets (or groups)
  };
  const std::vector<Case> cases = {
      {{0, 2}, {1, 2, 3}},  // target 2 unlisted on segment 0, 3 unlisted on segment 2
      {{2}, {0, 1, 2, 3}},  // every column
      {{0, 1, 2}, {1, 3}},  // a segment with an empty list drops its rows
      {{}, {0, 1}},         // no rows
      {{0, 2}, {}},         // no targets
  };
  std::vector<double> buf(64);
  std::vector<double*> ptr(nA);
  for (const bool grouped : {false, true})
    for (std::size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE(std::to_string(c) + (grouped ? " groups" : " columns"));
      const Case& b = cases[c];
      // Groups are numbered 0..nG-1: targets past them are column cases only.
      std::vector<int> targets;
      for (int t : b.targets)
        if (!grouped || t < nG) targets.push_back(t);
      const int nseg = static_cast<int>(b.segments.size()), nt = static_cast<int>(targets.size());
      std::vector<int> cols; // block columns as matrix columns
      for (int t : targets)
        if (grouped)
          for (int j = goff[t]; j < goff[t + 1]; ++j) cols.push_back(j);
        else cols.push_back(t);
      std::vector<int> rows;
      for (int s : b.segments)
        for (int n = off[s]; n < off[s + 1]; ++n) rows.push_back(n);
      const std::vector<double> block = random_vec(rows.size() * cols.size() + 1, static_cast<unsigned>(20 + c));
      std::vector<double> A = random_vec(N * k, static_cast<unsigned>(30 + c)), ref(A);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t q = 0; q < cols.size(); ++q) {
          int seg = 0;
          while (off[seg + 1] <= rows[r]) ++seg;
          int g = 0;
          while (goff[g + 1] <= cols[q]) ++g;
          const bool listed =
              grouped ? std::count(&glists[seg * nG], &glists[seg * nG] + gcounts[seg], g) > 0
                      : std::count(&lists[seg * k], &lists[seg * k] + counts[seg], cols[q]) > 0;
          if (listed) ref[rows[r] + N * cols[q]] += block[r * cols.size() + q];
        }
      }
      ptr[0] = buf.data();
      if (grouped) {
        lri_gather_scatter_shell_blocks(A.data(), ptr.data(), off.data(), goff.data(),
                                        glists.data(), gcounts.data(), nA, nG, 1);
        ri_add_coefficient_groups(block.data(), ptr.data(), goff.data(), off.data(),
                                  glists.data(), gcounts.data(), targets.data(),
                                  b.segments.data(), nt, nseg, nG);
        lri_gather_scatter_shell_blocks(A.data(), ptr.data(), off.data(), goff.data(),
                                        glists.data(), gcounts.data(), nA, nG, 0);
      } else {
        lri_gather_scatter_row_blocks(A.data(), ptr.data(), off.data(), lists.data(),
                                      counts.data(), nA, k, 1);
        ri_add_coefficient_columns(block.data(), ptr.data(), off.data(), lists.data(),
                                   counts.data(), targets.data(), b.segments.data(), nt, nseg,
                                   k);
        lri_gather_scatter_row_blocks(A.data(), ptr.data(), off.data(), lists.data(),
                                      counts.data(), nA, k, 0);
      }
      EXPECT_EQ(A, ref);
    }
}

TEST(LocalBlockKernels, CopiesKeepUnlistedDestinationEntries) {
  // Fit segments {0: 2, 1: 1, 2: 2} and AO segments {0: 1, 1: 2}.
  const std::vector<int> offB = {0, 2, 3, 5}, offA = {0, 1, 3};
  const int dB[] = {0, 2}, dA[] = {0, 1}, sB[] = {1, 2}, sA[] = {1};
  // Destination 4 fit x 3 AO, source 3 fit x 2 AO (fit fastest).
  std::vector<double> dst(12, -1.0);
  const std::vector<double> src = {1, 2, 3, 4, 5, 6};
  lri_copy_common_blocks(dst.data(), src.data(), offB.data(), offA.data(), dB, dA, sB, sA, 2, 2, 2,
                         1);
  // Source fit segment 1 is not in the destination: skipped. Segment 2
  // (source rows 1-2) lands at destination rows 2-3 of AO columns 1-2.
  EXPECT_EQ(dst, (std::vector<double>{-1, -1, -1, -1, -1, -1, 2, 3, -1, -1, 5, 6}));
  std::vector<double> v(5, 0.0);
  const int dl[] = {0, 2}, sl[] = {1, 2};
  const std::vector<double> sv = {7, 8, 9};
  lri_copy_common_segments(v.data(), sv.data(), offB.data(), dl, sl, 2, 2);
  EXPECT_EQ(v, (std::vector<double>{0, 0, 8, 9, 0}));
}

} // namespace
}  // namespace local_block_kernels_test
} // namespace talvero::test
