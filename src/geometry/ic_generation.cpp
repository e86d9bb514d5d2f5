// Placeholder bodies until the implementation lands.
#include "geometry/ic_generation.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Writes no records to the list, not even the 0 that ends one.
int ic_generate_coordinates(int*, const double*, const int*, int, int) {
  run_not_available("ic generate coordinates (ic_generate_coordinates)");
}

// Neither structure is read; the message names this entry, not the single-structure one.
int ic_generate_coordinates_two_structures(int*, const double*, const double*, const int*, int,
                                           int) {
  run_not_available(
      "ic generate coordinates two structures (ic_generate_coordinates_two_structures)");
}

} // namespace talvero
