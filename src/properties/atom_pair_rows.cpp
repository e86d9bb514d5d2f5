/*
 * Compares two rows key by key, the first difference deciding, without a subtraction that could
 * overflow or lose small distances.
 */
#include "properties/atom_pair_rows.hpp"

namespace talvero {

int prop_compare_atom_pair_rows(const prop_atom_pair_row* a, const prop_atom_pair_row* b) {
  if (a->upper != b->upper) return a->upper < b->upper ? -1 : 1;
  if (a->lower != b->lower) return a->lower < b->lower ? -1 : 1;
  if (a->distance < b->distance) return -1;
  if (a->distance > b->distance) return 1;
  return 0;
}

} // namespace talvero
