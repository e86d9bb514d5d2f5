// Spatial partition of atoms: bisection covers every atom once, balances
// weights split by split as the rule states, does not depend on the atom
// numbering, ends on a heavy first atom and on more groups than atoms;
// principal-axis order on a line; annealed centres against a brute-force
// nearest-centre cost; the partition print.
#include "models/qm_large/qm_partition_atoms.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace qm_partition_atoms_test {

// Coordinates are packed as x, y, z per atom, so atom a starts at r[3 * a]. A fixed seed makes a
// test see the same points on each run.
std::vector<double> random_points(int n, unsigned seed, double size = 10.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-size, size);
  std::vector<double> r(3 * n);
  for (double& x : r) x = u(rng);
  return r;
}

// group_of is indexed by atom, order by position. Group g owns the positions offsets[g] up to but
// not including offsets[g + 1] of order, so offsets has one entry more than there are groups and
// an empty group shows as two equal offsets.
struct Partition {
  std::vector<int> group_of, order, offsets;
};

Partition bisect(const std::vector<int>& weights, const std::vector<double>& r, int count) {
  const int m = static_cast<int>(weights.size());
  Partition p;
  // The -1 fills are neither a valid atom, group nor offset, so an entry the routine leaves
  // unwritten fails the later checks.
  p.group_of.assign(m, -1);
  p.order.assign(m, -1);
  p.offsets.assign(count + 1, -1);
  // The last three arguments are the given-list flag, the number of the first group and the shift
  // added to the offsets. With all three zero, order is pure output and the offsets index it
  // directly.
  qm_bisect_atoms(p.group_of.data(), p.order.data(), p.offsets.data(), weights.data(), r.data(), m, count, 0, 0, 0);
  return p;
}

// Every atom once, ascending within each group, and its group number.
void expect_cover(const Partition& p, int m, int count) {
  EXPECT_EQ(p.offsets[0], 0);
  EXPECT_EQ(p.offsets[count], m);
  std::vector<int> seen(m, 0);
  for (int g = 0; g < count; ++g) {
    EXPECT_LE(p.offsets[g], p.offsets[g + 1]);
    for (int t = p.offsets[g]; t < p.offsets[g + 1]; ++t) {
      ++seen[p.order[t]];
      EXPECT_EQ(p.group_of[p.order[t]], g);
      if (t > p.offsets[g]) {
        EXPECT_LT(p.order[t - 1], p.order[t]);
      }
    }
  }
  // Counting visits catches both a missing atom (0) and one placed in two groups (2), which the
  // offsets alone would not reveal.
  EXPECT_EQ(seen, std::vector<int>(m, 1));
}

// Split by split (segment of groups s..e-1 at mid = (s + e)/2), the first
// part's weight is within the largest atom weight of the share
// (mid - s)/G of the segment's weight.
void expect_balanced(const Partition& p, const std::vector<int>& w, int s, int e) {
  // A single group has no split to check. From two groups on, mid lies strictly between s and e,
  // so both recursive calls get a shorter segment and the recursion ends.
  if (e - s < 2) return;
  const int mid = (s + e) / 2;
  double total = 0, first = 0, largest = 0;
  for (int t = p.offsets[s]; t < p.offsets[e]; ++t) {
    total += w[p.order[t]];
    largest = std::max(largest, double(w[p.order[t]]));
    if (t < p.offsets[mid]) first += w[p.order[t]];
  }
  // For 13 unit weights in 5 groups, mid is 2 and the target is 13 * 2 / 5 = 5.2; with a largest
  // weight of 1, the first part may hold 5 or 6 atoms.
  EXPECT_LE(std::fabs(first - total * (mid - s) / (e - s)), largest) << s << ".." << e;
  expect_balanced(p, w, s, mid);
  expect_balanced(p, w, mid, e);
}

TEST(QmPartitionAtoms, OneGroupIsTheIdentity) {
  test::init_runtime();
  const std::vector<double> r = random_points(6, 1);
  const std::vector<int> w = {3, 1, 4, 1, 5, 9};
  // order starts as a scrambled list while the flag passed below is 0, so the ascending result
  // shows that its contents are ignored.
  std::vector<int> group(6, -1), order = {5, 3, 1, 0, 2, 4}, offsets(2, -1);
  qm_bisect_atoms(group.data(), order.data(), offsets.data(), w.data(), r.data(), 6, 1, 0, 7, 100);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(group, std::vector<int>(6, 7));
  EXPECT_EQ(offsets, (std::vector<int>{100, 106}));
}

