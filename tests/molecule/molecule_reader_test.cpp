// Electron counts and periodic-cell helpers of the molecule.
#include "molecule/molecule_reader.hpp"

#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace molecule_reader_test {
namespace {

constexpr double kBohr = 1.8897259885789233;

// Fixture for the sort test, the one case here that asks for the runtime; the other cases are
// plain TESTs and run without this set-up.
class MoleculeReaderTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Each row gives the nuclei, charge and multiplicity, then the expected alpha and beta counts.
// Water has 8 + 1 + 1 = 10 electrons, so multiplicity 3 needs na - nb = 2 and gives 6 and 4, while
// multiplicity 2 would need an odd difference and is refused. The entry -8 adds no electrons: the
// row that holds it still expects 5 and 5.
TEST(MoleculeElectrons, CountsAndResidue) {
  struct Case {
    std::vector<int> z;
    int charge, mult, na, nb, residue_zero;
  } cases[] = {
      {{8, 1, 1}, 0, 1, 5, 5, 1},  {{8, 1, 1}, 0, 2, 0, 0, 0},  {{8, 1, 1}, 0, 3, 6, 4, 1},
      {{8, 1, 1}, 1, 2, 5, 4, 1},  {{8, 1, 1}, -1, 2, 6, 5, 1}, {{8, -8, 1, 1}, 0, 1, 5, 5, 1},
      {{1}, 0, 2, 1, 0, 1},        {{1}, 1, 1, 0, 0, 1},        {{3}, 0, 1, 0, 0, 0},
      // Counts no configuration has: a negative beta count (13 on water, a
      // charge beyond the electrons), a multiplicity below 1, more
      // electrons than an int holds.
      {{8, 1, 1}, 0, 13, 0, 0, 0}, {{8, 1, 1}, 0, 11, 10, 0, 1}, {{8, 1, 1}, 1000, 1, 0, 0, 0},
      {{8, 1, 1}, 0, -1, 0, 0, 0}, {{8, 1, 1}, 0, 2147483647, 0, 0, 0},
      {{8, 1, 1}, -2147483647 - 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes an output that was left unwritten differ from a valid count of 0, which
    // the bare proton row expects.
    int na = -1, nb = -1;
    const int residue =
        mol_count_electrons(&na, &nb, c.z.data(), static_cast<int>(c.z.size()), c.charge, c.mult);
    // The residue is tested just for being zero or not; its size is left open, and the counts are
    // compared only for accepted rows.
    EXPECT_EQ(residue == 0, c.residue_zero == 1) << c.charge << " " << c.mult;
    if (c.residue_zero) {
      EXPECT_EQ(na, c.na);
      EXPECT_EQ(nb, c.nb);
    }
  }
}

// Cells of the odd-centred lattice inside the ellipsoid, counted the
// straightforward way.
int reference_cell_count(int p, int q, int r) {
  int n = 0;
  // Steps of 2 centre the lattice for odd and even counts alike: p = 3 gives -2, 0, 2 and p = 2
  // gives -1, 1. With p = q = r = 3 the point (2,2,0) has 8/9 and counts, but (2,2,2) has 12/9 and
  // does not, so 27 - 8 = 19 remain. The 1e-12 keeps points on the surface in despite rounding.
  for (int z = 1 - r; z <= r - 1; z += 2)
    for (int y = 1 - q; y <= q - 1; y += 2)
      for (int x = 1 - p; x <= p - 1; x += 2)
        n += double(x) * x / (double(p) * p) + double(y) * y / (double(q) * q) +
                 double(z) * z / (double(r) * r) <=
             1.0 + 1e-12;
  return n;
}

TEST(MoleculeCells, CellCountsAndTriples) {
  // A null list asks for the count alone, so a caller can size the array before the filling call.
  EXPECT_EQ(mol_cell_list(nullptr, 3, 3, 3), 19);
  EXPECT_EQ(mol_cell_list(nullptr, 2, 2, 2), 8);
  EXPECT_EQ(mol_cell_list(nullptr, 1, 1, 1), 1);
  // Zero repeats still count as one cell.
  EXPECT_EQ(mol_cell_list(nullptr, 0, 0, 0), 1);
  // About 6.5e10 cells would lie inside this ellipsoid, more than an int holds, and the result is
  // -1.
  EXPECT_EQ(mol_cell_list(nullptr, 5000, 5000, 5000), -1);
  for (int p = 1; p <= 6; ++p)
    for (int q = 1; q <= 5; ++q)
      for (int r : {1, 2, 4, 7})
        EXPECT_EQ(mol_cell_list(nullptr, p, q, r), reference_cell_count(p, q, r));

  std::vector<int> t(3 * 19);
  ASSERT_EQ(mol_cell_list(t.data(), 3, 3, 3), 19);
  // n = 3 gives -1, 0, 1; the corners are outside; z outermost, x innermost.
  for (int k = 0; k < 19; ++k) {
    int corner = 0;
    for (int x = 0; x < 3; ++x) {
      EXPECT_GE(t[3 * k + x], -1);
      EXPECT_LE(t[3 * k + x], 1);
      corner += t[3 * k + x] != 0;
    }
    EXPECT_LT(corner, 3);
  }
  // The corner (-1,-1,-1) is dropped, so the listing opens with (0,-1,-1).
  EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 3), (std::vector<int>{0, -1, -1}));
  std::vector<int> two(3 * 8);
  mol_cell_list(two.data(), 2, 2, 2);
  // An even count of 2 lists the translations 0 and 1, not -1 and 0, so the home cell comes first
  // and its x neighbour second.
  EXPECT_EQ(std::vector<int>(two.begin(), two.begin() + 6), (std::vector<int>{0, 0, 0, 1, 0, 0}));
}

