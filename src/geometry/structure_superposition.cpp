// Placeholder bodies until the implementation lands.
#include "geometry/structure_superposition.hpp"

#include "runtime/run.hpp"

namespace talvero {

void opt_superimpose_structures(const double*, double*, const double*, int) {
  run_not_available("opt superimpose structures (opt_superimpose_structures)");
}

} // namespace talvero
