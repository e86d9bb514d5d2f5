// Evaluators of the DM pair-coordinate model codes -3/-2 and -9. For one
// geometry they minimise the DM objective over the pair coordinates and
// atom variables (cheap fixed-point search, conjugate directions, Newton
// polish) and return the density matrix over the atom functions and the
// pair orders. They compute no energy.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// Outputs are filled when not null. density: packed nf x nf (nf = n + 3b,
// b the flagged atoms); pair_orders: strictly packed, pair i > j at
// i(i-1)/2 + j; populations (code -9): valence count plus the relaxed
// shift of each atom. status: 1 when the Newton polish did not converge
// (code -9 also when the charge matrix has no positive lowest eigenvalue).
struct dm_pair_model_args {
  double* density = nullptr;
  double* populations = nullptr;
  double* pair_orders = nullptr;
  const double* positions = nullptr; // 3n, bohr
  const int* element_numbers = nullptr;
  int* status = nullptr;
  const dmdata_rec* params = nullptr;
  int total_charge = 0; // code -9: the start populations
  int n = 0;
  int layout = 0; // codes -3/-2: 1 pair-hybrid (-3), 0 atom-hybrid (-2)
  int option = 0; // 3: the density also through dm_density_cube
  int print = 0;
};

// Codes -3 and -2: targets the valence counts, population coefficient 2,
// extension bits 3.
void dm_eval_m3(const dm_pair_model_args& a);
// Code -9: populations from the charge relaxation along the switched
// bonds, then the atom-hybrid pair stage with those targets (population
// coefficient 1, extension bits 11).
void dm_eval_m9(const dm_pair_model_args& a);

// Code -8: the pair-coordinate model with its own energy. Charges from the
// flow relaxation along the switched bonds; pair coordinates, hybrid angles
// and atom variables minimise the DM objective (targets the valence counts,
// population coefficient 1, extension bits 11); the energy is
// E0a + E0v + Ev + Eb + Eha + Eda + Er. Energy and dipole are always
// written; status: bit 1 when the charge matrix has no positive lowest
// eigenvalue, bit 2 when the minimisation did not converge (its results
// are then no minimum and the DM_1 job stores nothing). An atom without an
// environment type stops the run. Gradient and Hessian are total
// derivatives: the charges follow the atoms through the flow equations and
// the minimised variables through the stationarity of the objective (one
// response solve per coordinate for the Hessian; the run stops when one
// of them fails). Neither the charges nor the variables see the field,
// which enters only through -x_i . f at the charges: the energy is linear
// in the field and the field response is zero.
struct dm_model8_args {
  double* energy = nullptr;
  double* dipole = nullptr;   // 3
  double* gradient = nullptr; // 3N, atom-major
  double* hessian = nullptr;  // packed 3N x 3N
  double* dipole_deriv = nullptr;   // 9N, d mu_k / dX_c at 3c + k; only with the Hessian
  double* field_response = nullptr; // packed 3 x 3 second field derivative of the energy
  dm_pair_model_args pair;  // density, populations, pair orders, positions, ...
  const double* field = nullptr; // 3, may be null
};
void dm_eval_model8(const dm_model8_args& a);

} // namespace talvero
