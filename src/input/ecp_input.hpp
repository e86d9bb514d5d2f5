// Effective core potentials from the library group `ecp` (one ecp_atom_rec
// per atom, the record "ECP", the counts "Necp", reduced nuclear charges and
// the ECP-replaced shells in "Atoms"), and the kinetic-energy corrections of
// the group `kinetic` carried in the same record.
#pragma once

#include "molecule/ecp_record.hpp"

#include <cstdio>

namespace talvero {


// Master. Reads the group `ecp` of the library (file, or the input for an
// empty name) for the molecule's atoms. Returns 1 when the library holds the
// group, else 0. Writes "Necp"; with the group also the atoms record, and
// when some atom has core electrons the ECP record and the molecule with
// reduced nuclear charges.
int inp_read_ecp(const char* file, const char* record, const char* molecule, const char* atoms);

// Reads the group `ecp` of an open library: one record per atom (atomic
// numbers z, set names of `width` bytes) in a new memory-stack block, or null
// when the library has no such group.
ecp_atom_rec* inp_read_ecp_library(std::FILE* file, const int* z, const char* names, int width,
                                   int n);

// Prints the ECP table: the first atom and every later atom whose atomic
// number and record differ from all earlier atoms.
void inp_print_ecp(const ecp_atom_rec* records, const int* z, int n);

// Master. Reads the group `kinetic` of the library; with corrections present
// writes the record (one ecp_atom_rec per atom) and "Necp" = -1, and requires the
// finite-nucleus model 2 (a negative *nuc becomes 2).
void inp_read_kinetic_corrections(const char* file, const char* record, const char* molecule,
                                  int* nuc);

} // namespace talvero
