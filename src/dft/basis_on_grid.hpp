// Contracted spherical Gaussian basis functions, with Cartesian derivatives
// up to third order, at one point for the atoms of a list.
//
// Arguments: the basis record (its per-exponent squared cut-off radii as last
// set by bfg_shell_cutoff_radii), the point (x, y, z, bohr), the atom list
// ended by a negative entry, and three outputs: B doubles per emitted
// function (B = 1, 4, 10, 20: value, then the derivatives with respect to the
// point's coordinates in the Cartesian component order), the global function
// number of each emitted function, and one atom offset per list position plus
// one (the functions of list position p sit at offset[p] ... offset[p+1]-1).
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

} // namespace talvero
