/*
 * Checks the covalent radius table and the bond lists built from it: each atom has a row of K
 * slots, bonded neighbours come first in ascending index, and the rest hold -1. A parallel
 * multiplicity array holds 1 for a bond and 0 for padding. Two atoms are bonded up to d = s + 1.2
 * * ri * rj / s, where s = ri + rj. The tests probe that limit from both sides, compare with a
 * pair loop and then overfill a row.
 */
#include "molecule/bond_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace bond_lists_test {
namespace {

TEST(BondLists, RadiusTableSpotValues) {
  EXPECT_DOUBLE_EQ(covalent_radius_table[6], 0.7 * 1.89); // 1.323 bohr
  EXPECT_DOUBLE_EQ(covalent_radius_table[0], 0.1 * 1.89); // 0.189 bohr
  EXPECT_DOUBLE_EQ(covalent_radius_table[1], 0.35 * 1.89);
  EXPECT_DOUBLE_EQ(covalent_radius_table[26], 1.4 * 1.89);  // Fe
  EXPECT_DOUBLE_EQ(covalent_radius_table[53], 1.4 * 1.89);  // I
  EXPECT_DOUBLE_EQ(covalent_radius_table[63], 1.85 * 1.89); // Eu
  EXPECT_DOUBLE_EQ(covalent_radius_table[79], 1.34 * 1.89); // Au
  EXPECT_DOUBLE_EQ(covalent_radius_table[87], 2.7 * 1.89);
  EXPECT_DOUBLE_EQ(covalent_radius_table[104], 1.4 * 1.89);
}

TEST(BondLists, TwoCarbonsAtTheThreshold) {
  const double limit = 2.646 + 1.2 * 1.323 * 1.323 / 2.646; // 3.4398 bohr
  const int Z[2] = {6, 6};
  struct Case {
    double d;
    bool bonded;
  };
  for (const Case c : {Case{limit - 1e-9, true}, Case{limit + 1e-9, false}}) {
    const double p[6] = {0, 0, 0, 0, c.d, 0};
    // Two rows of K = 4 slots. The 99s are neither an index nor padding, so a slot the builder
    // leaves unwritten fails the comparison.
    std::vector<int> list(8, 99), mult(8, 99);
    mol_bond_lists_from_radii(list.data(), mult.data(), p, Z, 4, 2);
    if (c.bonded) {
      EXPECT_EQ(list, (std::vector<int>{1, -1, -1, -1, 0, -1, -1, -1}));
      EXPECT_EQ(mult, (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0}));
    } else {
      EXPECT_EQ(list, std::vector<int>(8, -1));
      EXPECT_EQ(mult, std::vector<int>(8, 0));
    }
  }
}

TEST(BondLists, AgreesWithABruteForcePairLoop) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> ud(0, 9);
  // The range runs past both ends of the table (0 .. 104), so the clamping of atomic numbers is
  // tested too.
  std::uniform_int_distribution<int> uz(-2, 110);
  const int n = 60, K = 32;
  std::vector<double> p(3 * n);
  std::vector<int> Z(n);
  for (double& v : p) v = ud(gen);
  for (int& z : Z) z = uz(gen);
  Z[0] = 0; // radius 0.189 bohr
  std::vector<int> list(n * K), mult(n * K);
  mol_bond_lists_from_radii(list.data(), mult.data(), p.data(), Z.data(), K, n);
  auto radius = [&](int i) {
    // Negative numbers use entry 0 and those above 104 use entry 104: -2 gets 0.189 bohr, 110 the
    // radius of 104.
    const int z = Z[i] < 0 ? 0 : (Z[i] > 104 ? 104 : Z[i]);
    return z == 0 ? 0.189 : covalent_radius_table[z];
  };
  int bonds = 0;
  for (int i = 0; i < n; ++i) {
    std::vector<int> expect;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const double d =
          std::hypot(p[3 * j] - p[3 * i], p[3 * j + 1] - p[3 * i + 1], p[3 * j + 2] - p[3 * i + 2]);
      const double ri = radius(i), rj = radius(j), s = ri + rj;
      // Scanning j upwards and stopping at K entries fixes both the order of a row and which
      // neighbours survive when it is full.
      if (d <= s + 1.2 * ri * rj / s && static_cast<int>(expect.size()) < K) expect.push_back(j);
    }
    bonds += static_cast<int>(expect.size());
    expect.resize(K, -1);
    EXPECT_EQ(std::vector<int>(list.begin() + i * K, list.begin() + (i + 1) * K), expect) << i;
    for (int k = 0; k < K; ++k) EXPECT_EQ(mult[i * K + k], expect[k] >= 0 ? 1 : 0);
  }
  EXPECT_GT(bonds, 20); // the test exercises bonds
}

TEST(BondLists, RowKeepsTheFirstKNeighbours) {
  // A carbon with six hydrogens at 1 bohr; K = 4 keeps the first four.
  const double p[21] = {0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  const int Z[7] = {6, 1, 1, 1, 1, 1, 1};
  std::vector<int> list(28), mult(28);
  // Hydrogen 1 has five neighbours: the carbon and hydrogens 3 to 6. With K = 4 its row ends at 5
  // and drops 6; hydrogen 2 is 2 bohr away, beyond the limit.
  mol_bond_lists_from_radii(list.data(), mult.data(), p, Z, 4, 7);
  EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + 4), (std::vector<int>{1, 2, 3, 4}));
  // H-H at sqrt(2) bohr are bonded too (limit 2 * 0.6615 + 0.6 * 0.6615 = 1.72 bohr).
  EXPECT_EQ(std::vector<int>(list.begin() + 4, list.begin() + 8), (std::vector<int>{0, 3, 4, 5}));
}

} // namespace
}  // namespace bond_lists_test
} // namespace talvero
