// Derivatives of the serial NDDO results with respect to parameters of the
// record "nddo_data", for fitting the model: one run of the serial driver at
// the current parameters, then for every group of parameters two runs with
// the whole group displaced by +-1e-4 (central differences). Also the work
// estimate of such a run and the elements that own a parameter.
//
// Result vector of one run: the gradient (3N), then the dipole (3). The
// serial driver forms no polarisability and no first-iteration orbital
// gradient, so neither is part of the vector.
#pragma once

#include <span>
#include <vector>

namespace talvero {

struct nddo_data_rec;

// The elements (atomic numbers Z1, Z2; equal in an element block) owning the double at
// address in the record: 0 for a parameter that enters only the core terms
// (an element's E0, the exponent or the first coefficient of a pair's
// core-core term), 1 for any other in an element, one-centre or pair block,
// including the three-centre blocks, which are given the elements of their
// pair; -1 (Z1 = Z2 = 0) for an address outside these blocks.
int nddo_param_elements(int* Z1, int* Z2, const nddo_data_rec& data, const double* address);

struct nddo_param_deriv_input {
  int natom = 0;
  const double* coords = nullptr; // 3 per atom, bohr
  const int* Z = nullptr;
  int charge = 0, multiplicity = 1;
  nddo_data_rec* data = nullptr;     // displaced during the runs, restored exactly
  std::span<double* const> params;   // addresses of doubles inside *data
  std::span<const int> groups;       // group 0 .. ngroups-1 of every parameter
  int ngroups = 0;
  bool derivatives = true; // false: the base run only
  bool scf_limit = true;   // SCF iteration limit 256, otherwise 1
  bool gradients = true;   // runs with the nuclear gradient (else energy and dipole)
  int print = 0;           // print flag of the base run (the displaced runs are silent)
};

struct nddo_param_deriv_output {
  double energy = 0.0;
  std::vector<double> result; // 3N + 3: gradient, dipole
  std::vector<double> dE;     // ngroups
  std::vector<double> dR;     // ngroups x (3N + 3), column-major: element (g, k) at g + ngroups k
  int unconverged = 0;           // base run
  int unconverged_displaced = 0; // displaced runs
};

// Groups whose first parameter (in list order) belongs to an element absent
// from the molecule keep zero derivatives; a group of core-only parameters
// is differentiated with the driver's core-terms level.
nddo_param_deriv_output nddo_param_derivatives(const nddo_param_deriv_input& in);

// Work estimate of nddo_param_derivatives: the size w of one run from the
// counts of functions and the first atom's switches, times (1 + 2c) for
// mode <= 0, (7 + 2c) for mode 1 and (7 + 14c) for mode >= 2, c the number
// of groups that are differentiated with the full model.
double nddo_param_cost(const nddo_param_deriv_input& in, int mode);

} // namespace talvero
