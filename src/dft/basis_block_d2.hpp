// Basis functions with first and second derivatives at a block of points,
// for the nuclear-derivative integrations.
#pragma once

#include "dft/basis_on_grid.hpp"

namespace talvero {

struct basis_rec;

// The functions of the listed atoms (list ended by a negative entry) at
// np <= BFG_BLOCK points (x, y, z each, consecutive), point-contiguous with
// m = 10 entries per function: entry c of emitted function i at point p is
// values[(i 10 + c) BFG_BLOCK + p], c = value; x, y, z; xx, yy, zz, xy, xz,
// yz. Shells are emitted as by bfg_basis_values_block (the radial factor
// nonzero at some point of the block; primitives beyond their cut-off
// radius left out per point), entries of points np ... BFG_BLOCK-1 are zero.
// offsets (one per list position plus one) receive the first emitted
// function of each list position. The second-derivative entries (4 ... 9)
// of the functions of list position `skip` are not written (skip < 0: all
// are). Returns the number of emitted functions; their global numbers go to
// `numbers`. Scratch is taken from the memory stack and released.
int bfg_basis_values_block_d2(const basis_rec* basis, const double* points, int np,
                              const int* atoms, double* values, int* numbers, int* offsets,
                              int skip);

} // namespace talvero
