// The one-electron gradient of the QM model's sparse paths: derivative
// blocks of the two-centre elements contracted with density-like blocks
// held over a compressed-row atom-pair list. The block of entry e of row i
// (column atom b) has b's functions as rows and i's first-set functions as
// columns, column-major.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_1e_sparse_args {
  double* gradient = nullptr;          // 3N, added to
  const double* const* blocks = nullptr;  // one block per entry of the block list
  const double* pos = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  const int* cols = nullptr;           // block list: column atoms
  const int* rowptr = nullptr;         // block list: N + 1 row starts
  const int* nbr_cols = nullptr;       // neighbour list (on-site terms only)
  const int* nbr_rowptr = nullptr;
  int natoms = 0;
};

// Pair blocks (entries whose column differs from the row atom). kind 0:
// first set of b by first set of i (the pair stands for both triangles,
// weight 2; the first centre is the atom with the smaller atomic number,
// the column atom on a tie); 1: second set of b by first set of i; -1:
// third set of b by first set of i (the chain links "fo").
void qm_one_electron_grad_pairs(const qm_1e_sparse_args& a, int kind);
// The field that every neighbour b of i induces in i's own block (the
// diagonal entry of row i): mixed 0 the first-set block, 1 the
// second-by-first block.
void qm_one_electron_grad_onsite(const qm_1e_sparse_args& a, int mixed);

} // namespace talvero
