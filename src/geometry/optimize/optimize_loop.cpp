// The OPTIMIZE job: optimiser steps alternating with evaluations. All
// optimiser state lives in the "Opt.*" records, so every step is a function
// of the records; the master broadcasts the flags, the step counter and the
// exit flag so that every process evaluates the same number of times.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/cartesian_optimizer.hpp"
#include "geometry/optimize/internal_optimizer.hpp"
#include "geometry/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

int unconverged_optimizations = 0;

} // namespace

int opt_unconverged_optimizations() { return unconverged_optimizations; }

void opt_clear_unconverged_optimizations() { unconverged_optimizations = 0; }

bool opt_optimize_geometry() {
  int flags[3] = {0, 0, 0};  // exact Hessian, Hessian supplied, Cartesian optimiser
  if (run_state.master) {
    rec_read_as(rec::Opt_exact, &flags[0], 1);
    if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, &flags[1], 1, 2);
    rec_read_as(rec::Opt_cartesian, &flags[2], 1);
    const int start = -1;
    rec_write_as(rec::Opt_step, &start, 1);
  }
  message(flags, 3, MSG_INT, 0, 'b');
  const int exact = flags[0];
  const int supplied = flags[1];
  int cartesian = flags[2];

  int state[2] = {0, 0};  // step, exit flag
  for (;;) {
    if (cartesian)
      opt_cartesian_step();
    else
      opt_internal_step();
    if (run_state.master) {
      rec_read_as(rec::Opt_step, &state[0], 1);
      rec_read_as(rec::Opt_exits, &state[1], 1);
    }
    message(state, 2, MSG_INT, 0, 'b');
    if (state[1] == OPT_EXIT_CARTESIAN) {
      // The internal coordinates gave up on this step: the Cartesian
      // optimiser takes it, with the same evaluation, and the rest.
      cartesian = 1;
      opt_cartesian_take_over();
      continue;
    }
    if (state[1] != 0) break;
    // The supplied Hessian serves the first step of an exact-Hessian run.
    const bool hessian = exact != 0 && !(state[0] == 0 && supplied != 0);
    opt_job_evaluate(hessian ? 2 : 1);
  }

  if (run_state.master && rec_exists(rec::haveE)) {
    const int none = 0;
    rec_write_as(rec::haveE, &none, 1, 2);
  }
  const bool converged = state[1] == OPT_EXIT_CONVERGED;
  if (!converged) ++unconverged_optimizations;
  return converged;
}

} // namespace talvero
