// Molecule output: the coordinate, formula and distance printout, and the
// "$molecule" group in Cartesian, fragment, periodic and z-matrix form,
// read back by the input readers.
#include "molecule/molecule_output.hpp"

#include "input/molecule_group.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace molecule_output_test {
namespace {

using test::read_molecule;
using test::untagged;
using Vec = std::vector<double>;

constexpr double kOneAngstrom = 1.8897259885789233; // bohr per angstrom of the input

class MoleculeOutputTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// ---- printout ----

TEST_F(MoleculeOutputTest, WaterCoordinatesFormulaAndDistances) {
  // The two hydrogens are 1.41421 angstrom apart. The expected rows leave that pair out, but it
  // still decides the "largest" line.
  const int Z[3] = {8, 1, 1};
  const Vec xyz = {0, 0, 0, kOneAngstrom, 0, 0, 0, kOneAngstrom, 0};
  const std::string out = test::capture_stdout([&] { out_print_molecule(Z, xyz.data(), 3, 1); });
  EXPECT_EQ(out, "\n Atomic Coordinates:\n"
                 "   8     0.00000000   0.00000000   0.00000000\n"
                 "   1     1.00000000   0.00000000   0.00000000\n"
                 "   1     0.00000000   1.00000000   0.00000000\n"
                 " #\n"
                 "  formula: H2O\n"
                 "  internuclear distances:"
                 "\n  O1    |  H1   : 1.00000  H2   : 1.00000"
                 "\n  H1    |  O1   : 1.00000"
                 "\n  H2    |  O1   : 1.00000"
                 "\n"
                 "     largest =    1.41421\n"
                 "\n");
}

TEST_F(MoleculeOutputTest, OneAtomPrintsOnlyCoordinates) {
  // With a single atom there are no distances, and the formula line is absent too. The negative
  // atomic number is printed with its sign.
  const int Z[1] = {-6};
  const Vec xyz = {0, -kOneAngstrom, 0};
  EXPECT_EQ(test::capture_stdout([&] { out_print_molecule(Z, xyz.data(), 1, 1); }),
            "\n Atomic Coordinates:\n  -6     0.00000000  -1.00000000   0.00000000\n #\n\n");
}

TEST_F(MoleculeOutputTest, DistanceRowsHoldFourEntriesAndGhostsCountAsZero) {
  // Carbon with six hydrogens at 1 angstrom on the axes, a ghost far away.
  const int Z[8] = {6, 1, 1, 1, 1, 1, 1, -1};
  const double a = kOneAngstrom;
  const Vec xyz = {0, 0, 0, a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a, 0, 0, 9 * a};
  const std::string out = test::capture_stdout([&] { out_print_molecule(Z, xyz.data(), 8, 1); });
  // The ghost appears in the formula as "__" without adding to the hydrogens, which stay at six.
  EXPECT_NE(out.find("  formula: __H6C\n"), std::string::npos) << out;
  // Carbon's six neighbours are split 4 + 2, and the continuation line has a blank label. The row
  // of H1 names only the carbon, not the other hydrogens 1.41 angstrom or more away.
  EXPECT_NE(out.find("\n  C1    |  H1   : 1.00000  H2   : 1.00000  H3   : 1.00000  H4   : 1.00000"
                     "\n        |  H5   : 1.00000  H6   : 1.00000"
                     "\n  H1    |  C1   : 1.00000"),
            std::string::npos)
      << out;
  // In the distance table the ghost is labelled by its element and numbered after the six real
  // hydrogens. Its row stays empty but is still printed.
  EXPECT_NE(out.find("\n  H7    |\n     largest =   10.00000\n\n"), std::string::npos) << out;
}

// ---- molecule group ----

std::string written(const molecule_rec* mol, const char* tag, int force_cartesian = 0) {
  // The writer needs a C stream, so the text takes a detour through a temporary file, which
  // disappears when it is closed.
  std::FILE* f = std::tmpfile();
  out_write_molecule_group(f, mol, tag, force_cartesian);
  // Besides going back to the start, repositioning is what C requires between writing to and
  // reading from the same stream.
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  return text;
}

// Same atoms, coordinates (to the written precision), names, lists and
// fragment charges.
void expect_same_molecule(const molecule_rec* b, const molecule_rec* a, double tol) {
  // The sizes are checked with ASSERT because the loops below index both molecules with a's
  // counts.
  ASSERT_EQ(b->natom, a->natom);
  ASSERT_EQ(b->nfrag, a->nfrag);
  EXPECT_EQ(b->report_bohr, a->report_bohr);
  EXPECT_EQ(b->na, a->na);
  EXPECT_EQ(b->nb, a->nb);
  // Runs to nfrag inclusive: the fragments are numbered from 1, and entry 0 stands in front of
  // them.
  for (int f = 0; f <= a->nfrag; ++f) {
    EXPECT_EQ(b->frag_charge[f], a->frag_charge[f]) << f;
    EXPECT_EQ(b->frag_mult[f], a->frag_mult[f]) << f;
  }
  for (int i = 0; i < a->natom; ++i) {
    EXPECT_EQ(b->z[i], a->z[i]);
    EXPECT_EQ(b->frag_of[i], a->frag_of[i]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b->coords[3 * i + k], a->coords[3 * i + k], tol);
    // Names lie in fixed slots of 32 characters per atom, so atom i's name starts at 32 * i.
    EXPECT_STREQ(b->basis_name + 32 * i, a->basis_name + 32 * i);
    EXPECT_STREQ(b->type_name + 32 * i, a->type_name + 32 * i);
    // Each atom has 32 places in both lists. All are compared, so leftovers behind the used places
    // would count as a difference.
    for (int s = 0; s < 32; ++s) {
      EXPECT_EQ(b->bond_list[32 * i + s], a->bond_list[32 * i + s]);
      EXPECT_EQ(b->bond_mult[32 * i + s], a->bond_mult[32 * i + s]);
    }
  }
}

TEST_F(MoleculeOutputTest, NeutralSingletInAngstromHasNoChargeOrUnitLine) {
  molecule_rec* mol = read_molecule("$molecule cartesian\n 8 0 0 0\n 8 0 0 1.21\n$end\n");
  // The expected text is complete, so an added charge, multiplicity or unit line would fail the
  // comparison. The tag starts every line, including the first and last.
  EXPECT_EQ(written(mol, "mol>"),
            "mol>$molecule\n"
            "mol> cartesian\n"
            "mol>   8     0.00000000   0.00000000   0.00000000\n"
            "mol>   8     0.00000000   0.00000000   1.21000000\n"
            "mol>$end\n");
  mem(mol, 0, -1);
}

TEST_F(MoleculeOutputTest, CartesianGroupReadsBackToTheSameMolecule) {
  // Combines a non-default multiplicity, bohr units, two fragments, a basis name given for one
  // element only, and an atom with a type and a list.
  const char* text =
      "$molecule mult=2 units=b cartesian\n"
      " set(7)=nit\n"
      " 7 5.0 5.0 5.0\n"
      " /\n"
      " set=base\n"
      " 8 0.1 0.2 0.3 type=ow k=3(2),4\n"
      " 1 1.9 0.2 0.3\n"
      " 1 0.1 2.0 0.3\n"
      "$end\n";
  molecule_rec* a = read_molecule(text);
  ASSERT_NE(a, nullptr);
  const std::string out = written(a, "<");
  // The multiplicity stands twice, once for the group and once for the first fragment. The
  // element-bound name "set(7)=nit" comes back as a plain "set=nit" before the atom it applies to.
  EXPECT_NE(out.find("<$molecule\n< mult=2\n< unit=b\n< cartesian\n< mult=2\n< set=nit\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" type=ow  k=3(2),4\n"), std::string::npos) << out;
  // No multiplicity line follows the slash: the second fragment is a singlet, which reading back
  // restores as 1.
  EXPECT_NE(out.find("< /\n< set=base\n"), std::string::npos) << out;
  molecule_rec* b = read_molecule(untagged(out, "<"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->nfrag, 2);
  EXPECT_EQ(b->frag_mult[2], 1);
  // The coordinates are written in bohr with eight decimals, so rounding changes them by at most
  // 5e-9 and 1e-8 is enough.
  expect_same_molecule(b, a, 1e-8);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

// The group written for the stored "Molecule", tag removed, read by the
// molecule-group reader into the record "Molecule2".
TEST_F(MoleculeOutputTest, ChargedFragmentsReadBackThroughTheMoleculeRecords) {
  // The fragment charges +1 and -1 add up to the group's charge of 0, so the written group carries
  // charge lines in its fragments only.
  const std::string input =
      "$molecule charge=0 cartesian\n"
      " charge=1\n"
      " 7 0 0 0\n 1 0 0 1.0\n 1 0.94 0 -0.33\n 1 -0.47 0.82 -0.33\n 1 -0.47 -0.82 -0.33\n"
      " /\n"
      " charge=-1\n"
      " 17 3.5 0 0\n"
      "$end\n";
  // A return value of 0 means the group was read. ASSERT is used since the load that follows
  // depends on the record.
  ASSERT_EQ(inp_read_molecule_records(rec::Molecule, test::write_temp_file(input).c_str(),
                                      "molecule", 1, 0),
            0);
  molecule_rec* a = mol_load(0, rec::Molecule);
  const std::string out = written(a, "mol>");
  EXPECT_NE(out.find("mol> cartesian\nmol> charge=1\nmol>   7 "), std::string::npos) << out;
  EXPECT_NE(out.find("mol> /\nmol> charge=-1\nmol>  17 "), std::string::npos) << out;
  // The second record has its own name, so the copy is loaded from the written text and not from
  // the record of the original.
  ASSERT_EQ(inp_read_molecule_records(rec::test::Molecule2,
                                      test::write_temp_file(untagged(out, "mol>")).c_str(),
                                      "molecule", 1, 0),
            0);
  molecule_rec* b = mol_load(0, rec::test::Molecule2);
  EXPECT_EQ(b->frag_charge[1], 1);
  EXPECT_EQ(b->frag_charge[2], -1);
  // Angstrom with eight decimals.
  expect_same_molecule(b, a, 1e-8 / 0.529177249);
  mem(a, 0, -1);
}

TEST_F(MoleculeOutputTest, PeriodicCellIsWrittenWithItsRepeatCounts) {
  // The numbers are three cell lengths, three angles and the repeat counts 2 1 1.
  molecule_rec* a =
      read_molecule("$molecule periodic 3 4 5 80 85 95 2 1 1 cartesian\n 2 0.5 0.5 0.5\n$end\n");
  const std::string out = written(a, "");
  EXPECT_NE(out.find("$molecule\n periodic\n   3.00000000   4.00000000   5.00000000\n"
                     "  80.00000000  85.00000000  95.00000000\n   2   1   1\n cartesian\n"),
            std::string::npos)
      << out;
  // Only the atoms of one cell are written.
  molecule_rec* b = read_molecule(out);
  // If the writer had put out the repeated atoms too, reading would repeat them again and the atom
  // count would grow.
  EXPECT_EQ(b->natom, a->natom);
  EXPECT_EQ(b->ncell, 2);
  // Six coordinates cover the one input atom in both cells.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(b->coords[k], a->coords[k], 1e-7);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

// Signed volume of the first four atoms: tells a geometry from its mirror
// image.
double chirality(const molecule_rec* m) {
  // Computes u * (v x w) from the edges leaving atom 0. Shifts and rotations keep its sign and a
  // reflection reverses it. The molecule needs at least four atoms, and the first four must not
  // lie in one plane, where the result is zero.
  const double* x = m->coords;
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 + k] - x[k];
    v[k] = x[6 + k] - x[k];
    w[k] = x[9 + k] - x[k];
  }
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
         u[2] * (v[0] * w[1] - v[1] * w[0]);
}

TEST_F(MoleculeOutputTest, ZmatrixGroupReadsBackToTheSameGeometry) {
  // The rows use plain, negative and "^" references, so each way of placing an atom has to survive
  // writing and reading. Later rows refer only to atoms above them.
  const char* text =
      "$molecule z-matrix\n"
      " 6\n"
      " 8 1 1.43\n"
      " 1 2 0.96 1 108.0\n"
      " 1 1 1.09 2 110.0 3 60.0\n"
      " 9 1 1.35 2 109.0 ^1 -115.0\n"
      " 1 1 1.09 -2 2.05 3 -50.0\n"
      " 17 1 1.80 -2 2.60 -6 2.30\n"
      " 1 7 2.50 1 30.0 -2 40.0\n"
      "$end\n";
  molecule_rec* a = read_molecule(text);
  ASSERT_NE(a, nullptr);
  const std::string out = written(a, "mol>");
  EXPECT_NE(out.find("mol> z-matrix\n"), std::string::npos) << out;
  // Second atom: 1-based reference and the distance in angstrom.
  EXPECT_NE(out.find("\nmol>   8    1    1.43000000\n"), std::string::npos) << out;
  molecule_rec* b = read_molecule(untagged(out, "mol>"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->natom, a->natom);
  // The 15 stored numbers per atom must agree exactly, while the coordinates are compared with a
  // tolerance below.
  for (int k = 0; k < 15 * a->natom; ++k) EXPECT_EQ(b->zmatrix[k], a->zmatrix[k]) << k;
  // Same shape: every interatomic distance, and the same handedness.
  for (int i = 0; i < a->natom; ++i)
    for (int j = 0; j < i; ++j) {
      // Distances do not depend on how the molecule is placed in space. They are also the same for
      // its mirror image, so the handedness needs the separate check after the loop.
      auto d = [i, j](const molecule_rec* m) {
        const double* x = m->coords;
        return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1],
                          x[3 * i + 2] - x[3 * j + 2]);
      };
      EXPECT_NEAR(d(b), d(a), 1e-6) << i << " " << j;
    }
  // The product is positive only if both volumes are nonzero and have the same sign.
  EXPECT_GT(chirality(a) * chirality(b), 0.0);
  // Forced Cartesian form of the same molecule.
  EXPECT_NE(written(a, "", 1).find(" cartesian\n"), std::string::npos);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

} // namespace
}  // namespace molecule_output_test
} // namespace talvero
