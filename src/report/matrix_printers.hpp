// Printers of matrices, column vectors, sparsity patterns, magnitude
// histograms and small index lists on standard output, with the fixed
// formats of the report. They print on the master only.
//
// Matrix layout by m beside the row count n: m == 0 packed lower triangle
// (row i holds i+1 values from i(i+1)/2); m > 0 dense column-major with n
// rows and m columns; m < 0 n consecutive rows of |m| values. A digits
// argument d <= 0 means 8.
#pragma once

#include <string>

namespace talvero {

// Doubles in the layout of m, one line per row, " %*.*lf" with width d+3.
void out_print_matrix(const double* a, int n, int m, int d);
// The lines of rows first_row .. last_row-1 that out_print_matrix prints,
// appended to text, on any process (for a print formatted in pieces).
void out_format_matrix_rows(std::string& text, const double* a, int n, int m, int d,
                            int first_row, int last_row);
// Ints in the layout of m, " %*d" with width w (w <= 0: 6).
void out_print_int_matrix(const int* a, int n, int m, int w);
// The integers first ... first+count-1 as " %*d" with width d+3 (d <= 0: 11).
void out_print_index_row(int first, int count, int d);
// out_print_matrix with separator lines before the marked rows and bars
// before the marked columns (mark lists: element 0 ignored, ascending, ended
// by an index never reached; null counts as {0, n} or {0, m}).
void out_print_partitioned_matrix(const double* a, const int* rowmarks, const int* colmarks,
                                  int n, int m, int d);
// '*' where |x| > threshold (and for NaN), ' ' elsewhere, with running counts.
void out_print_sparsity(const double* a, int n, int m, double threshold);
// ncol column vectors of length len (vector k at c + k*len), five to a block,
// with an optional line of one value per column.
void out_print_columns(const double* c, const double* values, int len, int ncol);
// Two matrices of one shape side by side, four columns to a block.
void out_print_column_pairs(const double* p, const double* q, const double* values, int len,
                            int ncol);
// Counts by decade of magnitude, ten bins per vector (vector j at v + j*len).
void out_print_magnitude_histogram(const double* v, int len, int nvec);
// Counts by power of two below the largest magnitude, nbins per column.
void out_print_log2_histogram(const double* a, int len, int ncol, int nbins);
// Row i (1-based) "%*d :" then idx[j]+1 for j in start[i-1] ... start[i]-1.
void out_print_index_lists(const int* idx, const int* start, int nrow, int w);
// n x m ints (column-major): '.' for zero, '*' otherwise.
void out_print_int_pattern(const int* a, int n, int m);
// One line " '%s'" per string, '*' at the cnt[i] positions pos[i*len ...].
void out_print_occupation_strings(const int* pos, const int* cnt, int len, int nstr);
// As above with positions lists[i][0 ... cnt[i]-1]; a repeated position
// shows '?'.
void out_print_marked_strings(const int* const* lists, const int* cnt, int len, int nstr);
// Pair-packed four-index array of pairs of doubles, one line per class.
void out_print_packed4_pairs(const double* a, int n);
// nblock packed triangles of order n holding pairs of doubles.
void out_print_packed_pair_blocks(const double* a, int n, int nblock);

} // namespace talvero
