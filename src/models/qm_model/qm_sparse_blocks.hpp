// Sparse block matrices over atom pairs for the large-system path of the QM
// model. A pattern is a compressed-row structure over the atoms with strictly
// ascending columns in each row; a matrix is one contiguous array of blocks,
// one per entry in entry order, with a table of block pointers. Function
// offsets (n + 1 ints) give the functions of each atom: off1 for the column
// atoms (sizes p), off2 for the row atoms (sizes q).
//
// Plain block of entry (i, j): q(i) p(j) doubles, element (a, b) at
// a p(j) + b, which is M(off1[j] + b, off2[i] + a) of the dense column-major
// N1 x N2 matrix M (N1 = off1[n], N2 = off2[n]). The paired form follows the
// plain block by its mirror M(off1[i] + b, off2[j] + a) at a p(i) + b.
// Sizes are 64-bit.
#pragma once

#include <cstdint>

namespace talvero {

struct qm_pair_pattern {
  const int* columns = nullptr;
  const int* row_offsets = nullptr;  // n + 1
  int n = 0;
};

// Layouts: without a table (null) the number of doubles; with one, blocks[0]
// holds the start of the storage and every entry's pointer is set behind the
// preceding blocks. The same total is returned.
std::int64_t qm_block_layout(double** blocks, const int* off1, const int* off2, const qm_pair_pattern& p, int paired);
std::int64_t qm_diag_block_layout(double** blocks, const int* off1, const int* off2, int n);
// Per atom the (L+1)(L+2)(L+3)/6 Cartesian monomials of degree <= L.
std::int64_t qm_moment_block_layout(double** blocks, const int* orders, int n);
// Pair-packed four-index blocks, one space (off2 null) or two.
std::int64_t qm_pair_packed_layout(double** blocks, const int* off1, const int* off2, const qm_pair_pattern& p);

// Moves every block of B to (direction <= 0) or from (direction >= 1) its
// counterpart in the larger structure A: orientation >= 1 the same entry,
// <= -1 the transposed entry (A holds the transposed structure), 0 the
// same entry for j <= i and the transposed one above (A the lower triangle
// of a symmetric matrix). A missing counterpart stops the run.
struct qm_block_move_args {
  double** a = nullptr;
  double** b = nullptr;
  const int* off1 = nullptr;
  const int* off2 = nullptr;
  qm_pair_pattern pa, pb;
  int orientation = 1;
  int direction = 1;
};
void qm_movmm1(const qm_block_move_args& m);

// Local element operations (S_ij[a][b] the plain element; offsets of one
// space where one array is taken). Diagonal operations skip rows without
// their diagonal entry.
void qm_sparse_diag_axpy(double** S, double** D, const int* off1, const int* off2, const qm_pair_pattern& p,
                         double a, int direction);
void qm_sparse_zero_diag(double** S, const int* off1, const int* off2, const qm_pair_pattern& p);
void qm_sparse_shift_diag(double** S, const int* off, const qm_pair_pattern& p, double a);
// Y_ij += a X_ij over the entries both patterns hold.
void qm_sparse_axpy_common(double** Y, double** X, const int* off1, const int* off2, const qm_pair_pattern& py,
                           const qm_pair_pattern& px, double a);
// sum += sum of w <Y_ij, X_ij> over the common entries, w = 2 off the diagonal.
void qm_sparse_dot_common(double* sum, double** Y, double** X, const int* off1, const int* off2,
                          const qm_pair_pattern& py, const qm_pair_pattern& px);
// The largest absolute element over all processes (collective).
double qm_sparse_max_abs(double** S, const int* off, const qm_pair_pattern& p);
void qm_sparse_rank1_update(double** S, const double* x, const double* y, const int* off, const qm_pair_pattern& p,
                            double a);
void qm_sparse_add_vector_sum(double** S, const double* v, const int* off, const qm_pair_pattern& p, double a);
void qm_sparse_add_diag_vector(double** S, const double* v, const int* off, const qm_pair_pattern& p, double a);
void qm_sparse_get_diag(double** S, double* v, const int* off, const qm_pair_pattern& p);
void qm_diag_blocks_add_diag_vector(double** D, const double* v, const int* off, int n, double a);
// S_ij[a][b] *= v[off1[j] + b].
void qm_sparse_scale_columns(double** S, const double* v, const int* off1, const int* off2, const qm_pair_pattern& p);

// Copies between block matrices and the dense N1 x N2 matrix M in storage
// code `code`: direction 1 M into the blocks, 0 the blocks into M.
void qm_sparse_dense_copy(double* M, double** S, const int* off1, const int* off2, const qm_pair_pattern& p,
                          int code, int paired, int direction);
void qm_diag_blocks_dense_copy(double* M, double** D, const int* off1, const int* off2, int n, int code,
                               int direction);
// Zeroes the atom-diagonal blocks of the packed symmetric M.
void qm_zero_atom_diag_blocks(double* M, const int* off, int n);

// Developer prints: the whole matrix as a grid of blocks, and the
// atom-diagonal blocks.
void qm_print_sparse_grid(double** S, const int* off1, const int* off2, const qm_pair_pattern& p);
void qm_print_diag_blocks(double** D, const int* off1, const int* off2, int n);

} // namespace talvero
