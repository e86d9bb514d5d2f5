// The arguments that every MM term kernel shares: coordinates, types, the
// bonded list (partners with their bond ranks) and the near list in
// compressed rows, the parameter record and the atom count.
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

struct mm_term_lists {
  const double* coords;    // 3N
  const int* type;         // N
  const int* bond_partner; // bonded partners, CSR
  const int* bond_rank;    // their bond ranks (0: generic class)
  const int* near_partner; // near neighbours, CSR
  const int* bond_offsets; // N + 1
  const int* near_offsets; // N + 1
  mmdata_rec* record;
  int n;
};

} // namespace talvero
