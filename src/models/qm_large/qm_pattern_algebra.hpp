// Algebra of atom-pair patterns (qm_pair_pattern, rows strictly ascending):
// product patterns, transpose, row-wise union and intersection, attribute
// lookups between patterns, the cut-off flag matrix of the small-system
// path, and developer prints. Every pattern built here has sorted rows.
//
// Count-then-fill: a routine that builds a pattern from a product is called
// twice. With columns null (count pass) it writes the length of row i into
// row_offsets[i] (i < n), sets row_offsets[n] = 0 and returns the total; the
// caller takes that many ints and calls again with the same row_offsets
// (fill pass), which turns the counts into offsets (row_offsets[n] the
// total) and fills the rows. The merge writes the offsets in both passes.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// out (n x n ints): out[i n + j] = 1 when |r_i - r_j| <= the pair cut-off
// radius of the two atoms' parameter entries (packed table "rb"), else 0;
// the diagonal is 0. An atom whose element has no parameters stops the run.
void qm_cutoff_pair_matrix(int* out, const double* coordinates, const int* atomic_numbers,
                           const qmdata_rec* qmdata, int n);

// Row i (i < a.n) = the distinct map[l] (l itself when map is null) over the
// columns l of row k of b, for every column k of row i of a; ascending.
// Values must be below a.n. Returns the total number of entries.
int qm_pattern_product(int* columns, int* row_offsets, const qm_pair_pattern& b, const qm_pair_pattern& a,
                       const int* map);

// The product without a map, each row computed only on the process that
// owns its atom (owners[i]) and starting with the entries of row i of seed
// (seed.columns null: no seed). Counts and columns are summed over the
// processes and broadcast, so every process holds the whole pattern
// (collective). Returns the global total.
int qm_pattern_product_owned(int* columns, int* row_offsets, const qm_pair_pattern& b, const qm_pair_pattern& a,
                             const qm_pair_pattern& seed, const int* owners);

// Transposed pattern of p (columns < p.n): out row j lists ascending every
// row i of p holding column j. out_rows: one int per entry; out_row_offsets:
// p.n + 1 ints.
void qm_pattern_transpose(int* out_rows, int* out_row_offsets, const qm_pair_pattern& p);

// Row-wise union (union_flag nonzero) or intersection (0) of a and b (same
// n). out_row_offsets (n + 1) is written in both passes; columns are written
// when out_columns is not null. Returns the total.
int qm_pattern_merge(int* out_columns, int* out_row_offsets, const qm_pair_pattern& a, const qm_pair_pattern& b,
                     int union_flag);

// out[e] for every entry e = (i, j) of a: b's attribute at (i, j), or -1.
void qm_pattern_lookup(int* out, const qm_pair_pattern& a, const int* b_attributes, const qm_pair_pattern& b);

// out[e] for every entry (i, j) of the atom pattern a: the attribute of the
// entry (map[i], map[j]) of the group pattern b, or -1; b_columns_size is
// the size of b's column space.
void qm_pattern_group_lookup(int* out, const qm_pair_pattern& a, const int* b_attributes, const qm_pair_pattern& b,
                             const int* map, int b_columns_size);

// Developer prints of patterns on standard output.
void qm_print_pattern_rows(const qm_pair_pattern& p);
void qm_print_pattern_owners(const qm_pair_pattern& p, const int* attributes);
void qm_print_pattern_map(const int* attributes, const qm_pair_pattern& p);
// One line per row (rows = p.n): '|', width characters ('*' at every stored
// column below width), '|'; a negative column marks '<' first, a column at
// or beyond width turns the closing bar into '>'.
void qm_print_pattern_picture(const qm_pair_pattern& p, int width);
// The pattern with rows and columns in group order (atoms of group k at
// order[group_offsets[k]] ...) and separators between the groups.
void qm_print_pattern_groups(const qm_pair_pattern& p, const int* order, const int* group_offsets, int groups);

} // namespace talvero
