// Placeholder bodies until the implementation lands.
#include "geometry/rigid_frame.hpp"

#include "runtime/run.hpp"

namespace talvero {

void path_rigid_frame(double, double*, double*, double*, double*, const double*, const double*,
                      const double*, int, int) {
  run_not_available("path rigid frame (path_rigid_frame)");
}

} // namespace talvero
