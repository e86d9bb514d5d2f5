// Explicit CI step: the whole Hamiltonian matrix of a level-truncated or
// complete active space, all its eigenpairs, and the state-averaged (or
// transition-symmetrised) densities of the active space.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct dci_explicit_solve_args {
  record_name<double> h_record{};      // packed active one-electron operator
  record_name<double> eri_record{};    // active (tu|vw) packed twice
  record_name<double> d_record{};      // receives the total one-particle density (packed)
  record_name<double> p_record{};      // receives the two-particle density (packed twice)
  record_name<double> energy_record{}; // receives all e total energies
  record_name<double> vector_record{}; // receives all e eigenvectors (vector k at k e)
  const double* core_energy = nullptr; // master
  const double* weights = nullptr;     // master: M state weights, or null
  int na = 0, nb = 0, n = 0;
  // K >= 0: the level space of excitation limit K (its block order and
  // phases); K < 0: the complete space in string order.
  int K = 0;
  int M = 1;          // states of the average, and states printed
  int s0 = 0, s1 = 0; // state pair of the density without weights
  int print = 0;
};

// Collective. Energies ascending; for the complete space the states are
// ordered by <S^2> first (lowest spin first; values within 1e-5 form one
// spin), by energy within one spin, each vector's largest component
// positive. The density is that of the symmetric determinant-space matrix
// (x_s0 x_s1^T + x_s1 x_s0^T) / 2, or sum_k w_k x_k x_k^T with weights
// (which should sum to one: the reference terms of a truncated space enter
// once).
void mcscf_dci_explicit_solve(const dci_explicit_solve_args& a);

} // namespace talvero
