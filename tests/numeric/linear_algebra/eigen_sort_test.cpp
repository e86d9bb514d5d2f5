#include "numeric/linear_algebra/eigen_sort.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace talvero {
namespace eigen_sort_test {
namespace {

using Vec = std::vector<double>;

// ---------------------------------------------------------- reference sort

// Straightforward reference: optional sign rule, then the order chosen by
// comparing keys over the remaining pairs (distinct keys assumed).
void reference_sort(Vec& V, Vec& w, int len, int n, int mode) {
  auto vec = [&](int k) { return V.begin() + static_cast<long>(k) * len; };
  if (std::abs(mode) <= 3) {
    for (int k = 0; k < n; ++k) {
      int t = 0;
      for (int i = 1; i < len; ++i)
        if (std::abs(vec(k)[i]) > std::abs(vec(k)[t])) t = i;
      if (vec(k)[t] < 0)
        for (int i = 0; i < len; ++i) vec(k)[i] = -vec(k)[i];
    }
  }
  const int r = mode >= 0 ? mode % 4 : -((-mode) % 4);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (r == 1) {
    std::sort(order.begin(), order.end(), [&](int a, int b) { return w[a] < w[b]; });
  } else if (r == -1) {
    std::sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
  } else if (r == -2) {
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return std::abs(w[a]) > std::abs(w[b]); });
  } else {
    // Position i takes the unused vector with the largest |component i|.
    std::vector<bool> used(n, false);
    for (int i = 0; i < n; ++i) {
      int best = -1;
      for (int k = 0; k < n; ++k)
        if (!used[k] && (best < 0 || std::abs(vec(k)[i]) > std::abs(vec(best)[i]))) best = k;
      order[i] = best;
      used[best] = true;
    }
  }
  Vec V2(V.size()), w2(n);
  for (int i = 0; i < n; ++i) {
    w2[i] = w[order[i]];
    std::copy(vec(order[i]), vec(order[i]) + len, V2.begin() + static_cast<long>(i) * len);
  }
  V = V2;
  w = w2;
}

TEST(EigSortVectors, EveryModeMatchesReference) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int len = 6, n = 6;
  for (int mode : {1, -1, -2, 0, 2, 3, -3, 4, 5, -5, 6, -6, 7, 9}) {
    for (int rep = 0; rep < 5; ++rep) {
      Vec V(len * n), w(n);
      for (auto& x : V) x = u(rng);
      for (auto& x : w) x = u(rng);
      Vec Vr = V, wr = w;
      reference_sort(Vr, wr, len, n, mode);
      eig_sort_vectors(V.data(), w.data(), len, n, mode);
      EXPECT_EQ(w, wr) << "mode " << mode;
      EXPECT_EQ(V, Vr) << "mode " << mode;
    }
  }
}

