// The first-set core matrix of the QM model on the sparse lower blocks of
// one process, and the nuclear gradient of tr(W H) for weight blocks W on
// the same blocks. Both walk the model's one-electron terms (the walk of
// the dense gradient), keep the terms whose atom pair is in the process's
// list and drop the rest, so the sparse H and its gradient are the dense
// ones restricted to the list.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// H (zeroed here) on the lower list `own` (j <= i): the one-centre levels
// on the atom-diagonal blocks and every two- and three-centre term; with
// third_set_products false without the pair blocks' product terms through
// the third set ("fo"), which the caller adds as a product of the coupling
// blocks.
void qm_large_core_blocks(double** H, const qm_pair_pattern& own, const int* offsets, const double* coords,
                          const int* z, const qmdata_rec* q, int natoms, bool third_set_products = true);

// grad (3N) += the derivative of sum over the list of w <W_ij, H_ij>
// (w = 2 off the atom diagonal): the weights W held as symmetric lower
// blocks of the list; third_set_products as for the blocks.
void qm_large_core_gradient(double* grad, double** W, const qm_pair_pattern& own, const int* offsets,
                            const double* coords, const int* z, const qmdata_rec* q, int natoms,
                            bool third_set_products = true);

// The plain core matrix (the `d` option) on the same blocks: the levels
// "fda" on the atom-diagonal blocks and the plain two-centre elements, and
// the gradient of the same sum for it.
void qm_large_plain_core_blocks(double** H, const qm_pair_pattern& own, const int* offsets, const double* coords,
                                const int* z, const qmdata_rec* q, int natoms);
void qm_large_plain_core_gradient(double* grad, double** W, const qm_pair_pattern& own, const int* offsets,
                                  const double* coords, const int* z, const qmdata_rec* q, int natoms);

} // namespace talvero