TEST(MoleculeCells, CellVectorsHaveTheCellLengthsAndAngles) {
  // Three lengths, then three angles in radians; angle k lies between the two vectors other than
  // k, so 1.2 belongs to vectors 1 and 2.
  const double cell[6] = {3.0, 4.0, 5.0, 1.2, 1.4, 1.9};
  double v[9];
  mol_cell_vectors(v, cell);
  auto len = [&](int k) { return std::hypot(v[3 * k], v[3 * k + 1], v[3 * k + 2]); };
  auto ang = [&](int i, int j) {
    return std::acos((v[3 * i] * v[3 * j] + v[3 * i + 1] * v[3 * j + 1] +
                      v[3 * i + 2] * v[3 * j + 2]) /
                     (len(i) * len(j)));
  };
  EXPECT_NEAR(len(0), 3.0, 1e-12);
  EXPECT_NEAR(len(1), 4.0, 1e-12);
  EXPECT_NEAR(len(2), 5.0, 1e-12);
  EXPECT_NEAR(ang(1, 2), 1.2, 1e-12);
  EXPECT_NEAR(ang(0, 2), 1.4, 1e-12);
  EXPECT_NEAR(ang(0, 1), 1.9, 1e-12);
  // These zeros are exact: the first vector lies along x and the second in the xy plane.
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[5], 0.0);
}

TEST_F(MoleculeReaderTest, CellSortPutsShorterTranslationsFirst) {
  // Right angles with edges 2, 3 and 7 make the shortest translations easy to name: 0, then 2
  // twice for one step along x either way.
  const double cell[6] = {2.0, 3.0, 7.0, std::numbers::pi / 2, std::numbers::pi / 2,
                          std::numbers::pi / 2};
  double v[9];
  mol_cell_vectors(v, cell);
  const int m = mol_cell_list(nullptr, 3, 3, 3);
  std::vector<int> t(3 * m);
  mol_cell_list(t.data(), 3, 3, 3);
  // Kept because the sort reorders the triples in place.
  std::vector<int> before = t;
  mol_cell_sort(t.data(), v, m);
  std::vector<double> length(m);
  mol_cell_lengths(length.data(), v, t.data(), m);
  EXPECT_EQ(length[0], 0.0);
  EXPECT_TRUE(std::is_sorted(length.begin(), length.end()));
  EXPECT_EQ(length[1], 2.0);
  // Equal lengths keep their listed order: (-1,0,0) before (1,0,0).
  EXPECT_EQ(std::vector<int>(t.begin() + 3, t.begin() + 9), (std::vector<int>{-1, 0, 0, 1, 0, 0}));
  // Both arrays are sorted as single numbers, which compares the components the sort received with
  // those it left, whatever their order.
  std::sort(before.begin(), before.end());
  std::vector<int> after = t;
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

} // namespace
}  // namespace molecule_reader_test
} // namespace talvero
