// Minimisers of the DM objective over the pair coordinates and atom
// variables at a fixed geometry, the linear solvers of its response
// equations, and the developer check of its derivatives.
//
// x: the variable vector of the layout (0 atom-hybrid, 1 pair-hybrid),
// L = dm_variable_count(flags, n, layout, e). Directions are normalised to
// max|d| = 1, so a step length is the largest change of any variable. The
// minimisers return 0 when converged, -1 when the iteration limit is
// reached (at once, without evaluating, for a limit below 1); none stops
// the run. A nonzero print turns on the iteration lines.
#pragma once

#include "models/dm/dm_params.hpp"
#include "models/dm_pair/dm_objective.hpp"

namespace talvero {

// The fixed-point proposal of the atom-hybrid layout: y (a copy of x on
// entry) receives new hybrid angles, pair values and pi vectors fitted to
// the atom blocks of x and, with extension bits, new atom variables fitted
// with the weight given. line_step selects the variant of the quartic line
// search (angles fitted together with the atom-variable blocks).
using dm_proposal_fn = void (*)(double* y, const double* x, const dm_objective_context& c,
                                double weight, bool line_step, void* user);

struct dm_solver_settings {
  double tolerance = 0;
  double step = 0;    // largest step (dm_opt_cg), trust radius (dm_opt_newton)
  // Block coefficient c of dm_opt_quartic: its proposal weighs the atom
  // variables by 1/c (by 0 with fixed traces or c = 0).
  double block_coefficient = 0;
  int layout = 0;
  int max_iterations = 0;
  int print = 0;
  // Proposal of the atom-hybrid layout; null: dm_fixed_point_proposal.
  dm_proposal_fn proposal = nullptr;
  void* proposal_user = nullptr;
};

// Work counters of the solvers, for benchmarks: while `enabled` (off by
// default) every minimiser and linear solver adds its iterations and the
// calls and seconds of its objective evaluations (values and gradients,
// line expansions), Hessian-vector products and L x L eigen-solves. One
// set per process; dm_solver_counters_reset clears the counts and keeps
// the switch.
struct dm_solver_profile {
  bool enabled = false;
  long iterations = 0, objective_calls = 0, hessvec_calls = 0, solves = 0;
  double objective_seconds = 0, hessvec_seconds = 0, solve_seconds = 0;
};
dm_solver_profile& dm_solver_counters();
void dm_solver_counters_reset();

// The proposal of the program: the hybrid-angle and bond-amplitude fits.
void dm_fixed_point_proposal(double* y, const double* x, const dm_objective_context& c,
                             double weight, bool line_step, void* user);

// Conjugate directions with a Newton step length (at most settings.step).
int dm_opt_cg(double* x, const dm_objective_context& c, const dm_solver_settings& s);
// Newton steps in the eigenbasis of the full Hessian, level-shifted to the
// trust radius settings.step. Stops the run when the work space of the
// Hessian does not fit into the memory left.
int dm_opt_newton(double* x, const dm_objective_context& c, const dm_solver_settings& s);
// Fixed-point proposal with an exact quartic line step over the pair part
// (atom-hybrid layout).
int dm_opt_quartic(double* x, const dm_objective_context& c, const dm_solver_settings& s);

// Conjugate gradients for H X = -B with H the atom-hybrid Hessian at x
// (population coefficients 0 and c.a2): 0 converged, -1 on a vanishing
// direction, non-positive curvature or the iteration limit.
int dm_solve_cg(double* X, const double* B, const double* x, const dm_objective_context& c,
                double tolerance, int max_iterations, int print);
// X = -H^-1 B for the m columns of B (L x m, column-major) from the
// eigen-decomposition of the full Hessian of the layout, eigenvalues raised
// to at least 2^-24. Returns L.
int dm_solve_direct(double* X, const double* B, const double* x, const dm_objective_context& c,
                    int m, int layout);

// Developer check: the gradient against central differences (step 2^-16)
// of the value, and the Hessian from unit Hessian-vector products against
// differences of the gradient; prints the tables and returns the largest
// deviation.
double dm_test_objective(const double* x, const dm_objective_context& c, int layout);

// Developer checks of the position derivatives (atom-hybrid layout, switch
// vector fixed, step 2^-12 over each position coordinate unless noted);
// each prints its table and returns the largest deviation.
// dm_objective_grad_dcoord against differences of v . dF/dx (population
// coefficients 0 and 1).
double dm_test_objective_grad_dcoord(const double* x, const double* v,
                                     const dm_objective_context& c);
// dm_objective_third along (d, d) against differences (step 2^-16 along d)
// of the Hessian-vector product with d.
double dm_test_objective_third(const double* x, const double* d, const dm_objective_context& c);
// The response of the minimum x: dm_solve_cg (coefficient 1, tolerance
// 2^-36) on the columns of dm_objective_cross against differences of
// minima re-optimised by dm_opt_quartic (tolerance 2^-36, 128 iterations;
// the proposal of the settings).
// With the switch vector recomputed from the positions (types, params):
// dm_objective_cross with the switch Jacobian against differences of the
// gradient, and dm_objective_cross_dcoord along v against differences of
// the Hessian-vector product with v. c.S is not read.
double dm_test_objective_cross(const double* x, const dm_objective_context& c, const int* types,
                               const dmdata_rec* params);
double dm_test_objective_cross_dcoord(const double* x, const double* v,
                                      const dm_objective_context& c, const int* types,
                                      const dmdata_rec* params);
double dm_test_response(const double* x, const dm_objective_context& c,
                        const dm_solver_settings& s);

} // namespace talvero
