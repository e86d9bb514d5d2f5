// Atomic orbitals of a spherical-atom solution stored in the atom's shell
// set: every radial orbital expanded into its 2l + 1 spherical components
// (2j + 1 spinor components in Dirac mode), placed in a core, an active and
// a virtual group, each sorted by energy.
#pragma once

namespace talvero {

struct shell_set_rec;

// coef[l] (n_l x n_l, column = radial orbital), energy[l] and occ[l] (n_l
// each, occupation per component) per l; v[l] active radial orbitals (core
// included) and g[l] core radial orbitals. v is capped at n_l and g at v.
// Fills work (nf x nf, column = orbital), work_v1 (energies), work_v2
// (occupations), nf_core, nf_active, l_core = g and l_active = v.
void scf_atom_store_orbitals(shell_set_rec* S, const double* const* coef,
                             const double* const* energy, const double* const* occ, const int* v,
                             const int* g);

// Dirac mode: coef and energy per relativistic block (2 lmax + 1), occ per l;
// each spinor orbital carries half its l's occupation per component. Fills
// the 2nf x 2nf block; nf_core and nf_active in spatial-function units;
// l_core and l_active are left unchanged.
void scf_atom_store_orbitals_dirac(shell_set_rec* S, const double* const* coef,
                                   const double* const* energy, const double* const* occ,
                                   const int* v, const int* g);

} // namespace talvero
