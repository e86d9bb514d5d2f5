// Molecule input reader: electron counts, periodic cells, symmetry and the
// report.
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
namespace {

constexpr double kBohr = 1.8897259885789233;

class MoleculeReaderTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST(MoleculeElectrons, CountsAndResidue) {
  struct Case {
    std::vector<int> z;
    int charge, mult, na, nb, residue_zero;
  } cases[] = {
      {{8, 1, 1}, 0, 1, 5, 5, 1},  {{8, 1, 1}, 0, 2, 0, 0, 0},  {{8, 1, 1}, 0, 3, 6, 4, 1},
      {{8, 1, 1}, 1, 2, 5, 4, 1},  {{8, 1, 1}, -1, 2, 6, 5, 1}, {{8, -8, 1, 1}, 0, 1, 5, 5, 1},
      {{1}, 0, 2, 1, 0, 1},        {{1}, 1, 1, 0, 0, 1},        {{3}, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int na = -1, nb = -1;
    const int residue =
        mol_count_electrons(&na, &nb, c.z.data(), static_cast<int>(c.z.size()), c.charge, c.mult);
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
  for (int z = 1 - r; z <= r - 1; z += 2)
    for (int y = 1 - q; y <= q - 1; y += 2)
      for (int x = 1 - p; x <= p - 1; x += 2)
        n += double(x) * x / (double(p) * p) + double(y) * y / (double(q) * q) +
                 double(z) * z / (double(r) * r) <=
             1.0 + 1e-12;
  return n;
}

TEST(MoleculeCells, CellCountsAndTriples) {
  EXPECT_EQ(mol_cell_list(nullptr, 3, 3, 3), 19);
  EXPECT_EQ(mol_cell_list(nullptr, 2, 2, 2), 8);
  EXPECT_EQ(mol_cell_list(nullptr, 1, 1, 1), 1);
  EXPECT_EQ(mol_cell_list(nullptr, 0, 0, 0), 1);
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
  EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 3), (std::vector<int>{0, -1, -1}));
  std::vector<int> two(3 * 8);
  mol_cell_list(two.data(), 2, 2, 2);
  EXPECT_EQ(std::vector<int>(two.begin(), two.begin() + 6), (std::vector<int>{0, 0, 0, 1, 0, 0}));
}

TEST(MoleculeCells, CellVectorsHaveTheCellLengthsAndAngles) {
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
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[5], 0.0);
}

