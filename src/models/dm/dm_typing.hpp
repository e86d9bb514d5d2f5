// Bonds and environment typing of the DM model: which atoms are bonded, the
// environment code list of an atom's bonded surroundings, and the named
// type of every atom from the record's environment patterns.
#pragma once

#include "models/dm/dm_params.hpp"

#include <cstdint>

namespace talvero {

// B (n x n, i + j n) = 1 for the pairs closer than rb of their type pair.
void dm_bond_matrix(int* B, const int* tix, const double* R, const double* rb, int n);
// The code words of the atoms reached from the root within depth bond
// levels, in atom order, then the terminator (w holds n + 1 words); returns
// the number of words before the terminator.
int dm_env_code_build(uint32_t* w, const int* Z, const int* B, int root, int n, int depth);
// named[a] = the named index of the first pattern equal to the sorted code
// list of atom a, or -1 with a "! %3d: " line; returns the number of atoms
// left without a named type.
int dm_env_code_match(int* named, const int* Z, const int* B, const dmdata_rec* dm, int n);

} // namespace talvero
