// The molecule in the report ("Atomic Coordinates") and as the "$molecule"
// result group. Master only.
#pragma once

#include <cstdio>

namespace talvero {

struct molecule_rec;

// "Atomic Coordinates" block (coordinates in bohr, printed in angstrom); with
// analyse set and n >= 2 also the formula and the interatomic distances of
// bonded pairs with the largest distance.
void out_print_molecule(const int* Z, const double* coordinates, int n, int analyse);

// Writes "$molecule" for the input atoms of the molecule: Cartesian, or as
// a z-matrix when the molecule has one and force_cartesian is 0. Lengths in
// bohr when the report-unit flag is set, else in angstrom.
void out_write_molecule_group(std::FILE* stream, const molecule_rec* mol, const char* tag,
                              int force_cartesian);

// One atom's connectivity list ("  k=%d" then ",%d", 1-based, "(%d)" after an
// entry whose multiplicity is not 1), then the end of the line.
void out_write_k_list(std::FILE* stream, const int* entries, const int* multiplicities, int k,
                      int atom);

} // namespace talvero
