// The `molecule` group parser, the connectivity symmetrisation, the molecule
// records and the `atoms` group.
#include "input/molecule_group.hpp"

#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace molecule_group_test {
namespace {

using test::set_input;
using test::values;

// Expected lengths are built with this factor because the parser stores coordinates, cell lengths
// and the radius in bohr, whatever unit was typed.
constexpr double kBohr = 1.8897259885789233;  // bohr per angstrom
// Angles are typed in degrees, while the angle helper returns radians.
constexpr double kDeg = std::numbers::pi / 180.0;

// The outcome of parsing one text.
struct Parsed {
  // A positive result is the number of atoms, 0 means the group or the requested occurrence is
  // absent, and -1 means the input was refused with a message.
  int result = 0;
  mol_group_header header;
  std::vector<atom_input_rec> atoms;
  std::string out;
};

// Runs the parser on a text and returns copies of what it produced, so a test can inspect the
// atoms after the parser's own array is gone. Occurrences count from 1.
Parsed parse(const std::string& text, int occurrence = 1, const char* group = "molecule") {
  Parsed p;
  std::FILE* f = test::text_file(text);
  atom_input_rec* records = nullptr;
  p.out = test::capture_stdout(
      [&] { p.result = inp_parse_molecule_group(f, group, &records, &p.header, occurrence); });
  std::fclose(f);
  if (p.result > 0) {
    // The copy has to be made before the next line gives the array back to the runtime's memory.
    p.atoms.assign(records, records + p.result);
    mem(records, 0, -1);
  } else {
    // With no atoms to return, whether the group is absent or refused, the pointer must still be
    // null, so the caller has nothing to release.
    EXPECT_EQ(records, nullptr);
  }
  return p;
}

// The result is in bohr, like the stored coordinates.
double dist(const atom_input_rec& a, const atom_input_rec& b) {
  return std::hypot(a.coords[0] - b.coords[0], a.coords[1] - b.coords[1],
                    a.coords[2] - b.coords[2]);
}

// Angle at b between the directions to a and c, in radians, from the scalar product over the two
// lengths. Neither a nor c may coincide with b, or the quotient is 0/0.
double angle(const atom_input_rec& a, const atom_input_rec& b, const atom_input_rec& c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a.coords[k] - b.coords[k];
    v[k] = c.coords[k] - b.coords[k];
  }
  return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   (std::hypot(u[0], u[1], u[2]) * std::hypot(v[0], v[1], v[2])));
}

class MoleculeGroupTest : public ::testing::Test {
protected:
  // Runs before each test, because the parser's atom array and the records both need an
  // initialised runtime.
  void SetUp() override { test::init_runtime(16, 16); }
};

