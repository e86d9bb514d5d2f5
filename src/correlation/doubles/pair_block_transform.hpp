// Closed-shell pair-block integrals from the first-index transformed record
// (i mu|nu lambda) of the occupied orbitals, all dealt over the processes by
// the occupied index i (process i mod P, slot i div P), and the completion of
// a dealt record from its lower half by transposition.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// From the first-index record in ((i mu|nu lambda), per owned i and mu one
// packed triangle over nu >= lambda) and the occupied columns c0 .. c0+no-1
// of the N x N coefficient record coef: nono (per owned i, no blocks N x N,
// block k element (nu, mu) = (i mu|nu k)) and nnoo (per owned i, no packed
// triangles (i k|nu lambda)). Creates the outputs; a null name skips that
// output.
void corr_transform_second_index(const char* nono, const char* nnoo, const char* in,
                                 const char* coef, int N, int c0, int no);

// From the two second-index records: vovo (per owned i, block k element
// (a, b) = (i b|a k)), optional vvoo ((i k|a b)) and optional oooo
// (element (m, l) = (i l|m k)), with the occupied columns c0 .. c0+no-1 and
// the virtual columns after them. The outputs must exist; a null name skips
// that output (and, for vvoo, the read of nnoo).
void corr_dist_block_transform(record_name<double> vovo, record_name<double> vvoo, record_name<double> oooo,
                               record_name<double> nono, record_name<double> nnoo, record_name<double> coef, int N, int c0,
                               int no, int nv);

// The (vv|vv) integrals: out (created; per owned virtual a, nv blocks b of
// nv x nv with element (c, d) = (a d|c b)) from in (per owned virtual a, nv
// blocks n x n with element (nu, mu) = (a mu|nu b), the second-index record
// of the virtual columns c0 .. c0+nv-1).
void corr_vvvv_transform(const char* out, const char* in, const char* coef, int N, int c0, int nv);

// Sets block i of dealt index f (f < i) to the transpose of block f of dealt
// index i, for a record of N dealt indices of N blocks b x b.
void corr_dist_transpose_blocks(const char* name, int N, int b);

} // namespace talvero
