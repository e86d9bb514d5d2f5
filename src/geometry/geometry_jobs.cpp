// Placeholders until the geometry, path and dynamics drivers are built.
#include "geometry/geometry_jobs.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void path_uniq_task() { run_not_available("unique geometries (path_uniq_task)"); }

void path_orient_scan() { run_not_available("orientation scan (path_orient_scan)"); }

void opt_field_derivatives_job(int mode, int flag) {
  char what[96];
  std::snprintf(what, sizeof what, "finite-field polarisability %d,%d (opt_field_derivatives_job)",
                mode, flag);
  run_not_available(what);
}

void dyn_walk_task() { run_not_available("random walk (dyn_walk_task)"); }

void opt_dynamic_parallel_job() {
  // Its trajectories run on the MM0 or QM model surfaces only.
  run_not_available("parallel sampling dynamics on the MM0 and QM model surfaces (mm_dynamics, "
                    "qm_load_param_blob)");
}

void path_steric_task() { run_not_available("steric energy (path_steric_task)"); }

void opt_dimer_job() { run_not_available("dimer search (opt_dimer_job)"); }

} // namespace talvero
