// Block stores of the QM model's open-shell SCF and of its sparse-build
// check: atom patterns in compressed rows, contiguous per-entry blocks with
// one pointer per entry, the neighbour lists of the atoms' cut-off radii
// and this process's shares of them.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_params/qm_record.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// A pattern over the atoms in compressed rows.
struct qm_open_pattern {
  std::vector<int> cols, rows;
  int n = 0;
  qm_pair_pattern view() const { return {cols.data(), rows.data(), n}; }
  int size() const { return rows.empty() ? 0 : rows[static_cast<std::size_t>(n)]; }
};

// One block store: contiguous data and one pointer per entry (at least one).
struct qm_open_store {
  std::vector<double> data;
  std::vector<double*> ptr;
  std::int64_t size = 0;
  double** get() { return ptr.data(); }
  const double* const* cget() const { return ptr.data(); }
  // Plain (or paired) blocks of a pattern.
  void lay_out(const int* off1, const int* off2, const qm_open_pattern& p, int paired);
  // One block per atom.
  void lay_out_diag(const int* off1, const int* off2, int n);
  // Per-entry pair tensors of one set (mixed 0) or the cross sets (1).
  void lay_out_tensors(const int* z, const qmdata_rec* q, const qm_open_pattern& p, int mixed);
  void zero();
};

// Neighbour lists from the atoms' radii, built on the master and broadcast
// (collective). An atom without parameters stops the run with a message.
// print: the count "Nrr=%d" and the pattern picture on the master.
qm_open_pattern qm_open_neighbour_lists(const double* coords, const int* z, const qmdata_rec* q, int n, int print);

// This process's shares: P1 its neighbour pairs j <= i, P2 the whole
// neighbour rows of its atoms, P3 its share of all pairs j <= i; the atoms
// dealt to the processes by annealed centres (collective). print: the
// owner picture and the share counts.
struct qm_open_shares {
  std::vector<int> owner;
  qm_open_pattern p1, p2, p3;
};
qm_open_shares qm_open_process_shares(const double* coords, const qm_open_pattern& nb, int n, int print);

} // namespace talvero
