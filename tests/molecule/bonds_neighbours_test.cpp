/*
 * Tests bond detection, all-pairs neighbour lists and the sorting of atoms into cells against
 * plain loops. The bond reference works in three stages: covalent bonds, then hydrogen bonds, then
 * links that join separate fragments. Each stage depends on the bonds of the one before and
 * appends to the rows, so expected rows reflect the order in which bonds were found and are not
 * sorted. Coordinates are in bohr, while radii and hydrogen-bond distances are written in angstrom
 * and converted.
 */
#include "molecule/bonds_neighbours.hpp"

#include "numeric/kernels/small_utilities.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace bonds_neighbours_test {
namespace {

constexpr double kBohrPerAngstrom = 1.0 / 0.529177249; // bohr per angstrom

using Rows = std::vector<std::vector<int>>;

Rows connect(const std::vector<double>& x, const std::vector<int>& Z, int c = 64) {
  const int n = static_cast<int>(Z.size());
  // The lists are input as well as output, so a fresh build starts from zero counts. Row i
  // occupies c slots from i * c, of which the first counts[i] are used.
  std::vector<int> lists(n * c, -1), counts(n, 0);
  mol_connect(lists.data(), counts.data(), x.data(), Z.data(), n, c);
  Rows r(n);
  for (int i = 0; i < n; ++i) r[i].assign(lists.begin() + i * c, lists.begin() + i * c + counts[i]);
  return r;
}

double dist(const std::vector<double>& x, int i, int j) {
  return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]);
}

// Brute-force reference: bond sets built pair by pair, with the thresholds
// written out from the element radii and hydrogen-bond distances.
Rows reference_bonds(const std::vector<double>& x, const std::vector<int>& Z) {
  const int n = static_cast<int>(Z.size());
  auto radius = [](int z) {
    switch (z) {
    case 1:
      return 0.35;
    case 6:
      return 0.70;
    case 7:
      return 0.65;
    case 8:
      return 0.60;
    default:
      return 1.0;
    }
  };
  // Hydrogen-bond distance in angstrom for nitrogen and oxygen; 0.0 marks elements that take no
  // hydrogen bond.
  auto hdist = [](int z) { return z == 7 ? 1.91 : (z == 8 ? 1.89 : 0.0); };
  // The sets answer membership questions; the rows keep the order of insertion, which the
  // comparison with mol_connect depends on.
  std::vector<std::set<int>> adj(n);
  Rows rows(n);
  auto bond = [&](int k, int l) {
    rows[k].push_back(l);
    rows[l].push_back(k);
    adj[k].insert(l);
    adj[l].insert(k);
  };
  // With k rising and l < k, this stage leaves each row ascending: smaller partners arrive while
  // the atom is k, larger ones later while it is l.
  for (int k = 1; k < n; ++k)
    for (int l = 0; l < k; ++l) {
      const double a = radius(Z[l]) * kBohrPerAngstrom, b = radius(Z[k]) * kBohrPerAngstrom;
      if (dist(x, k, l) <= a + b + 1.2 * a * b / (a + b)) bond(k, l);
    }
  // Needs the finished covalent bonds, because a pair that already shares a neighbour is skipped.
  // Bonds added here also count as neighbours for later pairs, so the loop order matters.
  for (int k = 1; k < n; ++k)
    for (int l = 0; l < k; ++l) {
      const int lo = std::min(Z[k], Z[l]), hi = std::max(Z[k], Z[l]);
      if (lo != 1 || hi <= 1 || hdist(hi) == 0.0 || adj[k].count(l)) continue;
      // For oxygen the cutoff is 0.21 + 1.89 = 2.10 angstrom, for nitrogen 0.21 + 1.91 = 2.12.
      if (dist(x, k, l) > 0.6 * 0.35 * kBohrPerAngstrom + hdist(hi) * kBohrPerAngstrom) continue;
      bool common = false;
      for (int m : adj[k]) common = common || adj[l].count(m) > 0;
      if (!common) bond(k, l);
    }
  // Join components through their closest pairs (pairs within 1.3 times).
  for (;;) {
    // Labels the connected components by a search with an explicit stack. Each round of the outer
    // loop merges two components, so the count falls by one until fewer than two remain.
    std::vector<int> comp(n, -1);
    int nc = 0;
    for (int s = 0; s < n; ++s) {
      if (comp[s] >= 0) continue;
      std::vector<int> stack{s};
      comp[s] = nc;
      while (!stack.empty()) {
        const int a = stack.back();
        stack.pop_back();
        for (int b : adj[a])
          if (comp[b] < 0) comp[b] = nc, stack.push_back(b);
      }
      ++nc;
    }
    if (nc < 2) break;
    // Finds the closest pair of atoms in different components; on a tie the strict comparison
    // keeps the first one met.
    double best = 1e10;
    int bk = -1, bl = -1;
    for (int k = 1; k < n; ++k)
      for (int l = 0; l < k; ++l)
        if (comp[k] != comp[l] && dist(x, k, l) < best) best = dist(x, k, l), bk = k, bl = l;
    for (int k = 1; k < n; ++k)
      for (int l = 0; l < k; ++l) {
        // Sets make the match independent of which atom lies in which component. The labels are
        // not updated while bonding, so further pairs between the same two components still
        // qualify after the first bond.
        const std::set<int> pair{comp[k], comp[l]};
        if (pair == std::set<int>{comp[bk], comp[bl]} && comp[k] != comp[l] &&
            dist(x, k, l) <= 1.3 * best)
          bond(k, l);
      }
  }
  return rows;
}

