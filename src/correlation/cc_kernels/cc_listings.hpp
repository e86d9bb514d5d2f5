// Listings of amplitudes and records of the closed-shell family on standard
// output (master only). Singles records are replicated Nv x No (a fastest),
// doubles records X[a,b,i,j] dealt over j. Orbital numbers are 1-based from
// the offset h: occupied i prints as h + i + 1, virtual a as h + No + a + 1.
#pragma once

namespace talvero {

// Collective: every block j of every dealt index i of a record of n dealt
// indices, m blocks per slice of a x b doubles (b = 0: packed triangles of
// a x a), under "<name>(j,i):".
void dcc_print_distributed_record(const char* name, int a, int b, int m, int n);

// Master only: the min(K, No Nv) singles of largest magnitude in decreasing
// magnitude, " %2d    -> %3d     : %10.7lf", stopping at the first below t.
void dcc_list_largest_singles(const char* name, int h, int No, int Nv, int K, double t);
// Master only: the same for a vector of n values, " %2d    -> *     : %10.7lf".
void dcc_list_largest_ionization(const char* name, int h, int n, int K, double t);
// Collective: the min(K, No^2 Nv^2) doubles of largest magnitude,
// " %2d,%2d -> %3d,%3d : %10.7lf" with i, j, a, b, stopping at the first below t.
void dcc_list_largest_doubles(const char* name, int h, int No, int Nv, int K, double t);

// Collective: the diagonals of the pair blocks (i, i) of a pair record of m
// dealt indices with n x n blocks, each column sorted into decreasing order,
// printed under "<title>:" as an n x m matrix.
void dcc_print_pair_diagonals_sorted(const char* name, const char* title, int m, int n);

// qsort comparison of two doubles into decreasing order: -1 when the first
// is larger, 1 when it is smaller, 0 when equal; NaN counts as equal to NaN
// and smaller than every number, so that the order is total.
int dcc_compare_descending(const void* x, const void* y);

} // namespace talvero
