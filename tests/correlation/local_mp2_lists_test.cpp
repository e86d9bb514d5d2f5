// List kernels of the local RI-MP2: sorted-list union, owner balancing of
// the redistribution, label-row expansion and compact-row expansion.
#include "correlation/ri_local_mp2.hpp"
#include "scf/local_three_index.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace {

TEST(LocalMp2Lists, SortedUnion) {
  struct Case {
    std::vector<int> a, b, u;
  } cases[] = {{{1, 4, 7}, {2, 4, 9}, {1, 2, 4, 7, 9}},
               {{}, {3, 5}, {3, 5}},
               {{0, 6}, {}, {0, 6}},
               {{2, 3}, {2, 3}, {2, 3}}};
  for (const Case& c : cases) {
    std::vector<int> out(c.a.size() + c.b.size() + 1);
    const int n = lri_sorted_list_union(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                                        static_cast<int>(c.b.size()), out.data());
    out.resize(n);
    EXPECT_EQ(out, c.u);
  }
}

TEST(LocalMp2Lists, BalanceOwners) {
  // S(o, p) at o + nocc p.
  struct Case {
    std::vector<int> S;
    int nocc, P;
    std::vector<int> w;
  } cases[] = {
      {{1, 10, 10, 1}, 2, 2, {1, 0}}, // each orbital mostly on the other process: swapped
      {{5, 5, 5, 5}, 2, 2, {0, 1}},   // equal sums keep the cyclic start
      {{7}, 1, 3, {0}},
      // Four orbitals on two processes keep two each; the data follow.
      {{0, 9, 0, 9, 9, 0, 9, 0}, 4, 2, {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int> w(c.nocc);
    lri_balance_owners(c.S.data(), w.data(), c.nocc, c.P);
    EXPECT_EQ(w, c.w);
  }
}

TEST(LocalMp2Lists, LabelRowsAndCompactRows) {
  // Rows of 2 values; src rows belong to the list (3, 5, 8), dst rows to the
  // labels (1, 3, 8): rows 1 and 2 receive src rows 0 and 2.
  const std::vector<double> src = {1, 2, 3, 4, 5, 6};
  std::vector<double> dst(6, 0.5);
  const int labels[] = {1, 3, 8}, list[] = {3, 5, 8};
  ri_block_add_label_rows(dst.data(), src.data(), labels, list, 2, 3, 3);
  EXPECT_EQ(dst, (std::vector<double>{0.5, 0.5, 1.5, 2.5, 5.5, 6.5}));
  // Segments of 1, 2, 1 and 3 rows (offsets 0, 1, 3, 4, 7) of 2 values:
  // labels (0, 1, 3) against the list (1, 2, 3): segment 1 (src rows 0-1)
  // to dst rows 1-2, segment 3 (src rows 3-5) to dst rows 3-5.
  const int off[] = {0, 1, 3, 4, 7}, slabels[] = {0, 1, 3}, slist[] = {1, 2, 3};
  std::vector<double> ssrc(12), sdst(12, 0.0);
  for (int r = 0; r < 12; ++r) ssrc[r] = r + 1;
  ri_block_add_segment_rows(sdst.data(), ssrc.data(), off, slabels, slist, 2, 3, 3);
  EXPECT_EQ(sdst, (std::vector<double>{0, 0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12}));
  // Two compact rows of 3 ints moved to rows 1 and 3 of 4 (one process).
  std::vector<int> table = {1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9}, counts = {3, 2, 9, 9};
  const int pos[] = {1, 3};
  ri_int_rows_expand_sum(table.data(), counts.data(), pos, 3, 4, 2);
  EXPECT_EQ(table, (std::vector<int>{0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6}));
  EXPECT_EQ(counts, (std::vector<int>{0, 3, 0, 2}));
}

} // namespace
} // namespace talvero