// Water at the origin plus its hydrogens (angstrom input).
void add_atom(std::vector<double>& x, std::vector<int>& Z, int z, double a, double b, double c) {
  Z.push_back(z);
  x.insert(x.end(), {a * kBohrPerAngstrom, b * kBohrPerAngstrom, c * kBohrPerAngstrom});
}

TEST(MolConnect, WaterDimerGetsTheHydrogenBond) {
  std::vector<double> x;
  std::vector<int> Z;
  add_atom(x, Z, 8, 0.0, 0.0, 0.0);    // donor O (0)
  add_atom(x, Z, 1, 0.96, 0.0, 0.0);   // donor H pointing at the acceptor (1)
  add_atom(x, Z, 1, -0.24, 0.93, 0.0); // (2)
  add_atom(x, Z, 8, 2.91, 0.0, 0.0);   // acceptor O (3)
  add_atom(x, Z, 1, 3.25, 0.0, 0.9);   // (4)
  add_atom(x, Z, 1, 3.25, 0.0, -0.9);  // (5)
  // Hydrogen 1 is 2.91 - 0.96 = 1.95 angstrom from oxygen 3, inside the cutoff of 2.10. The bond
  // is appended after the covalent ones, hence row 3 is {4, 5, 1}.
  const Rows r = connect(x, Z);
  EXPECT_EQ(r, (Rows{{1, 2}, {0, 3}, {0}, {4, 5, 1}, {3}, {3}}));
  EXPECT_EQ(r, reference_bonds(x, Z));
}

TEST(MolConnect, NoHydrogenBondAcrossACommonNeighbour) {
  // H-N=O: H and O are close enough for a hydrogen bond but share N.
  std::vector<double> x;
  std::vector<int> Z;
  add_atom(x, Z, 7, 0.0, 0.0, 0.0);
  add_atom(x, Z, 1, -0.35, 0.98, 0.0);
  add_atom(x, Z, 8, 1.21, 0.0, 0.0);
  // These two asserts guard the geometry: H and O are about 1.84 angstrom apart, too far for a
  // covalent bond and near enough for a hydrogen bond, so the shared N is what prevents it.
  ASSERT_LT(dist(x, 1, 2), 0.6 * 0.35 * kBohrPerAngstrom + 1.89 * kBohrPerAngstrom);
  ASSERT_GT(dist(x, 1, 2), spf_bond_threshold(1, 8, 1, 0.3));
  EXPECT_EQ(connect(x, Z), (Rows{{1, 2}, {0}, {0}}));
}

