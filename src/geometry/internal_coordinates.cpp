// Internal-coordinate set. The evaluation kernels come with the geometry
// optimiser; until then any job that evaluates a coordinate list stops.
#include "geometry/internal_coordinates.hpp"

#include "runtime/run.hpp"

namespace talvero {

int ic_evaluate(double*, double*, double*, const double*, const int*) {
  run_not_available("internal-coordinate evaluation (ic_evaluate)");
}

} // namespace talvero
