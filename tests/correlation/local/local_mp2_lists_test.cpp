// List kernels of the local RI-MP2: sorted-list union, owner balancing of
// the redistribution, label-row expansion and compact-row expansion; the
// sub-matrix, segment and projection kernels of the pair blocks against
// element-by-element references, and the value trace of pair-integral
// blocks.
#include "correlation/local/local_mp2_pairs.hpp"
#include "correlation/local/ri_local_mp2.hpp"
#include "correlation/mp2/pair_block_sort.hpp"
#include "scf/local/local_three_index.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace local_mp2_lists_test {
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

// Position of v in the ascending list, -1 when absent.
int find(const std::vector<int>& l, int v) {
  const auto it = std::find(l.begin(), l.end(), v);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

TEST(LocalMp2Lists, PackedSubmatrixAndSegments) {
  const int N = 7;
  const std::vector<double> A = test::random_vec(N * (N + 1) / 2, 5);
  auto full = [&](int p, int q) { return p >= q ? A[p * (p + 1) / 2 + q] : A[q * (q + 1) / 2 + p]; };
  for (const std::vector<int>& list :
       {std::vector<int>{}, {3}, {0, 2, 5, 6}, {0, 1, 2, 3, 4, 5, 6}}) {
    const int n = static_cast<int>(list.size());
    std::vector<double> out(n * (n + 1) / 2 + 1, 99.0);
    lri_packed_submatrix_by_index(A.data(), out.data(), list.data(), n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c) EXPECT_EQ(out[r * (r + 1) / 2 + c], full(list[r], list[c]));
    EXPECT_EQ(out.back(), 99.0); // nothing written past the triangle
  }
  // Blocks of 2, 0, 3 and 1 values; block 1 contributes nothing.
  const int off[] = {0, 2, 2, 5, 6};
  const std::vector<double> v = {10, 11, 12, 13, 14, 15};
  struct Case {
    std::vector<int> blocks;
    std::vector<double> out;
  } cases[] = {{{0, 1, 3}, {10, 11, 15}}, {{2}, {12, 13, 14}}, {{}, {}}, {{1, 2, 3}, {12, 13, 14, 15}}};
  for (const Case& c : cases) {
    std::vector<double> out(c.out.size() + 1, -1.0);
    lri_gather_block_segments(v.data(), out.data(), off, c.blocks.data(),
                              static_cast<int>(c.blocks.size()));
    EXPECT_EQ(std::vector<double>(out.begin(), out.end() - 1), c.out);
    EXPECT_EQ(out.back(), -1.0);
  }
}

TEST(LocalMp2Lists, ProjectAddBlockMatchesByIndexValue) {
  struct Case {
    std::vector<int> y, x;
  } cases[] = {
      {{1, 4, 7}, {1, 4, 7}},                // same lists
      {{0, 2, 4}, {1, 3, 5}},                // disjoint: nothing moves
      {{0, 1, 2, 5, 8, 9}, {1, 2, 3, 8, 9}}, // runs broken on both sides
      {{2, 3}, {}},                          // empty source
      {{}, {2, 3}},                          // empty target
      {{3, 6}, {0, 3, 4, 6, 7}},             // target inside source
      {{0, 3, 4, 6, 7}, {3, 6}},             // source inside target
  };
  int seed = 20;
  for (const Case& c : cases) {
    const int ny = static_cast<int>(c.y.size()), nx = static_cast<int>(c.x.size());
    const std::vector<double> X = test::random_vec(nx * nx + 1, seed++);
    std::vector<double> Y = test::random_vec(ny * ny + 1, seed++), ref = Y;
    for (int s = 0; s < ny; ++s)
      for (int r = 0; r < ny; ++r) {
        const int a = find(c.x, c.y[r]), b = find(c.x, c.y[s]);
        if (a >= 0 && b >= 0) ref[r + ny * s] += -0.75 * X[a + nx * b];
      }
    ri_project_add_block(Y.data(), X.data(), c.y.data(), c.x.data(), ny, nx, -0.75);
    EXPECT_EQ(Y, ref);
  }
}

TEST(LocalMp2Lists, PairBlockValueTrace) {
  // Shell 0: function 0; shell 1: functions 1 and 2.
  const int off[] = {0, 1, 3};
  auto tag = [](std::uint64_t P, std::uint64_t Q, std::uint64_t k, std::uint64_t l) {
    double t;
    const std::uint64_t w = P | Q << 16 | k << 32 | l << 48;
    std::memcpy(&t, &w, 8);
    return t;
  };
  const std::vector<double> buf = {tag(1, 0, 0, 2), 0.5, -1.25,         // k < l
                                   tag(0, 1, 3, 1), 2.0, 3.0,           // l < k
                                   tag(1, 1, 2, 2), 1.0, 2.0, 3.0, 4.0}; // k = l
  testing::internal::CaptureStdout();
  lri_print_pair_block_values(buf.data(), off, static_cast<long long>(buf.size()));
  lri_print_pair_block_values(buf.data(), off, 3); // the first block only
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  1  0  0  2   0.50000000\n"
                 "  2  0  0  2  -1.25000000\n"
                 "  1  0  1  3   2.00000000\n"
                 "  2  0  1  3   3.00000000\n"
                 "  1  1  2  2   1.00000000\n"
                 "  1  2  2  2   2.00000000\n"
                 "  1  2  2  2   3.00000000\n"
                 "  2  2  2  2   4.00000000\n"
                 "  1  0  0  2   0.50000000\n"
                 "  2  0  0  2  -1.25000000\n");
}

} // namespace
}  // namespace local_mp2_lists_test
} // namespace talvero
