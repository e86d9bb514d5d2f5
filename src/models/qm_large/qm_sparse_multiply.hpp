// Distributed products of sparse block matrices, W += a A B on W's local
// entries. Three function spaces s, t, u (per-atom offsets): A is
// N_s x N_t (blocks with offsets (s, t)), B is N_t x N_u ((t, u)), W is
// N_s x N_u ((s, u)). With the block convention of qm_sparse_blocks.hpp
// the entries chain as W(i, h) = sum_k B(i, k) A(k, h).
#pragma once

#include "models/qm_large/qm_sparse_exchange.hpp"

namespace talvero {

// W += a A B over W's local pattern (collective: the needed blocks of A and
// B are fetched from their owners). Orientations of A and B as in
// qm_sparse_exchange.hpp; W is stored directly or, for a symmetric product,
// by its lower triangle (its local pattern then holds only j <= i). The
// own blocks of A and B are read where they are stored, the others where
// they arrive. With plans, the needed patterns, the row panels (by the
// plans' row groups when given) and the exchange are kept for the next
// product over the same patterns.
void qm_sparse_multiply(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                        const qm_pair_pattern& w, const int* s, const int* t, const int* u, double a, int orientation_a,
                        int orientation_b, qm_sparse_plans* plans = nullptr);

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

// Atoms gathered into groups (about 32 functions each) for the grouped
// product: the group of every atom, and for each of the spaces s, t, u the
// atoms' function offsets inside their groups and the groups' function
// offsets (groups + 1).
struct qm_grouping {
  const int* map = nullptr;
  const int* in_group[3] = {nullptr, nullptr, nullptr};
  const int* group_offsets[3] = {nullptr, nullptr, nullptr};
  int groups = 0;
};

// An operand of the grouped product: its atom blocks on its local atom
// pattern, its local group pattern and (A and B) its global group pattern
// with owners; orientation 1, 0 or -1 (W: 1 or 0).
struct qm_grouped_operand {
  double** blocks = nullptr;
  qm_pair_pattern atom_local, group_local, group_global;
  const int* group_owners = nullptr;
  int orientation = 1;
};

// direction < 1: zero the group blocks and put every atom block into its
// place in its group block (orientation 0: symmetric lower triangles, the
// mirror of a block whose group pair lies above the diagonal goes to the
// mirrored group pair, so a diagonal group block holds its full square);
// direction >= 1: every atom block is overwritten from its group block.
// A missing group pair or an atom pattern inconsistent with its transpose
// stops the run.
void qm_group_block_move(double** group_blocks, double** atom_blocks, const int* atom_off1, const int* atom_off2,
                         const int* in_group1, const int* in_group2, const int* group_off1, const int* group_off2,
                         const int* map, const qm_pair_pattern& atom, const qm_pair_pattern& group, int orientation,
                         int direction);

// W += a A B computed on group-pair blocks (collective); W's atom blocks
// keep their previous values plus the product.
void qm_sparse_multiply_grouped(const qm_grouped_operand& A, const qm_grouped_operand& B, const qm_grouped_operand& W,
                                const int* s, const int* t, const int* u, double a, const qm_grouping& g);

// Self-check of the grouped product, as qm_sparse_multiply_check, also
// printing the reference ("C:") and the difference ("C':").
double qm_sparse_multiply_grouped_check(const qm_grouped_operand& A, const qm_grouped_operand& B,
                                        const qm_grouped_operand& W, const int* s, const int* t, const int* u,
                                        const qm_grouping& g, int flag_a, int flag_b, int flag_w);

} // namespace talvero
