// The "$molecule" result group: a molecule written in the syntax of the
// `molecule` input group, every line behind a caller's tag.
#pragma once

#include <cstdio>

namespace talvero {

struct molecule_rec;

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
