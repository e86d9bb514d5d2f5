// Classical and reference energies of the NDDO model from the element
// blocks: constant atom energies, Coulomb repulsion of point cores (charge =
// valence electrons) and their interaction with a homogeneous field, the
// cores' dipole and second moments, and the interaction energies of the
// spherical atomic valence densities over the Gaussian o functions.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// E = sum E0 + sum_{i>j} Z_i Z_j / R_ij (+ sum Z_i f.r_i with a field); set.
void nddo_core_repulsion_energy(double* E, const double* coords, const double* field,
                                const nddo_atom_type_rec* const* atoms, int n);

// Returns R = |A - B|; flag 0: out[0] = Z_A Z_B / R; flag 1: out[0..2] its
// derivative with respect to A.
double nddo_point_charge_coulomb(double* out, const double* posA, const double* posB,
                                 const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                                 int gradient);

// With moments (non-null): moments[9] = sum Z (x, y, z, xx, yy, zz, xy, xz,
// yz); then gradient (set) = the core-core repulsion gradient.
void nddo_core_repulsion_gradient(double* gradient, double* moments, const double* coords,
                                  const nddo_atom_type_rec* const* atoms, int n);

// Pair energy of the spherical valence densities, E_AB(x) = sum occ_mu
// occ_kappa [(mu mu|kappa kappa) - x/2 (mu kappa|mu kappa)] (halved for one
// atom, posA == posB as one array); flag 1: out[0..2] its derivative with
// respect to A.
void nddo_atom_pair_density_energy(double* out, const double* posA, const double* posB,
                                   const nddo_atom_type_rec* atomA,
                                   const nddo_atom_type_rec* atomB, int gradient, double x);

// E -= sum over i and j <= i of E_ji(x).
void nddo_atomic_density_energy(double* E, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, double x);
// For every pair j < i, G = dE_ji/dA at A = atom j: gradient of j -= G and
// of i += G (gradient not cleared); the derivative of the energy that
// nddo_atomic_density_energy subtracts.
void nddo_atomic_density_gradient(double* gradient, const double* coords,
                                  const nddo_atom_type_rec* const* atoms, int n, double x);

} // namespace talvero
