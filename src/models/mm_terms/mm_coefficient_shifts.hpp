// Charge and coordination coefficient shifts of the MM force field: the
// per-atom coefficients u (of the charges) and gn (of the coordination
// numbers) of the isolated atom, shifted by every neighbour and by every
// angle formed at or with the atom. The energies are y . X with y the
// charges or the coordination numbers.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// u_i += qa u1 of i (when u is given) plus the "ub" shift of owner i from
// each neighbour l; gradient and packed Hessian of q . u at fixed q, and
// du (N x 3N, atom fastest) the coordinate derivatives of u. Every output
// may be null; all are added to.
void mm_pair_coefficient_shifts(double* u, double* gradient, double* hessian, double* du,
                                const double* q, const mm_term_lists& lists);

// The angle shifts: selector 0 the "uc" entries into the charge
// coefficients (y the charges), selector 1 the "usc" entries into the
// coordination coefficients (y the weighted coordination numbers). Adds to
// X, the gradient and Hessian of y . X at fixed y, and dX (N x 3N).
void mm_angle_coefficient_shifts(double* X, double* gradient, double* hessian, double* dX,
                                 const double* y, const mm_term_lists& lists, int selector);

} // namespace talvero
