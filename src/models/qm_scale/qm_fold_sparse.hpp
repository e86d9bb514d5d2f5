// Second-order folding of the QM model's second function set into the first
// on distributed sparse blocks: the block form of the dense denominator
// terms (qm_denominator_terms.hpp) for the coupling R between the primary
// set (rows) and the secondary set (columns) and a symmetric primary
// density Q.
//
// With Delta_ia = levels[np + a] - levels[i] + sigma, D = R/Delta, the
// renormalisation h_i = 1/(1 + nu_i), nu_i = sum_a D_ia^2 averaged over the
// shell of i (normalised form; h = 1 in the plain form) and T = rows(D, h):
//   F2 += -(T R^T + R T^T)/2                                (lower list)
//   W   = rows(Z/Delta, h) - Q T/2 - 2 rows(T/Delta, mu)     (full list)
// with Z = -Q R/2 and mu_i = sum_a R_ia (rows(Z/Delta, h))_ia averaged over
// the shell (zero in the plain form). Tr(F2 Q) is the folding energy of the
// spin density Q and W half its derivative by R.
//
// Blocks: the coupling matrices over the full local list (entry (i, j): the
// primary functions of i by the secondary functions of j, row-major; offsets
// off2 for the columns, off1 for the rows, qm_sparse_blocks.hpp), F2 and Q
// over the lower local list with off1. All products are restricted to the
// target lists. Collective.
#pragma once

#include "models/qm_large/qm_sparse_exchange.hpp"

namespace talvero {

struct qm_sparse_fold_args {
  double** F2 = nullptr;             // lower list, added to
  double** W = nullptr;              // full list, overwritten
  double** R = nullptr;              // full list (not changed)
  double** Q = nullptr;              // lower list
  double** T = nullptr;              // full list, work (holds T on return)
  double** Z = nullptr;              // full list, work
  qm_pair_pattern lower, full;       // local lists
  qm_pair_pattern global;            // whole (symmetric) pattern of both lists
  const int* owners = nullptr;       // owner of every entry of `global` (symmetric)
  // The lower list's own whole pattern and owners when it is cut from a
  // smaller pattern than the full list's (null columns: `global`).
  qm_pair_pattern lower_global;
  const int* lower_owners = nullptr;
  const int* off1 = nullptr;         // primary offsets (n + 1)
  const int* off2 = nullptr;         // secondary offsets (n + 1)
  const double* levels = nullptr;    // np primary then ns secondary levels
  const int* shells = nullptr;       // zero-terminated primary shell sizes
  double sigma = 0.0;                // shift of the denominators
  int normalised = 1;
  int natoms = 0;
  // Plans of the products, kept by the caller while the lists stand.
  qm_sparse_plans* plans = nullptr;
};

void qm_fold_second_set_sparse(const qm_sparse_fold_args& a);

// First-order change of qm_fold_second_set_sparse for a change dR of the
// coupling and dQ of the density (F2 -> dF2 added to, W -> dW overwritten).
// a holds the unperturbed R, Q and the T of the unperturbed call (its F2
// and W are not used); dT, dZ are work over the full list.
struct qm_sparse_fold_linear_args {
  double** dF2 = nullptr;
  double** dW = nullptr;
  double** dR = nullptr;
  double** dQ = nullptr;
  double** dT = nullptr;
  double** dZ = nullptr;
};
void qm_fold_second_set_sparse_linear(const qm_sparse_fold_args& a, const qm_sparse_fold_linear_args& d);

} // namespace talvero
