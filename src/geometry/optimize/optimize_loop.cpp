// The OPTIMIZE job: optimiser steps alternating with evaluations. All
// optimiser state lives in the "Opt.*" records, so every step is a function
// of the records; the master broadcasts the flags, the step counter and the
// exit flag so that every process evaluates the same number of times.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/cartesian_optimizer.hpp"
#include "geometry/optimize/internal_optimizer.hpp"
#include "geometry/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_reader.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>

namespace talvero {

namespace {

int unconverged_optimizations = 0;
int unconverged_searches = 0;

// Master, after a step that moved the geometry: true (with the message)
// when it brought two atoms closer than the input reader accepts. Such a
// surface has no repulsion between them (a force field missing a term, a
// model outside its range) and the optimisation would only go on merging
// them.
bool atoms_merged(int step) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  int a = 0, b = 0;
  const double d = mol_pair_closer_than(mol->coords, mol->natom, MOL_MIN_SEPARATION, &a, &b);
  if (d >= 0.0)
    std::printf("\n step %d of the optimisation brings atoms %d and %d to %.6f bohr apart,"
                " closer than\n the %.1f bohr the input accepts: the surface does not keep them"
                " apart, and\n the optimisation stops\n",
                step, a + 1, b + 1, d, MOL_MIN_SEPARATION);
  mem(mol, 0, -1);
  return d >= 0.0;
}

} // namespace

int opt_unconverged_optimizations() { return unconverged_optimizations; }

void opt_clear_unconverged_optimizations() {
  unconverged_optimizations = 0;
  unconverged_searches = 0;
}

void opt_note_unconverged_search() { ++unconverged_searches; }

int opt_unconverged_searches() { return unconverged_searches; }

bool opt_optimize_geometry() {
  int flags[3] = {0, 0, 0};  // exact Hessian, Hessian supplied, Cartesian optimiser
  // The optimisers may lower the smallest trust radius near convergence;
  // the next optimisation (the points of a scan or chain) starts from the
  // one given.
  double smallest_radius = 0.0;
  if (run_state.master) {
    rec_read_as(rec::Opt_exact, &flags[0], 1);
    if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, &flags[1], 1, 2);
    rec_read_as(rec::Opt_cartesian, &flags[2], 1);
    rec_read_as(rec::Opt_trust, &smallest_radius, 1, 1);
    const int start = -1;
    rec_write_as(rec::Opt_step, &start, 1);
  }
  message(flags, 3, MSG_INT, 0, 'b');
  const int exact = flags[0];
  const int supplied = flags[1];
  int cartesian = flags[2];

  int state[3] = {0, 0, 0};  // step, exit flag, atoms merged
  for (;;) {
    if (cartesian)
      opt_cartesian_step();
    else
      opt_internal_step();
    if (run_state.master) {
      rec_read_as(rec::Opt_step, &state[0], 1);
      rec_read_as(rec::Opt_exits, &state[1], 1);
      state[2] = state[1] == 0 && state[0] > 0 && atoms_merged(state[0]) ? 1 : 0;
    }
    message(state, 3, MSG_INT, 0, 'b');
    if (state[2] != 0) {
      std::fflush(stdout);
      run_stop_all();
    }
    if (state[1] == OPT_EXIT_CARTESIAN) {
      // The internal coordinates gave up on this step: the Cartesian
      // optimiser takes it, with the same evaluation, and the rest.
      cartesian = 1;
      // The master's alone, while the others wait: its stops end every process.
      run_master_only(opt_cartesian_take_over);
      continue;
    }
    if (state[1] != 0) break;
    // The supplied Hessian serves the first step of an exact-Hessian run.
    const bool hessian = exact != 0 && !(state[0] == 0 && supplied != 0);
    opt_job_evaluate(hessian ? 2 : 1);
  }

  if (run_state.master) rec_write_as(rec::Opt_trust, &smallest_radius, 1, 1);
  if (run_state.master && rec_exists(rec::haveE)) {
    const int none = 0;
    rec_write_as(rec::haveE, &none, 1, 2);
  }
  const bool converged = state[1] == OPT_EXIT_CONVERGED;
  if (!converged) ++unconverged_optimizations;
  return converged;
}

} // namespace talvero
