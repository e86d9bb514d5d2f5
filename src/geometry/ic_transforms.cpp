// Placeholder bodies until the implementation lands.
#include "geometry/ic_transforms.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Neither the vectors nor the integer output is set.
void ic_rigid_body_vectors(double*, const double*, int*, int) {
  run_not_available("ic rigid body vectors (ic_rigid_body_vectors)");
}

// Solves nothing; the first array does not receive a solution.
void ic_metric_solve(double*, const double*, const double*, const double*, const double*,
                     const int*, int, int) {
  run_not_available("ic metric solve (ic_metric_solve)");
}

// Does not go through ic_metric_solve, but reports by its own name.
void ic_internal_gradient(double*, const double*, const double*, const double*, const double*,
                          const int*, int, int) {
  run_not_available("ic internal gradient (ic_internal_gradient)");
}

// No Cartesian step is produced, so the first array must not be used as one.
void ic_internal_to_cartesian_step(double*, const double*, const double*, const double*,
                                   const double*, const int*, int, int) {
  run_not_available("ic internal to cartesian step (ic_internal_to_cartesian_step)");
}

// The coordinates passed first are not moved, and no iteration is run.
void ic_backtransform_to_cartesian(double*, const double*, const double*, const int*, int, int,
                                   int) {
  run_not_available("ic backtransform to cartesian (ic_backtransform_to_cartesian)");
}

} // namespace talvero
