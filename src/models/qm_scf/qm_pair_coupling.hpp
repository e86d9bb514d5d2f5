// Pair coupling blocks of the QM model: for two different atoms A and B a
// block over their first-set functions that is constant over each shell
// pair (lA, lB): the damped dispersion-type radial term of the distance
// with exponent 2 aA aB/(aA + aB) and coefficient -(cA cB) from the "ag6"
// (exponent, coefficient) pairs of the two types, cut off by the sum of
// the types' "r0" radii. A shell whose exponent is not positive couples to
// nothing. Blocks are n_A x n_B, column-major; derivatives are taken with
// respect to d = pos_A - pos_B: order 1 three blocks (x, y, z), order 2 six
// (xx, yx, yy, zx, zy, zz).
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// mode is the sign argument of the radial term (1; -1 the short-range
// complement). Nothing is written when LA or LB is negative.
void qm_pair_coupling_block(double* out, const double* pos_a, const double* pos_b, const qm_value_pair* params_a,
                            const qm_value_pair* params_b, int la, double radius_sum, int lb, int mode, int order);
// out[L^2 .. L^2 + 2L] = c_L for L = 0..Lmax.
void qm_fill_atom_coupling_coefficients(double* out, const qm_value_pair* params, int lmax);
// The coefficients of every atom's first-set functions, atoms in order.
void qm_coupling_coefficient_vector(double* out, const int* z, const qmdata_rec* q, int natoms);
// Packed symmetric matrix over all first-set functions: the pair blocks
// between different atoms (element (off_i + q, off_j + p) = block(p, q) of
// A = j, B = i, j < i) and zero atom-diagonal blocks.
void qm_pair_coupling_matrix(double* out, const double* pos, const int* z, const qmdata_rec* q, int natoms);
// The block of every entry of a compressed-row pair list (self entries
// zero): entry k of row i with column j gets the block of A = j, B = i.
void qm_build_pair_blocks(double* const* blocks, const double* pos, const int* z, const qmdata_rec* q,
                          const int* cols, const int* rowptr, int natoms, int mode);

} // namespace talvero