// The first unit letter applies to the input and the second to the report; a single letter sets
// both. So ab reads angstrom and reports bohr, while BA reads bohr and reports angstrom. No
// keyword means angstrom for both.
TEST_F(MoleculeGroupTest, UnitsOfInputAndReport) {
  struct Case {
    const char* units;  // empty: no keyword
    double factor;
    int report_bohr;
  } cases[] = {{"", kBohr, 0}, {"units=A", kBohr, 0},  {"units = ab", kBohr, 1},
               {"u=B", 1.0, 1}, {"unit=BA", 1.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const Parsed p = parse(std::string("$molecule ") + c.units +
                           " cartesian\n 8 0.0 0.0 0.5\n 1 0.75 -0.25 0.0\n$end\n");
    ASSERT_EQ(p.result, 2) << p.out;
    EXPECT_EQ(p.header.report_bohr, c.report_bohr);
    // With angstrom input 0.5 becomes about 0.945 bohr; with bohr input the factor is 1 and the
    // number stays as typed.
    EXPECT_DOUBLE_EQ(p.atoms[0].coords[2], 0.5 * c.factor);
    EXPECT_DOUBLE_EQ(p.atoms[1].coords[0], 0.75 * c.factor);
    EXPECT_DOUBLE_EQ(p.atoms[1].coords[1], -0.25 * c.factor);
    EXPECT_EQ(p.atoms[0].z, 8);
    EXPECT_EQ(p.atoms[0].mass, 15.99491);
    EXPECT_EQ(p.atoms[1].mass, 1.007825);
  }
}

// Keywords may be cut short: c, mult, sym, r and co are all recognised, and c stays distinct from
// co. The second text spells the words out, with blanks around the equals sign and after the
// comma.
TEST_F(MoleculeGroupTest, HeaderKeywordsByPrefix) {
  const Parsed p = parse(
      "$molecule c=-1 mult=2 sym=2,0.05 r=2.0 co cartesian\n 6 0 0 0\n$end\n");
  ASSERT_EQ(p.result, 1) << p.out;
  EXPECT_EQ(p.header.charge, -1);
  EXPECT_EQ(p.header.multiplicity, 2);
  EXPECT_EQ(p.header.sym_level, 2);
  EXPECT_EQ(p.header.sym_tolerance, 0.05);
  // The radius follows the input unit, here angstrom, so 2.0 is stored as about 3.78 bohr.
  EXPECT_DOUBLE_EQ(p.header.radius, 2.0 * kBohr);
  // The keyword without values stores -5 and 0; given values are stored unchanged, as the second
  // text shows with 3 and 4.
  EXPECT_EQ(p.header.connect[0], -5);
  EXPECT_EQ(p.header.connect[1], 0);
  // The header's charge and multiplicity are passed on to the atoms of the first fragment.
  EXPECT_EQ(p.atoms[0].frag_charge, -1);
  EXPECT_EQ(p.atoms[0].frag_mult, 2);

  const Parsed q = parse("$molecule connect = 3, 4 symmetry=1 cart\n 6 0 0 0\n$end\n");
  ASSERT_EQ(q.result, 1) << q.out;
  EXPECT_EQ(q.header.connect[0], 3);
  EXPECT_EQ(q.header.connect[1], 4);
  EXPECT_EQ(q.header.sym_level, 1);
  // A symmetry level without a second value leaves the tolerance at 0, and the charge and
  // multiplicity that were not typed become 0 and 1.
  EXPECT_EQ(q.header.sym_tolerance, 0.0);
  EXPECT_EQ(q.header.charge, 0);
  EXPECT_EQ(q.header.multiplicity, 1);
}

// The nine numbers are three lengths, three angles and three repeat counts. Lengths are converted
// from angstrom to bohr and angles from degrees to radians, so 120 is stored as about 2.094; the
// counts stay integers.
TEST_F(MoleculeGroupTest, PeriodicCellInBohrAndRadians) {
  const Parsed p =
      parse("$molecule periodic 2 3 4 90 90 120 3 3 1 cartesian\n 1 0 0 0\n$end\n");
  ASSERT_EQ(p.result, 1) << p.out;
  EXPECT_DOUBLE_EQ(p.header.cell[0], 2 * kBohr);
  EXPECT_DOUBLE_EQ(p.header.cell[2], 4 * kBohr);
  EXPECT_DOUBLE_EQ(p.header.cell[3], 90 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(p.header.cell[5], 120 * 0.017453292519943295);
  EXPECT_EQ(p.header.cell_repeat[0], 3);
  EXPECT_EQ(p.header.cell_repeat[2], 1);
}

// The header's charge=1 holds for the first fragment only; the ones after a slash start again from
// charge 0 and multiplicity 1. Two slashes in a row open one fragment, not an empty one between
// them, so the last atom has index 3. Its mult=3 comes after the atom line and still applies to
// it.
TEST_F(MoleculeGroupTest, FragmentsTakeTheirOwnChargeAndMultiplicity) {
  const Parsed p = parse(
      "$molecule charge=1 cartesian\n"
      " 8 0 0 0\n 1 0 0 1\n 1 0 1 0\n"
      " / charge=-1 mult=2\n 8 3 0 0\n 1 3 0 1\n"
      " /\n 2 6 0 0\n"
      " / /\n 10 9 0 0\n mult=3\n"
      "$end\n");
  ASSERT_EQ(p.result, 7) << p.out;
  const int fragment[] = {0, 0, 0, 1, 1, 2, 3};
  const int charge[] = {1, 1, 1, -1, -1, 0, 0};
  const int mult[] = {1, 1, 1, 2, 2, 1, 3};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(p.atoms[i].fragment, fragment[i]) << i;
    EXPECT_EQ(p.atoms[i].frag_charge, charge[i]) << i;
    EXPECT_EQ(p.atoms[i].frag_mult, mult[i]) << i;
  }
}

// A plain set names the basis for all elements and set(8) overrides it for element 8. Set lines
// act on the atoms that follow, so the two hydrogens get different names. Bond lists are typed
// 1-based with an optional multiplicity in brackets: k=2(2),3 is a double bond to atom 2 and a
// single bond to atom 3.
TEST_F(MoleculeGroupTest, GhostAtomsSetNamesAndPerAtomOptions) {
  const Parsed p = parse(
      "$molecule cartesian\n"
      " set = def\n set(8) = oxy\n"
      " 8 0 0 0 a=1e9 mass=18.0 type=ow k=2(2),3\n"
      " -1 1 0 0\n"
      " set=second\n"
      " 1 0 1 0 type=hw k=1\n"
      " set(1)=hyd\n"
      " 1 0 0 1\n"
      "$end\n");
  ASSERT_EQ(p.result, 4) << p.out;
  const atom_input_rec& o = p.atoms[0];
  EXPECT_EQ(o.nuc_exponent, 1e9);
  EXPECT_EQ(o.mass, 18.0);
  EXPECT_STREQ(o.type_name, "ow");
  EXPECT_STREQ(o.basis_name, "oxy");
  // Atom 2 of the text is index 1 here. The list ends at the first -1, whose multiplicity is 0.
  EXPECT_EQ(o.bond_list[0], 1);
  EXPECT_EQ(o.bond_mult[0], 2);
  EXPECT_EQ(o.bond_list[1], 2);
  EXPECT_EQ(o.bond_mult[1], 1);
  EXPECT_EQ(o.bond_list[2], -1);
  EXPECT_EQ(o.bond_mult[2], 0);
  // The ghost takes the names of its element; its mass is that of no element.
  EXPECT_EQ(p.atoms[1].z, -1);
  EXPECT_STREQ(p.atoms[1].basis_name, "def");
  EXPECT_EQ(p.atoms[1].mass, 0.0);
  EXPECT_EQ(p.atoms[1].bond_list[0], -1);
  EXPECT_STREQ(p.atoms[2].basis_name, "second");
  EXPECT_STREQ(p.atoms[2].type_name, "hw");
  EXPECT_EQ(p.atoms[2].bond_list[0], 0);
  EXPECT_STREQ(p.atoms[3].basis_name, "hyd");
  // Set lines after the first atom raise the set-block index.
  const int block[] = {0, 0, 1, 2};
  // The two set lines before the first atom share block 0. The line set=second starts block 1 and
  // set(1)=hyd block 2, giving 0, 0, 1, 2.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.atoms[i].set_block, block[i]) << i;
}

// A plain reference is a 1-based atom number, and one with a caret counts back from the atom being
// placed: for atom 4, ^2 is atom 2 and ^1 is atom 3. The first atom sits at the origin and the
// second on the z axis.
TEST_F(MoleculeGroupTest, ZmatrixPlacesAtomsAndRecordsTheDefinitions) {
  // Water and a fourth atom with a torsion; distances in angstrom.
  const Parsed p = parse(
      "$molecule z-matrix\n"
      " 8\n"
      " 1 1 0.96\n"
      " 1 1 0.96 2 104.5\n"
      " 9 1 1.40 ^2 100.0 ^1 60.0\n"
      "$end\n");
  ASSERT_EQ(p.result, 4) << p.out;
  EXPECT_EQ(p.atoms[0].coords[0], 0.0);
  EXPECT_EQ(p.atoms[1].coords[0], 0.0);
  EXPECT_DOUBLE_EQ(p.atoms[1].coords[2], 0.96 * kBohr);
  // Positions are checked through distances and angles, so the test does not depend on the plane
  // in which the third atom is put. The tolerance allows for rounding in the trigonometry.
  EXPECT_NEAR(dist(p.atoms[2], p.atoms[0]), 0.96 * kBohr, 1e-12);
  EXPECT_NEAR(angle(p.atoms[2], p.atoms[0], p.atoms[1]), 104.5 * kDeg, 1e-12);
  EXPECT_NEAR(dist(p.atoms[3], p.atoms[0]), 1.40 * kBohr, 1e-12);
  EXPECT_NEAR(angle(p.atoms[3], p.atoms[0], p.atoms[1]), 100.0 * kDeg, 1e-12);
  // Entries: kind and 0-based atoms, the placed atom first.
  const int e1[15] = {1, 1, 0, -1, -1};
  // Five integers per entry: kind 1 is a distance, 2 an angle and 3 a torsion, then the placed
  // atom and its references, padded with -1. Entries that are not used stay 0, so atom 3 fills two
  // groups of five and atom 4 all three.
  const int e2[15] = {1, 2, 0, -1, -1, 2, 2, 0, 1, -1};
  const int e3[15] = {1, 3, 0, -1, -1, 2, 3, 0, 1, -1, 3, 3, 0, 1, 2};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(p.atoms[0].zmatrix[k], 0);
    EXPECT_EQ(p.atoms[1].zmatrix[k], e1[k]) << k;
    EXPECT_EQ(p.atoms[2].zmatrix[k], e2[k]) << k;
    EXPECT_EQ(p.atoms[3].zmatrix[k], e3[k]) << k;
  }
}

