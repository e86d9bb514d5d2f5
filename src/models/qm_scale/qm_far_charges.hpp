// Coulomb interaction of the atomic shell charges of distant atom pairs
// (the far list of the large-system SCF): E = sum over listed pairs
// (i, k != i) of c_i c_k / r_ik. Not the -1/r^6 pair terms of the atom-pair
// model (qm_terms_pairs.hpp), which share the list layout only.
#pragma once

namespace talvero {

// For every atom i and listed neighbour k != i: out[k] += c[i]/r_ik and
// out[i] += c[k]/r_ik (the derivative of E by the charges). Adds into out.
void qm_far_charge_potential(double* out, const double* c, const double* coords, const int* col, const int* rowptr,
                             int n);
// grad (3N) += the nuclear gradient of E over the same list.
void qm_far_charge_gradient(double* grad, const double* c, const double* coords, const int* col, const int* rowptr,
                            int n);

} // namespace talvero
