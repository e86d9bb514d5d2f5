// One-electron matrix of the NDDO model in which every atom acts through
// its complete atomic potential (nucleus, core shells or pseudopotential,
// core projector and the Coulomb and scaled exchange potential of its
// spherical model density), over the Gaussian o, or o and v, functions;
// and the gradient of its energy for a fixed density. With all_centres 0 a
// block between two different atoms takes the potentials of those two atoms
// only; one-centre blocks always take every atom's potential.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// H (packed over the functions of the sets in use) is overwritten: kinetic
// energy plus the potentials; x the exchange fraction of the model density.
void nddo_core_hamiltonian(double* H, const double* coords, const nddo_atom_type_rec* const* atoms,
                           int all_centres, int n, int with_v, double x);
// grad (not cleared) += d/dR of sum over all p, q of D_pq H_pq at fixed D.
void nddo_core_hamiltonian_gradient(double x, const double* D, double* grad, const double* coords,
                                    const nddo_atom_type_rec* const* atoms, int all_centres,
                                    int n, int with_v);

} // namespace talvero
