// Per-atom, per-l overlap and model Hamiltonian blocks over an atom's own
// contracted shells: -1/2 nabla^2 - q/r (or a Gaussian nucleus) plus the ECP
// plus the Coulomb field of Z - 1 - n_core model electrons, the field one
// electron of the free atom feels. Its eigenvectors in the overlap metric
// are the starting atomic functions of the MBF analyses. Serial.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

struct shell_set_rec;
struct ecp_atom_rec;

// Packed blocks per atom (table entries = atoms, laid out over the shell
// counts); a shell set with a nonzero Hamiltonian value takes the
// small-component terms.
void mbf_atom_shell_overlap(const mbf_block_table& S, const shell_set_rec* const* sets,
                            int natoms);
// Z and zeta per atom (zeta 0: point nucleus); ecp one record per atom or
// null; c the speed of light of the basis.
void mbf_atom_model_hamiltonian(const mbf_block_table& H, const shell_set_rec* const* sets,
                                const int* Z, const double* zeta, const ecp_atom_rec* ecp,
                                int natoms, double c);

} // namespace talvero