// The header uses bohr, so lengths need no factor. A negative second reference replaces the angle
// with a distance. A negative third reference gives a distance after two distances, but a second
// angle at the same centre after an angle: atom 5 has 100 degrees against atom 2 and 110 against
// atom 3.
TEST_F(MoleculeGroupTest, ZmatrixDistanceFormsAndVariant) {
  // Negative references give distances instead of angles.
  const Parsed p = parse(
      "$molecule units=b z-matrix0\n"
      " 6\n 6 1 2.0\n 6 1 2.0 -2 2.0\n"
      " 6 2 2.0 -3 2.0 -1 3.4641016151377544\n"
      " 6 1 2.5 2 100 -3 110\n"
      " 6 4 2.2 -1 3.0 2 30\n"
      "$end\n");
  ASSERT_EQ(p.result, 6) << p.out;
  const auto& a = p.atoms;
  EXPECT_NEAR(dist(a[2], a[1]), 2.0, 1e-12);
  EXPECT_NEAR(dist(a[2], a[0]), 2.0, 1e-12);
  EXPECT_NEAR(dist(a[3], a[1]), 2.0, 1e-12);
  EXPECT_NEAR(dist(a[3], a[2]), 2.0, 1e-12);
  // Atoms 1, 2 and 3 form a triangle of side 2. The fourth lies across the side 2-3, at twice the
  // height, 2 * sqrt(3) = 3.4641, so its three distances are just reachable with all four atoms in
  // one plane.
  EXPECT_NEAR(dist(a[3], a[0]), 3.4641016151377544, 1e-12);
  EXPECT_NEAR(angle(a[4], a[0], a[1]), 100 * kDeg, 1e-12);
  EXPECT_NEAR(angle(a[4], a[0], a[2]), 110 * kDeg, 1e-12);
  EXPECT_NEAR(dist(a[5], a[3]), 2.2, 1e-12);
  EXPECT_NEAR(dist(a[5], a[0]), 3.0, 1e-12);
  // z-matrix0: the second atom's entry has kind 0.
  EXPECT_EQ(a[1].zmatrix[0], 0);
  const int e3[15] = {1, 3, 1, -1, -1, 1, 3, 2, -1, -1, 1, 3, 0, -1, -1};
  const int e4[15] = {1, 4, 0, -1, -1, 2, 4, 0, 1, -1, 2, 4, 0, 2, -1};
  // Atom 6 mixes the forms: two distances, to atoms 4 and 1, and then a positive third reference,
  // which makes 30 a torsion over atoms 4, 1 and 2.
  const int e5[15] = {1, 5, 3, -1, -1, 1, 5, 0, -1, -1, 3, 5, 3, 0, 1};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(a[3].zmatrix[k], e3[k]) << k;
    EXPECT_EQ(a[4].zmatrix[k], e4[k]) << k;
    EXPECT_EQ(a[5].zmatrix[k], e5[k]) << k;
  }
}

