// Kinetic-energy corrections of the ECP library: the group `kinetic`, per
// element a list of Gaussians c exp(-a r^2), read into one ecp_atom_rec of
// kind -2 per atom.
#pragma once

#include "molecule/ecp_record.hpp"

#include <cstdio>

namespace talvero {

// Rewinds the open file and reads the group `kinetic`: a new memory-stack
// array of n records (kind -2, Lmax -1, local terms of power 2), or null when
// the file has no such group. The caller frees the array.
ecp_atom_rec* ecp_read_kinetic_corrections(std::FILE* file, const int* z, int n);

// Prints the summary: one line per atom unless an earlier atom has the same
// atomic number and an identical record.
void ecp_print_kinetic_corrections(const ecp_atom_rec* records, const int* z, int n);

} // namespace talvero
