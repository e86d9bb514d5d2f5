// Row order of the atom-pair distance table of the model parametrisation:
// the lines of one element pair stand together, pairs by the larger atomic
// number, then the smaller, distances ascending within a pair.
#pragma once

#include <cstdint>

namespace talvero {

struct prop_atom_pair_row {
  double distance;         // bohr
  std::int32_t lower;      // smaller atomic number
  std::int32_t upper;      // larger atomic number
  const char* molecule;    // name of the reference molecule; not compared
};

// -1 when a goes before b, 1 when after, 0 otherwise (a NaN distance
// compares as equal).
int prop_compare_atom_pair_rows(const prop_atom_pair_row* a, const prop_atom_pair_row* b);

} // namespace talvero