// A z-matrix section may follow Cartesian atoms and refer to them by number. Its first atom is the
// fourth of the molecule, so it gives a full line with distance, angle and torsion.
TEST_F(MoleculeGroupTest, CartesianAtomsContinuedAsZmatrix) {
  const Parsed p = parse(
      "$molecule units=b cartesian\n 6 0 0 0\n 6 0 0 2.5\n 1 1.0 1.0 3.0\n"
      " z-matrix\n 1 1 2.0 2 109.5 3 180.0\n$end\n");
  ASSERT_EQ(p.result, 4) << p.out;
  EXPECT_NEAR(dist(p.atoms[3], p.atoms[0]), 2.0, 1e-12);
  EXPECT_NEAR(angle(p.atoms[3], p.atoms[0], p.atoms[1]), 109.5 * kDeg, 1e-12);
  EXPECT_EQ(p.atoms[3].zmatrix[0], 1);
}

// An absent group is not an error: the result is 0, as it is for an occurrence beyond the last
// one. Group names and keywords match in upper case too.
TEST_F(MoleculeGroupTest, AbsentGroupAndOccurrences) {
  EXPECT_EQ(parse("$control task=energy $end\n").result, 0);
  const std::string two =
      "$molecule cartesian\n 1 0 0 0\n$end\n$molecule cartesian\n 2 0 0 0\n 2 0 0 1\n$end\n";
  EXPECT_EQ(parse(two, 1).result, 1);
  const Parsed second = parse(two, 2);
  ASSERT_EQ(second.result, 2);
  EXPECT_EQ(second.atoms[0].z, 2);
  EXPECT_EQ(parse(two, 3).result, 0);
  EXPECT_EQ(parse("$MOLECULE CARTESIAN\n 1 0 0 0\n $END\n").result, 1);
}

