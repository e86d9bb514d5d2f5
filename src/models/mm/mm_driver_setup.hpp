// Per-evaluation set-up shared by the MM and MM_1 drivers: atom types and
// formal charges, site ranks and their component counts, the owners of the
// all-pairs field step, and the bonded (with bond codes) and near lists.
#pragma once

#include "models/mm/mm_params.hpp"
#include "models/mm_terms/mm_term_lists.hpp"
#include "molecule/molecule_record.hpp"

#include <vector>

namespace talvero {

// The molecule data that the drivers take.
struct mm_molecule_view {
  const double* coords = nullptr; // 3N, bohr
  const int* z = nullptr;         // N atomic numbers
  const char* type_names = nullptr; // N names of 32 characters
  const int* klist = nullptr;     // N x K partner slots
  const int* kmult = nullptr;     // N x K multiplicities
  int K = 0;
  int n = 0;
};

// The view of a loaded molecule record.
inline mm_molecule_view mm_molecule_view_of(const molecule_rec& mol) {
  return {mol.coords, mol.z, mol.type_name, mol.bond_list, mol.bond_mult, mol.list_width, mol.natom};
}

struct mm_driver_setup {
  int n = 0;
  std::vector<int> type, formal, L, L1, Lt;
  int Q = 0, Q1 = 0, Qt = 0, St = 0;
  // Theory MM: Lm + 1 = 1 + max(L, L1), L + 1, and the owners.
  std::vector<int> Lm_plus, L_plus, owner;
  std::vector<int> bond_partner, bond_code, bond_offsets, near_partner, near_offsets;

  mm_term_lists lists(const double* coords, mmdata_rec* record) const {
    return {coords, type.data(), bond_partner.data(), bond_code.data(), near_partner.data(),
            bond_offsets.data(), near_offsets.data(), record, n};
  }
};

// Builds the set-up. parallel: the collective cell search of theory MM
// (every process, identical results) with the owners; otherwise the serial
// all-pairs search of theory MM_1. A radius below 0.5 bohr, an unknown type
// or a bond without parameters stops the run with a message.
void mm_driver_setup_build(mm_driver_setup& s, const mm_molecule_view& m, mmdata_rec* record,
                           bool parallel);

} // namespace talvero
