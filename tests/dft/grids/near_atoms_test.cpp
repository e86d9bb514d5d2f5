// Near-atom lists for shells and points: membership by the squared cut-off
// radii, strict inequalities, the own atom always listed.
#include "dft/grids/near_atoms.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace near_atoms_test {
namespace {

// Atoms 0 .. 3 on the z axis at 0, 5, 2 and 10 bohr.
const double kCoords[] = {0, 0, 0, 0, 0, 5, 0, 0, 2, 0, 0, 10};

TEST(NearAtoms, ShellSearch) {
  struct Case {
    int atom;
    double r;
    std::vector<double> rcut2;
    std::vector<int> list;
    int own;
  } cases[] = {
      // h = |R_j - R_0| - r: atom 1 h = 3 (9 not below 9), atom 2 h = 0 (listed
      // only if 0 < rcut2), atom 3 h = 8.
      {0, 2.0, {1, 9, 0, 64}, {0, -1}, 0},
      {0, 2.0, {1, 9.0001, 1e-9, 64.5}, {0, 1, 2, 3, -1}, 0},
      // Inside the sphere (h < 0) whatever the radius; atom 2 carries the shell.
      {2, 4.0, {0, 0, 0, 0}, {0, 1, 2, -1}, 2},
      {3, 0.5, {0, 0, 0, 0}, {3, -1}, 0},
  };
  for (const Case& c : cases) {
    int list[5], own = -7;
    const int n = grid_atoms_near_shell(list, &own, kCoords, c.rcut2.data(), c.atom, 4, c.r);
    EXPECT_EQ(n, static_cast<int>(c.list.size()) - 1);
    EXPECT_EQ(std::vector<int>(list, list + n + 1), c.list);
    EXPECT_EQ(own, c.own);
  }
  // A single atom: (0, -1) with own 0 for any radius.
  for (double r : {0.0, 1.0, 1e6}) {
    int list[2] = {9, 9}, own = -1;
    const double rc = 0.0;
    EXPECT_EQ(grid_atoms_near_shell(list, &own, kCoords, &rc, 0, 1, r), 1);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], -1);
    EXPECT_EQ(own, 0);
  }
  int list[1] = {9}, own = 5;
  EXPECT_EQ(grid_atoms_near_shell(list, &own, kCoords, nullptr, 0, 0, 1.0), 0);
  EXPECT_EQ(list[0], -1);
}

TEST(NearAtoms, PointSearch) {
  const double rcut2[] = {4.0, 9.0, 1.0, 1.0};
  const double p[] = {0, 0, 2}; // exactly at distance 2 from atom 0, at atom 2
  int list[5], own = -7;
  // Atom 0 sits exactly on its cut-off (4 is not above 4); atom 1 at 3 (9
  // not above 9); atom 2 at 0.
  EXPECT_EQ(grid_atoms_near_point(list, nullptr, kCoords, rcut2, p, -1, 4), 1);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], -1);
  // The given atom is listed regardless of distance.
  EXPECT_EQ(grid_atoms_near_point(list, &own, kCoords, rcut2, p, 3, 4), 2);
  EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{2, 3, -1}));
  EXPECT_EQ(own, 1);
  EXPECT_EQ(grid_atoms_near_point(list, &own, kCoords, rcut2, p, 0, 4), 2);
  EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{0, 2, -1}));
  EXPECT_EQ(own, 0);
  // Far from every atom with no given atom: the empty list.
  const double far[] = {100, 0, 0};
  EXPECT_EQ(grid_atoms_near_point(list, nullptr, kCoords, rcut2, far, -1, 4), 0);
  EXPECT_EQ(list[0], -1);
  // Just inside the cut-off radii.
  const double wide[] = {4.0000001, 9.0000001, 1, 1};
  EXPECT_EQ(grid_atoms_near_point(list, nullptr, kCoords, wide, p, -1, 4), 3);
  EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{0, 1, 2, -1}));
}

} // namespace
}  // namespace near_atoms_test
} // namespace talvero
