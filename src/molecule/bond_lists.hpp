// Connectivity lists of a molecule from covalent radii.
#pragma once

#include <array>

namespace talvero {

// Covalent radii by atomic number 0..104: in angstrom, and in bohr (the
// angstrom value times 1.89).
extern const std::array<double, 105> covalent_radius_angstrom;
extern const std::array<double, 105> covalent_radius_table;

// list and mult (n rows of K ints) are overwritten: row i lists the atoms
// bonded to atom i in index order (at most K; empty slots -1) with
// multiplicity 1 (empty slots 0). Atoms i, j are bonded when
// |p_i - p_j| <= s + 1.2 r_i r_j / s, s = r_i + r_j. A negative atomic number
// counts as 0; one above 104 takes the radius of 104.
void mol_bond_lists_from_radii(int* list, int* mult, const double* points, const int* Z, int K,
                               int n);

} // namespace talvero
