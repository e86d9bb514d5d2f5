// The angle term of the MM force field (Legendre series of order 3 in the
// cosine of the angle between two arms of a centre, optionally damped along
// each arm) and the helpers that scatter 3 x 3 blocks into a packed
// Hessian: the lower triangle of the 3N x 3N matrix by rows, element
// (r, c), r >= c, at r (r + 1) / 2 + c, coordinate 3a + c of atom a.
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

// Adds x S (symmetric, packed xx, xy, yy, xz, yz, zz) to the block of atoms
// a and b: all nine elements for a != b, the six lower ones for a == b.
void mm_hess_add_sym_block(double* H, const double* S, int a, int b, double x);
// Adds x B, B[i + 3j] the derivative by component i of atom a and component
// j of atom b; for a == b the symmetrised block x (B + B^T).
void mm_hess_add_block(double* H, const double* B, int a, int b, double x);

// Bond, ranked bond (code) and near lists as built by the site set-up: the
// partners of atom i at offsets[i] .. offsets[i+1]-1.
// Angle energy (added), gradient (3N, added) and packed Hessian (added) of
// every centre, every pair of its arms; gradient and Hessian may be null.
void mm_bond_angles_hess(double* energy, double* gradient, double* hessian, const double* coords,
                         const int* type, const int* bond_partner, const int* bond_rank,
                         const int* near_partner, const int* bond_offsets, const int* near_offsets,
                         mmdata_rec* record, int n);

} // namespace talvero
