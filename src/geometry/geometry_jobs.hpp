// Entry points of the geometry optimisation, reaction-path, scan and
// dynamics subsystems that the task dispatcher calls; all collective.
#pragma once

#include <cstdio>

namespace talvero {

struct InpGroupTable;
// The keys of the input groups of the geometry, path and dynamics tasks.
extern const InpGroupTable inp_table_uniq;
extern const InpGroupTable inp_table_geometry;
extern const InpGroupTable inp_table_orient;
extern const InpGroupTable inp_table_mol1;
extern const InpGroupTable inp_table_mol2;
extern const InpGroupTable inp_table_dimer;
extern const InpGroupTable inp_table_walk;
extern const InpGroupTable inp_table_dynamic;
extern const InpGroupTable inp_table_dynamic_n2;
extern const InpGroupTable inp_table_dynamic_thermostat;
extern const InpGroupTable inp_table_histo;
extern const InpGroupTable inp_table_path;
extern const InpGroupTable inp_table_path0;
extern const InpGroupTable inp_table_chain;
extern const InpGroupTable inp_table_press;
extern const InpGroupTable inp_table_steric;
extern const InpGroupTable inp_table_coord;
extern const InpGroupTable inp_table_optimize_opt_n1;

// Reader of the per-element radius table (table, stream, group, entries);
// -1 when no radius is given.
using OrientRadiiReader = int (*)(double*, std::FILE*, const char*, int);
// ORIENT task: contact orientations of two molecules (groups "orient",
// "mol1", "mol2" and the radii of "frep"); master only.
void path_orient_scan(OrientRadiiReader read_radii);
// OPTIMIZE task: optimises the geometry of "Molecule" and stores the result;
// false (on every process) when the step limit ended it unconverged.
bool opt_optimize_geometry();
// How many optimisations of this run ended unconverged (the same number on
// every process).
int opt_unconverged_optimizations();
// Starts the counts of a new run at zero (these and the searches below),
// so that a run never reports the optimisations of an earlier one in the
// same process.
void opt_clear_unconverged_optimizations();
// A path, saddle or other search task that stopped before converging notes
// it here on the master, after printing a line that says so: the job then
// ends with status 1. How many were noted (master).
void opt_note_unconverged_search();
int opt_unconverged_searches();
// CONICAL task: lowest point of the crossing seam of two states.
void opt_conical_job();
// LOOP task: energies of state 1 on a circle in the plane of the gradient
// difference and the state-pair vector of states 0 and 1.
void opt_loop_job();
// SCAN task: energy scan over structures.
void path_scan_task();
// STRETCH task: bond-stretch scan.
void path_stretch_task();
// OPT_N1 task: the function optimiser of the `optimize` group.
void opt_function_optimizer();
// THERMOSTAT task: molecular dynamics with a thermostat.
void dyn_thermostat_task();
// DYNAMIC task: molecular dynamics.
void opt_dynamic_job();
// WALK task: random walk over geometries.
void dyn_walk_task();
// DYNAMICN2 task: molecular dynamics variant.
void opt_dynamic_n2_job();
// SADDLE task: approximate saddle-point search.
void path_saddle_task();
// IRC task: reaction-path following.
void opt_irc_job();
// IRC4 task: reaction-path following variant.
void opt_irc4_job();
// EXTREMAL task: extremal-path optimisation cycles.
void opt_extremal_job();
// EXTREMAL2 task: gradient-extremal path with exact Hessians.
void opt_extremal2_job();
// PATH0 task: distance scan along a path.
void path_prepare();
// PATH task: path optimisation with springs and tension.
void path_optimize();
// PATHR task: minimum-energy-path optimisation.
void path_mep_task();
// Minimum-energy path with fixed ends and the perpendicular-gradient
// objective (no task word selects it); collective.
void path_mep_perp_variant();
// PATHX task: minimum-energy-path optimisation in Cartesian coordinates.
void path_mep_cartesian_task();
// TRANSIT task: synchronous transit in internal coordinates.
void path_transit_task();
// PRESS task: the scan of the `press` group.
void path_press_task();
// FORCECONST task: force constants from "Molecule" and "Hessian".
void opt_forceconst_job();
// STERIC task: steric energy and gradient.
void path_steric_task();
// DIMER task: the dimer search of the `dimer` group.
void opt_dimer_job();

} // namespace talvero
