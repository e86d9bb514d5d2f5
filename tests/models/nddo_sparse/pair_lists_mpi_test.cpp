// Neighbour lists against brute-force lists made in the test, the pruning,
// the work estimate, the dealing of weighted items and the slab sizes.
#include "models/nddo_sparse/pair_lists.hpp"

#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace pair_lists_mpi_test {
namespace {

using Vec = std::vector<double>;
using Lists = std::vector<std::vector<int>>;

// A fixed seed gives each process the same coordinates, so lists built separately on different
// processes can be compared with one reference. Atom i takes entries 3i to 3i + 2.
Vec random_atoms(int N, double box, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, box);
  Vec x(3 * static_cast<std::size_t>(N));
  for (double& v : x) v = u(g);
  return x;
}

double dist(const Vec& x, int i, int j) {
  return std::sqrt(std::pow(x[3 * i] - x[3 * j], 2) + std::pow(x[3 * i + 1] - x[3 * j + 1], 2) +
                   std::pow(x[3 * i + 2] - x[3 * j + 2], 2));
}

// Every pair tested: list i = the atoms j with keep(i, j), ascending.
template <class Keep>
Lists brute_force(int N, Keep keep) {
  // The predicate sees the smaller index first in both orders, so j is in list i exactly when i is
  // in list j. An atom enters its own list without the predicate being asked.
  Lists l(N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      if (i == j || keep(std::min(i, j), std::max(i, j))) l[i].push_back(j);
  return l;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void expect_lists(const nddo_pair_lists& p, const Lists& want) {
  const int N = static_cast<int>(want.size());
  ASSERT_EQ(p.natom(), N);
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(p.M[i], static_cast<int>(want[i].size())) << "atom " << i;
    // L counts the entries up to and including the atom itself, so it is at least 1: for atom 2
    // with list {0, 2, 5} it is 2.
    const int lower = static_cast<int>(std::count_if(want[i].begin(), want[i].end(), [&](int j) { return j <= i; }));
    EXPECT_EQ(p.L[i], lower);
    for (int e = 0; e < p.M[i]; ++e) EXPECT_EQ(p.list(i)[e], want[i][e]) << i << " " << e;
    // Slots between the M entries in use and the next list's start must read 0. This matters after
    // pruning, which shortens lists without moving their starts.
    for (int e = p.M[i]; e < p.start[i + 1] - p.start[i]; ++e) EXPECT_EQ(p.list(i)[e], 0);
  }
}

TEST(NddoPairLists, DistanceListsAndPruningEqualBruteForceLists) {
  const int N = 13;
  Vec x = random_atoms(N, 12.0, 3);
  // Atoms 3 and 9 exactly R apart are neighbours; 4 and 10 just farther are not.
  const double R = 5.0;
  // Offsets 27 and 9 are the x coordinates of atoms 9 and 3; below, 30 and 12 are those of atoms
  // 10 and 4. The relative excess of 1e-12 is tiny but still well above double rounding at these
  // coordinates.
  for (int c = 0; c < 3; ++c) x[27 + c] = x[9 + c] + (c == 0 ? R : 0.0);
  for (int c = 0; c < 3; ++c) x[30 + c] = x[12 + c] + (c == 1 ? R * (1 + 1e-12) : 0.0);
  nddo_pair_lists p = nddo_pair_list_build(x, R);
  // Squares are compared without a root, so the pair placed at the cut-off is not decided by the
  // rounding of sqrt.
  const Lists want = brute_force(N, [&](int i, int j) {
    double r2 = 0;
    for (int c = 0; c < 3; ++c) r2 += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
    return r2 <= R * R;
  });
  expect_lists(p, want);
  EXPECT_TRUE(std::count(want[3].begin(), want[3].end(), 9));
  EXPECT_FALSE(std::count(want[4].begin(), want[4].end(), 10));
  EXPECT_EQ(p.total(), [&] { int t = 0; for (auto& l : want) t += static_cast<int>(l.size()); return t; }());

  // Pruning by a symmetric estimate: the list starts stay.
  const std::vector<int> start = p.start;
  // A NaN estimate keeps its pair; an atom keeps its pair with itself even
  // when the estimate would drop it.
  auto nan_pair = [](int j, int i) { return (i + j) % 7 == 3; };
  // An atom with itself has r2 = 0 and gets 0 here, below the threshold, unless its doubled index
  // falls under the NaN rule, as for atom 5 (10 % 7 = 3).
  const nddo_pair_estimate est = [&](const double* a, const double* b, int j, int i) {
    double r2 = 0;
    for (int c = 0; c < 3; ++c) r2 += (a[c] - b[c]) * (a[c] - b[c]);
    if (nan_pair(j, i)) return std::nan("");
    return r2 > 0 ? 1.0 / r2 : 0.0;
  };
  // With the estimate 1/r2 this keeps pairs up to distance 3, inside the list cut-off of 5.
  const double thr = 1.0 / 9.0;
  const int total = nddo_pair_list_prune(p, x, est, thr);
  // The distance test stays in the condition because pruning only removes entries: a NaN pair
  // beyond R was never listed and must not appear.
  const Lists pruned = brute_force(N, [&](int i, int j) {
    return dist(x, i, j) <= R && (nan_pair(i, j) || 1.0 / std::pow(dist(x, i, j), 2) >= thr);
  });
  expect_lists(p, pruned);
  EXPECT_EQ(p.start, start);
  int t = 0;
  for (auto& l : pruned) t += static_cast<int>(l.size());
  EXPECT_EQ(total, t);

  // One atom: the list {0}.
  const nddo_pair_lists one = nddo_pair_list_build(Vec{0.0, 0.0, 0.0}, R);
  EXPECT_EQ(one.total(), 1);
  EXPECT_EQ(one.M[0], 1);
  EXPECT_EQ(one.L[0], 1);
  EXPECT_EQ(one.list(0)[0], 0);
}

TEST(NddoPairLists, CostsSlabSizesAndDealing) {
  const int N = 9;
  const Vec x = random_atoms(N, 10.0, 8);
  const nddo_pair_lists p = nddo_pair_list_build(x, 4.5);
  const std::vector<int> nf = {1, 4, 1, 9, 4, 1, 4, 1, 1};
  std::vector<int> F(N + 1, 0);
  // F holds running offsets, here 0, 1, 5, 6, 15, 19, 20, 24, 25, 26; atom i owns F[i] up to but
  // not including F[i + 1].
  for (int i = 0; i < N; ++i) F[i + 1] = F[i] + nf[i];
  const std::vector<std::int64_t> cost = nddo_pair_list_cost(F, p);
  auto near = [&](int i, int j) { return dist(x, i, j) <= 4.5; };
  for (int i = 0; i < N; ++i) {
    std::int64_t c = 0;
    // Each near pair j <= i is charged for every atom k near both, i and j included. An isolated
    // atom with nf = 4 costs 4 * 4 * 16 = 256.
    for (int j = 0; j <= i; ++j) {
      if (!near(i, j)) continue;
      for (int k = 0; k < N; ++k)
        if (near(i, k) && near(j, k)) c += static_cast<std::int64_t>(nf[i]) * nf[j] * nf[k] * nf[k];
    }
    EXPECT_EQ(cost[i], c) << "atom " << i;
  }

  // Dealing: equal weights in turn, zero weight to nobody, and the greedy
  // rule of a slow reference (selection by the largest remaining weight).
  const int P = run_state.nproc;
  const std::vector<std::int64_t> equal(7, 3);
  const std::vector<int> turn = nddo_balance_owners(equal);
  // Ties go to the lower item and the lower rank, so three processes would get 0, 1, 2, 0, 1, 2,
  // 0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(turn[i], i % P);
  std::vector<std::int64_t> w = cost;
  w[2] = 0;
  const std::vector<int> owners = nddo_balance_owners(w);
  {
    std::vector<std::int64_t> load(P, 0);
    std::vector<bool> done(N, false);
    for (int step = 0; step < N; ++step) {
      int best = -1;
      for (int i = 0; i < N; ++i)
        if (!done[i] && (best < 0 || w[i] > w[best])) best = i;
      done[best] = true;
      if (w[best] == 0) {
        EXPECT_EQ(owners[best], -1);
        continue;
      }
      // min_element returns the first minimum, so equally loaded processes are filled from the
      // lowest rank up.
      const int q = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
      EXPECT_EQ(owners[best], q) << "item " << best;
      load[q] += w[best];
    }
  }

  // Slab sizes against sums over the layouts.
  std::vector<std::int64_t> ch, cv0, cv1;
  const std::int64_t h = nddo_sparse_h_counts(&ch, F, p, owners);
  const std::int64_t v0 = nddo_sparse_v_counts(&cv0, F, p, owners, 0);
  const std::int64_t v1 = nddo_sparse_v_counts(&cv1, F, p, owners, 1);
  std::vector<std::int64_t> wh(P + 1, 0), w0(P + 1, 0), w1(P + 1, 0);
  auto tri = [](std::int64_t n) { return n * (n + 1) / 2; };
  for (int i = 0; i < N; ++i) {
    // An owner of -1 would index before the arrays; such an atom counts for no process.
    if (owners[i] < 0) continue;
    for (int j = 0; j <= i; ++j) {
      if (near(i, j)) {
        wh[owners[i]] += nf[i] * nf[j];
        // The near block is a triangle over packed pairs of the joint functions: sizes 4 and 1
        // give n = 5, 15 pairs and 120 values. The diagonal block uses nf[i] once, so size 4 gives
        // 10 pairs and 55 values.
        w0[owners[i]] += tri(tri(j == i ? nf[i] : nf[i] + nf[j]));
      } else {
        // A far pair holds only products of one-atom pairs: sizes 4 and 1 give 10 * 1 = 10.
        w1[owners[i]] += tri(nf[i]) * tri(nf[j]);
      }
    }
  }
  // The extra last slot holds the sum over all processes, while the returned counts compared below
  // are this process's own share.
  for (int q = 0; q < P; ++q) {
    wh[P] += wh[q];
    w0[P] += w0[q];
    w1[P] += w1[q];
  }
  EXPECT_EQ(ch, wh);
  EXPECT_EQ(cv0, w0);
  EXPECT_EQ(cv1, w1);
  EXPECT_EQ(h, wh[run_state.rank]);
  EXPECT_EQ(v0, w0[run_state.rank]);
  EXPECT_EQ(v1, w1[run_state.rank]);
}

} // namespace
}  // namespace pair_lists_mpi_test
} // namespace talvero
