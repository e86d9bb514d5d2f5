// Element tables and the finite-nucleus model.
#include "molecule/elements.hpp"

#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace talvero {

namespace {

// The index is the atomic number, and slot 0 answers for numbers outside the table. Three
// characters hold two letters and the terminating zero, so a three-letter symbol would not fit.
constexpr char kSymbols[MOL_MAX_ELEMENT + 1][3] = {
    "?",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si",
    "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu",
    "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru",
    "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr",
    "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",
    "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac",
    "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Ku",
    "Ns"};

// Must stay in step with kSymbols, since both are indexed by atomic number and share one length.
// Chlorine (17) has 34.96885, the mass of its lighter stable isotope, not the natural average of
// about 35.45.
constexpr double kMasses[MOL_MAX_ELEMENT + 1] = {
    0.0,      1.007825, 4.0026,   7.016,    9.01218,  11.00931, 12.0,     14.00307, 15.99491,
    18.9984,  19.99244, 22.9898,  23.98504, 26.98153, 27.97693, 30.97376, 31.97207, 34.96885,
    39.948,   38.96371, 39.96259, 44.95592, 47.9,     50.944,   51.9405,  54.9381,  55.9349,
    58.9332,  57.9353,  62.9298,  63.9291,  68.9257,  73.9219,  74.9216,  79.9165,  78.9183,
    83.9115,  84.9117,  87.9056,  89.9054,  89.9043,  92.906,   97.9055,  97.0,     101.9037,
    102.9048, 105.9032, 106.9041, 113.9036, 114.9041, 119.9022, 120.9038, 129.9067, 126.9044,
    131.9042, 132.9054, 137.9052, 138.9063, 139.9054, 140.9076, 141.9077, 144.9127, 151.9197,
    152.9212, 157.9241, 158.9253, 163.9292, 164.9303, 165.9303, 168.9342, 173.9389, 174.9408,
    179.9465, 180.948,  183.9509, 186.9557, 191.9615, 192.9629, 194.9648, 196.9665, 201.9706,
    204.9744, 207.9766, 208.9804, 208.9824, 209.9871, 222.0176, 223.0197, 226.0254, 227.0278,
    232.0381, 231.0359, 238.0508, 237.0482, 244.0642, 243.0614, 247.0703, 247.0703, 251.0796,
    252.0829, 257.0751, 258.0986, 259.1009, 260.1053, 261.1087, 262.0};

// Second mass-number table; the first differs only at Z = 60, 66, 67, 68.
constexpr int kMassNumbers[MOL_MAX_MASS_NUMBER_Z + 1] = {
    0,   1,   4,   7,   9,   11,  12,  14,  16,  19,  20,  23,  24,  27,  28,  31,  32,
    35,  40,  39,  40,  45,  48,  51,  52,  55,  56,  59,  58,  63,  64,  69,  74,  75,
    80,  79,  84,  85,  88,  89,  90,  93,  98,  98,  102, 103, 106, 107, 114, 115, 120,
    121, 130, 127, 132, 133, 138, 139, 140, 141, 142, 145, 152, 153, 158, 159, 164, 165,
    166, 169, 174, 175, 180, 181, 184, 187, 192, 193, 195, 197, 202, 205, 208, 209, 209,
    210, 222, 223, 226, 227, 232, 231, 238, 237, 244, 243, 247, 247, 251, 252, 257, 258,
    259, 262, 263, 262, 266, 264, 277, 268, 281, 272, 285, 287, 289, 289, 289, 291, 293};

} // namespace

const char* mol_element_symbol(int z) {
  return z < 1 || z > MOL_MAX_ELEMENT ? kSymbols[0] : kSymbols[z];
}

double mol_atomic_mass(int z) { return z < 1 || z > MOL_MAX_ELEMENT ? 0.0 : kMasses[z]; }

// Table 0 is the array with four entries replaced by the switch; every other table value reads the
// array as it stands. For z = 66 table 0 gives 162 and table 1 gives 164.
int mol_nuclear_mass_number(int z, int table) {
  if (z < 0 || z > MOL_MAX_MASS_NUMBER_Z) return 0;
  if (table == 0) {
    switch (z) {
    case 60: return 144;
    case 66: return 162;
    case 67: return 162;
    case 68: return 168;
    default: break;
    }
  }
  return kMassNumbers[z];
}

// With a negative table *exponent is an input and must be positive; otherwise it is overwritten
// before the coefficient uses it. The sign of z is dropped for both results.
void mol_nuclear_gaussian(double* exponent, double* coef, int z, int table) {
  const int za = std::abs(z);
  if (table >= 0) {
    const double a = mol_nuclear_mass_number(za, table);
    // 0.836 A^(1/3) + 0.570 fm, in bohr (52917.7249 fm per bohr).
    const double r = (8360.0 * std::cbrt(a) + 5700.0) / 529177249.0;
    *exponent = 3.0 / (2.0 * r * r);
  }
  *coef = za * std::pow(*exponent / std::numbers::pi, 1.5);
}

void mol_finite_nucleus(const char* name, int model) {
  molecule_rec* mol = mol_load(0, name);
  if (!mol) return;
  // Model 0 changes only this number: exponents and coefficients already in the record stay, and
  // the record is still stored below.
  mol->nuc_model = model;
  if (model != 0) {
    const int n = mol->natom;
    for (int i = 0; i < n; ++i) {
      // Atomic numbers beyond the mass-number tables keep a point nucleus.
      const int za = std::abs(mol->z[i]);
      // An exponent that is already positive is kept and only its coefficient is renewed. A second
      // call with another model therefore does not replace widths set by the first. Model 1 reads
      // mass-number table 0, any other nonzero model table 1.
      if (mol->nuc_exponent[i] > 0.0)
        mol_nuclear_gaussian(&mol->nuc_exponent[i], &mol->nuc_coef[i], mol->z[i], -1);
      else if (za <= MOL_MAX_MASS_NUMBER_Z)
        mol_nuclear_gaussian(&mol->nuc_exponent[i], &mol->nuc_coef[i], mol->z[i],
                             model == 1 ? 0 : 1);
    }
    std::printf("\n Finite nucleus model (%d):\n", model);
    for (int i = 0; i < n; ++i) {
      // Atoms with a negative number get their exponent and coefficient above but are not listed.
      if (mol->z[i] < 0) continue;
      // One line is printed per distinct pair of atomic number and exponent. Exact comparison is
      // enough, because like atoms filled from the same table go through the same arithmetic; an
      // atom with its own exponent gets its own line.
      bool seen = false;
      for (int j = 0; j < i && !seen; ++j)
        seen = mol->z[j] == mol->z[i] && mol->nuc_exponent[j] == mol->nuc_exponent[i];
      if (!seen)
        std::printf(" atomic number %3d:  a = %12.6e, c = %12.6e\n", mol->z[i],
                    mol->nuc_exponent[i], mol->nuc_coef[i]);
    }
  }
  mol_store(name, mol);
  mem(mol, 0, -1);
}

} // namespace talvero