TEST(QmPartitionAtoms, EqualAndUnequalWeightsAreBalancedSplitBySplit) {
  test::init_runtime();
  struct Case {
    int m, count;
    bool equal;
  };
  for (const Case& c : {Case{13, 5, true}, Case{20, 7, true}, Case{9, 9, true}, Case{17, 4, false}, Case{24, 6, false}}) {
    const std::vector<double> r = random_points(c.m, 100 + c.m);
    std::vector<int> w(c.m, 1);
    // The unequal weights start 4, 2, 9 and run through 1 to 9 once in any nine consecutive atoms,
    // because 7 and 9 share no factor.
    if (!c.equal)
      for (int a = 0; a < c.m; ++a) w[a] = 1 + (7 * a + 3) % 9;
    const Partition p = bisect(w, r, c.count);
    expect_cover(p, c.m, c.count);
    expect_balanced(p, w, 0, c.count);
  }
}

TEST(QmPartitionAtoms, GroupsDoNotDependOnTheAtomNumbering) {
  test::init_runtime();
  const int m = 15, count = 4;
  const std::vector<double> r = random_points(m, 7);
  std::vector<int> w(m);
  for (int a = 0; a < m; ++a) w[a] = 1 + a % 4;
  std::vector<int> perm(m);  // new atom k is old atom perm[k]
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), std::mt19937(5));
  std::vector<double> r2(3 * m);
  std::vector<int> w2(m);
  for (int k = 0; k < m; ++k) {
    w2[k] = w[perm[k]];
    for (int d = 0; d < 3; ++d) r2[3 * k + d] = r[3 * perm[k] + d];
  }
  const Partition a = bisect(w, r, count), b = bisect(w2, r2, count);
  // Only group_of is compared, mapped through perm; order holds atom numbers and so changes with
  // the numbering.
  for (int k = 0; k < m; ++k) EXPECT_EQ(b.group_of[k], a.group_of[perm[k]]);
}

TEST(QmPartitionAtoms, HeavyFirstAtomStillSplits) {
  // On a line along x the heavy atom comes first in axis order and alone
  // outweighs two thirds of the segment.
  test::init_runtime();
  const std::vector<double> r = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  // The total is 103 and the first split puts one group of three on the left, a target of about
  // 34.3. Atom 0 alone overshoots it, yet the three light atoms must still be left for the other
  // two groups.
  const std::vector<int> w = {100, 1, 1, 1};
  const Partition p = bisect(w, r, 3);
  expect_cover(p, 4, 3);
  EXPECT_EQ(p.group_of[0], 0);
  EXPECT_EQ(p.offsets[1], 1);
  EXPECT_GT(p.offsets[2], p.offsets[1]);
  EXPECT_GT(p.offsets[3], p.offsets[2]);
}

TEST(QmPartitionAtoms, MoreGroupsThanAtomsLeavesEmptyGroups) {
  test::init_runtime();
  const std::vector<double> r = random_points(2, 3);
  const Partition p = bisect({1, 1}, r, 5);
  expect_cover(p, 2, 5);
  int empty = 0;
  for (int g = 0; g < 5; ++g) empty += p.offsets[g] == p.offsets[g + 1];
  // Two atoms fill at most two groups, so exactly three empty ones means the atoms were also
  // separated from each other.
  EXPECT_EQ(empty, 3);
  const Partition none = bisect({}, {}, 3);
  EXPECT_EQ(none.offsets, (std::vector<int>{0, 0, 0, 0}));
}

TEST(QmPartitionAtoms, GivenListWithShiftAndFirstGroup) {
  test::init_runtime();
  const std::vector<double> r = random_points(10, 9);
  const std::vector<int> w(10, 2);
  std::vector<int> group(10, -1), list = {8, 2, 5, 9, 1, 6}, offsets(4, -1);
  // Here 6 counts the listed atoms, while group, w and r are still indexed by the full atom
  // number. Groups are numbered from 6 and offsets from 4, hence the - 4 when list is read back
  // below.
  qm_bisect_atoms(group.data(), list.data(), offsets.data(), w.data(), r.data(), 6, 3, 1, 6, 4);
  EXPECT_EQ(offsets[0], 4);
  EXPECT_EQ(offsets[3], 10);
  std::vector<int> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 5, 6, 8, 9}));
  for (int g = 0; g < 3; ++g)
    for (int t = offsets[g] - 4; t < offsets[g + 1] - 4; ++t) EXPECT_EQ(group[list[t]], 6 + g);
  // Atoms outside the list must keep their initial -1.
  for (int a : {0, 3, 4, 7}) EXPECT_EQ(group[a], -1);
}

