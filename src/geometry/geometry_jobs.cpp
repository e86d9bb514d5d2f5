// Placeholders until the geometry, path and dynamics drivers are built.
#include "geometry/geometry_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

void opt_dynamic_parallel_job() {
  // Its trajectories run on the MM0 or QM model surfaces only.
  run_not_available("parallel sampling dynamics on the MM0 and QM model surfaces (mm_dynamics, "
                    "qm_load_param_blob)");
}


} // namespace talvero
