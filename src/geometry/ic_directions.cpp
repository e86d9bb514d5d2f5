// Placeholder bodies until the implementation lands.
#include "geometry/ic_directions.hpp"

#include "runtime/run.hpp"

namespace talvero {

void ic_independent_coordinates(double*, const double*, const double*, const double*, const int*,
                                int*, int, int, int) {
  run_not_available("ic independent coordinates (ic_independent_coordinates)");
}

} // namespace talvero
