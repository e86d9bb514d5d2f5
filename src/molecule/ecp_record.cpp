/*
 * Resets one atom's potential record to empty, with padding bytes zero too.
 */
#include "molecule/ecp_record.hpp"

#include <cstring>

namespace talvero {

void ecp_atom_clear(ecp_atom_rec* rec) {
  std::memset(static_cast<void*>(rec), 0, sizeof *rec);
  rec->kind = 1;
  rec->lmax = -1;
}

} // namespace talvero
