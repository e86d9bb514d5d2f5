// The MBF energy of per-atom, per-l contraction blocks X (class order core,
// valence, rest): the AO overlap and Fock matrices transformed to the kept
// MBFs, the orbital step there, and the matrix derivatives carried back to
// the blocks (the gradient G = dE/dX and its directional derivatives H_t
// along direction block sets I_t).
#pragma once

#include "analysis/mbf/element_blocks.hpp"

#include <vector>

namespace talvero {

struct mbf_energy_args {
  double* E = nullptr;
  const mbf_block_table* G = nullptr;           // accumulated gradient or null
  const std::vector<mbf_block_table>* I = nullptr; // k direction sets
  const std::vector<mbf_block_table>* H = nullptr; // k outputs (accumulated)
  const mbf_block_table* X = nullptr;
  const double* Fa = nullptr;
  const double* Fb = nullptr; // read with two_spin
  const double* S = nullptr;
  const double* occ_a = nullptr;
  const double* occ_b = nullptr;
  const int* list = nullptr; // atom list or null
  const int* lmax = nullptr;
  const int* const* n_l = nullptr;
  const int* const* c_l = nullptr;
  const int* const* o_l = nullptr;
  int natoms = 0, na = 0, nb = 0, k = 0;
  int two_spin = 0, split = 0;
  // 1: S, Fa, Fb, X and the direction sets are on every process, and the
  // transforms of the directions are dealt over the processes (the results
  // do not depend on their number).
  int shared = 0;
};

// Collective; matrices on the master (with shared, the inputs everywhere;
// E, G and H still on the master only).
void mbf_energy_gradient(const mbf_energy_args& a);

// Finite-difference check over the rotation parameters of X (steps 2^-16,
// core rotations with split): prints " g(%3d)=%12.8lf (%11.8lf)" per
// parameter, the numeric and analytic Hessian columns with "max=%5.0e",
// then "Hn:", "sym:" (its symmetric part), "H:", "max=%5.0e" and the
// difference of the symmetric part from the analytic Hessian. Returns the
// largest gradient and Hessian differences. Collective.
void mbf_energy_derivative_check(double* max_gradient, double* max_hessian,
                                 const mbf_energy_args& a);

} // namespace talvero
