// Reduction of the operand patterns of a sparse block product
// T(i, m) = sum_k Y(i, k) X(k, m), needed only on the entries of a target
// pattern, to the operand entries that reach a target entry.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"

namespace talvero {

// Keeps a Y entry (i, k) when some X entry (k, m) has (i, m) in the target,
// and an X entry (k, m) when some Y entry (i, k) has (i, m) in the target;
// survivors keep their order within a row and carry the identifier of their
// input entry (x_ids / y_ids, one int per entry). All patterns are over the
// same N = target.n atoms.
//
// Outputs on the memory stack: the row pointers (N + 1 ints each) in one
// block, X's first; then one block with X columns, X identifiers, Y columns
// and Y identifiers, each sized by the operand rows that touch a non-empty
// target row. Freeing *out_x_row_ptr releases both blocks.
void qm_prune_product_patterns(int** out_x_columns, int** out_y_columns, int** out_x_ids, int** out_y_ids,
                               int** out_x_row_ptr, int** out_y_row_ptr, const qm_pair_pattern& x,
                               const qm_pair_pattern& y, const int* x_ids, const int* y_ids,
                               const qm_pair_pattern& target);

} // namespace talvero
