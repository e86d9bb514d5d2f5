// Interaction energy of two frozen model atoms of the NDDO model and the
// distance at which it reaches a target (the contact distance used when a
// pair distance of the NDDO_INTEGRAL task is not given).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// A at (0, 0, r), B at the origin: Coulomb energy of the two point cores,
// each model density in the other atom's core potential, and the
// interaction of the two spherical densities (exchange factor 1). slope
// (may be null) gets dE/dr. Returns the energy (also stored in *energy).
double nddo_atom_pair_energy(double* energy, double* slope, const nddo_atom_type_rec* A,
                             const nddo_atom_type_rec* B, double r);

// Guarded Newton search for E(r) = target from *distance (0.5 when not
// positive), at most 15 steps, one trace line per step; the result is
// stored in *distance.
void nddo_contact_distance(double* distance, const nddo_atom_type_rec* A,
                           const nddo_atom_type_rec* B, double target);

} // namespace talvero
