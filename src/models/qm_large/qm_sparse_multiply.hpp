// Distributed products of sparse block matrices, W += a A B on W's local
// entries. Three function spaces s, t, u (per-atom offsets): A is
// N_s x N_t (blocks with offsets (s, t)), B is N_t x N_u ((t, u)), W is
// N_s x N_u ((s, u)). With the block convention of qm_sparse_blocks.hpp
// the entries chain as W(i, h) = sum_k B(i, k) A(k, h).
#pragma once

#include "models/qm_large/qm_sparse_exchange.hpp"

#include <vector>

namespace talvero {

// Operand patterns reduced to the entries that reach a target entry: a Y
// entry (i, k) survives when some X entry (k, m) has (i, m) in the target,
// an X entry (k, m) when some Y entry (i, k) does; survivors keep their
// order and carry the identifier of their input entry.
struct qm_pruned_patterns {
  std::vector<int> x_columns, x_ids, x_row_offsets;
  std::vector<int> y_columns, y_ids, y_row_offsets;
};
void qm_prune_product_patterns(qm_pruned_patterns& out, const qm_pair_pattern& x, const int* x_ids,
                               const qm_pair_pattern& y, const int* y_ids, const qm_pair_pattern& target);

// W += a A B over W's local pattern (collective: the needed blocks of A and
// B are fetched from their owners). Orientations of A and B as in
// qm_sparse_exchange.hpp; W is stored directly or, for a symmetric product,
// by its lower triangle (its local pattern then holds only j <= i).
void qm_sparse_multiply(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                        const qm_pair_pattern& w, const int* s, const int* t, const int* u, double a, int orientation_a,
                        int orientation_b);

// The local kernel on fetched blocks: for every W entry (i, h), every
// B-needed entry (i, k) and A-needed entry (k, h): W(i, h) += a A(k, h) B(i, k).
void qm_sparse_multiply_local(double** A, double** B, double** W, const int* s, const int* t, const int* u, double a,
                              const qm_pair_pattern& a_needed, const qm_pair_pattern& b_needed,
                              const qm_pair_pattern& w);

// Self-check: W = A B into a zeroed W, gathered on the master against the
// dense product of the gathered A and B; prints "max=%6.1e" with the
// largest difference and returns it on every process (collective). Storage
// flags: 1 dense, 0 symmetric lower triangle (packed), -1 stored transposed.
double qm_sparse_multiply_check(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                                const qm_pair_pattern& w, const int* s, const int* t, const int* u,
                                int orientation_a, int orientation_b, int flag_a, int flag_b, int flag_w);

} // namespace talvero
