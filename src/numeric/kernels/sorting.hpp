// Index sorts with a fixed tie order, selection of the k largest or smallest
// entries, arg-min and arg-max, grouping by integer keys, merging of sorted
// index lists, ordering of item pairs by a coupling table, and two small
// geometric and printing helpers.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// Items 0 .. n-1 with estimated costs gathered into at most `bins` bins of
// nearly equal cost: the items by decreasing cost (ties by number), each
// into the bin with the least cost so far (lowest bin on ties). A bin lists
// its items in the order they were added. The bins depend only on the costs,
// so that sums taken bin by bin in bin order, or work dealt bin by bin, do
// not depend on who computes them.
std::vector<std::vector<std::int64_t>> vec_bins_by_cost(const std::int64_t* cost, std::int64_t n,
                                                        std::int64_t bins);

// idx = 0 ... n-1 ordered by ascending x[idx[k]] (the index sort of
// vec_sort_index_int); work holds n ints; nothing when n < 1.
void vec_sort_index_double(const double* x, int* idx, int* work, int n);
// Sorts n ints ascending in place with the same steps; work holds n ints.
void vec_sort_int(int* v, int* work, int n);

// Counting sort of the items 0 ... count-1 by key (0 ... nkeys-1): order
// lists them group by group, each group in increasing item number;
// start[g] is the first position of group g, start[nkeys] = count.
void vec_group_by_key(int* order, int* start, const int* key, int count, int nkeys);

// Index of the first largest of n doubles; 0 when n < 1.
int vec_index_max(const double* x, int n);
// Index of the first smallest of n doubles; 0 when n < 2.
int vec_index_min(const double* x, int n);
// Index of the first smallest of n ints; 0 when n < 2.
int vec_index_min_int(const int* v, int n);

// a, b ascending. intersect != 0: out = common elements; intersect == 0:
// out = ascending union (an element of both lists once). Returns the length.
int vec_sorted_list_merge(int* out, const int* a, const int* b, int na, int nb, int intersect);

// Number of x_i >= v (NaN never counts).
int vec_count_ge(const double* x, int n, double v);

// The k entries of largest magnitude: vals descending in magnitude (signed
// values), idx their positions; idx slots not filled stay -1.
void vec_select_largest_abs(const double* x, double* vals, int* idx, int n, int k);
// The k smallest values, ascending; idx slots not filled stay -1.
void vec_select_smallest(const double* x, double* vals, int* idx, int n, int k);

// pairs (n(n-1) ints) = all (j, i), j < i < n, by decreasing T(i,j) + T(j,i)
// (T n x n, T(i,j) at T[i + j*n]); nothing when n <= 1. Uses the memory stack.
void mat_pair_list_by_key(int* pairs, const int* T, int n);

// Star-shaped surface around o sampled by n points pts (3n) with solid-angle
// weights w and normals nrm (3n): nrm becomes -nrm/|nrm|, dA_i the surface
// element of point i, area their sum and vol the enclosed volume.
void vec_surface_area_volume(double* vol, double* area, double* dA, const double* o,
                             const double* pts, double* nrm, const double* w, int n);

// For each segment p of seg[0 ... n] (L = seg[p+1] - seg[p]): prints the
// L x L block of column vectors that follows in M with its L values from e
// (out_print_columns); M advances by L*L, e by L. e may be null.
void mat_print_seg_blocks(const double* M, const double* e, const int* seg, int n);

// Two signed integers and one unsigned, packed together.
struct IntTripleRec {
  int first;
  int second;
  unsigned third;
};
// rec <- (two[0], two[1], one[0]).
void vec_int_triple_store(IntTripleRec* rec, const int* two, const unsigned* one);
// (two[0], two[1], one[0]) <- rec.
void vec_int_triple_load(const IntTripleRec* rec, int* two, unsigned* one);

} // namespace talvero
