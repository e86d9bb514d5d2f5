/*
 * Maps a type code to one analysis of the minimal-basis Fock suite and calls it with the arguments
 * that analysis takes. Two constant tables drive this: one leads from a range of codes to a
 * routine name and a base, the other from that name to a small adapter, and a compile-time check
 * ties the two together. A run looks up the route, returns if there is none, tests the controls,
 * offsets and occupied count, and then hands everything to the adapter in one bundle. The test has
 * to come before the call, because the adapters check nothing themselves.
 */
#include "analysis/mbf_fock/mbfx_entry.hpp"

#include "analysis/mbf_density/blockden_penalty_fit.hpp"
#include "analysis/mbf_density/blockden_power_series.hpp"
#include "analysis/mbf_density/dmodel_analysis.hpp"
#include "analysis/mbf_density/maskden_cutoff.hpp"
#include "analysis/mbf_density/maskden_density_checks.hpp"
#include "analysis/mbf_density/sparsean_orbitals.hpp"
#include "analysis/mbf_orbitals/mbfx_loc_solver.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_fit_driver.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_fit.hpp"
#include "analysis/mbf_rotations/mbfx_bond_orbitals.hpp"
#include "analysis/mbf_rotations/mbfx_pair_localization.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_solver_runs.hpp"
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace talvero {

namespace {

// One range of type codes, bounds inclusive, compared in this order.
struct entry_range {
  int lo, hi;
  const char* routine;
  const char* analysis;
  // Subtracted from the type code to give the sub-code. It equals lo in every row but the last,
  // where 2400 lies inside the range: code 2150 gives -250 and code 2410 gives 10.
  int base;
};

// Ranges without a routine are left out: such codes select nothing. The
// routines receive, besides F: xyz and offs (100 - 199, 300 - 399, 400 - 499,
// 600 - 699, 700 - 799, 1000 - 1399, 2000 - 2099), Z (600 - 699), offs
// alone (800 - 999, 2100 - 2499), the distance pair or its first values and
// the penalty weights as their Parts list them, No, nblk and the sub-code.
constexpr entry_range entry_ranges[] = {
    {100, 199, "mbfx_density_test", "masked density tests", 100},
    {300, 399, "mbfx_sphere_orbital_fit", "sphere-confined orbital fit", 300},
    {400, 499, "mbfx_loc_run", "localised vector solver", 400},
    {500, 599, "mbfx_jacobi_analysis", "vector energies and rotation-sweep eigen analysis", 500},
    {600, 699, "mbfx_masked_fit_driver", "masked orbital fit", 600},
    {700, 799, "mbfx_cutoff_density_driver", "density with a distance cutoff", 700},
    {800, 899, "mbfx_rotation_solver_runs", "block-rotation solver runs", 800},
    {900, 999, "mbfx_sparse_orbitals", "sparse-orbital analysis", 900},
    {1000, 1199, "oos_density_model_analysis", "density-model analysis", 1000},
    {1200, 1299, "mbfx_pair_localization_driver", "pair-penalty localisation", 1200},
    {1300, 1399, "oos_fock_eigen_power_report", "Fock eigen and power report", 1300},
    {2000, 2099, "mbfx_bond_orbital_analysis", "bond-orbital construction", 2000},
    {2100, 2499, "oos_block_penalty_fit", "block-penalty density fit", 2400},
};

// What the entry hands on: its own arguments and the sub-code.
struct entry_call {
  const double* F;
  const double* xyz;
  const int* Z;
  const int* offs;
  // A reference, so the bundle must not outlive the controls given to mbfx_analysis, which builds
  // it as a temporary for one call.
  const mbfx_controls& ctrl;
  int No, nblk, sub;
};

void run_density_test(const entry_call& c) {
  mbfx_density_test(c.F, c.xyz, c.offs, c.No, c.nblk, c.sub, c.ctrl.distance[0],
                    c.ctrl.distance[1]);
}

// Neither No nor the sub-code is passed, so codes 300 to 399 all lead to the same call.
void run_sphere_fit(const entry_call& c) {
  mbfx_sphere_orbital_fit(c.F, c.xyz, c.offs, c.nblk, c.ctrl.distance[0], c.ctrl.distance[1],
                          c.ctrl.penalty[0]);
}

void run_cutoff_density(const entry_call& c) {
  mbfx_cutoff_density_driver(c.F, c.xyz, c.offs, c.No, c.nblk, c.sub, c.ctrl.distance[0]);
}

// The density models take the first three weights and the switch radius
// and width.
void run_density_models(const entry_call& c) {
  oos_density_model_analysis(c.F, c.xyz, c.offs, c.ctrl.penalty, c.ctrl.distance, c.No, c.nblk,
                             c.sub);
}

void run_rotation_solver_runs(const entry_call& c) {
  mbfx_rotation_solver_runs(c.F, c.offs, c.ctrl.penalty, c.No, c.nblk, c.sub);
}

void run_sparse_orbitals(const entry_call& c) {
  mbfx_sparse_orbitals(c.F, c.offs, c.ctrl.penalty, c.No, c.nblk, c.sub);
}

// The report takes the switch radius and width, not the weights.
void run_fock_power_report(const entry_call& c) {
  oos_fock_eigen_power_report(c.F, c.xyz, c.offs, c.ctrl.distance, c.No, c.nblk, c.sub);
}

// offs[nblk] is the end of the last block and so the matrix order: this routine gets one undivided
// matrix, without block offsets, occupied count or sub-code.
void run_jacobi_analysis(const entry_call& c) { mbfx_jacobi_analysis(c.F, c.offs[c.nblk]); }

void run_pair_localization(const entry_call& c) {
  mbfx_pair_localization_driver(c.F, c.xyz, c.offs, c.ctrl.penalty, c.ctrl.distance, c.No, c.nblk,
                                c.sub);
}

void run_masked_fit(const entry_call& c) {
  mbfx_masked_fit_driver(c.F, c.xyz, c.Z, c.offs, c.ctrl.distance, c.ctrl.penalty, c.No, c.nblk,
                         c.sub);
}

void run_block_penalty_fit(const entry_call& c) {
  oos_block_penalty_fit(c.F, c.offs, c.ctrl.penalty, c.No, c.nblk, c.sub);
}

void run_bond_orbitals(const entry_call& c) {
  mbfx_bond_orbital_analysis(c.F, c.xyz, c.offs, c.ctrl.penalty, c.ctrl.distance, c.No, c.nblk,
                             c.sub);
}

// The distance pair selects and shapes the sphere variant; the weights are
// the solver's own.
void run_loc_vectors(const entry_call& c) {
  mbfx_loc_run(c.F, c.xyz, c.offs, c.ctrl.distance, c.No, c.nblk);
}

// The routine of every range, by name.
struct entry_runner {
  const char* routine;
  void (*run)(const entry_call&);
};

// The order of the rows is free because the lookup goes by name. The adapters share one signature,
// which lets routines with different argument lists stand in one table.
constexpr entry_runner entry_runners[] = {
    {"mbfx_density_test", run_density_test},
    {"mbfx_sphere_orbital_fit", run_sphere_fit},
    {"mbfx_cutoff_density_driver", run_cutoff_density},
    {"mbfx_rotation_solver_runs", run_rotation_solver_runs},
    {"mbfx_sparse_orbitals", run_sparse_orbitals},
    {"oos_density_model_analysis", run_density_models},
    {"oos_fock_eigen_power_report", run_fock_power_report},
    {"oos_block_penalty_fit", run_block_penalty_fit},
    {"mbfx_bond_orbital_analysis", run_bond_orbitals},
    {"mbfx_jacobi_analysis", run_jacobi_analysis},
    {"mbfx_pair_localization_driver", run_pair_localization},
    {"mbfx_masked_fit_driver", run_masked_fit},
    {"mbfx_loc_run", run_loc_vectors},
};

// Every range of type codes names a routine of the table above.
constexpr bool every_range_runs() {
  for (const entry_range& e : entry_ranges) {
    bool found = false;
    // string_view compares the contents and works in a constant expression, which strcmp does not.
    for (const entry_runner& r : entry_runners)
      found = found || std::string_view(r.routine) == e.routine;
    if (!found) return false;
  }
  return true;
}
// A range added without a runner, or a name spelled differently in the two tables, stops the build
// here. The search in mbfx_analysis relies on this, as it has no branch for a name that is not
// found.
static_assert(every_range_runs());

} // namespace

// The ranges do not overlap, so their order does not change the result. Code 1250 gives the pair
// localisation with sub-code 50; code 250 lies between ranges and gives a route whose routine is
// null.
mbfx_route mbfx_route_of(int type_code) {
  for (const entry_range& r : entry_ranges)
    if (type_code >= r.lo && type_code <= r.hi) return {r.routine, r.analysis, type_code - r.base};
  return {};
}

// The checks build on each other: nblk is tested before it is used as an index, and the offsets
// before their last value serves as the matrix order. The first failure is the one reported.
std::string mbfx_input_fault(const mbfx_controls& ctrl, const int* offs, int No, int nblk) {
  char line[160];
  if (nblk < 1) {
    std::snprintf(line, sizeof line, "%d atom blocks: at least one is needed", nblk);
    return line;
  }
  if (offs[0] != 0) return "the first block offset is not 0";
  // Equal neighbours pass, so an empty block is accepted: offsets 0, 4, 4, 9 are valid, while 0,
  // 4, 3 fail at block 2, counted from 1.
  for (int b = 0; b < nblk; ++b)
    if (offs[b + 1] < offs[b]) {
      std::snprintf(line, sizeof line, "block %d ends before it starts (offsets %d, %d)", b + 1,
                    offs[b], offs[b + 1]);
      return line;
    }
  const int n = offs[nblk];
  if (No <= 0 || No >= n) {
    std::snprintf(line, sizeof line,
                  "%d occupied orbitals of %d: the analyses need occupied and virtual orbitals"
                  " (0 < No < n)",
                  No, n);
    return line;
  }
  const double r0 = ctrl.distance[0], w = ctrl.distance[1];
  // A NaN compares false with 0, so the sign tests alone would let it through. Zero is accepted
  // for both values.
  if (!std::isfinite(r0) || !std::isfinite(w) || r0 < 0.0 || w < 0.0) {
    std::snprintf(line, sizeof line,
                  "scf distance = %g, %g: the switch radius and width must be finite and not"
                  " negative",
                  r0, w);
    return line;
  }
  for (int k = 0; k < 5; ++k)
    if (!std::isfinite(ctrl.penalty[k])) {
      std::snprintf(line, sizeof line, "scf penalty(%d) = %g: the weights must be finite", k + 1,
                    ctrl.penalty[k]);
      return line;
    }
  return "";
}

void mbfx_analysis(const double* F, const double* xyz, const int* Z, const int* offs,
                   const mbfx_controls& ctrl, int No, int nblk) {
  const mbfx_route route = mbfx_route_of(ctrl.print);
  // Stands before the input test, so a code that selects nothing, such as the default 1, returns
  // even when the offsets or counts would fail.
  if (!route.routine) return;
  // Every process holds the same controls, offsets and counts: all find the
  // same fault and stop together.
  const std::string fault = mbfx_input_fault(ctrl, offs, No, nblk);
  if (!fault.empty()) {
    if (run_state.master)
      std::printf("\n minimal-basis Fock analysis %d: %s\n", ctrl.print, fault.c_str());
    run_stop_all();
  }
  // Names are compared by content, since equal string literals in two tables need not share an
  // address.
  for (const entry_runner& r : entry_runners)
    if (std::strcmp(r.routine, route.routine) == 0) {
      r.run({F, xyz, Z, offs, ctrl, No, nblk, route.sub_code});
      return;
    }
}

} // namespace talvero
