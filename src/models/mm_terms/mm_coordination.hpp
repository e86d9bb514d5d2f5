// Smooth coordination numbers of the MM force field: per atom the sum over
// its bonded and near partners of a radial step of the pair distance (the
// pair's "sb" entry and form selector) minus the reference of its type.
// Both kernels are called twice: a value pass, and after the terms that
// read the numbers, a pass with the energy derivatives by the numbers.
#pragma once

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// The bound descriptor of the kind of that name (the header's when none).
mm_kind_desc mm_kind_named(mmdata_rec* record, const char* name);

// Value pass (grad null): N[i] = sum of the steps of the pairs of the own
// atoms minus s of the type; the caller sums N over the processes. Gradient
// pass (N null): adds (dEdN[i] + dEdN[j]) times the step's gradient.
void mm_coordination(double* N, const double* dEdN, double* grad, const mm_term_lists& lists);

// Weighted numbers Nw (per-side weights of the "sb" entry) and sums of
// squared contributions Ns, their derivatives dNw, dNs (n x 3n, entry a by
// coordinate k at a + n k), all accumulated (the caller sets Nw = -s,
// Ns = 0 first); with dEdNw and dEdNs the gradient and packed Hessian parts
// at fixed energy derivatives. Null arrays are skipped. All atoms, serial.
void mm_coordination_mm1(double* Nw, double* Ns, double* dNw, double* dNs, double* grad,
                         double* hess, const double* dEdNw, const double* dEdNs,
                         const mm_term_lists& lists);

} // namespace talvero
