// The DM model's evaluation for the least-squares parametrisation: one
// molecule's results at the current parameters and their central-difference
// derivatives by parameter designators.
#pragma once

#include "models/dm/dm_params.hpp"
#include "models/qm_params/fit_param_rec.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Value blocks (null: not wanted; energy required). E' = sum over atoms of
// (export rank + 1)^2. block10 holds the dipole (3), the packed 3 x 3 second
// field derivative of the energy (6) and one value left 0.
struct dm_fit_outputs {
  double* energy = nullptr;
  double* gradient = nullptr;    // 3N
  double* hessian = nullptr;     // packed 3N x 3N
  double* dipole_x = nullptr;    // 9N: d mu_k / d X_c at 3c + k
  double* block10 = nullptr;     // 10
  double* potentials = nullptr;  // n_points
  double* populations = nullptr; // N
  double* multipoles = nullptr;  // E', export layout
  double* response = nullptr;    // E'(E'+1)/2, export layout, packed
  double* pair_values = nullptr; // N(N-1)/2, the pair-value output of dm_energy
  double* pair_results = nullptr; // M, or 2M with pair_layout 0: the pair-result output
};

// Derivative blocks: one row per selected designator (count rows) of the
// matching output's length, row j the derivative by designator j. energy
// null: only the values are evaluated; the others are used where both they
// and their value block are given.
struct dm_fit_derivatives {
  double* energy = nullptr; // count
  double* gradient = nullptr;
  double* hessian = nullptr;
  double* dipole_x = nullptr;
  double* block10 = nullptr;
  double* potentials = nullptr;
  double* populations = nullptr;
  double* multipoles = nullptr;
  double* response = nullptr;
  double* pair_values = nullptr;
  double* pair_results = nullptr;
};

// Designator d has the entries members[bounds[d] .. bounds[d+1]-1] (indices
// into entries, whose value is the double it moves), each with the sign at
// the same position of signs (> 0 moves with the designator, <= 0 against
// it); derivatives are taken by the count designators listed in wanted.
struct dm_fit_groups {
  fit_param_rec* entries = nullptr;
  const int* members = nullptr;
  const int* signs = nullptr;
  const int* bounds = nullptr;
  const int* wanted = nullptr;
  int count = 0;
};

// Further inputs of dm_energy.
struct dm_fit_inputs {
  const int* export_ranks = nullptr; // N, or null: no exports
  int* status = nullptr;             // negative-eigenvalue flag of the base evaluation, or null
  const double* points = nullptr;    // 3 n_points
  int n_points = 0;
  int option = 0;       // model option of dm_energy
  int pair_count = 0;   // M of the pair-result output
  int pair_layout = 1;  // 0: the pair-result output has 2M values
  int print = 0;        // print flag of the base evaluation
};

// Evaluates the molecule through dm_energy (no field) into out; with
// d.energy given also central differences by every wanted designator. The
// step is RELATIVE: h = x max(1, max |value| over the designator's
// entries), so x itself for parameters below 1 in magnitude and x for a
// designator without entries (whose derivatives are 0). The entries are
// saved and restored exactly after each designator.
void dm_param_eval(const dm_fit_outputs& out, const dm_fit_derivatives& d, const molecule_rec* mol,
                   dmdata_rec* params, const dm_fit_groups& groups, double x,
                   const dm_fit_inputs& in);

// The step of a designator as dm_param_eval takes it.
double dm_param_step(double x, const dm_fit_groups& groups, int designator);

} // namespace talvero
