// Placeholders until the geometry, path and dynamics drivers are built.
#include "geometry/geometry_jobs.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void path_orient_scan() { run_not_available("orientation scan (path_orient_scan)"); }

void dyn_thermostat_task() { run_not_available("thermostat dynamics (dyn_thermostat_task)"); }

void opt_dynamic_job() { run_not_available("molecular dynamics (opt_dynamic_job)"); }

void opt_dynamic_n2_job() { run_not_available("molecular dynamics variant (opt_dynamic_n2_job)"); }

void opt_dynamic_parallel_job() {
  run_not_available("parallel molecular dynamics (opt_dynamic_parallel_job)");
}

void path_prepare() { run_not_available("path distance scan (path_prepare)"); }

void path_optimize() { run_not_available("path optimisation (path_optimize)"); }

void path_mep_task() { run_not_available("minimum-energy path (path_mep_task)"); }

void path_mep_cartesian_task() {
  run_not_available("Cartesian minimum-energy path (path_mep_cartesian_task)");
}


void opt_dimer_job() { run_not_available("dimer search (opt_dimer_job)"); }

} // namespace talvero