// Refusals must return -1 with a message that names the word or the atom. Words are echoed in
// lower case, so O is reported as 'o', and atoms are counted from 1. Several rows use references
// that cannot work: atom 2 referring to itself, one atom given twice, and ^3 on atom 3, which
// counts back to before the first atom.
TEST_F(MoleculeGroupTest, BadInputIsRefusedWithAMessage) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"$molecule xyz\n 1 0 0 0\n$end\n", "'xyz' ?\n"},
      {"$molecule cartesian\n O 0 0 0\n$end\n", "\n'o' ?\n"},
      {"$molecule cartesian\n 1 0 0 0\n foo\n$end\n", "\n'foo' ?\n"},
      {"$molecule cartesian\n 106 0 0 0\n$end\n", "atomic number 106 out of range"},
      {"$molecule cartesian\n -200 0 0 0\n$end\n", "atomic number -200 out of range"},
      {"$molecule cartesian\n 8 0.0 abc 0.0\n$end\n", "\n atom 1: bad coordinate line\n"},
      {"$molecule cartesian\n 1 0 0 0\n 8 0.0 0.0\n$end\n", "\n atom 2: bad coordinate line\n"},
      {"$molecule units=nm cartesian\n 1 0 0 0\n$end\n", "'nm' ?\n"},
      {"$molecule charge cartesian\n 1 0 0 0\n$end\n", "\n charge?\n"},
      {"$molecule sym=x cartesian\n 1 0 0 0\n$end\n", "\n symmetry?\n"},
      {"$molecule periodic 1 2 3 cartesian\n 1 0 0 0\n$end\n", "\n periodic?\n"},
      {"$molecule periodic 5 5 5 90 90 90 2 2 2 z-matrix\n 1\n$end\n", "p + z ?\n"},
      {"$molecule periodic 5 5 5 90 90 90 2 2 2 cart\n z-matrix\n 1\n$end\n", "p + z ?\n"},
      {"$molecule eng> cartesian\n 1 0 0 0\n$end\n", "'eng>' ?\n"},
      {"$molecule <\n cartesian\n 1 0 0 0\n$end\n", "'<' ?\n"},
      {"$molecule cartesian\n$end\n", "'cartesian' ?\n"},
      {"$molecule cartesian\n 1 0 0 0\n charge x\n$end\n", "\n charge?\n"},
      {"$molecule cartesian\n 1 0 0 0\n", "\n'(end of input)' ?\n"},
      {"$molecule z-matrix\n 8\n 1 2 0.9\n$end\n", "\n atom 2: bad coordinate line\n"},
      {"$molecule z-matrix\n 8\n 1 1 0.9\n 1 1 0.9 1 104\n$end\n",
       "\n atom 3: bad coordinate line\n"},
      {"$molecule z-matrix\n 8\n 1 1 0.9\n 1 ^3 0.9 2 104\n$end\n",
       "\n atom 3: bad coordinate line\n"},
      {"$molecule z-matrix\n 8\n 1 1 0.9\n / \n$end\n", "\n'/' ?\n"},
      {"$molecule cartesian\n 1 0 0 0 k=3\n 1 0 0 1\n$end\n", "\n atom 1: connectivity entry 3?\n"},
      {"$molecule cartesian\n set(200)=x\n 1 0 0 0\n$end\n", "set(200)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.result, -1);
    // The message may be part of a longer output, so the text is searched for rather than compared
    // whole.
    EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
  }
}

