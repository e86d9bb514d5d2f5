// Built-in atomic shell configuration per element: active radial shells,
// core radial shells and electrons per angular momentum l = 0..9.
#pragma once

namespace talvero {

constexpr int SCF_ATOM_MAX_Z = 105;

// For z = 0..zmax sets entries 0..3 of row z (10 ints per row) of each
// table from the built-in data and entries 4..9 to 0; zmax < 0 does nothing.
void scf_atom_default_shells(int* active, int* core, int* occupation, int zmax);

// The electrons per l (10 entries) of an atom that keeps only `electrons`
// of its own: subshells filled in the aufbau order, each l at most its
// count in the neutral configuration `neutral` (a bare or nearly bare ion
// of a molecule that holds fewer electrons than the atom).
void scf_atom_ion_occupation(int* out, const int* neutral, int electrons);

// One entry of the record "Atoms" per atom, 184 bytes.
struct atom_config_rec {
  int n_active_orbitals;   // 0: sum over l of (2l+1) active[l]
  int n_core_orbitals;     // 4: sum over l of (2l+1) core[l]
  int n_ecp_orbitals;      // 8: orbitals replaced by the ECP
  int lmax_valence;        // 12: (first l with active[l] == core[l]) - 1; 9 when none
  int diagonalize;         // 16
  int reserved_20;         // 20
  int active[10];          // 24
  int core[10];            // 64
  int ecp_shells[10];      // 104
  int occupation[10];      // 144
};
static_assert(sizeof(atom_config_rec) == 184);

} // namespace talvero