TEST_F(MoleculeReaderTest, CellSortPutsShorterTranslationsFirst) {
  const double cell[6] = {2.0, 3.0, 7.0, std::numbers::pi / 2, std::numbers::pi / 2,
                          std::numbers::pi / 2};
  double v[9];
  mol_cell_vectors(v, cell);
  const int m = mol_cell_list(nullptr, 3, 3, 3);
  std::vector<int> t(3 * m);
  mol_cell_list(t.data(), 3, 3, 3);
  std::vector<int> before = t;
  mol_cell_sort(t.data(), v, m);
  std::vector<double> length(m);
  mol_cell_lengths(length.data(), v, t.data(), m);
  EXPECT_EQ(length[0], 0.0);
  EXPECT_TRUE(std::is_sorted(length.begin(), length.end()));
  EXPECT_EQ(length[1], 2.0);
  // Equal lengths keep their listed order: (-1,0,0) before (1,0,0).
  EXPECT_EQ(std::vector<int>(t.begin() + 3, t.begin() + 9), (std::vector<int>{-1, 0, 0, 1, 0, 0}));
  std::sort(before.begin(), before.end());
  std::vector<int> after = t;
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

struct ReadResult {
  molecule_rec* mol = nullptr;
  std::string out;
};

ReadResult read(const std::string& text, int print = 1) {
  ReadResult r;
  const std::string path = test::write_temp_file(text);
  r.out = test::capture_stdout([&] { r.mol = mol_read_input(path.c_str(), "molecule", 1, print); });
  return r;
}

// Runs the reader in a child process; for inputs that stop the run.
test::ChildResult read_in_child(const std::string& text) {
  const std::string path = test::write_temp_file(text);
  return test::run_in_child([&] {
    test::init_runtime(16, 16);
    mol_read_input(path.c_str(), "molecule", 1, 1);
  });
}

const char* kWater =
    " 8   0.000000  0.000000  0.117300\n"
    " 1   0.000000  0.757200 -0.469200\n"
    " 1   0.000000 -0.757200 -0.469200\n";

TEST_F(MoleculeReaderTest, WaterCountsAndReport) {
  ReadResult r = read(std::string("$molecule cartesian\n") + kWater + "$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->natom, 3);
  EXPECT_EQ(m->na, 5);
  EXPECT_EQ(m->nb, 5);
  EXPECT_EQ(m->frag_na[0], 5);
  EXPECT_EQ(m->ncell, 1);
  EXPECT_EQ(m->pg_letter, 'C');
  EXPECT_EQ(m->pg_order, 1);
  EXPECT_EQ(m->pg_suffix, 0);
  EXPECT_EQ(m->orientation[0], 1.0);
  EXPECT_EQ(m->orientation[1], 0.0);
  EXPECT_EQ(m->orientation[4], 1.0);
  EXPECT_EQ(m->charge[0], 8.0);
  EXPECT_EQ(m->charge[2], 1.0);
  EXPECT_EQ(m->sym_tolerance, 0.0);
  EXPECT_DOUBLE_EQ(m->coords[1 * 3 + 1], 0.7572 * kBohr);
  EXPECT_EQ(r.out.find("\n molecule input: '"), 0u) << r.out;
  EXPECT_NE(r.out.find("'\n 3 atoms, 10 electrons\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Atomic Coordinates:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   1     0.00000000   0.75720000  -0.46920000\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("symmetry"), std::string::npos);
  EXPECT_EQ(r.out.find("$molecule"), std::string::npos);
  mem(r.mol, 0, -1);

  ReadResult quiet = read(std::string("$molecule cartesian\n") + kWater + "$end\n", 0);
  EXPECT_EQ(quiet.out, "");
  mem(quiet.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, GhostAtomAddsNoElectronsAndNoCharge) {
  ReadResult r = read(std::string("$molecule cartesian\n") + kWater + " -8 3 0 0\n$end\n", 0);
  ASSERT_NE(r.mol, nullptr);
  EXPECT_EQ(r.mol->natom, 4);
  EXPECT_EQ(r.mol->na, 5);
  EXPECT_EQ(r.mol->nb, 5);
  EXPECT_EQ(r.mol->charge[3], 0.0);
  EXPECT_EQ(r.mol->z[3], -8);
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, ChargeAndMultiplicityFailuresStopTheRun) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {std::string("$molecule mult=2 cartesian\n") + kWater + "$end\n",
       " illegal charge/multiplicity\n"},
      // Each fragment is legal, but their electrons do not add up (13 vs 6 + 6).
      {std::string("$molecule mult=2 cartesian\n mult=1\n") + kWater +
           " / charge=1\n 3 4 0 0\n$end\n",
       " charge/multiplicity???\n"},
      // The first fragment takes the totals (multiplicity 2) and cannot hold them.
      {std::string("$molecule mult=2 cartesian\n") + kWater + " /\n 3 4 0 0\n mult=2\n$end\n",
       "  illegal charge/multiplicity\n"},
      {"$molecule cartesian\n 8 0 0 0 x\n$end\n", "\n'x' ?\n"},
      {"$molecule cartesian\n 119 0 0 0\n$end\n", "atomic number 119 out of range"},
      {"$molecule cartesian\n 8 0 0\n$end\n", "bad coordinate line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const test::ChildResult r = read_in_child(c.text);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // The fragment's atomic numbers follow its message.
  const test::ChildResult r = read_in_child(std::string("$molecule mult=2 cartesian\n") + kWater +
                                            " /\n 3 4 0 0\n mult=2\n$end\n");
  const std::size_t at = r.out.find("  illegal charge/multiplicity\n");
  ASSERT_NE(at, std::string::npos);
  const std::string rest = r.out.substr(at);
  EXPECT_NE(rest.find("8"), std::string::npos);
  EXPECT_EQ(rest.find(" 3 atoms"), std::string::npos);

  const test::ChildResult missing = test::run_in_child([] {
    test::init_runtime(16, 16);
    mol_read_input("/nonexistent/molecule.inp", "molecule", 1, 1);
  });
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(" '/nonexistent/molecule.inp': error!\n"), std::string::npos)
      << missing.out;
}

TEST_F(MoleculeReaderTest, FragmentsAreCountedAndReported) {
  ReadResult r = read(std::string("$molecule charge=1 cartesian\n charge=0\n") + kWater +
                      " / charge=1\n 3 4 0 0\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  EXPECT_EQ(r.mol->nfrag, 2);
  EXPECT_EQ(r.mol->na, 6);
  EXPECT_EQ(r.mol->frag_na[0], 5);
  EXPECT_EQ(r.mol->frag_nb[1], 1);
  EXPECT_NE(r.out.find(" fragment  1: 3 atoms, 10 electrons\n fragment  2: 1 atoms, 2 electrons\n"),
            std::string::npos)
      << r.out;
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, AbsentGroupGivesNull) {
  ReadResult r = read("$control task=energy $end\n");
  EXPECT_EQ(r.mol, nullptr);
}

double frame_dot(const double* f, int i, int j) {
  return f[3 * i] * f[3 * j] + f[3 * i + 1] * f[3 * j + 1] + f[3 * i + 2] * f[3 * j + 2];
}

TEST_F(MoleculeReaderTest, WaterIsSymmetrisedInC2v) {
  // The second hydrogen misses the mirror image by 0.002 angstrom.
  ReadResult r = read(
      "$molecule symmetry=2 cartesian\n"
      " 8   0.000000  0.000000  0.117300\n"
      " 1   0.000000  0.757200 -0.469200\n"
      " 1   0.000000 -0.759200 -0.469200\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->pg_letter, 'C');
  EXPECT_EQ(m->pg_order, 2);
  EXPECT_EQ(m->pg_suffix, 'v');
  EXPECT_EQ(m->sym_tolerance, 0.01);
  EXPECT_NE(r.out.find(" symmetry: C2v    4, unique:    2, d = 0.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<$molecule\n< cartesian\n<   8   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<$end\n"), std::string::npos) << r.out;
  // Level 2 lists one atom per orbit: oxygen and the first hydrogen.
  const std::size_t s = r.out.find(" symmetry: C2v");
  const std::size_t w = r.out.find("<$molecule");
  const std::string listed = r.out.substr(s, w - s);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
  // Orthonormal frame; oxygen on the z axis; the hydrogens mirror images.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(frame_dot(m->orientation, i, j), i == j ? 1.0 : 0.0, 1e-12);
  const double* x = m->coords;
  EXPECT_NEAR(x[0], 0.0, 1e-12);
  EXPECT_NEAR(x[1], 0.0, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(x[3 + k]), std::fabs(x[6 + k]), 1e-12);
  EXPECT_NEAR(std::hypot(x[3] - x[0], x[4] - x[1], x[5] - x[2]),
              std::hypot(x[6] - x[0], x[7] - x[1], x[8] - x[2]), 1e-12);
  // Centroid at the origin.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k] + x[3 + k] + x[6 + k], 0.0, 1e-12);
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, OneAtomWithSymmetryAndQuietSymmetrisation) {
  ReadResult one = read("$molecule sym=1 cartesian\n 10 1 2 3\n$end\n");
  ASSERT_NE(one.mol, nullptr);
  EXPECT_EQ(one.mol->pg_letter, 'D');
  EXPECT_EQ(one.mol->pg_order, -1);
  EXPECT_NE(one.out.find(" symmetry: D*h "), std::string::npos) << one.out;
  EXPECT_NEAR(one.mol->coords[0], 0.0, 1e-15);
  mem(one.mol, 0, -1);

  ReadResult quiet = read(std::string("$molecule sym=1 cartesian\n") + kWater + "$end\n", 0);
  ASSERT_NE(quiet.mol, nullptr);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.mol->pg_suffix, 'v');
  mem(quiet.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, PeriodicCellIsReplicated) {
  ReadResult r = read(
      "$molecule units=b periodic 4 5 6 90 90 90 3 3 3 cartesian\n"
      " 1 0.1 0.2 0.3\n 1 0.1 0.2 1.7\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->ncell, 19);
  EXPECT_EQ(m->natom_cell, 2);
  EXPECT_EQ(m->natom, 38);
  EXPECT_EQ(m->na, 19);
  EXPECT_NE(r.out.find(" 2 * 19 = 38 atoms, 38 electrons\n"), std::string::npos) << r.out;
  EXPECT_NEAR(m->cell_vectors[0], 4.0, 1e-12);
  EXPECT_NEAR(m->cell_vectors[4], 5.0, 1e-12);
  EXPECT_NEAR(m->cell_vectors[8], 6.0, 1e-12);
  EXPECT_EQ(m->coords[2], 0.3);
  EXPECT_EQ(m->coords[5], 1.7);
  // Every cell holds the input atoms translated by a lattice vector; the
  // translations grow.
  double last = 0.0;
  for (int k = 0; k < 19; ++k) {
    const double* a = &m->coords[6 * k];
    const double* b = &m->coords[6 * k + 3];
    const double t[3] = {a[0] - 0.1, a[1] - 0.2, a[2] - 0.3};
    EXPECT_NEAR(b[2] - a[2], 1.4, 1e-12);
    EXPECT_NEAR(std::remainder(t[0], 4.0), 0.0, 1e-12);
    EXPECT_NEAR(std::remainder(t[1], 5.0), 0.0, 1e-12);
    EXPECT_NEAR(std::remainder(t[2], 6.0), 0.0, 1e-12);
    const double length = std::hypot(t[0], t[1], t[2]);
    EXPECT_GE(length, last - 1e-12);
    last = length;
  }
  mem(r.mol, 0, -1);

  for (const char* counts : {"1 1 1", "0 0 0"}) {
    ReadResult one = read(std::string("$molecule periodic 4 5 6 90 90 90 ") + counts +
                              " cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n",
                          0);
    EXPECT_EQ(one.mol->ncell, 1);
    EXPECT_EQ(one.mol->natom, 2);
    for (double v : one.mol->cell_vectors) EXPECT_EQ(v, 0.0);
    mem(one.mol, 0, -1);
  }
}

TEST_F(MoleculeReaderTest, ZmatrixMoleculeIsOrientedAndWrittenBack) {
  ReadResult r = read(
      "$molecule z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 104.5\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->zmatrix[0], 1);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(m->coords[k] + m->coords[3 + k] + m->coords[6 + k], 0.0, 1e-12);
  EXPECT_NE(r.out.find("<$molecule\n< z-matrix\n<   8\n<   1    1    0.96000000\n"
                       "<   1    1    0.96000000    2    104.500000\n<$end\n"),
            std::string::npos)
      << r.out;
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeReaderTest, ConnectOptionBuildsBondListsFromRadii) {
  ReadResult r = read(std::string("$molecule connect cartesian\n") + kWater + "$end\n", 0);
  ASSERT_NE(r.mol, nullptr);
  const int* l = r.mol->bond_list;
  EXPECT_EQ(r.mol->connect[0], -5);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 2);
  EXPECT_EQ(l[2], -1);
  EXPECT_EQ(l[32], 0);
  EXPECT_EQ(l[33], -1);
  mem(r.mol, 0, -1);

  ReadResult given = read("$molecule cartesian\n 6 0 0 0 k=2(2)\n 8 0 0 2.3\n$end\n", 0);
  EXPECT_EQ(given.mol->bond_list[32], 0);
  EXPECT_EQ(given.mol->bond_mult[32], 2);
  mem(given.mol, 0, -1);
}

} // namespace
} // namespace talvero
