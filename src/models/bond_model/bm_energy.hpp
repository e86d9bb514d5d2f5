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

// Energy (gradient, Hessian) of N atoms at the positions, with atomic numbers as
// type labels and total charge Q. Stops the run for an atomic number without
// a type and when the charge matrix is not positive definite.
void bm_energy(const bm_outputs& out, const double* positions, const int* z,
               const bmdata_rec* record, double Q, int n, int print);

// The bond-order terms as bits of a term set.
enum bm_term_bits : unsigned {
  kBmTermEb = 1u,     // bond energy
  kBmTermStab = 2u,   // bond stabilisation
  kBmTermEp = 4u,     // one-centre Ep
  kBmTermEs = 8u,     // one-centre Es
  kBmTermEc = 16u,    // valence angles
  kBmTermEu = 32u,    // the two angle sums after Ec
  kBmTermEy = 64u,    // three-body term
  kBmTermEz = 128u,   // four-body term and its companion
  kBmAllTerms = 255u,
};
// Adds to the packed 3N x 3N H the Hessian of the bond-order terms in
// `terms` (without E0 and the charge model) by the analytic kernels, or
// with dual set by directional derivatives of the analytic gradient along
// every coordinate (3N gradient passes; a slow exact reference).
void bm_bonded_hessian(double* H, const double* positions, const int* z,
                       const bmdata_rec* record, int n, unsigned terms, bool dual);

// Central differences (step 2^-16) of the energy and of the analytic
// gradient against the analytic gradient and Hessian, over the coordinates
// and the three field components; prints the comparison and the largest
// deviations, also returned in gmax and hmax when given.
void bm_fd_check(const double* positions, const int* z, const bmdata_rec* record, double Q, int n,
                 double* gmax, double* hmax);

} // namespace talvero
