// Charge transfers of theory MM_1 that act on the flux charges: the
// charge-coupled bond transfer of the "qb" pairs, whose amount depends
// linearly on the two atoms' charges, and the environment-dependent
// transfer of the "ql" pairs, whose amount follows the site's environment
// moments.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Charge matrices hold 3N coordinate rows, the atom fastest: the derivative
// of the charge of atom m by coordinate k at m + N k.
//
// Value pass: qout, dqout (copies of q and dq made by the caller) receive
// the transfers tau = f(r) (g - hi q_A + hj q_B) of every pair with a "qb"
// entry (A the entry's first side, f its radial form with prefactor 1)
// and their coordinate derivatives, from the input q and dq.
// Derivative pass (phi, the potentials dE/dq, given; dq unread): phiout
// receives the charge derivatives of sum_pairs (phi_A - phi_B) tau, Hq
// their coordinate derivatives, gradient and packed Hessian its explicit
// coordinate derivatives at fixed charges. Every output may be null.
struct mm_charge_transfer_io {
  double *qout = nullptr;
  double *dqout = nullptr;
  double *gradient = nullptr;
  double *hessian = nullptr;
  const double *phi = nullptr;
  double *phiout = nullptr;
  double *Hq = nullptr;
  const double *q = nullptr;
  const double *dq = nullptr;
};
void mm_charge_transfer_mm1(const mm_charge_transfer_io &io, const mm_term_lists &lists);

// Environment-dependent transfer e_ij = B . (A_i - w B2) from partner j to
// site i of every pair with a "ql" entry (written with the site's type
// first): B the pair's direction block of ranks 1..Lt_i weighted by q1..q3,
// A_i the site's environment moments, B2 the pair's own "tb" block.
// Value pass: q, dq (3N x N) with A and dA (3N x Qt, coordinate rows).
// Derivative pass (phi given): G_A, X (3N x Qt: the coordinate derivatives
// of G_A), gradient and packed Hessian of sum (phi_i - phi_j) e_ij at fixed
// A. Every output may be null; nothing is zeroed.
struct mm_ql_term_io {
  double *q = nullptr;
  double *dq = nullptr;
  double *gradient = nullptr;
  double *hessian = nullptr;
  const double *phi = nullptr;
  double *GA = nullptr;
  double *X = nullptr;
  const double *A = nullptr;
  const double *dA = nullptr;
  const int *Lt = nullptr; // environment ranks, at most 3
};
void mm_ql_term_mm1(const mm_ql_term_io &io, const mm_term_lists &lists);

} // namespace talvero
