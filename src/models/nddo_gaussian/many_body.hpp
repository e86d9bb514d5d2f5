// Many-body expansion of the Gaussian NDDO Hamiltonian over atom subsets:
// the subset Hamiltonians of all subsets of up to k atoms (k = 1 to 4)
// summed with inclusion-exclusion weights, and the same for the gradient.
// Functions numbered globally: the o functions of atoms 0 .. n-1, then
// their v functions (none with vlimit = 0).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

struct functional_rec;

struct nddo_mbe_args {
  const double* coords = nullptr;                   // 3 n
  const nddo_atom_type_rec* const* atoms = nullptr; // n element blocks
  const functional_rec* functional = nullptr;
  double tol = 1e-8;
  int n = 0;
  int k = 2;       // expansion order
  int vlimit = 4;  // v-function limit of the supermatrices
  int mode = 0;    // > 0 with the reference-density shift; < 0 exchange-correlation terms only
};

// Weight of a subset of s atoms (1 to 4) in the expansion of order k over
// n atoms; 0 for s > k.
double nddo_mbe_weight(int k, int n, int s);

// mode >= 0: E, F, T (each may be null) are cleared, then receive the
// weighted subset Hamiltonians; mode < 0: only the exchange-correlation
// terms are added, nothing cleared.
void nddo_mbe_hamiltonian(double* E, double* F, double* T, const nddo_mbe_args& a);
// grad (3 n, not cleared) += the weighted subset gradients for P and G.
void nddo_mbe_gradient(const double* P, const double* G, double* grad, const nddo_mbe_args& a);

} // namespace talvero
