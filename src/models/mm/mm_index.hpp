// The bond-tuple collector of the "mmdata" index tables.
#pragma once

#include "models/mm/mm_params.hpp"

#include <array>
#include <vector>

namespace talvero {

// Walks the entries of every kind of arity 2 or more in table order and
// collects unique tuples of type indexes (into list, or only counted with a
// null list); returns their number. Mode 0: unordered bonds (low type, high
// type, order); 1: angle arms (outer, centre, order); 2: torsion end bonds
// (outer, inner, order); 3: half-torsions (outer, inner, other inner, end
// order, central order). With explicit_only, tuples with a zero order are
// left out. Prints one line per kind and then the tuples.
int mm_collect_bonds(std::vector<std::array<int, 5>>* list, mmdata_rec* record,
                     bool explicit_only, int mode);

} // namespace talvero
