// The DM model's evaluation entry: the dispatcher on the record's model
// code and the standard charge and multipole response evaluator.
#pragma once

#include "models/dm/dm_params.hpp"

#include <vector>

namespace talvero {

// Outputs are filled when not null. Layouts: gradient 3n atom-major;
// Hessian packed 3n x 3n; dipole_deriv d mu_k / dX_c at 3c + k;
// field_response the packed 3 x 3 second field derivative of the energy;
// multipoles and response in the export_ranks layout (dm_exports.hpp).
struct dm_energy_args {
  double* energy = nullptr;
  double* gradient = nullptr;
  double* dipole = nullptr;
  double* hessian = nullptr;
  double* dipole_deriv = nullptr;
  double* field_response = nullptr;
  double* point_potentials = nullptr;
  const double* points = nullptr;
  double* populations = nullptr;
  double* multipoles = nullptr;
  double* response = nullptr;
  double* pair_values = nullptr;  // code -32 and the pair-coordinate models
  double* pair_results = nullptr; // pair-coordinate models
  const double* field = nullptr;
  const double* coordinates = nullptr;
  const int* atomic_numbers = nullptr;
  const int* export_ranks = nullptr;
  int* status = nullptr;
  const dmdata_rec* params = nullptr;
  int charge = 0;
  int n_atoms = 0;
  int n_points = 0;
  int option = 0;
  int print = 0;
};

// Runs the evaluator of the record's model code; returns true when it
// computed the energy, dipole and gradient (the standard evaluator). Code
// -32 fills only pair_values (dm_eval_m32); codes -17 and -16 only
// populations and status (dm_eval_charge_relax).
bool dm_energy(const dm_energy_args& a);
// The packed response matrix [[A V A + ct A + (cs/n) 1 1^T, (U A)^T],
// [U A, B]] of the standard evaluator from A, V (packed n x n), U (Nm x n,
// column-major) and B (packed Nm x Nm): cs lifts only the uniform transfer
// direction, which moves no charge. For fragments that no element of A
// joins, the term is (cs/n_f) 1_f 1_f^T of each fragment f of n_f atoms.
std::vector<double> dm_response_matrix(const std::vector<double>& A, const std::vector<double>& V,
                                       const std::vector<double>& U, const std::vector<double>& B,
                                       int n, int Nm, double ct, double cs);
// The standard evaluator (every model code without an evaluator of its own).
void dm_eval_std(const dm_energy_args& a);

// Largest deviations of the analytic gradient and Hessian from central
// differences.
struct dm_derivative_deviation {
  double gmax = 0, hmax = 0;
};
// Checks the gradient and Hessian of dm_energy over the 3N coordinates and
// the three field components (the field part of the gradient is the
// dipole, of the Hessian the dipole derivatives and the field response)
// against central differences of step 2^-10 of the energy and the
// gradient; prints the table, "gmax=" and "hmax=". Stops the run for a
// model code that computes no energy.
dm_derivative_deviation dm_check_model_derivatives(const double* field, const double* R,
                                                   const int* Z, const dmdata_rec* dm, int Q,
                                                   int N);

// Checks shared by the evaluators; each stops the run with a message.
// Type indices and (2 aux, charge) level pairs of the atoms: stops at an
// element without a type.
void dm_require_types(int* tix, int* levels, const int* Z, const dmdata_rec* dm, int n);
// Stops the run when the charge Q leaves the atoms (levels: their (m, v)
// pairs, v the valence electrons) no electron to place: the energy models
// need one. (The charge models fill no level then, which they define.)
void dm_require_electrons(const int* levels, int n, int Q);
// Stops when two atoms coincide (the pair terms divide by the distance).
void dm_require_distinct(const double* R, int n);
// The bond matrix (n x n) and the named type of every atom: stops when an
// atom matches no environment pattern (after the listing of such atoms).
void dm_require_named(int* named, int* bonds, const int* tix, const double* R, const int* Z,
                      const dmdata_rec* dm, int n);

// The DM_1 job, dm_evaluate, is declared with the other model jobs in
// models/model_jobs.hpp.

} // namespace talvero
