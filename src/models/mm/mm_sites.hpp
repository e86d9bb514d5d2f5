// Per-atom set-up of the MM force field: parameter types and formal charge
// offsets, moment ranks, neighbour radii, owners of the all-pairs step, and
// the bonded and near-neighbour lists (CSR: offsets[N+1] and partners).
// K-lists: K partner slots per atom ended by the first negative entry, with
// parallel k-multiplicities (bond orders; 0 is no bond).
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

// type[i] from the atom's type name (cut at ':'; null names: empty) or its
// atomic number through "@" entries; formal[i] (when asked) the integer
// after ':' minus the qa q field of the type truncated toward zero. An
// unknown name prints "type='%s'" and stops the run.
// names: n strings of 32 characters (the Molecule's "type=" strings).
void mm_assign_site_types(int* type, int* formal, const int* z, const char* names,
                          mmdata_rec* record, int n);

// R[i] = r0 / 2 of the type's fa entry; -1 at the first atom whose radius is
// below 0.5 bohr or whose type has no fa entry (named), else 0.
int mm_neighbour_radii(double* R, const int* type, mmdata_rec* record, int n);

// Ranks L, L1 (and Lt when not null) from the types' pa entries (0 without
// one) and the component counts Q, Q1 (Qt, St) of the site vectors.
void mm_site_ranks(int* L, int* L1, int* Lt, int* Q, int* Q1, int* Qt, int* St, const int* type,
                   mmdata_rec* record, int n);

// out[i] = c + max(a[i], b[i]).
void mm_rank_max_plus(int* out, const int* a, const int* b, int c, int n);
// Sum over the atoms of (L+1)(L+2)(L+3)/6.
int mm_cart_total(const int* L, int n);
// Atoms of each type dealt cyclically over the processes.
void mm_owner_by_type(int* owner, const int* type, int ntype, int n, int nproc);

// The bonded partners (nonzero k-multiplicity) with their multiplicities in
// code; any output may be null (counting pass). Returns the total.
int mm_bond_lists(int* partner, int* code, int* offsets, int* counts, const int* klist,
                  const int* kmult, int K, int n);
// Drops from the near list each atom itself and its k-list partners
// (whatever their multiplicity); rewrites offsets; returns the new total.
int mm_exclude_bonded(int* index, int* offsets, const int* klist, int K, int n);
// Replaces each bond's multiplicity by its 1-based rank among the explicit
// orders of its type pair. A bond without one has no parameters: it is
// named with its atoms, types and order and the run stops. Returns 0.
int mm_bond_codes(int* code, const int* partner, const int* offsets, const int* type,
                   mmdata_rec* record, int n);

} // namespace talvero