TEST(EigSortVectors, AscendingExample) {
  // Values (3, 1, 2) with unit vectors e0, e1, e2 -> (1, 2, 3), (e1, e2, e0).
  Vec V = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vec w = {3, 1, 2};
  eig_sort_vectors(V.data(), w.data(), 3, 3, 1);
  EXPECT_EQ(w, (Vec{1, 2, 3}));
  EXPECT_EQ(V, (Vec{0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

TEST(EigSortVectors, SignRule) {
  struct Case {
    int mode;
    Vec in, out;
  };
  const Case cases[] = {
      {1, {-2, 2}, {2, -2}},      // first of equal magnitudes decides
      {1, {2, -2}, {2, -2}},
      {-1, {0.5, -3, 1}, {-0.5, 3, -1}},
      {3, {0, 0}, {0, 0}},        // zero vector unchanged
      {5, {-2, 2}, {-2, 2}},      // no sign rule beyond |mode| 3
      {-5, {-1, 0}, {-1, 0}},
      {4, {-2, 1}, {-2, 1}},      // mode 4: pivot order without the sign rule
  };
  for (const auto& c : cases) {
    Vec V = c.in, w = {1.0};
    eig_sort_vectors(V.data(), w.data(), static_cast<int>(V.size()), 1, c.mode);
    EXPECT_EQ(V, c.out) << "mode " << c.mode;
  }
}

TEST(EigSortVectors, PivotOrderAndModeReduction) {
  // Mode 0 with vectors (0, 1) and (1, 0): vector 0 becomes (1, 0).
  Vec V = {0, 1, 1, 0}, w = {5, 6};
  eig_sort_vectors(V.data(), w.data(), 2, 2, 0);
  EXPECT_EQ(V, (Vec{1, 0, 0, 1}));
  EXPECT_EQ(w, (Vec{6, 5}));

  // Mode 5 sorts ascending and keeps the signs; mode 4 is the pivot order
  // without the sign rule (sign rule only for |mode| <= 3).
  Vec V5 = {0, -1, -1, 0}, w5 = {2, 1};
  eig_sort_vectors(V5.data(), w5.data(), 2, 2, 5);
  EXPECT_EQ(w5, (Vec{1, 2}));
  EXPECT_EQ(V5, (Vec{-1, 0, 0, -1}));

  Vec V4 = {0, -1, -1, 0}, w4 = {2, 1};
  eig_sort_vectors(V4.data(), w4.data(), 2, 2, 4);
  EXPECT_EQ(w4, (Vec{1, 2}));
  EXPECT_EQ(V4, (Vec{-1, 0, 0, -1}));

  // Descending by magnitude.
  Vec Vm = {1, 0, 0, 0, 1, 0, 0, 0, 1}, wm = {1, -4, 2};
  eig_sort_vectors(Vm.data(), wm.data(), 3, 3, -2);
  EXPECT_EQ(wm, (Vec{-4, 2, 1}));
  EXPECT_EQ(Vm, (Vec{0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

TEST(EigSortVectors, TiesTakeTheFirstCandidate) {
  // Equal values: the first smallest is chosen, so (2, 1, 1) -> order (1, 2, 0).
  Vec V = {1, 0, 0, 0, 1, 0, 0, 0, 1}, w = {2, 1, 1};
  eig_sort_vectors(V.data(), w.data(), 3, 3, 1);
  EXPECT_EQ(w, (Vec{1, 1, 2}));
  EXPECT_EQ(V, (Vec{0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

// ------------------------------------------------------------- permutation

TEST(PermuteRows, ReordersByExplicitOrder) {
  test::init_runtime(16, 1);
  Vec M = {0, 0.5, 1, 1.5, 2, 2.5}; // rows r0, r1, r2 of two values
  const int order[] = {2, 0, 1};
  mat_permute_rows(M.data(), order, 2, 3);
  EXPECT_EQ(M, (Vec{2, 2.5, 0, 0.5, 1, 1.5}));

  std::mt19937_64 rng(1);
  for (int n : {1, 2, 5, 12}) {
    std::vector<int> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    const int len = 3;
    Vec A(n * len);
    std::iota(A.begin(), A.end(), 0.0);
    Vec want(A.size());
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < len; ++c) want[i * len + c] = A[perm[i] * len + c];
    mat_permute_rows(A.data(), perm.data(), len, n);
    EXPECT_EQ(A, want) << "n=" << n;
  }
}

TEST(PermuteRows, NonPermutationStopsWithMessage) {
  for (const std::vector<int>& order : {std::vector<int>{0, 0, 1}, std::vector<int>{0, 3, 1},
                                        std::vector<int>{-1, 0, 1}}) {
    const auto r = test::run_in_child([&] {
      test::init_runtime(16, 1);
      Vec M(6, 1.0);
      mat_permute_rows(M.data(), order.data(), 2, 3);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("row permutation: entry "), std::string::npos) << r.out;
  }
}

// ---------------------------------------------------------- index sorting

TEST(SortIndexSelect, OrdersIndicesByValues) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(20);
  for (auto& x : v) x = u(rng);
  std::vector<int> idx(20);
  std::iota(idx.begin(), idx.end(), 0);
  std::shuffle(idx.begin(), idx.end(), rng);
  std::vector<int> want = idx;
  std::sort(want.begin(), want.end(), [&](int a, int b) { return v[a] < v[b]; });
  vec_sort_index_select(20, idx.data(), v.data());
  EXPECT_EQ(idx, want);

  // Equal values: the first strictly smallest is taken at each step.
  const Vec t = {1, 1, 0};
  std::vector<int> ti = {0, 1, 2};
  vec_sort_index_select(3, ti.data(), t.data());
  EXPECT_EQ(ti, (std::vector<int>{2, 1, 0}));
}

TEST(IndexListsUnion, SingleProcessKeepsItsLists) {
  // One process: the union is the process's own lists, padded with zeros.
  const int c = 6, g = 2;
  const std::vector<int> in = {1, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
  const std::vector<int> in_cnt = {2, 1};
  std::vector<int> out(c * g, -7), out_cnt(g, -7);
  vec_index_lists_union_mpi(out.data(), out_cnt.data(), in.data(), in_cnt.data(), c, g);
  EXPECT_EQ(out_cnt, (std::vector<int>{2, 1}));
  EXPECT_EQ(out, (std::vector<int>{1, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}));
}

// A degenerate pair turned by any angle, with a single vector below and a
// nearly degenerate one above it, comes out in one orientation: the pair
// along the coordinate of its largest weight (then the next), positive
// there, spanning the same plane; values apart by more than the tolerance
// and single vectors are kept as they are.
TEST(AlignDegenerateVectors, APairTurnedByAnyAngleComesOutInOneOrientation) {
  const int n = 5, count = 4;
  // Orthonormal columns: a single vector, the pair (x, y), a fourth vector.
  const double r = 1.0 / std::sqrt(2.0);
  const Vec single = {r, 0.0, 0.0, 0.0, r}, x = {0.0, 0.6, 0.0, 0.8, 0.0},
            y = {0.0, 0.0, 1.0, 0.0, 0.0}, last = {r, 0.0, 0.0, 0.0, -r};
  const Vec e = {-1.0, 0.5, 0.5 + 1e-9, 0.5 + 1e-6};
  auto turned = [&](double angle) {
    Vec C;
    C.insert(C.end(), single.begin(), single.end());
    for (double s : {1.0, -1.0})
      for (int i = 0; i < n; ++i) {
        const double c = std::cos(angle), t = std::sin(angle);
        C.push_back(s > 0 ? c * x[i] + t * y[i] : -t * x[i] + c * y[i]);
      }
    for (double v : last) C.push_back(-v);
    return C;
  };
  Vec first = turned(0.3);
  eig_align_degenerate_vectors(first.data(), e.data(), n, count, 1e-8);
  // y has the largest weight (1 at coordinate 2), then x without y.
  const Vec want = {r, 0.0, 0.0, 0.0, r, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.6, 0.0, 0.8, 0.0};
  for (int i = 0; i < 3 * n; ++i) EXPECT_NEAR(first[i], want[i], 1e-14) << i;
  for (int i = 0; i < n; ++i) EXPECT_EQ(first[3 * n + i], -last[i]) << i;
  for (double angle : {-2.0, 1.1, 2.9}) {
    SCOPED_TRACE(angle);
    Vec C = turned(angle);
    eig_align_degenerate_vectors(C.data(), e.data(), n, count, 1e-8);
    for (int i = 0; i < count * n; ++i) EXPECT_NEAR(C[i], first[i], 1e-14) << i;
  }
  // A tolerance below the pair's split keeps it as it was.
  Vec kept = turned(0.3);
  const Vec was = kept;
  eig_align_degenerate_vectors(kept.data(), e.data(), n, count, 1e-10);
  EXPECT_EQ(kept, was);
}

} // namespace
}  // namespace eigen_sort_test
} // namespace talvero
