// Smooth coordination numbers of the MM force field: per atom the sum over
// its bonded and near partners of a radial step of the pair distance (the
// pair's "sb" entry and form selector) minus the reference of its type.
// Both kernels are called twice: a value pass, and after the terms that
// read the numbers, a pass with the energy derivatives by the numbers.
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

// The bound descriptor of the kind of that name (the header's when none).
mm_kind_desc mm_kind_named(mmdata_rec* record, const char* name);

// The bond class of a pair: an explicit class for a bonded partner of rank
// code > 0, else the generic class of the two types.
int mm_pair_bond_class(const mmdata_rec* record, int ti, int tj, int code);

// Value pass (grad null): N[i] = sum of the steps of the pairs of the own
// atoms minus s of the type; the caller sums N over the processes. Gradient
// pass (N null): adds (dEdN[i] + dEdN[j]) times the step's gradient.
void mm_coordination(double* N, const double* dEdN, double* grad, const double* coords,
                     const int* type, const int* bond_partner, const int* bond_code,
                     const int* near_partner, const int* bond_offsets, const int* near_offsets,
                     mmdata_rec* record, int n);

// Weighted numbers Nw (per-side weights of the "sb" entry) and sums of
// squared contributions Ns, their derivatives dNw, dNs (n x 3n, entry a by
// coordinate k at a + n k), all accumulated (the caller sets Nw = -s,
// Ns = 0 first); with dEdNw and dEdNs the gradient and packed Hessian parts
// at fixed energy derivatives. Null arrays are skipped. All atoms, serial.
void mm_coordination_mm1(double* Nw, double* Ns, double* dNw, double* dNs, double* grad,
                         double* hess, const double* dEdNw, const double* dEdNs,
                         const double* coords, const int* type, const int* bond_partner,
                         const int* bond_code, const int* near_partner, const int* bond_offsets,
                         const int* near_offsets, mmdata_rec* record, int n);

} // namespace talvero
