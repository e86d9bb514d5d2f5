// Ordering and sign convention of eigenpairs, in-place row permutation and
// index-list utilities.
#pragma once

namespace talvero {

// Sorts n eigenpairs in place: values w[0 .. n-1], vector k contiguous at
// V[k*len] (complex vectors passed as 2*len doubles).
// For -3 <= mode <= 3 every vector is first given a non-negative first
// largest-magnitude component (sign flip only). The mode is then reduced
// (mode mod 4, keeping its sign) and selects the order:
//   1 ascending, -1 descending, -2 descending |w|,
//   0, 2, 3, -3 pivot order (position i gets the remaining vector with the
//   largest |component i|).
// Modes 5 and -5 sort as 1 and -1 without the sign rule. Not stable.
void eig_sort_vectors(double* V, double* w, int len, int n, int mode);

// Serial. Every run of equal values among the `count` vectors of C (vector
// k at C[k*rows], values e ascending; e[k] and e[k+1] equal when they differ
// by at most tol * max(1, |e[k+1]|)) turned within itself so that its
// vectors point along the coordinates: vector k of the run takes the
// direction of the coordinate with the largest weight left after the
// vectors before it (the first within 1e-8 of the largest, so that ties of
// symmetry go by index), with a positive component there. An eigensolver
// leaves a degenerate level in an arbitrary orientation that changes with
// any change of the matrix that keeps the degeneracy (a field along an
// axis, the summation order of another process count); this one depends on
// the level alone, so that a grid that is not symmetric about the axis
// gives every such run the same error.
void eig_align_degenerate_vectors(double* C, const double* e, int rows, int count, double tol);

// Row i of the n rows of len doubles (row i at M[i*len]) becomes the former
// row order[i]. Stops the run when order is not a permutation of 0 .. n-1.
void mat_permute_rows(double* M, const int* order, int len, int n);

// Reorders idx[0 .. n-1] so that v[idx[i]] ascends (selection sort, the
// first strictly smallest taken).
void vec_sort_index_select(int n, int* idx, const double* v);

// Collective: merges the per-process index lists of g groups with capacity c
// (row k of the g*c array holds cnt[k] ascending indices in 0 .. c-1) into
// one ascending list per group, without duplicates, on every process.
// out (g*c ints) also serves as the work mask; same c and g on all processes.
void vec_index_lists_union_mpi(int* out, int* out_cnt, const int* in, const int* in_cnt, int c,
                               int g);

} // namespace talvero
