// Molecule of the input: electron counts, fragments, periodic cells,
// symmetrisation, z-matrix orientation, connectivity and the report.
#include "input/molecule_input.hpp"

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
namespace molecule_input_test {
namespace {

// Coordinates are given in angstrom unless the group says units=b, while the record holds bohr, so
// 0.7572 in the text is expected as 0.7572 * kBohr in coords.
constexpr double kBohr = 1.8897259885789233;

class MoleculeInputTest : public ::testing::Test {
protected:
  // Runs before each test in this process. Child processes call init_runtime again for themselves
  // before they read.
  void SetUp() override { test::init_runtime(16, 16); }
};

// mol stays null when the text has no molecule group. Otherwise the caller passes it to mem(mol,
// 0, -1) after its last check, so nothing may use the record beyond that call.
struct ReadResult {
  molecule_rec* mol = nullptr;
  std::string out;
};

// The lambda stores the record through the captured reference while capture_stdout collects the
// report, so one call yields both. With print = 0 the text is expected to be empty.
ReadResult read(const std::string& text, int print = 1) {
  ReadResult r;
  const std::string path = test::write_temp_file(text);
  r.out = test::capture_stdout([&] { r.mol = mol_read_input(path.c_str(), "molecule", 1, print); });
  return r;
}

// Runs the reader in a child process; for inputs that stop the run.
test::ChildResult read_in_child(const std::string& text) {
  // The file is written before the child starts, so the child needs only the path. A stop inside
  // the reader then ends the child and leaves the test running, with status and output in the
  // result.
  const std::string path = test::write_temp_file(text);
  return test::run_in_child([&] {
    test::init_runtime(16, 16);
    mol_read_input(path.c_str(), "molecule", 1, 1);
  });
}

// Atom lines alone, in angstrom and each ending in a newline, so a test can put any options before
// them and append more atoms or a "/" fragment after them. The two hydrogens are exact mirror
// images in y.
const char* kWater =
    " 8   0.000000  0.000000  0.117300\n"
    " 1   0.000000  0.757200 -0.469200\n"
    " 1   0.000000 -0.757200 -0.469200\n";

TEST_F(MoleculeInputTest, WaterCountsAndReport) {
  ReadResult r = read(std::string("$molecule cartesian\n") + kWater + "$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->natom, 3);
  // 8 + 1 + 1 = 10 electrons when no charge is given. na and nb add up to that number, which the
  // report prints as well.
  EXPECT_EQ(m->na, 5);
  EXPECT_EQ(m->nb, 5);
  EXPECT_EQ(m->frag_na[0], 5);
  EXPECT_EQ(m->ncell, 1);
  // Without a symmetry option the group stays C1 and the orientation is the unit matrix. The atoms
  // are therefore not moved, and coords can be compared directly with the input numbers.
  EXPECT_EQ(m->pg_letter, 'C');
  EXPECT_EQ(m->pg_order, 1);
  EXPECT_EQ(m->pg_suffix, 0);
  EXPECT_EQ(m->orientation[0], 1.0);
  EXPECT_EQ(m->orientation[1], 0.0);
  EXPECT_EQ(m->orientation[4], 1.0);
  EXPECT_EQ(m->charge[0], 8.0);
  EXPECT_EQ(m->charge[2], 1.0);
  EXPECT_EQ(m->sym_tolerance, 0.0);
  // Atom i starts at 3 * i, so this is y of the second atom.
  EXPECT_DOUBLE_EQ(m->coords[1 * 3 + 1], 0.7572 * kBohr);
  // Position 0 means that nothing is printed before this heading. The temporary path varies from
  // run to run, so the text is matched in two pieces around it.
  EXPECT_EQ(r.out.find("\n molecule input: '"), 0u) << r.out;
  EXPECT_NE(r.out.find("'\n 3 atoms, 10 electrons\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Atomic Coordinates:\n"), std::string::npos) << r.out;
  // The report gives the coordinates in angstrom again, although the record stores bohr.
  EXPECT_NE(r.out.find("   1     0.00000000   0.75720000  -0.46920000\n"), std::string::npos)
      << r.out;
  // Plain Cartesian input without symmetry gives neither a symmetry line nor a copy of the group;
  // the symmetrised and z-matrix cases further down do print that copy.
  EXPECT_EQ(r.out.find("symmetry"), std::string::npos);
  EXPECT_EQ(r.out.find("$molecule"), std::string::npos);
  mem(r.mol, 0, -1);

  ReadResult quiet = read(std::string("$molecule cartesian\n") + kWater + "$end\n", 0);
  EXPECT_EQ(quiet.out, "");
  mem(quiet.mol, 0, -1);
}

// A negative atomic number marks a centre that counts in natom and keeps its sign in z, but has
// charge 0. The electrons stay at 10, not 18.
TEST_F(MoleculeInputTest, GhostAtomAddsNoElectronsAndNoCharge) {
  ReadResult r = read(std::string("$molecule cartesian\n") + kWater + " -8 3 0 0\n$end\n", 0);
  ASSERT_NE(r.mol, nullptr);
  EXPECT_EQ(r.mol->natom, 4);
  EXPECT_EQ(r.mol->na, 5);
  EXPECT_EQ(r.mol->nb, 5);
  EXPECT_EQ(r.mol->charge[3], 0.0);
  EXPECT_EQ(r.mol->z[3], -8);
  mem(r.mol, 0, -1);
}

// Each input must end the child with status 1 and its own message. In the first case ten electrons
// cannot have multiplicity 2, since one unpaired electron needs an odd count.
TEST_F(MoleculeInputTest, ChargeAndMultiplicityFailuresStopTheRun) {
  struct Case {
    std::string text;
    // Searched as a substring, so leading blanks matter: the text with two blanks comes from the
    // check of a fragment, not from that of the totals.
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
  // The search starts at the message, so the 8 must come after it. The absent " 3 atoms" shows
  // that the run does not go on to the report.
  const std::size_t at = r.out.find("  illegal charge/multiplicity\n");
  ASSERT_NE(at, std::string::npos);
  const std::string rest = r.out.substr(at);
  EXPECT_NE(rest.find("8"), std::string::npos);
  EXPECT_EQ(rest.find(" 3 atoms"), std::string::npos);

  // A file that cannot be opened stops the run, whereas a readable file without the group returns
  // null, as AbsentGroupGivesNull checks.
  const test::ChildResult missing = test::run_in_child([] {
    test::init_runtime(16, 16);
    mol_read_input("/nonexistent/molecule.inp", "molecule", 1, 1);
  });
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(" '/nonexistent/molecule.inp': error!\n"), std::string::npos)
      << missing.out;
}

TEST_F(MoleculeInputTest, FragmentsAreCountedAndReported) {
  // The charge on the group line is the total, and each fragment then has its own. 13 protons less
  // 1 leave 12 electrons: 10 in the neutral water and 3 - 1 = 2 in the second fragment. The
  // fragment charges 0 + 1 must add up to the total.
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

TEST_F(MoleculeInputTest, AbsentGroupGivesNull) {
  ReadResult r = read("$control task=energy $end\n");
  EXPECT_EQ(r.mol, nullptr);
}

// Treats f as a 3 x 3 matrix stored row by row and multiplies rows i and j. For an orthonormal
// frame the result is 1 when i equals j and 0 otherwise.
double frame_dot(const double* f, int i, int j) {
  return f[3 * i] * f[3 * j] + f[3 * i + 1] * f[3 * j + 1] + f[3 * i + 2] * f[3 * j + 2];
}

TEST_F(MoleculeInputTest, WaterIsSymmetrisedInC2v) {
  // The second hydrogen misses the mirror image by 0.002 angstrom.
  ReadResult r = read(
      "$molecule symmetry=2 cartesian\n"
      " 8   0.000000  0.000000  0.117300\n"
      " 1   0.000000  0.757200 -0.469200\n"
      " 1   0.000000 -0.759200 -0.469200\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->pg_letter, 'C');
  // The group name is kept in parts: 'C', 2 and 'v' make C2v. The report follows the name with 4,
  // the number of operations in C2v.
  EXPECT_EQ(m->pg_order, 2);
  EXPECT_EQ(m->pg_suffix, 'v');
  // The input gives no tolerance, so this is the value used once symmetry is on; without symmetry
  // it is 0. The misfit of 0.002 lies within it.
  EXPECT_EQ(m->sym_tolerance, 0.01);
  EXPECT_NE(r.out.find(" symmetry: C2v    4, unique:    2, d = 0.00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<$molecule\n< cartesian\n<   8   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<$end\n"), std::string::npos) << r.out;
  // Level 2 lists one atom per orbit: oxygen and the first hydrogen.
  const std::size_t s = r.out.find(" symmetry: C2v");
  const std::size_t w = r.out.find("<$molecule");
  const std::string listed = r.out.substr(s, w - s);
  // One newline for the symmetry line itself and one for each of the two unique atoms.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
  // Orthonormal frame; oxygen on the z axis; the hydrogens mirror images.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(frame_dot(m->orientation, i, j), i == j ? 1.0 : 0.0, 1e-12);
  const double* x = m->coords;
  EXPECT_NEAR(x[0], 0.0, 1e-12);
  EXPECT_NEAR(x[1], 0.0, 1e-12);
  // Signs are dropped because the mirror plane may lie along either axis of the frame. The limit
  // of 1e-12 is far below the input misfit, so the atoms must really have been moved, not just
  // accepted as symmetric.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(x[3 + k]), std::fabs(x[6 + k]), 1e-12);
  EXPECT_NEAR(std::hypot(x[3] - x[0], x[4] - x[1], x[5] - x[2]),
              std::hypot(x[6] - x[0], x[7] - x[1], x[8] - x[2]), 1e-12);
  // Centroid at the origin.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k] + x[3 + k] + x[6 + k], 0.0, 1e-12);
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeInputTest, OneAtomWithSymmetryAndQuietSymmetrisation) {
  // A single atom has no finite axis order: the order is stored as -1 and printed as "*", giving
  // D*h. The atom is also moved from (1, 2, 3) to the origin.
  ReadResult one = read("$molecule sym=1 cartesian\n 10 1 2 3\n$end\n");
  ASSERT_NE(one.mol, nullptr);
  EXPECT_EQ(one.mol->pg_letter, 'D');
  EXPECT_EQ(one.mol->pg_order, -1);
  EXPECT_NE(one.out.find(" symmetry: D*h "), std::string::npos) << one.out;
  EXPECT_NEAR(one.mol->coords[0], 0.0, 1e-15);
  mem(one.mol, 0, -1);

  // print = 0 silences the report but not the work: the suffix 'v' shows that the symmetry was
  // still found.
  ReadResult quiet = read(std::string("$molecule sym=1 cartesian\n") + kWater + "$end\n", 0);
  ASSERT_NE(quiet.mol, nullptr);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.mol->pg_suffix, 'v');
  mem(quiet.mol, 0, -1);
}

TEST_F(MoleculeInputTest, PeriodicCellIsReplicated) {
  ReadResult r = read(
      "$molecule units=b periodic 4 5 6 90 90 90 3 3 3 cartesian\n"
      " 1 0.1 0.2 0.3\n 1 0.1 0.2 1.7\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  // A 3 x 3 x 3 block has 27 cells, but 19 are expected, the number left when the eight corner
  // cells are dropped (1 + 6 + 12). With two hydrogens per cell this gives 38 atoms and 38
  // electrons.
  EXPECT_EQ(m->ncell, 19);
  EXPECT_EQ(m->natom_cell, 2);
  EXPECT_EQ(m->natom, 38);
  EXPECT_EQ(m->na, 19);
  EXPECT_NE(r.out.find(" 2 * 19 = 38 atoms, 38 electrons\n"), std::string::npos) << r.out;
  EXPECT_NEAR(m->cell_vectors[0], 4.0, 1e-12);
  EXPECT_NEAR(m->cell_vectors[4], 5.0, 1e-12);
  EXPECT_NEAR(m->cell_vectors[8], 6.0, 1e-12);
  // Exact comparison is possible because units=b needs no conversion and the first cell holds the
  // input atoms unshifted.
  EXPECT_EQ(m->coords[2], 0.3);
  EXPECT_EQ(m->coords[5], 1.7);
  // Every cell holds the input atoms translated by a lattice vector; the
  // translations grow.
  double last = 0.0;
  for (int k = 0; k < 19; ++k) {
    // A cell takes six numbers, two atoms of three coordinates, so cell k starts at 6 * k and its
    // second atom three further on.
    const double* a = &m->coords[6 * k];
    const double* b = &m->coords[6 * k + 3];
    const double t[3] = {a[0] - 0.1, a[1] - 0.2, a[2] - 0.3};
    EXPECT_NEAR(b[2] - a[2], 1.4, 1e-12);
    // std::remainder is near zero on both sides of a multiple, also for negative shifts. With
    // fmod, a shift just under 4 would give almost 4 and fail.
    EXPECT_NEAR(std::remainder(t[0], 4.0), 0.0, 1e-12);
    EXPECT_NEAR(std::remainder(t[1], 5.0), 0.0, 1e-12);
    EXPECT_NEAR(std::remainder(t[2], 6.0), 0.0, 1e-12);
    const double length = std::hypot(t[0], t[1], t[2]);
    // Opposite translations have equal length, so rounding may put the later one slightly below;
    // the slack allows for that.
    EXPECT_GE(length, last - 1e-12);
    last = length;
  }
  mem(r.mol, 0, -1);

  // Counts of one and of zero both mean no replication: a single cell remains, and the cell
  // vectors are zero even though 4 5 6 was given.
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

TEST_F(MoleculeInputTest, ZmatrixMoleculeIsOrientedAndWrittenBack) {
  // Later lines name a bonded atom and the distance, then a second atom and the angle: the third
  // atom is 0.96 from atom 1, at 104.5 degrees to atom 2.
  ReadResult r = read(
      "$molecule z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 104.5\n$end\n");
  ASSERT_NE(r.mol, nullptr);
  const molecule_rec* m = r.mol;
  EXPECT_EQ(m->zmatrix[0], 1);
  // The plain mean of the positions is at the origin, without weighting by mass.
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(m->coords[k] + m->coords[3 + k] + m->coords[6 + k], 0.0, 1e-12);
  EXPECT_NE(r.out.find("<$molecule\n< z-matrix\n<   8\n<   1    1    0.96000000\n"
                       "<   1    1    0.96000000    2    104.500000\n<$end\n"),
            std::string::npos)
      << r.out;
  mem(r.mol, 0, -1);
}

TEST_F(MoleculeInputTest, ConnectOptionBuildsBondListsFromRadii) {
  ReadResult r = read(std::string("$molecule connect cartesian\n") + kWater + "$end\n", 0);
  ASSERT_NE(r.mol, nullptr);
  const int* l = r.mol->bond_list;
  EXPECT_EQ(r.mol->connect[0], -5);
  // Each atom has 32 slots of zero-based partners, closed by -1. Oxygen lists 1 and 2, and the
  // first hydrogen, starting at slot 32, lists 0.
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 2);
  EXPECT_EQ(l[2], -1);
  EXPECT_EQ(l[32], 0);
  EXPECT_EQ(l[33], -1);
  mem(r.mol, 0, -1);

  // k=2(2) on the first atom names atom 2, counted from one, with multiplicity 2. The bond also
  // appears in the second atom's list, so it needs to be given on one side only.
  ReadResult given = read("$molecule cartesian\n 6 0 0 0 k=2(2)\n 8 0 0 2.3\n$end\n", 0);
  EXPECT_EQ(given.mol->bond_list[32], 0);
  EXPECT_EQ(given.mol->bond_mult[32], 2);
  mem(given.mol, 0, -1);
}

} // namespace
}  // namespace molecule_input_test
} // namespace talvero
