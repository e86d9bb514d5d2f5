// Contracted spherical Gaussian basis functions, with Cartesian derivatives
// up to third order, at one point for the atoms of a list.
//
// Arguments: the basis record (its per-exponent squared cut-off radii as last
// set by bfg_shell_cutoff_radii), the point (x, y, z, bohr), the atom list
// ended by a negative entry, and three outputs: B doubles per emitted
// function (B = 1, 4, 10, 20: value, then the derivatives with respect to the
// point's coordinates in the Cartesian component order), the global function
// number of each emitted function, and one atom offset per list position plus
// one (the functions of list position p sit at offset[p] ... offset[p+1]-1),
// so the offsets array holds list length + 1 ints.
// Only shells with a non-zero radial factor at the point are emitted. Returns
// the number of emitted functions. One scratch block is taken from the memory
// stack and released before returning.
#pragma once

namespace talvero {

struct basis_rec;

int bfg_basis_values(const basis_rec* basis, const double* point, const int* atoms,
                     double* values, int* numbers, int* offsets);
int bfg_basis_values_d1(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets);
int bfg_basis_values_d2(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets);
int bfg_basis_values_d3(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets);

// Block form for the integration loops: the same functions at np <= BFG_BLOCK
// points (x, y, z each, consecutive), values only (gradient == 0) or values
// and first derivatives (m = 4), stored point-contiguous: entry c of emitted
// function i at point p is values[(i m + c) BFG_BLOCK + p]. A shell is
// emitted when its radial factor is nonzero at some point of the block; its
// entries at the other points are zero, and every point's entries equal
// those of the single-point routines. Entries of points np ... BFG_BLOCK-1
// are zero. Returns the number of emitted functions, whose global numbers go
// to `numbers`. Scratch is taken from the memory stack and released.
constexpr int BFG_BLOCK = 32;
int bfg_basis_values_block(const basis_rec* basis, const double* points, int np,
                           const int* atoms, double* values, int* numbers, int gradient);

} // namespace talvero
