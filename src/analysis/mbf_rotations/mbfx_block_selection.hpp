// Block selections of a basis divided into atom blocks: which blocks a
// function or a vector reaches through the Fock matrix, classes of equal
// coupling rows, the sub-matrices of the Fock matrix over selected blocks,
// and small set helpers over int flag arrays.
//
// Block offsets r[0..nblk], r[0] = 0, block b = functions r[b] .. r[b+1]-1,
// N = r[nblk]. A block selection is an int flag per block (nonzero:
// selected); the selected functions are numbered consecutively in block
// order (the compact numbering). F is packed symmetric of order N, element
// (k, l), k >= l, at k(k+1)/2 + l. Vector sets: vector i at i*N.
// s(A, B) = sum over k in A, l in B of F(k, l)^2 for two blocks A != B.
#pragma once

namespace talvero {

// table[k*nblk + b] = 1 when block(k) = b or s(block(k), b) > x^2, else 0
// (N rows of nblk ints).
void mbfx_block_coupling_mask(int* table, const double* F, const int* r, int nblk, double x);

// out[k*N + l] = 1.0 when block(k) = block(l) or s(block(k), block(l)) >
// x^2, else 0.0 (N x N).
void mbfx_function_coupling_mask(double* out, const double* F, const int* r, int nblk, double x);

// out[i*N + k] = 1.0 when the squared norm of the segment of vector i in
// block(k) exceeds x^2, else 0.0, for the M vectors of X.
void mbfx_vector_block_mask(double* out, const double* X, const int* r, int nblk, int M,
                            double x);

// Classes of identical rows (n rows of m ints): the first row of a class
// gives it the next number from 0, every later equal row the same number.
// Returns the number of classes (0 when n <= 0).
int mbfx_classify_rows(int* cls, const int* rows, int m, int n);

// Packed lower triangle of F over the selected functions (compact order).
void mbfx_packed_submatrix(const double* F, double* out, const int* r, const int* sel, int nblk);

// F over row-selected x column-selected functions, column-major with the
// number of row-selected functions as leading dimension.
void mbfx_rect_submatrix(const double* F, double* out, const int* r, const int* rowsel,
                         const int* colsel, int nblk);

// For each vector i < count with labels[i] == label: its segments over the
// selected blocks are copied to consecutive places of compact (direction
// != 0) or back from them (direction 0); the compact place runs on across
// vectors.
void mbfx_selected_gather(double* full, double* compact, const int* r, const int* sel,
                          const int* labels, int label, int nblk, int count, int direction);

// Sum of the sizes of the selected blocks.
int mbfx_selected_size(const int* r, const int* sel, int nblk);

// 1 when a[i] != b[i] for some i < n, else 0.
int mbfx_int_arrays_differ(const int* a, const int* b, int n);
// out[i] = a[i] & b[i].
void mbfx_int_and(int* out, const int* a, const int* b, int n);
// out[i] = a[i] & ~b[i].
void mbfx_int_andnot(int* out, const int* a, const int* b, int n);
// Number of entries equal to value.
int mbfx_int_count(const int* a, int value, int n);

} // namespace talvero
