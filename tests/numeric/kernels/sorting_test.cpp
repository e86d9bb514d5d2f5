/*
 * Checks sorting, grouping, merging, selection and binning helpers, plus a few small geometry,
 * printing and record routines. Where the order of equal keys matters to callers, the exact
 * permutation is compared, not just the sortedness. vec_sort_index_int serves as the reference
 * both for the double sort and for the pair list, so a change in its tie order shows up in those
 * tests too.
 */
#include "numeric/kernels/sorting.hpp"

#include "numeric/kernels/index_search.hpp"
#include "report/matrix_printers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace talvero {
namespace sorting_test {
namespace {

using IVec = std::vector<int>;
using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The caller supplies the work array, as long as the input; x itself is not changed.
IVec sort_doubles(const Vec& x) {
  const int n = static_cast<int>(x.size());
  IVec idx(n), work(n);
  vec_sort_index_double(x.data(), idx.data(), work.data(), n);
  return idx;
}

TEST(SortIndexDouble, DocumentedOrders) {
  EXPECT_EQ(sort_doubles({3, 1, 2, 1}), (IVec{1, 3, 2, 0}));
  // Ties have no general rule: the equal 5s come out as 1, 0, while the equal values above and
  // below keep their input order. The exact result is pinned, so a replacement sort must reproduce
  // it.
  EXPECT_EQ(sort_doubles({5, 5, 1}), (IVec{2, 1, 0}));
  EXPECT_EQ(sort_doubles({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, -1}),
            (IVec{8, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(sort_doubles({}), IVec{});
}

TEST(SortIndexDouble, SameOrderAsIntegerKeysOfTheSameRanks) {
  // Doubles with many ties: the double sort must give exactly the order of
  // the integer sort on keys with the same comparisons.
  std::mt19937 gen(17);
  for (int n : {5, 8, 9, 33, 200}) {
    std::uniform_int_distribution<int> k(-4, 4);
    IVec keys(n);
    Vec x(n);
    for (int i = 0; i < n; ++i) {
      keys[i] = k(gen);
      // A multiple of 0.25 is exact in binary, so x has the same ties and the same comparisons as
      // keys.
      x[i] = 0.25 * keys[i];
    }
    IVec want(n), work(n);
    vec_sort_index_int(keys.data(), want.data(), work.data(), n);
    const IVec got = sort_doubles(x);
    EXPECT_EQ(got, want) << "n = " << n;
    for (int i = 1; i < n; ++i) ASSERT_LE(x[got[i - 1]], x[got[i]]);
  }
}

TEST(SortInt, SortsValuesInPlace) {
  std::mt19937 gen(3);
  for (int n : {0, 1, 8, 9, 100}) {
    std::uniform_int_distribution<int> k(-50, 50);
    IVec v(n), work(n);
    for (auto& e : v) e = k(gen);
    IVec want = v;
    std::sort(want.begin(), want.end());
    vec_sort_int(v.data(), work.data(), n);
    EXPECT_EQ(v, want);
  }
}

TEST(GroupByKey, CountingSortAndStarts) {
  const int key[] = {2, 0, 2, 1};
  int order[4], start[4];
  vec_group_by_key(order, start, key, 4, 3);
  EXPECT_EQ(IVec(order, order + 4), (IVec{1, 3, 0, 2}));
  // Group k occupies order[start[k]] up to order[start[k + 1]], so start has one more entry than
  // there are keys. Key 2 owns positions 2 and 3, which hold items 0 and 2 in input order.
  EXPECT_EQ(IVec(start, start + 4), (IVec{0, 1, 2, 4}));
  // An empty group keeps a zero-length range.
  const int key2[] = {3, 0, 3, 0, 3};
  int order2[5], start2[5];
  vec_group_by_key(order2, start2, key2, 5, 4);
  EXPECT_EQ(IVec(order2, order2 + 5), (IVec{1, 3, 0, 2, 4}));
  EXPECT_EQ(IVec(start2, start2 + 5), (IVec{0, 2, 2, 2, 5}));
}

TEST(ArgExtremes, FirstOfEqualsAndShortVectors) {
  const double x[] = {2, 5, 5, -1, -1};
  EXPECT_EQ(vec_index_max(x, 3), 1);
  // An empty vector also returns 0, so a caller must check the length before using the index.
  EXPECT_EQ(vec_index_max(x, 0), 0);
  EXPECT_EQ(vec_index_min(x, 5), 3);
  // The index counts from the pointer passed in, not from the start of x.
  EXPECT_EQ(vec_index_min(x + 1, 1), 0);
  const int v[] = {4, -2, 7, -2};
  EXPECT_EQ(vec_index_min_int(v, 4), 1);
  EXPECT_EQ(vec_index_min_int(v, 1), 0);
}

TEST(SortedListMerge, UnionAndIntersection) {
  struct Case {
    IVec a, b, uni, inter;
  };
  const Case cases[] = {
      {{1, 3, 5}, {3, 4}, {1, 3, 4, 5}, {3}},
      {{}, {2, 6}, {2, 6}, {}},
      {{2, 6}, {}, {2, 6}, {}},
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
      {{0, 10}, {5}, {0, 5, 10}, {}},
  };
  for (const Case& c : cases) {
    // Room for both lists covers the longest union. The buffer is reused for the intersection, so
    // only the first len entries are meaningful after each call.
    IVec out(c.a.size() + c.b.size() + 1, -9);
    const int na = static_cast<int>(c.a.size()), nb = static_cast<int>(c.b.size());
    // The last argument selects the mode: 0 gives the union, with a shared element listed once,
    // and 1 gives the intersection.
    int len = vec_sorted_list_merge(out.data(), c.a.data(), c.b.data(), na, nb, 0);
    EXPECT_EQ(IVec(out.begin(), out.begin() + len), c.uni);
    len = vec_sorted_list_merge(out.data(), c.a.data(), c.b.data(), na, nb, 1);
    EXPECT_EQ(IVec(out.begin(), out.begin() + len), c.inter);
  }
}

TEST(CountGe, NaNNeverCounts) {
  const double x[] = {1, kNaN, 3, 2, 2};
  EXPECT_EQ(vec_count_ge(x, 5, 2.0), 3);
  // A comparison with NaN is false, so a NaN threshold counts nothing, just as the NaN element is
  // passed over above.
  EXPECT_EQ(vec_count_ge(x, 5, kNaN), 0);
  EXPECT_EQ(vec_count_ge(x, 0, 0.0), 0);
}

TEST(Selection, MatchesStableSortReference) {
  std::mt19937 gen(23);
  std::uniform_int_distribution<int> k(-5, 5);
  for (int n : {1, 6, 20}) {
    Vec x(n);
    // Eleven possible values make ties common, and for the absolute order x and -x tie as well.
    for (auto& e : x) e = 0.5 * k(gen);
    for (int kk : {1, 3, n, n + 3}) {
      // Reference: stable sorts keep earlier entries first on ties.
      IVec order(n);
      for (int i = 0; i < n; ++i) order[i] = i;
      IVec by_abs = order, by_val = order;
      std::stable_sort(by_abs.begin(), by_abs.end(),
                       [&](int a, int b) { return std::fabs(x[a]) > std::fabs(x[b]); });
      std::stable_sort(by_val.begin(), by_val.end(), [&](int a, int b) { return x[a] < x[b]; });
      Vec vals(kk, 0.0), vals2(kk, 0.0);
      // The value 42 marks untouched slots. When kk exceeds n, the slots past n must be set to -1,
      // so a caller can tell where the selection ends.
      IVec idx(kk, 42), idx2(kk, 42);
      vec_select_largest_abs(x.data(), vals.data(), idx.data(), n, kk);
      vec_select_smallest(x.data(), vals2.data(), idx2.data(), n, kk);
      for (int t = 0; t < kk; ++t) {
        if (t < n) {
          EXPECT_EQ(idx[t], by_abs[t]);
          // The selection ranks by magnitude but returns the signed entry.
          EXPECT_EQ(vals[t], x[by_abs[t]]);
          EXPECT_EQ(idx2[t], by_val[t]);
          EXPECT_EQ(vals2[t], x[by_val[t]]);
        } else {
          EXPECT_EQ(idx[t], -1);
          EXPECT_EQ(idx2[t], -1);
        }
      }
    }
  }
}

TEST(PairListByKey, OrdersPairsByDecreasingCoupling) {
  test::init_runtime(16, 1);
  int pair[2] = {-1, -1};
  const int T2[4] = {0, 5, 5, 0};
  mat_pair_list_by_key(pair, T2, 2);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], 1);

  // n = 4; coupling T(i,j) + T(j,i) per pair (j, i): (0,1) 3, (0,2) 7,
  // (1,2) 1, (0,3) 7, (1,3) 5, (2,3) 0.
  const int n = 4;
  int T[16] = {};
  // T is stored by columns and need not be symmetric; the coupling of a pair adds both triangles,
  // so (0,1) gets 1 + 2 = 3.
  auto set = [&](int i, int j, int v) { T[i + j * n] = v; };
  set(1, 0, 1), set(0, 1, 2);
  set(2, 0, 7);
  set(2, 1, 1);
  set(3, 0, 3), set(0, 3, 4);
  set(3, 1, 5);
  int pairs[12];
  mat_pair_list_by_key(pairs, T, n);
  // Keys in listing order (-3, -7, -1, -7, -5, 0): the index sort gives the
  // two -7 in listing order here ((0,2) before (0,3)).
  const IVec keys = {-3, -7, -1, -7, -5, 0};
  IVec idx(6), work(6);
  vec_sort_index_int(keys.data(), idx.data(), work.data(), 6);
  const int list[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(pairs[2 * k], list[idx[k]][0]);
    EXPECT_EQ(pairs[2 * k + 1], list[idx[k]][1]);
  }
  // The two pairs with coupling 7 lead the list, each with its smaller index first.
  EXPECT_EQ(IVec(pairs, pairs + 4), (IVec{0, 2, 0, 3}));
}

// Greedy binning by decreasing cost: every item in one bin, the documented
// example exactly, and random costs with bins that differ by at most the
// largest single cost.
TEST(BinsByCost, EveryItemOnceInNearlyEqualBins) {
  const std::vector<std::int64_t> small = {5, 9, 2, 9, 4};
  const auto b = vec_bins_by_cost(small.data(), 5, 2);
  ASSERT_EQ(b.size(), 2u);
  // 9 (item 1) -> bin 0, 9 (item 3) -> bin 1, 5 -> bin 0, 4 -> bin 1, 2 -> bin 1.
  EXPECT_EQ(b[0], (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(b[1], (std::vector<std::int64_t>{3, 4, 2}));
  // Asking for 8 bins with 5 items gives 5 bins, so none is left empty.
  EXPECT_EQ(vec_bins_by_cost(small.data(), 5, 8).size(), 5u);
  std::mt19937 gen(3);
  std::uniform_int_distribution<std::int64_t> u(1, 1000);
  std::vector<std::int64_t> cost(300);
  for (auto& c : cost) c = u(gen);
  const auto bins = vec_bins_by_cost(cost.data(), 300, 7);
  std::vector<int> seen(300, 0);
  std::int64_t lo = INT64_MAX, hi = 0;
  for (const auto& bin : bins) {
    std::int64_t sum = 0;
    for (const std::int64_t x : bin) {
      ++seen[x];
      sum += cost[x];
    }
    lo = std::min(lo, sum);
    hi = std::max(hi, sum);
  }
  // Counting the entries equal to 1 catches a lost item as well as one placed twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 300);
  // Each item goes to the bin with the smallest sum, so that bin can overtake the others by at
  // most the item's cost. The gap between bins therefore never exceeds the largest cost.
  EXPECT_LE(hi - lo, *std::max_element(cost.begin(), cost.end()));
}

TEST(SurfaceAreaVolume, SphereWithInwardNormals) {
  const double R = 1.7;
  const double o[3] = {0.5, -1.0, 2.0};
  const double dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const double wt[6] = {1.5, 2.5, 2.0, 1.0, 3.0,
                        4 * std::numbers::pi - 10.0}; // sums to 4 pi
  Vec pts(18), nrm(18), dA(6);
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) {
      pts[3 * i + c] = o[c] + R * dirs[i][c];
      // The routine also rewrites the normals: after the call they are expected to have unit
      // length and point outward, as checked at the end.
      nrm[3 * i + c] = -3.0 * dirs[i][c]; // inward, not unit
    }
  double vol = 0, area = 0;
  vec_surface_area_volume(&vol, &area, dA.data(), o, pts.data(), nrm.data(), wt, 6);
  EXPECT_NEAR(area, 4 * std::numbers::pi * R * R, 1e-12);
  // The volume follows from the surface by the divergence theorem, one third of the sum of (r - o)
  // . n dA. On a sphere this is R/3 times the area.
  EXPECT_NEAR(vol, 4 * std::numbers::pi * R * R * R / 3, 1e-12);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(dA[i], wt[i] * R * R, 1e-12);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(nrm[3 * i + c], dirs[i][c]);
  }
}

TEST(SegmentBlocks, PrintsEachBlockWithItsValues) {
  test::init_runtime(16, 1);
  // The offsets delimit blocks of size 2, 0 and 3, stored one after another, so M needs 4 + 0 + 9
  // values. The empty segment prints nothing, which is why the reference has two calls.
  const int seg[] = {0, 2, 2, 5};
  Vec M(4 + 9), e(5);
  for (std::size_t i = 0; i < M.size(); ++i) M[i] = 0.01 * static_cast<double>(i + 1);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = -1.5 * static_cast<double>(i + 1);
  const auto got = test::run_in_child([&] { mat_print_seg_blocks(M.data(), e.data(), seg, 3); });
  const auto want = test::run_in_child([&] {
    out_print_columns(M.data(), e.data(), 2, 2);
    out_print_columns(M.data() + 4, e.data() + 2, 3, 3);
  });
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, want.out);
  EXPECT_NE(got.out.find("-4.5000000"), std::string::npos); // the value of column 3
}

TEST(IntTriple, StoreAndLoadRoundTrip) {
  const int two[2] = {-7, 12};
  // This value fits an unsigned but exceeds the largest 32-bit int, so the third field must be
  // unsigned.
  const unsigned one[1] = {4000000000u};
  IntTripleRec rec{};
  vec_int_triple_store(&rec, two, one);
  EXPECT_EQ(rec.first, -7);
  EXPECT_EQ(rec.second, 12);
  EXPECT_EQ(rec.third, 4000000000u);
  int t2[2];
  unsigned o1[1];
  vec_int_triple_load(&rec, t2, o1);
  EXPECT_EQ(t2[0], -7);
  EXPECT_EQ(t2[1], 12);
  EXPECT_EQ(o1[0], 4000000000u);
}

} // namespace
}  // namespace sorting_test
} // namespace talvero
