/*
 * Checks index searches, index sorts, greedy bin assignment and point partitioning on small
 * hand-worked arrays and seeded random keys. Both sorts are held to one reference built from
 * standard algorithms. Their order of equal keys is definite but not stable, so the tests compare
 * whole index vectors and not just sortedness. The comparator sort reaches the same reference
 * through integer keys that rank its records identically.
 */
#include "numeric/kernels/index_search.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace index_search_test {
namespace {

using IVec = std::vector<int>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reference of the index sort written with the standard algorithms: in
// every run of 8 positions, std::min_element (first smallest) is exchanged
// into place; then std::merge of neighbouring runs, which takes from the
// right range only when its head is strictly smaller.
IVec reference_index_sort(const IVec& keys) {
  const int n = static_cast<int>(keys.size());
  IVec idx(n);
  for (int i = 0; i < n; ++i) idx[i] = i;
  auto less = [&](int a, int b) { return keys[a] < keys[b]; };
  for (int s = 0; s < n; s += 8) {
    const int end = std::min(s + 8, n);
    // The exchange can carry an element past its equals. Keys {2, 2, 1} start as 0, 1, 2; swapping
    // positions 0 and 2 gives 2, 1, 0, and the two equal keys end up reversed.
    for (int p = s; p + 1 < end; ++p)
      std::iter_swap(idx.begin() + p, std::min_element(idx.begin() + p, idx.begin() + end, less));
  }
  // Sorted runs double in width until one covers everything; up to 8 keys need no merge at all.
  for (int w = 8; w < n; w *= 2) {
    IVec out;
    for (int s = 0; s < n; s += 2 * w) {
      // Clamping to n handles the tail: a run without a right neighbour has mid == end and is
      // copied unchanged.
      const int mid = std::min(s + w, n), end = std::min(s + 2 * w, n);
      std::merge(idx.begin() + s, idx.begin() + mid, idx.begin() + mid, idx.begin() + end,
                 std::back_inserter(out), less);
    }
    idx = out;
  }
  return idx;
}

IVec sort_int_keys(const IVec& keys) {
  const int n = static_cast<int>(keys.size());
  // The sort fills idx itself, and work is scratch of the same length.
  IVec idx(n), work(n);
  vec_sort_index_int(keys.data(), idx.data(), work.data(), n);
  return idx;
}

TEST(IndexSearch, MagnitudeSearchesKeepFirstOfEquals) {
  const double a[] = {1, -3, 3};
  EXPECT_EQ(vec_index_max_abs(a, 3), 1);
  const double z[] = {0, 0};
  EXPECT_EQ(vec_index_max_abs(z, 2), 0);
  EXPECT_EQ(vec_index_max_abs(a, 0), 0);
  const double m[] = {-2, 5, 2, -7};
  EXPECT_EQ(vec_index_min_abs(m, 4), 0);
  EXPECT_EQ(vec_index_min_abs(m, 0), 0);
  // A leading NaN stays the answer because no comparison with it is true, while a later NaN is
  // passed over.
  const double nan_first[] = {kNaN, 4, 9};
  EXPECT_EQ(vec_index_max_abs(nan_first, 3), 0);
  const double nan_later[] = {1, kNaN, 4};
  EXPECT_EQ(vec_index_max_abs(nan_later, 3), 2);
  // Strided: elements 0, 3, 6, 9 are (1, -8, 8, 2); the answer is an element number.
  const double s[] = {1, 99, 99, -8, 99, 99, 8, 99, 99, 2};
  EXPECT_EQ(vec_index_max_abs_strided(s, 4, 3), 1);
  // With stride 1 the 99s count too, and the first of them is element 1.
  EXPECT_EQ(vec_index_max_abs_strided(s, 10, 1), 1);
  EXPECT_EQ(vec_index_max_abs_strided(s, 0, 3), 0);
}

TEST(IndexSearch, FindsAndCounts) {
  const double x[] = {2.5, -0.0, kNaN, 7, 0.0};
  EXPECT_EQ(vec_find_double(x, 5, 7.0), 3);
  EXPECT_EQ(vec_find_double(x, 5, 0.0), 1);  // -0.0 matches 0.0
  EXPECT_EQ(vec_find_double(x, 5, 3.0), 5);  // absent: n
  EXPECT_EQ(vec_find_double(x, 5, kNaN), 5); // NaN never matches
  EXPECT_EQ(vec_count_zero(x, 5), 2);
  EXPECT_EQ(vec_count_zero(x, 0), 0);
  const int p[] = {4, 8, 8, 1};
  // The value comes before the count here, and an absent value gives -1, unlike the double search,
  // which takes the count first and returns n.
  EXPECT_EQ(vec_find_int(p, 8, 4), 1);
  EXPECT_EQ(vec_find_int(p, 3, 4), -1);
}

TEST(IndexSearch, GatherIntRows) {
  const int src[] = {0, 1, 10, 11, 20, 21};
  const int idx[] = {2, 0, 2};
  int dst[6] = {};
  vec_gather_int_rows(dst, src, idx, 2, 3);
  EXPECT_EQ(IVec(dst, dst + 6), (IVec{20, 21, 0, 1, 20, 21}));
  int plain[3] = {};
  // With row width 1 the indices pick single elements: src[2], src[0], src[2].
  vec_gather_int_rows(plain, src, idx, 1, 3);
  EXPECT_EQ(IVec(plain, plain + 3), (IVec{10, 0, 10}));
}

TEST(IndexSort, DocumentedTieOrders) {
  struct Case {
    IVec keys, want;
  };
  IVec equal20(20, 7), iota20(20);
  for (int i = 0; i < 20; ++i) iota20[i] = i;
  const Case cases[] = {
      {{2, 2, 1}, {2, 1, 0}},        // the exchange reverses the equal keys
      {{3, 1, 2, 1}, {1, 3, 2, 0}},  //
      {{5, 5, 1, 9}, {2, 1, 0, 3}},  //
      {equal20, iota20},             // no exchange, merges keep left first
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_int_keys(c.keys), c.want);
  // n = 9: one full run and a run of one, merged: the single 0 comes first.
  EXPECT_EQ(sort_int_keys({1, 1, 1, 1, 1, 1, 1, 1, 0}), (IVec{8, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(IndexSort, RandomKeysWithTiesMatchReference) {
  std::mt19937 gen(5);
  for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 31, 100, 257, 1000}) {
    // About three keys share each value, so ties are frequent. The sizes fall on both sides of the
    // run length 8 and its doublings.
    std::uniform_int_distribution<int> key(0, n / 3 + 1);
    IVec keys(n);
    for (auto& k : keys) k = key(gen);
    const IVec got = sort_int_keys(keys);
    EXPECT_EQ(got, reference_index_sort(keys)) << "n = " << n;
    for (int i = 1; i < n; ++i) ASSERT_LE(keys[got[i - 1]], keys[got[i]]);
  }
}

// a records the starting position and takes no part in the comparison, so records with equal b and
// c are ties.
struct Rec {
  int a, b, c;
};

int compare_rec(const void* x, const void* y) {
  const Rec* p = static_cast<const Rec*>(x);
  const Rec* q = static_cast<const Rec*>(y);
  if (p->c != q->c) return p->c < q->c ? -1 : 1;
  if (p->b != q->b) return p->b < q->b ? -1 : 1;
  return 0; // a is not compared: equal records
}

TEST(IndexSort, ComparatorSortFollowsTheSameSteps) {
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> small(0, 3);
  for (int n : {3, 8, 13, 64, 100}) {
    std::vector<Rec> recs(n);
    IVec keys(n);
    for (int i = 0; i < n; ++i) {
      recs[i] = {i, small(gen), small(gen)};
      // b is at most 3, so c * 4 + b ranks like the comparator: (c = 1, b = 0) gives 4, above (c =
      // 0, b = 3) with 3.
      keys[i] = recs[i].c * 4 + recs[i].b;
    }
    IVec idx(n), work(n);
    vec_sort_index_cmp(recs.data(), idx.data(), work.data(), compare_rec, sizeof(Rec), n);
    EXPECT_EQ(idx, reference_index_sort(keys)) << "n = " << n;
  }
  // An empty sort must accept null pointers.
  IVec none;
  vec_sort_index_cmp(nullptr, none.data(), none.data(), compare_rec, sizeof(Rec), 0);
}

TEST(GreedyAssignment, DealsLargestFirstToLeastLoaded) {
  struct Case {
    std::vector<double> cost;
    int bins;
    IVec bin;
    std::vector<double> load;
  };
  // In the first case the two 4s go to bins 0 and 1, the 2 goes to bin 0 because equal loads
  // favour the lower bin, and the 1 goes to bin 1, for loads 6 and 5.
  const Case cases[] = {
      {{1, 4, 4, 2}, 2, {1, 0, 1, 0}, {6, 5}},
      {{3, 3, 3}, 1, {0, 0, 0}, {9}},
      {{1, 2}, 4, {1, 0}, {2, 1, 0, 0}},
      {{5, 1, 1, 1, 1, 1}, 2, {0, 1, 1, 1, 1, 1}, {5, 5}},
      {{}, 3, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.cost.size());
    IVec bin(n, 99);
    // The fill of -1 shows that loads are reset by the routine, including those of bins that
    // receive nothing.
    std::vector<double> load(c.bins, -1.0);
    vec_assign_bins_greedy(load.data(), c.cost.data(), bin.data(), n, c.bins);
    EXPECT_EQ(bin, c.bin);
    EXPECT_EQ(load, c.load);
  }
}

TEST(PartitionPoints, SeparatesTwoDistantClusters) {
  test::init_runtime(16, 1);
  // Points 0-3 near the origin, 4-7 near (100, 0, 0); the start deals them
  // alternately over the two groups.
  std::vector<double> pts;
  // Points within a cluster differ by at most about 1 per coordinate, against 100 between
  // clusters, so the grouping is unambiguous.
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) {
      pts.push_back(100.0 * c + (k & 1));
      pts.push_back((k >> 1) * 1.0);
      pts.push_back(0.1 * k);
    }
  IVec group(8, -1);
  vec_partition_points(pts.data(), group.data(), 8, 2);
  // Members are compared with the first point of their cluster because which cluster gets which
  // label is left open.
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(group[k], group[0]);
    EXPECT_EQ(group[4 + k], group[4]);
  }
  EXPECT_NE(group[0], group[4]);
  EXPECT_EQ(std::count(group.begin(), group.end(), 0), 4);
}

} // namespace
}  // namespace index_search_test
} // namespace talvero