TEST(MolConnect, SeparateFragmentsAreJoinedByTheirClosestPairs) {
  // Two C3 chains 10 bohr apart along x: bonded across are the pairs within
  // 13 bohr: (2,3) at 10 and (1,3), (2,4) at 12.
  std::vector<double> x = {0, 0, 0, 2, 0, 0, 4, 0, 0, 14, 0, 0, 16, 0, 0, 18, 0, 0};
  std::vector<int> Z = {6, 6, 6, 6, 6, 6};
  const Rows r = connect(x, Z);
  EXPECT_EQ(r, (Rows{{1}, {0, 2, 3}, {1, 3, 4}, {4, 1, 2}, {3, 5, 2}, {4}}));
  EXPECT_EQ(r, reference_bonds(x, Z));
  // Three single atoms: joined in two steps.
  std::vector<double> y = {0, 0, 0, 9, 0, 0, 30, 0, 0};
  // Atoms 0 and 1 join at 9 bohr. Atom 2 is then 21 from atom 1, and 1.3 * 21 = 27.3 excludes the
  // pair (0, 2) at 30.
  EXPECT_EQ(connect(y, {6, 6, 6}), (Rows{{1}, {0, 2}, {1}}));
}

TEST(MolConnect, SmallClustersMatchTheBruteForceReference) {
  std::mt19937 gen(81);
  std::uniform_real_distribution<double> u(-1, 1);
  int hbonds = 0, joins = 0;
  for (int trial = 0; trial < 20; ++trial) {
    // Up to four waters and an ammonia at random places and orientations.
    std::vector<double> x;
    std::vector<int> Z;
    const int nw = 2 + trial % 3;
    for (int w = 0; w < nw + 1; ++w) {
      // Centres advance by 2.8 angstrom along x with a random shift of up to 2.6 per axis, which
      // yields both close contacts and separate fragments.
      const double c[3] = {2.6 * u(gen) + 2.8 * w, 2.6 * u(gen), 2.6 * u(gen)};
      const bool ammonia = w == nw;
      add_atom(x, Z, ammonia ? 7 : 8, c[0], c[1], c[2]);
      for (int h = 0; h < (ammonia ? 3 : 2); ++h) {
        double d[3] = {u(gen), u(gen), u(gen)};
        // Dividing by the length puts each hydrogen 1 angstrom from its centre, inside the
        // covalent limits of about 1.22 for O-H and 1.27 for N-H.
        const double len = std::hypot(d[0], d[1], d[2]);
        add_atom(x, Z, 1, c[0] + d[0] / len, c[1] + d[1] / len, c[2] + d[2] / len);
      }
    }
    const Rows r = connect(x, Z);
    EXPECT_EQ(r, reference_bonds(x, Z)) << trial;
    for (int i = 0; i < static_cast<int>(Z.size()); ++i)
      for (int j : r[i]) {
        // Counted from the hydrogen's row, so a bond to a heavier atom enters once although both
        // rows list it.
        hbonds += Z[i] == 1 && Z[j] != 1 && dist(x, i, j) > spf_bond_threshold(1, Z[j], 1, 0.3);
        // A bond 2.1 angstrom beyond the covalent threshold is longer than the hydrogen-bond
        // cutoffs of 2.10 and 2.12, so it must come from joining fragments.
        joins += dist(x, i, j) > spf_bond_threshold(Z[i], Z[j], 1, 0.3) + 2.1 * kBohrPerAngstrom;
      }
  }
  EXPECT_GT(hbonds, 0); // the cases exercise hydrogen bonds and joins
  EXPECT_GT(joins, 0);
}

TEST(MolConnect, InconsistentOrFullListsStopTheRun) {
  std::vector<double> x = {0, 0, 0, 1.8, 0, 0, -0.5, 1.7, 0};
  const int Z[3] = {8, 1, 1};
  // Both failures end the process with status 1, so each call runs in a child whose status and
  // output can be examined.
  auto full = test::run_in_child([&] {
    int lists[3] = {-1, -1, -1}, counts[3] = {0, 0, 0};
    mol_connect(lists, counts, x.data(), Z, 3, 1); // O needs two slots
  });
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.out.find(" too many bonds."), std::string::npos) << full.out;
  auto half = test::run_in_child([&] {
    int lists[6] = {1, -1, -1, -1, -1, -1}, counts[3] = {1, 0, 0}; // O knows H, not back
    mol_connect(lists, counts, x.data(), Z, 3, 2);
  });
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.out.find("connect?"), std::string::npos) << half.out;
}

