// Small kernels of the local three-index steps: significance screening
// into lists, list algebra (unions and inversions), gathering of selected
// matrix parts into compact per-segment buffers and back, and copies
// between blocks laid out by different segment lists. No input, output or
// messages.
//
// Offsets off[0..n] partition an index range into n segments (segment s
// holds off[s] .. off[s+1]-1). A list is an ascending run of numbers with
// a count, kept in a slot of fixed width; a table of lists holds one slot
// per row, one after the other. Dense matrices are column-major with the
// row partition's total size as leading dimension; packed symmetric
// matrices hold (i, j), i >= j, at i(i+1)/2 + j. A magnitude equal to a
// threshold qualifies.
//
// Gathered buffers: per row segment s, one after the other, the block
// (rows of s) x (its listed columns, or the columns of its listed groups),
// one row per matrix row with the column index fastest; ptr[s] points at
// it (on entry ptr[0] gives the start of the buffer area; a gather or
// scatter fills all entries).
#pragma once

namespace talvero {

// The number of indices in the n listed segments.
int lri_listed_functions(const int* off, const int* list, int n);

// Per segment s of the N = off[nA] rows: the columns j < k of the dense
// N x k matrix C with max over the rows of s of |C(n, j)| >= threshold.
void lri_significant_columns(const double* C, const int* off, int* lists, int* counts, int nA,
                             int k, double threshold);
// Per segment s: the column groups g (goff, nt groups) with the sum of
// C(n, j)^2 over the rows of s and columns of g >= threshold^2.
void lri_significant_column_groups(const double* C, const int* off, const int* goff, int* lists,
                                   int* counts, int nA, double threshold, int nt);
// Per row i of the packed n x n matrix: the columns j with |P(i, j)| >=
// threshold; -1 after the last entry of a list shorter than n.
void lri_significant_packed_entries(const double* P, int* lists, int* counts, int n,
                                    double threshold);
// Per segment i of the packed matrix's rows (off, nseg segments): the
// segments j whose block has a sum of squares >= threshold^2.
void lri_significant_packed_blocks(const double* P, const int* off, int* lists, int* counts,
                                   int nseg, double threshold);

// Per row: the ascending union of the column lists (slot k) of the segments
// in its segment list (slot nA).
void lri_row_union_lists(int* lists, int* counts, const int* seg_lists, const int* seg_counts,
                         const int* row_lists, const int* row_counts, int k, int nA, int nRows);
// Per target t < nT: the ascending union of the member lists (slot nM) of
// the items whose target list (slot nT) holds t, left in buffer (nT slots
// of width nM) with counts.
void lri_invert_union_lists(int* buffer, int* counts, const int* members, const int* member_counts,
                            const int* targets, const int* target_counts, int nM, int nT,
                            int nItems);
// The same into separate output lists (its own scratch).
void lri_invert_union_lists_alloc(int* lists, int* counts, const int* members,
                                  const int* member_counts, const int* targets,
                                  const int* target_counts, int nM, int nT, int nItems);
// Per orbital: the ascending segments rowSeg[r] of the rows r whose orbital
// list (slot nocc) holds it (slot nA).
void lri_invert_row_segments(int* lists, int* counts, const int* row_orbitals,
                             const int* row_counts, const int* row_seg, int nRows, int nA,
                             int nocc);

// direction > 0 gathers the matrix into the buffers, <= 0 scatters back
// (overwriting the listed entries only).
void lri_gather_scatter_row_blocks(double* A, double** ptr, const int* off, const int* lists,
                                   const int* counts, int nA, int w, int direction);
void lri_gather_scatter_shell_blocks(double* A, double** ptr, const int* off, const int* goff,
                                     const int* lists, const int* counts, int nA, int w,
                                     int direction);
// Per row i of the packed n x n matrix: its listed columns j, through the
// packed index of (max(i, j), min(i, j)).
void lri_gather_scatter_packed_rows(double* P, double** ptr, const int* lists, const int* counts,
                                    int n, int direction);

// Coefficient sub-matrix of a block from the gathered buffers ptr of
// lri_gather_scatter_row_blocks (per-segment column lists of slot w):
// rows the functions of the block's nseg row segments (list order), nT
// columns its target columns, target index fastest; entry (n, t) is C(n, t)
// when t is listed for n's segment, else 0.
void lri_gather_coefficient_columns(double* out, double* const* ptr, const int* off,
                                    const int* lists, const int* counts, const int* targets,
                                    const int* segments, int nT, int nseg, int w);
// The same with target groups (goff) and the buffers of
// lri_gather_scatter_shell_blocks; a row holds the columns of the block's
// groups in list order.
void lri_gather_coefficient_groups(double* out, double* const* ptr, const int* goff,
                                   const int* off, const int* lists, const int* counts,
                                   const int* groups, const int* segments, int nG, int nseg, int w);

// The reverse of lri_gather_coefficient_columns: adds the block (shaped
// like the sub-matrix: rows the functions of the nseg row segments in list
// order, nT columns the block's targets, target index fastest) into the
// gathered buffers, entry (n, t) into the buffer of n's segment at t's
// position in that segment's list; entries whose target is not listed
// there are dropped.
void ri_add_coefficient_columns(const double* block, double* const* ptr, const int* off,
                                const int* lists, const int* counts, const int* targets,
                                const int* segments, int nT, int nseg, int w);
// The same with target groups (goff) into the buffers of
// lri_gather_scatter_shell_blocks; each group contributes the columns of
// its functions.
void ri_add_coefficient_groups(const double* block, double* const* ptr, const int* goff,
                               const int* off, const int* lists, const int* counts,
                               const int* groups, const int* segments, int nG, int nseg, int w);

// Each source segment that stands in the destination list is copied to its
// place there (segments of one partition off).
void lri_copy_common_segments(double* dst, const double* src, const int* off, const int* dlist,
                              const int* slist, int nd, int ns);
// Blocks (fit functions of the fit lists) x (AO functions of the AO lists),
// fit fastest: every (fit segment, AO segment) sub-block of src whose two
// segments stand in the destination lists is copied to its place in dst;
// other entries of dst keep their values.
void lri_copy_common_blocks(double* dst, const double* src, const int* offB, const int* offA,
                            const int* dB, const int* dA, const int* sB, const int* sA, int ndB,
                            int ndA, int nsB, int nsA);

} // namespace talvero
