// Start density of the large-system SCF without diagonalisation: canonical
// (trace-conserving) purification of the core Hamiltonian on distributed
// sparse block matrices, all symmetric and stored by lower triangles.
#pragma once

#include "models/qm_large/qm_sparse_multiply.hpp"

#include <cstdint>

namespace talvero {

// Adds this process's blocks to the per-function Gershgorin sums (N
// doubles each): |x| off the diagonal subtracted from lower and added to
// upper for both functions, diagonal elements added to both.
void qm_gershgorin_rows(double* lower, double* upper, double** S, const int* offsets, const qm_pair_pattern& p);
// The smallest lower and the largest upper Gershgorin bound over all
// processes, on every process (collective).
void qm_gershgorin_bounds(double* fmin, double* fmax, double** S, const int* offsets, const qm_pair_pattern& p);

// Matrices of the purification. H, P and Psave live on the pattern d, P2
// on dd = d d; each local pattern is the lower triangle this process owns,
// each global pattern the full pattern with entry owners. P, P2 and Psave
// must have their storage laid out (P and Psave alike).
struct qm_purify_args {
  double** P = nullptr;
  double** H = nullptr;
  double** P2 = nullptr;
  double** Psave = nullptr;
  const int* offsets = nullptr;
  double p0 = 0.0;                 // weight of the idempotency error in E
  qm_pair_pattern d_local, d_global;
  const int* d_owners = nullptr;
  qm_pair_pattern dd_local, dd_global;
  const int* dd_owners = nullptr;
  // Products on group-pair blocks: the grouping and the group-level
  // patterns of d and dd (local lower triangles, full global with owners).
  int grouped = 0;
  qm_grouping grouping;
  qm_pair_pattern gd_local, gd_global;
  const int* gd_owners = nullptr;
  qm_pair_pattern gdd_local, gdd_global;
  const int* gdd_owners = nullptr;
  int electrons = 0;               // Ne of this spin
  int functions = 0;               // N
  std::int64_t size_p = 0, size_p2 = 0;
  int max_steps = 24;
  int print = 1;                   // 0: no lines
  // Kept plans of the atom-block products (optional; the patterns above
  // must stay in place while they live).
  qm_sparse_plans* plans = nullptr;
};

// P = the purified density on d (collective). Prints the bounds line and
// one line per step on the master (unless print is 0).
void qm_purify_density(const qm_purify_args& a);

} // namespace talvero
