// One-electron estimate of excitation energies: every occupied-to-virtual
// orbital pair with its orbital-energy difference and the dipole transition
// moment between the two orbitals.
#pragma once

namespace talvero {

// pairs (2 n_o n_v ints: virtual index a, occupied index i per pair) in
// increasing order of e_v[a] - e_o[i]: a merge of the n_o lists of the
// occupied orbitals (virtuals in their stored order); on equal differences
// the lower occupied index comes first.
void prop_order_excitation_pairs(int* pairs, const double* e_o, const double* e_v, int n_o,
                                 int n_v);

// Lists, on the master, the pairs of the orbitals and energies of the named
// records (m x m and m) with n_o occupied orbitals: orbital numbers,
// e_v - e_o and the transition dipole <v| r |o> (atomic units). four != 0
// takes the relativistic dipole matrices. Collective.
void prop_one_electron_excitations(const char* molecule, const char* basis, const char* orbitals,
                                   const char* energies, int n_o, int four, double cutoff);

} // namespace talvero