// Both texts differ just by the extra co, a valid keyword elsewhere, so it is the count that makes
// the sixth one fail.
TEST_F(MoleculeGroupTest, FiveHeaderKeywordsAtMost) {
  const Parsed five = parse("$molecule c=0 m=1 u=a s=0 r=0 cartesian\n 1 0 0 0\n$end\n");
  EXPECT_EQ(five.result, 1) << five.out;
  const Parsed six = parse("$molecule c=0 m=1 u=a s=0 r=0 co cartesian\n 1 0 0 0\n$end\n");
  EXPECT_EQ(six.result, -1);
  EXPECT_NE(six.out.find("'co' ?"), std::string::npos) << six.out;
}

// Lists of n atoms, K entries each.
struct Lists {
  // Slot s of atom a is element a * k + s of both arrays. Empty slots hold -1 in the list and 0 in
  // the multiplicities.
  int k, n;
  std::vector<int> list, mult;
  Lists(int k_, int n_) : k(k_), n(n_), list(k_ * n_, -1), mult(k_ * n_, 0) {}
  // Writes one direction only and leaves the partner's list alone; that one-sidedness is what the
  // symmetrisation has to repair.
  void add(int atom, int slot, int to, int m) {
    list[atom * k + slot] = to;
    mult[atom * k + slot] = m;
  }
};

