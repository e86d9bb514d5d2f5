// Small helpers of the minimal-basis Fock analysis over a basis divided into
// atom blocks: the smooth distance switch of atom pairs and its spreading
// over the block pairs of a packed matrix, block-pair scaling, index
// selection, the block neighbour graph of a matrix, per-block column norms,
// and the block populations and block-block polarisability of one spin.
//
// Block offsets: offs[0] = 0, block b holds the functions offs[b] ..
// offs[b+1] - 1, n = offs[nblk]. Packed matrices hold the lower triangle,
// element (i, j), i >= j, at i(i+1)/2 + j; an atom-pair triangle holds one
// value per pair (a, b), b <= a, at a(a+1)/2 + b. Block pair (a, b), b <= a,
// of a packed matrix: the elements (i, j) with i in block a, j in block b and
// j <= i. Column sets: column c of length n at c*n.
#pragma once

namespace talvero {

// The switch of a distance R for the outer radius r0 and the width w: 1 up
// to r0 - w, 0 from r0 on, (1 - s(2l/w - 1))/2 between (l = R - r0 + w, s
// the smooth step of the numeric kernels). `counted` (may be null) is set
// when R < r0 or R <= r0 - w: such pairs count as neighbours even when the
// value underflows to 0.
double mbfx_switch_value(double R, double r0, double w, int* counted);

// The switch of every atom pair (a, b), b <= a, over the distances of xyz
// (x y z per atom). offs null: into the atom-pair triangle out; offs given:
// every element of block pair (a, b) of the packed matrix out (rows of
// block a, columns offs[b] .. min(i, offs[b+1] - 1)). Returns the number of
// counted pairs, diagonal pairs included.
int mbfx_block_pair_switch(double* out, const double* xyz, const int* offs, int nblk, double r0,
                           double w);

// Multiplies block pair (a, b) of the packed P by f[a(a+1)/2 + b]; the
// diagonal pairs by 0 when flag is 0 (diagonal blocks cleared).
void mbfx_scale_block_pairs(double* P, const double* f, const int* offs, int flag, int nblk);

// The k < count with x[k] > t (flag nonzero) or x[k] <= t (flag 0), in
// ascending order, in an int array taken from the memory stack (at least
// one int, so that the caller always releases it) and handed back through
// list_out. Returns the number selected (0 when count < 1).
int mbfx_select_indices(int** list_out, const double* x, int flag, int count, double t);

// Neighbour lists of the blocks: blocks a and b are neighbours when block
// pair (a, b) of the packed P holds an element with |P_ij| > t. list null:
// counting pass, cnt[0..nblk] becomes the offsets of the lists; list given
// (cnt holding those offsets): the filling pass, each list ascending, cnt
// again the offsets afterwards. Returns the total cnt[nblk].
int mbfx_block_pair_graph(int* list, int* cnt, const int* offs, const double* P, int nblk,
                          double t);

// One empty line, then per block its number (from 1, "%3d") and the squared
// norms of its segments of the m columns of C (" %7.5lf").
void mbfx_print_block_norms(const double* C, const int* offs, int nblk, int m);

// out[c*nblk + b]: squared norm of the block-b segment of column c of C.
void mbfx_block_column_norms(double* out, const double* C, const int* offs, int nblk, int m);

// out[a(a-1)/2 + b], a > b: the squared Frobenius norm of the off-diagonal
// block pair (a, b) of the packed P (a packed triangle of order nblk - 1).
void mbfx_block_pair_norms(double* out, const double* P, const int* offs, int nblk);

// Zeroes the diagonal of the packed n x n P.
void mbfx_zero_packed_diagonal(double* P, int n);

// Adds the block populations of the occupied orbitals (the first No of the
// n columns of C, e their energies ascending) to pop (nblk values) and the
// block-block polarisability sum over occupied i and virtual a of
// -2/(e_a - e_i) q_k q_l, q_k = sum over block k of C_ua C_ui, to the
// atom-pair triangle pol: the first-order change of the block populations
// under a block-diagonal shift of the Fock matrix. A pair of equal energies
// has no finite term: it is left out and counted; returns that count.
// Nothing when No < 1 or nblk < 1; No above n counts as n.
int mbfx_block_polarizability(double* pop, double* pol, const double* C, const double* e,
                              const int* offs, int No, int nblk);

} // namespace talvero
