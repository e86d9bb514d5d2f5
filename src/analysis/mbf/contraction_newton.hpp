// Newton optimisation of the per-atom contraction blocks of the MBF
// analysis: orthogonal rotations of every block lowering the MBF energy
// (contraction_energy.hpp), with an exact Hessian built 16 directions at a
// time, a trust radius of 0.125 on the largest rotation parameter and
// convergence on the Euclidean step length; optionally plus the atomic
// model energy of the kept functions.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

#include <vector>

namespace talvero {

struct mbf_contract_args {
  double w = 0.0;   // weight of the atomic model energy (> 0: on)
  double tol = 0.0; // convergence threshold on the step length
  const mbf_block_table* X = nullptr; // improved in place
  const mbf_block_table* e = nullptr; // eigenvalues of the canonicalisation
  double* E = nullptr;  // in: reference E0; out: the last MBF energy
  double* E2 = nullptr; // out: the atomic model energy (needed when w > 0)
  const double* Fa = nullptr;
  const double* Fb = nullptr;
  const double* S = nullptr;
  const double* oa = nullptr;
  const double* ob = nullptr;
  const mbf_block_table* A = nullptr; // packed model-operator blocks per atom
  const int* const* n_l = nullptr;
  const int* const* c = nullptr;
  const int* const* o = nullptr;
  const int* lmax = nullptr;
  int count = 0, na = 0, nb = 0;
  int two_spin = 0, split = 0, maxit = 0;
};

// Collective. Prints " nx = %d" and one " it=%2d: E=... g=... d=..." line
// per iteration, ending with " conv!" or " ?" (iteration limit).
void mbf_contract_newton(const mbf_contract_args& a);

// Serial. E += 2w sum_atoms sum_l (2l+1) tr(X_m^T A_l X_m) over the kept
// columns X_m (m = c_l + o_l); G (when given) and every H_t (along the
// direction sets D_t) receive its derivatives.
void mbf_atom_energy(double* E, const mbf_block_table* G,
                     const std::vector<mbf_block_table>* D, const mbf_block_table& X,
                     const std::vector<mbf_block_table>* H, const mbf_block_table& A, double w,
                     const int* const* n_l, const int* const* c, const int* const* o,
                     const int* lmax, int count, int k);

} // namespace talvero