// Atom 0 lists 1 and 3, and atom 2 lists 1. Atoms 3 and 1 must therefore gain entries for 0 and 2
// with the multiplicities given on the other side, 1 and 3.
TEST_F(MoleculeGroupTest, ConnectivityIsMadeSymmetric) {
  Lists l(4, 4);
  l.add(0, 0, 1, 2);
  l.add(0, 1, 3, 1);
  l.add(2, 0, 1, 3);
  l.add(1, 0, 0, 1);  // already listed: takes atom 0's multiplicity, then gives it back
  inp_symmetrize_connectivity(l.list.data(), l.mult.data(), l.k, l.n);
  // True when atom a lists b with multiplicity m. The first entry for b decides, and an absent b
  // gives false.
  auto has = [&](int a, int b, int m) {
    for (int s = 0; s < l.k; ++s)
      if (l.list[a * l.k + s] == b) return l.mult[a * l.k + s] == m;
    return false;
  };
  EXPECT_TRUE(has(1, 0, 2));
  EXPECT_TRUE(has(3, 0, 1));
  EXPECT_TRUE(has(1, 2, 3));
  EXPECT_TRUE(has(0, 1, 2));
  // Every entry has its partner.
  for (int a = 0; a < l.n; ++a)
    for (int s = 0; s < l.k && l.list[a * l.k + s] >= 0; ++s) {
      const int b = l.list[a * l.k + s];
      bool back = false;
      // Looks for a in the whole list of b, because an added partner may be in any slot.
      for (int t = 0; t < l.k; ++t) back |= l.list[b * l.k + t] == a;
      EXPECT_TRUE(back) << a << " " << b;
    }
}

