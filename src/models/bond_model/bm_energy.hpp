// The bond-model energy driver, its job entry and its finite-difference check.
#pragma once

#include "models/bond_model/bm_params.hpp"

namespace talvero {

// Outputs of one evaluation; null members are not computed.
struct bm_outputs {
  double* energy = nullptr;
  double* gradient = nullptr; // 3N, atom-major
  double* dipole = nullptr;   // 3, zeros
  double* hessian = nullptr;  // packed 3N x 3N
  double* dipole_x = nullptr; // 9N, zeros
  double* polar = nullptr;    // 6, zeros
};

// Energy (and gradient) of N atoms at the positions, with atomic numbers as
// type labels and total charge Q. Stops the run for an atomic number without
// a type and for terms the parameters switch on that this version lacks.
void bm_energy(const bm_outputs& out, const double* positions, const int* z,
               const bmdata_rec* record, double Q, int n, int print);

// Central differences (step 2^-16) of the energy against the analytic
// gradient; prints the comparison and the largest deviation, also returned
// in gmax when given.
void bm_fd_check(const double* positions, const int* z, const bmdata_rec* record, double Q, int n,
                 double* gmax);

} // namespace talvero
