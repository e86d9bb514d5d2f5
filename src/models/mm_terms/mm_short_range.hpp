// Short-range pair term of the MM force field for every bonded and near
// pair: damped core-charge Coulomb correction, core part of the charge
// coefficient shifts, the bond-stretch form of the bond class, exponential
// repulsion and (theory MM_1) a bond term linear in the coordination
// numbers.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Theory MM_1, every pair, serially. Adds the energy, gradient (3N),
// packed Hessian, dE/dNw (N) and D (N x 3N, atom fastest: the coordinate
// derivatives of dE/dNw); all but the energy may be null. Nw: the weighted
// coordination numbers.
void mm_bond_pairs_hess(double* energy, double* gradient, double* hessian, double* dEdNw,
                        double* D, const double* Nw, const mm_term_lists& lists);

// Theory MM, the own atoms and centres (index modulo the process count):
// the per-atom constants, the pair term, the charge coefficient shifts
// (into phi, weights q) and coordination coefficient shifts (into gn,
// weights N), and the angle term. Adds energy, gradient (required), gn and
// phi; partial sums for the caller to reduce.
void mm_bonded_terms(double* energy, double* gradient, double* gn, double* phi, const double* N,
                     const double* q, const mm_term_lists& lists);

} // namespace talvero