// Three atoms name atom 0, which has room for two partners, so the third return entry has no slot.
// The message counts from 1 and calls it atom 1. The call ends the process and therefore runs in a
// child.
TEST_F(MoleculeGroupTest, FullConnectivityListStopsTheRun) {
  Lists l(2, 4);
  l.add(1, 0, 0, 1);
  l.add(2, 0, 0, 1);
  l.add(3, 0, 0, 1);
  const test::ChildResult r = test::run_in_child(
      [&] { inp_symmetrize_connectivity(l.list.data(), l.mult.data(), l.k, l.n); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("connectivity list of atom 1 is full"), std::string::npos) << r.out;
}

// The line charge=0 overrides the header for the first fragment: 8 + 1 + 1 = 10 electrons, 5 of
// each spin. The second has 3 - 1 = 2, one of each. The whole molecule thus has 12 electrons, 6 of
// each spin.
TEST_F(MoleculeGroupTest, MoleculeRecordsOfTwoFragments) {
  set_input(
      "$molecule charge=1 cartesian\n charge=0\n 8 0 0 0\n 1 0 0 1.8\n 1 0 1.8 0\n"
      " / charge=1\n 3 4 0 0\n$end\n");
  const std::string out = test::capture_stdout(
      [] { EXPECT_EQ(inp_read_molecule_records(rec::test::Mol, "", "molecule", 1, 0), 0); });
  EXPECT_EQ(out, "");
  // The first value is for the whole molecule; the second equals the count of the three-atom
  // fragment.
  EXPECT_EQ(values<int>(rec::Natom, 2), (std::vector<int>{4, 3}));
  EXPECT_EQ(values<int>(rec::Na, 2), (std::vector<int>{6, 5}));
  EXPECT_EQ(values<int>(rec::Nb, 2), (std::vector<int>{6, 5}));
  EXPECT_EQ(values<int>(rec::Ncore, 2), (std::vector<int>{0, 0}));
  molecule_rec* mol = mol_load(0, rec::test::Mol);
  EXPECT_EQ(mol->natom, 4);
  EXPECT_EQ(mol->nfrag, 2);
  EXPECT_EQ(mol->frag_na[1], 1);
  EXPECT_EQ(mol->frag_nb[1], 1);
  // The loaded molecule is released after its last use.
  mem(mol, 0, -1);
  set_input("$control task=energy $end\n");
  // An absent group gives -1 here, unlike the 0 of the parser, and must not leave a record behind.
  EXPECT_EQ(inp_read_molecule_records(rec::test::Mol2, "", "molecule", 1, 0), -1);
  EXPECT_EQ(rec_exists(rec::test::Mol2), 0);
}

// The molecule has the odd number of 6 + 1 + 26 + 6 = 39 electrons, hence mult=2. It holds carbon
// twice so that settings made by element can be checked on both atoms.
TEST_F(MoleculeGroupTest, AtomsGroupDefaultsAndOverrides) {
  set_input("$molecule mult=2 cartesian\n 6 0 0 0\n 1 0 0 2\n 26 0 2 0\n 6 2 0 0\n$end\n");
  // Captures the output to keep it out of the test log; the record Molecule then serves all the
  // cases below.
  test::capture_stdout([] { inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0); });
  struct Case {
    const char* group;
    const char* theory;
    int carbon_core_s, iron_core[3], diagonalize;
    const char* printed;
  } cases[] = {
      {"", "HF", 1, {2, 1, 0}, 1,
       " atom   6 core =  1\n atom  26 core =  2,  1\n at.d.=1\n"},
      {"", "DFT", 1, {2, 1, 0}, 0,
       " atom   6 core =  1\n atom  26 core =  2,  1\n at.d.=0\n"},
      {"$atoms mcore=1 $end", "HF", 0, {2, 1, 0}, 1, " atom  26 core =  2,  1\n at.d.=1\n"},
      {"$atoms mcore=2 mocc(6)=0 diag=5 $end", "HF", 1, {1, 0, 0}, 5,
       " atom   6 core =  1\n atom  26 core =  1\n at.d.=5\n"},
      {"$atoms core(60)=0 0 0 $end", "HF", 0, {2, 1, 0}, 1,
       " atom  26 core =  2,  1\n at.d.=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // Replaces the input text without initialising the runtime again, so the molecule record stays
    // in the store.
    set_input(std::string(c.group) + "\n");
    const std::string out =
        test::capture_stdout([&] { inp_read_atoms(rec::Atoms, rec::Molecule, c.theory); });
    // An element is printed once, however many atoms it has, and left out when its core is empty:
    // hydrogen never appears, and carbon is gone in the rows with core 0.
    EXPECT_EQ(out, c.printed);
    std::vector<atom_config_rec> a(4);
    rec_read(rec::Atoms, 0, a.data(), 4 * sizeof(atom_config_rec));
    EXPECT_EQ(a[0].core[0], c.carbon_core_s);
    // Atom 3 is the second carbon and must get the same core as atom 0.
    EXPECT_EQ(a[3].core[0], c.carbon_core_s);
    EXPECT_EQ(a[2].core[0], c.iron_core[0]);
    EXPECT_EQ(a[2].core[1], c.iron_core[1]);
    EXPECT_EQ(a[2].core[2], c.iron_core[2]);
    // Without a diag key HF gives 1 and DFT 0; a typed value, such as 5, is stored as it is.
    EXPECT_EQ(a[0].diagonalize, c.diagonalize);
    // Carbon: 2s + 1p active = 5 orbitals; hydrogen level 0; iron's d shell.
    EXPECT_EQ(a[0].n_active_orbitals, 5);
    EXPECT_EQ(a[0].n_core_orbitals, c.carbon_core_s);
    EXPECT_EQ(a[0].lmax_valence, 1);
    EXPECT_EQ(a[1].active[0], 1);
    EXPECT_EQ(a[1].lmax_valence, 0);
    EXPECT_EQ(a[1].occupation[0], 1);
    // Iron counts four s orbitals, three p sets of 3 and one d set of 5, 18 in all. The total is
    // the same in each row, so changing the core does not alter the active count.
    EXPECT_EQ(a[2].n_active_orbitals, 4 + 9 + 5);
    EXPECT_EQ(a[2].lmax_valence, 2);
    EXPECT_EQ(a[2].occupation[2], 6);
    EXPECT_EQ(a[2].n_ecp_orbitals, 0);
  }
}

} // namespace
}  // namespace molecule_group_test
} // namespace talvero