TEST(QmPartitionAtoms, PrincipalAxisOrdersAtomsAlongALine) {
  test::init_runtime();
  const double t[6] = {0.4, -2.0, 3.5, 1.0, -0.7, 2.2};
  std::vector<double> r(18);
  for (int a = 0; a < 6; ++a) {
    // The direction (1, 2, 2) / 3 has unit length, so t is the signed distance along the line from
    // (1, -2, 0.5). The expected order is ascending t, from -2.0 (atom 1) to 3.5 (atom 2); the
    // reversed axis would fail.
    r[3 * a] = 1 + t[a] * 1.0 / 3;
    r[3 * a + 1] = -2 + t[a] * 2.0 / 3;
    r[3 * a + 2] = 0.5 + t[a] * 2.0 / 3;
  }
  std::vector<int> atoms = {0, 1, 2, 3, 4, 5};
  qm_sort_along_principal_axis(atoms.data(), r.data(), 6);
  EXPECT_EQ(atoms, (std::vector<int>{1, 4, 0, 3, 5, 2}));
}

// Brute-force nearest-centre cost and assignment (later centre on a tie).
double cost(std::vector<int>& nearest, const std::vector<double>& c, const std::vector<double>& r) {
  const int n = static_cast<int>(r.size() / 3), k = static_cast<int>(c.size() / 3);
  double E = 0;
  nearest.assign(n, -1);
  for (int a = 0; a < n; ++a) {
    double best = INFINITY;
    for (int j = 0; j < k; ++j) {
      double d2 = 0;
      for (int d = 0; d < 3; ++d) d2 += (r[3 * a + d] - c[3 * j + d]) * (r[3 * a + d] - c[3 * j + d]);
      // The <= has to match the tie rule of the annealing routine, since the tests compare
      // assignments exactly and not just costs.
      if (d2 <= best) best = d2, nearest[a] = j;
    }
    E += best;
  }
  return E;
}

TEST(QmPartitionAtoms, AnnealedCentresImproveOnTheStart) {
  test::init_runtime();
  // Two clusters of four atoms around (+-5, 0, 0).
  std::vector<double> r = random_points(8, 4, 0.5);
  for (int a = 0; a < 8; ++a) r[3 * a] += a < 4 ? -5 : 5;
  // Both centres start near the origin, about 5 from each cluster, so the starting cost is roughly
  // 8 * 25 = 200. Centres in the middle of the clusters would bring it down to a few units.
  std::vector<double> start = {0.1, 0.2, 0.0, -0.1, 0.3, 0.2};
  std::vector<int> nearest(8, -1), ref;

  std::vector<double> c = start;
  // One step only evaluates the given start: the centres stay as they were and the cost returned
  // is theirs.
  const double E1 = qm_anneal_centres(nearest.data(), c.data(), r.data(), 8, 2, 1, 0.5, 1);
  EXPECT_EQ(c, start);
  EXPECT_DOUBLE_EQ(E1, cost(ref, start, r));
  EXPECT_EQ(nearest, ref);

  spf_random_uniform48(3);
  const double E = qm_anneal_centres(nearest.data(), c.data(), r.data(), 8, 2, 400, 0.5, 1);
  // The result may not be worse than the start, so the routine has to return the best centres it
  // met, not merely the last ones tried.
  EXPECT_LE(E, E1);
  // The tolerance scales with the starting cost E1, not with the much smaller E.
  EXPECT_NEAR(E, cost(ref, c, r), 1e-12 * E1);
  EXPECT_EQ(nearest, ref);
  EXPECT_LT(E, 0.5 * E1);  // the clusters are found
  EXPECT_NE(nearest[0], nearest[7]);
  // The same stream gives the same result.
  std::vector<double> again = start;
  std::vector<int> nearest2(8);
  // The stream must be reset to the same seed; otherwise this run would draw on from where the
  // previous one stopped and the exact comparisons would not hold.
  spf_random_uniform48(3);
  EXPECT_EQ(qm_anneal_centres(nearest2.data(), again.data(), r.data(), 8, 2, 400, 0.5, 1), E);
  EXPECT_EQ(again, c);
}

TEST(QmPartitionAtoms, PartitionPrint) {
  test::init_runtime();
  const std::vector<double> r = {0, 0, 0, 1.5, 0, 0, 0, -2.25, 0};
  // Group 0 holds atom 1 and group 1 holds atoms 0 and 2, so the print follows order rather than
  // atom number, with a slash line between groups. The first column is the entry of z.
  const std::vector<int> z = {8, 1, 1}, order = {1, 0, 2}, offsets = {0, 1, 3};
  EXPECT_EQ(test::capture_stdout([&] { qm_print_partition(r.data(), z.data(), order.data(), offsets.data(), 2); }),
            "$molecule\n unit=b\n cartesian\n"
            "  1   1.50000000   0.00000000   0.00000000\n"
            "/\n"
            "  8   0.00000000   0.00000000   0.00000000\n"
            "  1   0.00000000  -2.25000000   0.00000000\n"
            "$end\n");
}

} // namespace qm_partition_atoms_test
} // namespace talvero
