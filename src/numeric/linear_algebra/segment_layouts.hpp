// Segment-blocked matrix layouts. An ascending list seg[0..n] (seg[0] = 0,
// N = seg[n]) splits the index range 0..N-1 into n segments of lengths
// len[p] = seg[p+1] - seg[p].
//
// Block-pair layout: for every ordered segment pair (p, q), p outer and q
// inner, one block of len[p]*len[q] values; block (p, q) holds the elements
// (r, s) with column index s in segment p and row index r in segment q, at
// (s - seg[p])*len[q] + (r - seg[q]) inside the block. boff[p*n + q] is the
// start of block (p, q), boff[n*n] = N*N.
//
// Block-triple layout: for every segment pair p >= q (pair index
// P = p(p+1)/2 + q) and every third segment t (inner), one block of
// len[p]*len[q]*len[t] values; element (x, y, z) at
// ((x - seg[p])*len[q] + (y - seg[q]))*len[t] + (z - seg[t]) inside it.
// toff[P*n + t] is the start of block (p, q, t).
//
// Offsets are 64-bit: N*N and the packed positions overflow 32 bits for
// large N. Packed symmetric matrices hold (p, q), p >= q, at p(p+1)/2 + q;
// coefficient matrices C are column-major N x K. No routine allocates.
#pragma once

#include <cstdint>

namespace talvero {

// len[p] for p < n and boff[0 .. n*n]; n <= 0 only sets boff[0] = 0.
void mat_block_pair_offsets(std::int64_t* boff, int* len, const int* seg, int n);

// Moves the whole N x N matrix M to (dir != 0) or from (dir == 0) the
// block-pair array X, element (r, s) at
//   a + b*(d*boff[p*n + q] + c*len[p]*len[q] + (s - seg[p])*len[q] + (r - seg[q])).
// code 1: M dense (scatter overwrites); code 0 packed symmetric, code 2
// packed antisymmetric with diagonal slot (sigma = +1 / -1): gather puts
// sigma*S(r, s) below the diagonal, scatter stores S(r, s) = X(r, s) +
// sigma*X(s, r) for r < s and S(s, s) = X(s, s). Other codes do nothing.
void mat_block_layout_copy(double* M, double* X, const int* seg, const std::int64_t* boff, int a,
                           int b, int c, int d, int n, int code, int dir);

// Adds to the packed n x n table T, for every segment pair p >= q:
// full != 0 (M dense N x N): sum over x in p, y in q of |M[x*N+y]| + |M[y*N+x]|;
// full == 0 (M packed): sum over x in p, y in q, y <= x of |S(x, y)|.
void mat_block_abs_sums(const double* M, double* T, const int* seg, int n, int full);

// len[p] for p < n and toff[0 .. n*n(n+1)/2]; n <= 0 only sets toff[0] = 0.
void mat_block_triple_offsets(std::int64_t* toff, int* len, const int* seg, int n);

// For the single third index z (0 <= z < N): moves the packed symmetric
// N x N matrix S to (dir != 0) or from (dir == 0) its slice of the
// block-triple array X, element (x, y, z) of block (p, q, t) at
// e + f*(toff[P*n + t] + position inside the block). dir != 0 fills the
// whole square of a diagonal pair; dir == 0 reads y <= x only and doubles
// the elements of diagonal pairs (p == q). Nothing when n <= 0 or z is out
// of range.
void mat_block3_gather(double* S, double* X, const int* seg, const std::int64_t* toff, int z,
                       std::int64_t e, int n, std::int64_t f, int dir);

// For every element (y, x) of the block-pair layout (x in column segment p,
// y in row segment q, position P) writes a packed K x K triangle at
// base = a + c*P of T: for 0 <= l <= h < K,
//   dir != 0: T[base + h(h+1)/2 + l] = C(y, l)*C(x, h);
//   dir == 0: T[base + h(h+1)/2 + l] = (C(y, l)*C(x, h) + C(y, h)*C(x, l))/2.
void mat_block3_copy(const double* C, double* T, const int* seg, const std::int64_t* boff,
                     std::int64_t a, int n, std::int64_t c, int K, int dir);

// dir != 0: Y[x*K + h] = C(x, h); dir == 0: C(x, h) = Y[x*K + h], for every
// x < N and h < K. Nothing when n <= 0 or K <= 0.
void mat_seg_transpose_copy(double* C, double* Y, const int* seg, int n, int K, int dir);

// out[p*K + h] = sum over x in segment p of |C(x, h)|; nothing when n < 1
// or K <= 0.
void mat_seg_col_abs_sums(const double* C, double* out, const int* seg, int n, int K);

} // namespace talvero
