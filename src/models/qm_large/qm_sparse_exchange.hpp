// Ownership of the atom pairs of sparse block matrices and the movement of
// blocks between processes. Every entry of a distributed matrix has one
// owning process, the only one that stores its block. A global owner
// pattern (every process holds it whole) lists all entries with their
// owners; a symmetric matrix is described by its full pattern, the owner of
// an upper entry being that of its mirror. Owner -1: nobody holds the entry.
//
// Orientation of a source matrix X against the entries asked of it (as in
// qm_movmm1): 1 the same entry, -1 the mirror entry (X holds the transpose),
// 0 X is symmetric and stores its lower triangle.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace talvero {

// Entry owners: mode > 0 the owner of the row atom, mode < 0 that of the
// column atom, mode 0 the balanced rule: entries j <= i in row-major order,
// those within one process to it, those between two processes dealt in
// turn, the first to the higher-numbered; an upper entry takes its mirror's
// owner (the pattern must be structurally symmetric, else the run stops).
void qm_assign_entry_owners(int* owners, const qm_pair_pattern& p, const int* atom_owners, int nproc, int mode);

// The entries owned by `process` (only j <= i unless `all`), as a pattern
// with row offsets from 0; returns their number. Null columns: count only.
int qm_select_owned_entries(int* out_columns, int* out_row_offsets, const qm_pair_pattern& p, const int* owners,
                            int process, int all);

// mode nonzero: the whole rows of the atoms of `process`; mode 0: the
// entries j <= i the balanced rule gives to it, without a global owner
// array. Returns their number; null columns: count only.
int qm_select_balanced_entries(int* out_columns, int* out_row_offsets, const qm_pair_pattern& p,
                               const int* atom_owners, int nproc, int process, int mode);

// All pairs j <= i of n atoms: a pair of the fixed pattern belongs to its
// fixed owner (to nobody without fixed owners), every other pair is dealt
// by the balanced rule. Returns the number of pairs of `process`; a fixed
// pattern with null columns holds nothing.
int qm_select_far_pairs(int* out_columns, int* out_row_offsets, const int* atom_owners, const qm_pair_pattern& fixed,
                        const int* fixed_owners, int n, int nproc, int process);

// Splits a pattern by entry owner into nproc sub-patterns: sub-pattern q
// has its row offsets at out_row_offsets + q (n + 1), relative to its start
// starts[q] in out_columns. Entries of owner < 0 are dropped.
void qm_split_by_owner(int* out_columns, int* out_row_offsets, int* starts, const qm_pair_pattern& p,
                       const int* owners, int nproc);

// Traffic of this process's block exchanges since the start: bytes and
// messages it sent (patterns and blocks).
struct qm_exchange_counts {
  long long bytes = 0, messages = 0;
};
qm_exchange_counts& qm_exchange_traffic();

// Plans of exchanges and products repeated over fixed patterns. The first
// call of a kind (its patterns, owners and offsets) builds the schedule,
// the requests and the block layouts, with the traffic sum and a round of
// patterns, and keeps them; a later call of the same kind moves only the
// blocks, in one round, without the sum. Plans are found by the addresses
// and sizes of the patterns, so the holder keeps every pattern it passes
// in place and unchanged while the plans live, and clears them on every
// process together when it changes one.
class qm_sparse_plans {
public:
  qm_sparse_plans();
  ~qm_sparse_plans();
  qm_sparse_plans(const qm_sparse_plans&) = delete;
  qm_sparse_plans& operator=(const qm_sparse_plans&) = delete;
  void clear();
  struct store;
  std::unique_ptr<store> s;
  // Optional panel group of every atom (empty: none) for the products:
  // rows of one group share one dense panel, so that the panels follow the
  // groups by which the entries are owned. Kept by clear().
  std::vector<int> row_groups;
};
// The plan kept under `key` (empty when new, for the caller to fill).
std::shared_ptr<void>& qm_sparse_plan_slot(qm_sparse_plans& plans, const std::vector<std::uintptr_t>& key);

// A distributed source matrix: the blocks and pattern this process stores,
// and the global owner pattern. The global pattern lists the entries as
// they are asked of the matrix (for a source stored transposed the mirrors
// of its stored entries, for a symmetric one both triangles), each with the
// process that stores its data.
struct qm_distributed_matrix {
  double** blocks = nullptr;
  qm_pair_pattern local;
  qm_pair_pattern global;
  const int* owners = nullptr;
};

// Y_ij += a X_ij on the local entries of Y, X's block fetched from its
// owner (collective). Entries of Y that X lacks are unchanged.
void qm_sparse_add_distributed(double** Y, const qm_distributed_matrix& X, const int* off1, const int* off2,
                               const qm_pair_pattern& y, double a, int orientation, qm_sparse_plans* plans = nullptr);
// sum = the sum over all processes' local entries of Y of w <Y_ij, X_ij>
// (w = 2 off the atom diagonal): tr(Y X) for symmetric lower-triangle
// matrices (collective; every process returns it).
void qm_sparse_dot_distributed(double* sum, double** Y, const qm_distributed_matrix& X, const int* off1,
                               const int* off2, const qm_pair_pattern& y, int orientation,
                               qm_sparse_plans* plans = nullptr);
// Y is zeroed, then every entry of Y receives X's block from the process
// given by y_owners (collective). X's global pattern is not used.
void qm_sparse_fetch(double** Y, double** X, const int* off1, const int* off2, const qm_pair_pattern& y,
                     const qm_pair_pattern& x_local, const int* y_owners, int orientation);

// Several fetches in one exchange (collective): one schedule for all of
// them, and between two processes one message of patterns and one of
// blocks per direction. Each part is the fetch above.
struct qm_fetch_part {
  double** Y = nullptr;
  double** X = nullptr;
  const int* off1 = nullptr;
  const int* off2 = nullptr;
  qm_pair_pattern y, x_local;
  const int* y_owners = nullptr;
  int orientation = 1;
};
// `meanwhile`, when given, runs while the blocks travel, once the parts
// this process holds itself are in place.
void qm_sparse_fetch_together(const qm_fetch_part* parts, int count, qm_sparse_plans* plans = nullptr,
                              const std::function<void()>* meanwhile = nullptr);

// A block as an exchange leaves it: its data (null where nobody holds the
// entry: a zero block) and whether the data is the mirror entry's block,
// q(j) x p(i), to be read transposed.
struct qm_block_view {
  const double* data = nullptr;
  int transposed = 0;
};

// The fetch of qm_sparse_fetch_together without copying into the targets
// (the parts' Y are not used): views[c] receives for every entry of part
// c's y its block in the source's own storage or as received, valid until
// the next exchange by the same plan. The views of the own entries are set
// before `meanwhile` runs, the received blocks have arrived on return.
void qm_sparse_fetch_views(const qm_fetch_part* parts, int count, qm_sparse_plans& plans,
                           std::vector<qm_block_view>* views, const std::function<void()>* meanwhile = nullptr);

// direction < 1: the master's M (N1 x N2 in storage code `code`, or packed
// for code 0) receives the blocks of every process; direction >= 1: every
// process's blocks are filled from M. M matters on the master only.
void qm_sparse_gather_scatter(double* M, double** S, const int* off1, const int* off2, const qm_pair_pattern& p,
                              int code, int paired, int direction);

} // namespace talvero
