// Packed, diagonal and block kernels for symmetric matrices: diagonal adds,
// block and weighted adds, gathers and scatters through index lists,
// orbital-energy denominators, Gershgorin bounds, the Gram matrix from
// squared distances, and the row-cyclic distribution of a packed matrix
// over the processes.
//
// Packed symmetric matrix of order n: element (i, j), i >= j, at
// i(i+1)/2 + j (pk(i, j) for any order of i, j). Full matrices are
// row-major with row length ld; ld < 1 (or 0) means packed where a kernel
// takes ld. Occupied-virtual arrays: element (i, a) at i*n_virt + a.
// Counts below 1 do nothing. Offsets are formed in 64-bit arithmetic.
#pragma once

namespace talvero {

// full != 0: M[i(n+1)] += a; full == 0: packed diagonal += a; i < n.
void mat_add_diag_scalar(double* M, int n, int full, double a);
// Packed diagonal elements first ... first+count-1 += a.
void mat_packed_add_diag_range(double* P, int first, int count, double a);
// Diagonal element first+k += a*v[k], k < count; ld != 0: full with row
// length ld, ld == 0: packed.
void mat_add_diag_vec(double* M, const double* v, int first, int count, int ld, double a);
// v[k] = diagonal element first+k, addressed as in mat_add_diag_vec.
void mat_get_diag(const double* M, double* v, int first, int count, int ld);

// P at (first+i, first+j) += Q[i(i+1)/2 + j], 0 <= j <= i < count.
void mat_packed_add_block(double* P, const double* Q, int first, int count);
// P_ij += a(v_i + v_j)Q_ij for first <= j <= i < first+count (P and Q of
// the same order, same packed positions).
void mat_packed_add_sum_weighted(double* P, const double* Q, const double* v, int first,
                                 int count, double a);
// P_ij += a*v_j*Q_ij for rows r0 ... r0+nr-1, columns c0 ... c0+nc-1.
void mat_packed_add_col_weighted(double* P, const double* Q, const double* v, int c0, int nc,
                                 int r0, int nr, double a);
// P at pk(idx_i, idx_j) += a*B[i(i+1)/2 + j], 0 <= j <= i < n.
void mat_packed_scatter_add_sub(double* P, const double* B, const int* idx, int n, double a);
// B[i(i+1)/2 + j] = P at pk(idx_i, idx_j), 0 <= j <= i < n.
void mat_packed_gather_sub(double* B, const double* P, const int* idx, int n);
// The same gather moving raw 8-byte words.
void mat_packed_gather_sub_raw(void* B, const void* P, const int* idx, int n);
// mode != 0: M[i*n + j] += a(v_j + w_i), i < m, j < n; mode 0: M packed of
// order n, M_ij += a(v_i + v_j).
void mat_add_pair_sums(double* M, const double* v, const double* w, int n, int m, int mode,
                       double a);

// Adds a*B (nr rows of nc values, element (k, l) at B[k*nc + l]) into a
// symmetric matrix at rows r0 ... and columns c0 ...: ld >= 1 full with row
// length ld; ld < 1 packed: a block below the diagonal is added as is, one
// above it transposed, a diagonal block (r0 == c0, taken as nc x nc) only
// in its lower triangle.
void mat_add_block_scaled(double* M, const double* B, int c0, int r0, int nc, int nr, double a,
                          int ld);

// dir == 0: dst packed += (a/2)(src + src^T), src full n x n;
// dir != 0: dst full n x n += a*src (packed, both triangles).
void mat_sym_add_convert(double* dst, const double* src, int n, int dir, double a);

// W null: D(i,a) = e_virt[a] - e_occ[i]; else D(i,a) += (e_virt[a] - e_occ[i])W(i,a).
void mat_orbital_energy_diff(double* D, const double* W, const double* e_occ,
                             const double* e_virt, int n_occ, int n_virt);
// D(i,a) += (e_virt[a] - e_occ[i] + shift)W(i,a).
void mat_add_orbital_energy_diff_shifted(double* D, const double* W, const double* e_occ,
                                         const double* e_virt, int n_occ, int n_virt,
                                         double shift);
// D(i,a) = R(i,a)/(e_virt[a] - e_occ[i] + shift); no guard against zero.
void mat_div_orbital_energy_diff(double* D, const double* R, const double* e_occ,
                                 const double* e_virt, int n_occ, int n_virt, double shift);
// Packed, j <= i: W null: D_ij = e_i - e_j; else D_ij += (e_i - e_j)W_ij.
void mat_packed_energy_diff(double* D, const double* W, const double* e, int n);

// dst row k = src row idx[k] (rows of w doubles), k < n.
void mat_gather_rows(double* dst, const double* src, const int* idx, int w, int n);
// dst row idx[k] = src row k, k < n.
void mat_scatter_rows(double* dst, const double* src, const int* idx, int w, int n);
// dst[i*n + idx[j]] = src[i*n + j], i, j < n.
void mat_permute_columns(double* dst, const double* src, const int* idx, int n);

// y = A x for the packed symmetric A of order n, each element a compensated
// dot product (vec_dot_compensated): for an explicit inverse, whose large
// elements cancel in the product, y follows x smoothly down to its last
// bits. y must not alias x.
void mat_packed_symv_compensated(const double* A, const double* x, double* y, int n);

// Largest over i of A_ii + sum_{j != i} |A_ij| (packed); 0 when n < 1.
double mat_packed_gershgorin_max(const double* A, int n);
// Smallest over i of A_ii - sum_{j != i} |A_ij|; 0 when n < 1.
double mat_packed_gershgorin_min(const double* A, int n);
// G (packed, output) = doubly centred Gram matrix of the strictly packed
// squared distances D (element (i, j), i > j, at i(i-1)/2 + j).
void mat_gram_from_sq_distances(double* G, const double* D, int n);

// Row-cyclic packed matrices: row i (i+1 values) belongs to process i mod P;
// a process keeps its rows in increasing i, back to back, in one block from
// the memory stack. All four are called by every process with the same n.

// Returns this process's row store (memory stack, released by the caller);
// the master fills it from its packed P and sends the other rows.
double* mat_packed_rows_scatter_mpi(const double* P, int n);
// The master rebuilds its packed P from its own store and the rows of the
// other processes; local is not released.
void mat_packed_rows_gather_mpi(double* P, const double* local, int n);
// y (n values, every process) = this process's share of A*x over its rows
// i < n; the caller sum-reduces y. With n below the full order the local
// rows of the leading n x n block are used.
void mat_packed_rows_matvec_mpi(const double* local, const double* x, double* y, int n);
// Each local row b < n: A_bk += y_b*x_k/2 + x_b*y_k/2 for k <= b.
void mat_packed_rows_rank2_mpi(double* local, const double* x, const double* y, int n);

} // namespace talvero