TEST(NeighbourListPairs, InclusiveListsWithSelfEntries) {
  std::mt19937 gen(91);
  std::uniform_real_distribution<double> u(-3, 3), ur(0.2, 1.0);
  const int n = 40;
  std::vector<double> x(3 * n), r(n);
  for (double& v : x) v = u(gen);
  for (double& v : r) v = ur(gen);
  // Exactly at R_0 + R_1 (all values representable).
  x[0] = x[1] = x[2] = 1.0, x[3] = 1.75, x[4] = x[5] = 1.0, r[0] = 0.5, r[1] = 0.25;
  // Asserts exact equality, 1.75 - 1.0 = 0.5 + 0.25; otherwise the check of the inclusive limit
  // below would test nothing.
  ASSERT_EQ(dist(x, 0, 1), r[0] + r[1]);
  std::vector<int> off(n + 1);
  const int total = mol_neighbour_list_pairs(nullptr, off.data(), x.data(), r.data(), n);
  std::vector<int> e(total);
  EXPECT_EQ(mol_neighbour_list_pairs(e.data(), off.data(), x.data(), r.data(), n), total);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[n], total);
  for (int i = 0; i < n; ++i) {
    std::vector<int> ref;
    for (int j = 0; j < n; ++j)
      if (j == i || dist(x, i, j) <= r[i] + r[j]) ref.push_back(j);
    EXPECT_EQ(std::vector<int>(e.begin() + off[i], e.begin() + off[i + 1]), ref) << i;
  }
  EXPECT_EQ(e[off[0] + 1], 1); // the pair at equality
  double one[3] = {1, 2, 3}, rad[1] = {0.5};
  int o1[2];
  EXPECT_EQ(mol_neighbour_list_pairs(nullptr, o1, one, rad, 1), 1);
  int e1[1] = {-1};
  EXPECT_EQ(mol_neighbour_list_pairs(e1, o1, one, rad, 1), 1);
  EXPECT_EQ(e1[0], 0);
  // Checks both offsets in one number: 0 and 1 give 0 * 10 + 1.
  EXPECT_EQ(o1[0] * 10 + o1[1], 1);
}

TEST(CellBox, BoxAndAssignmentMatchPlainLoops) {
  std::mt19937 gen(101);
  std::uniform_real_distribution<double> u(-2.3, 4.1);
  const int n = 50;
  std::vector<double> x(3 * n);
  for (double& v : x) v = u(gen);
  double origin[3];
  int counts[3];
  const double size = 0.9;
  mol_cell_box(origin, counts, x.data(), n, size);
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      lo[c] = std::min(lo[c], x[3 * i + c]), hi[c] = std::max(hi[c], x[3 * i + c]);
  for (int c = 0; c < 3; ++c) {
    // Adding 1.1 before truncation makes the cells overhang the atoms by more than a tenth of a
    // cell in total. An extent of 6.3 gives 7 + 1.1 = 8.1, so 8 cells spanning 7.2, with 0.45
    // spare on each side once the box is centred.
    EXPECT_EQ(counts[c], static_cast<int>((hi[c] - lo[c]) / size + 1.1));
    EXPECT_DOUBLE_EQ(origin[c], (hi[c] + lo[c]) / 2 - counts[c] * size / 2);
  }
  const int ncell = counts[0] * counts[1] * counts[2];
  std::vector<int> cell(n), by(n), off(ncell + 1), work(ncell);
  mol_cell_assign(cell.data(), by.data(), off.data(), work.data(), x.data(), origin, size, counts,
                  n);
  std::vector<std::vector<int>> ref(ncell);
  for (int i = 0; i < n; ++i) {
    int k[3];
    // That overhang keeps the quotient positive and below the cell count, so truncation acts as
    // floor and the index stays in range.
    for (int c = 0; c < 3; ++c) k[c] = static_cast<int>((x[3 * i + c] - origin[c]) / size);
    // The x index runs fastest: with 8 cells per axis, (1, 2, 3) becomes 1 + 8 * (2 + 8 * 3) =
    // 209.
    const int id = k[0] + counts[0] * (k[1] + counts[1] * k[2]);
    EXPECT_EQ(cell[i], id);
    ref[id].push_back(i);
  }
  for (int c = 0; c < ncell; ++c)
    EXPECT_EQ(std::vector<int>(by.begin() + off[c], by.begin() + off[c + 1]), ref[c]);
  EXPECT_EQ(off[ncell], n);
}

} // namespace
}  // namespace bonds_neighbours_test
} // namespace talvero
