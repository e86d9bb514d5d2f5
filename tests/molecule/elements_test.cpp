// Element tables and the finite-nucleus model.
#include "molecule/elements.hpp"

#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace talvero {
namespace elements_test {
namespace {

// Numbers without a symbol give "?", including zero and negative ones; 105 and 106 lie on either
// side of the upper end.
TEST(Elements, SymbolsByAtomicNumber) {
  struct {
    int z;
    const char* symbol;
  } cases[] = {{-1, "?"}, {0, "?"},    {1, "H"},    {2, "He"},  {6, "C"},  {8, "O"},
               {26, "Fe"}, {54, "Xe"}, {79, "Au"}, {92, "U"},  {103, "Lr"}, {104, "Ku"},
               {105, "Ns"}, {106, "?"}, {1000, "?"}};
  for (const auto& c : cases) EXPECT_STREQ(mol_element_symbol(c.z), c.symbol) << c.z;
}

// Outside the table the mass is 0.0, so a caller that divides by it has to check first.
TEST(Elements, MassesByAtomicNumber) {
  struct {
    int z;
    double mass;
  } cases[] = {{0, 0.0},        {1, 1.007825},  {6, 12.0},  {8, 15.99491}, {17, 34.96885},
               {43, 97.0},      {92, 238.0508}, {105, 262.0}, {106, 0.0},   {-3, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(mol_atomic_mass(c.z), c.mass) << c.z;
}

// The second argument selects the table: 0 for the first column, 1 for the second.
TEST(Elements, MassNumberTablesDifferAtFourElements) {
  struct {
    int z, first, second;
  } cases[] = {{1, 1, 1},       {6, 12, 12},    {60, 144, 142}, {66, 162, 164},
               {67, 162, 165},  {68, 168, 166}, {92, 238, 238}, {118, 293, 293}};
  for (const auto& c : cases) {
    EXPECT_EQ(mol_nuclear_mass_number(c.z, 0), c.first) << c.z;
    EXPECT_EQ(mol_nuclear_mass_number(c.z, 1), c.second) << c.z;
  }
  // Counting over 0 .. 118 shows that no element besides 60, 66, 67 and 68 differs, which the
  // listed cases alone could not.
  int differ = 0;
  for (int z = 0; z <= 118; ++z)
    differ += mol_nuclear_mass_number(z, 0) != mol_nuclear_mass_number(z, 1);
  EXPECT_EQ(differ, 4);
}

// Exponent from the nuclear radius 0.836 A^(1/3) + 0.570 fm.
double expected_exponent(int mass_number) {
  const double r_fm = 0.836 * std::cbrt(static_cast<double>(mass_number)) + 0.570;
  const double r = r_fm / 52917.7249;
  // A Gaussian exp(-xi r^2) has mean square radius 1.5 / xi, solved here for xi with r in bohr.
  // Mass number 1 gives 1.406 fm = 2.657e-5 bohr and xi = 2.12e9.
  return 1.5 / (r * r);
}

TEST(Elements, NuclearGaussianExponentAndNormalisation) {
  double xi = 0.0, coef = 0.0;
  mol_nuclear_gaussian(&xi, &coef, 1, 0);
  EXPECT_NEAR(xi, expected_exponent(1), 1e-12 * xi);
  EXPECT_NEAR(xi, 2.12e9, 0.01e9);
  // The distribution c exp(-xi r^2) integrates to Z.
  EXPECT_NEAR(coef * std::pow(std::numbers::pi / xi, 1.5), 1.0, 1e-12);

  mol_nuclear_gaussian(&xi, &coef, 60, 0);
  EXPECT_NEAR(xi, expected_exponent(144), 1e-12 * xi);
  // A negative atomic number is treated as its absolute value, so the integral below is +60; the
  // last argument now picks the second table.
  mol_nuclear_gaussian(&xi, &coef, -60, 1);
  EXPECT_NEAR(xi, expected_exponent(142), 1e-12 * xi);
  EXPECT_NEAR(coef * std::pow(std::numbers::pi / xi, 1.5), 60.0, 1e-10);

  // With -1 as last argument xi is an input: it stays as given and just the coefficient is
  // computed from it.
  xi = 1e9;
  mol_nuclear_gaussian(&xi, &coef, 8, -1);
  EXPECT_EQ(xi, 1e9);
  EXPECT_NEAR(coef, 8.0 * std::pow(1e9 / std::numbers::pi, 1.5), 1e-12 * coef);
}

// A stored molecule of the given atoms; input exponents as given.
void store_molecule(const std::vector<int>& z, const std::vector<double>& exponent) {
  const int n = static_cast<int>(z.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  // Clears whole records, so fields not set below are zero and not leftover memory.
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = z[i];
    r[i].nuc_exponent = exponent[i];
    // Spaces the atoms one unit apart along x so that no two coincide.
    r[i].coords[0] = i;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
}

TEST(Elements, FiniteNucleusModelOnTheStoredMolecule) {
  test::init_runtime(16, 16);
  for (int model : {1, 2}) {
    SCOPED_TRACE(model);
    // Stored afresh for each model, because a nonzero exponent counts as given and is kept: values
    // left by model 1 would survive into model 2. The atoms cover a repeated hydrogen, a ghost
    // oxygen (-8) and an oxygen with its own exponent.
    store_molecule({1, 60, 1, -8, 8}, {0.0, 0.0, 0.0, 0.0, 1e9});
    const std::string out = test::capture_stdout([&] { mol_finite_nucleus(rec::Molecule, model); });
    molecule_rec* mol = mol_load(0, rec::Molecule);
    EXPECT_EQ(mol->nuc_model, model);
    EXPECT_NEAR(mol->nuc_exponent[0], expected_exponent(1), 1e-6 * mol->nuc_exponent[0]);
    // Model 1 uses the first mass number table and model 2 the second, one more than the table
    // argument of mol_nuclear_mass_number.
    EXPECT_NEAR(mol->nuc_exponent[1], expected_exponent(model == 1 ? 144 : 142),
                1e-12 * mol->nuc_exponent[1]);
    // The ghost oxygen gets the exponent and coefficient of |Z|.
    EXPECT_NEAR(mol->nuc_exponent[3], expected_exponent(16), 1e-12 * mol->nuc_exponent[3]);
    EXPECT_NEAR(mol->nuc_coef[3] * std::pow(std::numbers::pi / mol->nuc_exponent[3], 1.5), 8.0,
                1e-10);
    // The exponent supplied with the atom overrides the model; mass number 16 would have given
    // another value, as for the ghost.
    EXPECT_EQ(mol->nuc_exponent[4], 1e9);
    mem(mol, 0, -1);
    // One line per distinct (Z, exponent) of the real atoms: H, Nd, O.
    EXPECT_NE(out.find("\n Finite nucleus model (" + std::to_string(model) + "):\n"),
              std::string::npos);
    // Five atoms give three lines: the two hydrogens share one and the ghost has none.
    int lines = 0;
    for (std::size_t at = out.find(" atomic number "); at != std::string::npos;
         at = out.find(" atomic number ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 3) << out;
    EXPECT_NE(out.find(" atomic number   8:  a = 1.000000e+09, c = "), std::string::npos) << out;
    EXPECT_EQ(out.find(" atomic number  -8"), std::string::npos) << out;
  }
}

TEST(Elements, ModelZeroKeepsPointNucleiAndPrintsNothing) {
  test::init_runtime(16, 16);
  store_molecule({1, 6}, {0.0, 0.0});
  const std::string out = test::capture_stdout([] { mol_finite_nucleus(rec::Molecule, 0); });
  EXPECT_EQ(out, "");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  // Model 0 is stored as such, and zero exponents and coefficients stand for point nuclei.
  EXPECT_EQ(mol->nuc_model, 0);
  EXPECT_EQ(mol->nuc_exponent[0], 0.0);
  EXPECT_EQ(mol->nuc_coef[1], 0.0);
  mem(mol, 0, -1);
}

} // namespace
}  // namespace elements_test
} // namespace talvero
