// The angle term of the MM force field (Legendre series of order 3 in the
// cosine of the angle between two arms of a centre, optionally damped along
// each arm). Hessians are packed: the lower triangle of the 3N x 3N matrix
// by rows, element (r, c), r >= c, at r (r + 1) / 2 + c, coordinate 3a + c
// of atom a; the block helpers are in mm_pair_scatter.hpp.
#pragma once

#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Angle energy (added), gradient (3N, added) and packed Hessian (added) of
// every centre, every pair of its arms; gradient and Hessian may be null.
void mm_bond_angles_hess(double* energy, double* gradient, double* hessian,
                         const mm_term_lists& lists);

} // namespace talvero
