// Element data (symbols, masses, nuclear mass numbers) and the finite-nucleus
// model: a normalised Gaussian nuclear charge whose width follows from the
// nuclear mass number.
#pragma once

namespace talvero {

constexpr int MOL_MAX_ELEMENT = 105;      // last element of the symbol and mass tables
constexpr int MOL_MAX_MASS_NUMBER_Z = 118; // last atomic number of the mass-number tables

// Symbol of atomic number z; "?" when z < 1 or z > 105.
const char* mol_element_symbol(int z);
// Electron masses per atomic mass unit (CODATA 2018).
inline constexpr double MOL_ELECTRON_MASSES_PER_AMU = 1822.888486209;

// Mass (amu) of atomic number z; 0 when z < 1 or z > 105.
double mol_atomic_mass(int z);
// Nuclear mass number of z (0..118) from table 0 or 1; 0 outside.
int mol_nuclear_mass_number(int z, int table);

// Gaussian charge model of one nucleus. table -1 keeps *exponent; 0 or 1
// takes the mass number from that table and sets *exponent. *coef receives
// |z| (exponent/pi)^(3/2). |z| must lie in 0..118 when a table is used.
void mol_nuclear_gaussian(double* exponent, double* coef, int z, int table);

// Master only: loads the molecule, sets the model, fills exponents and
// coefficients when the model is nonzero, prints them and stores it back.
void mol_finite_nucleus(const char* name, int model);

} // namespace talvero
