// Reference curves of an element pair over 80 distances from the frozen
// spherical atoms in their Gaussian functions (o sets): the interaction
// energy, the reduced one-electron terms of each atom and of the pair, and
// the reduced Coulomb terms (ii|jj); written to curve files and the (ii|jj)
// curves fitted with their multipole tails. Nothing of the parameter record
// changes.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <string>

namespace talvero {

// Energy of the superposed reference densities of the listed atoms (each
// o function p holding occ_p electrons, diagonal in the orthogonalised
// o basis) with the core energy; F (packed over the o functions) the
// Fock-type one-electron matrix of that density and T (supermatrix over
// them) the two-electron integrals, both in the orthogonalised basis
// (either may be null).
double nddo_frozen_atoms_energy(double* F, double* T, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n);

// A (smaller atomic number) at +R/2 and B at -R/2, R = x + r0 over the
// radial map of scale 10; files "e-", "h-" (one per atom: the second atom
// of a homonuclear pair gets "h-%02d-%02d-b.dat"), "f-" and "v-" in dir.
void nddo_pair_curve_fit(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B, double r0,
                         const std::string& dir);

} // namespace talvero
