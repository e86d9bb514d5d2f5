// Spatial neighbour lists of points with radii by a box-sorted sweep, and
// small point-set helpers (bounding box, grid dimensions, cell lists,
// nearest point). Points are n triples (x, y, z) one after another.
//
// Neighbours: i != j with |r_i - r_j|^2 < (R_i + R_j)^2 (strict). Neighbour
// lists are in compressed row form: offsets (n+1 ints, offsets[0] = 0,
// offsets[n] = total) and indices; the list of point i is
// indices[offsets[i] ... offsets[i+1]-1], ascending and symmetric.
//
// Boxes: edge b, origin o = (min x, min y, min z) - b/2, box index
// trunc((x - o_x)/b) per axis. With b = 2 max R two neighbours lie in boxes
// whose indices differ by at most one in each direction. The sorted order
// lists the points by box triple, z most significant, then y, then x; in it
// the points form slabs (equal iz), rows (equal iy) and cells (equal ix).
//
// Process share (a of b): a pair belongs to the process whose index is the
// sorted position of its later point (the point of the second group, or the
// later point within one cell) modulo b; a self entry to the owner of the
// point's own sorted position.
#pragma once

namespace talvero {

// Box triples (3 ints per point) for the edge b. An edge that is not
// positive and finite, or that is so small against the extent of the points
// that the indices would not fit an int, is raised (to extent / 2^30, or to
// 1 for coincident points); a larger edge keeps every neighbour pair in
// adjacent boxes. n < 1 writes nothing.
void vec_box_indices(int* boxes, const double* points, int n, double b);

// Comparison of two box triples (3 ints each) for the sorted order: z, then
// y, then x. For vec_sort_index_cmp with 12-byte records.
int vec_compare_box_triples(const void* p, const void* q);

// Visits every neighbour pair once over the sorted order (order: point
// numbers by box triple) and records the pairs this process owns: with
// lists null, positions[i] and positions[j] are incremented (and
// positions[i] for a self entry); otherwise lists[positions[i]++] = j and
// lists[positions[j]++] = i (lists[positions[i]++] = i for a self entry).
// n < 1 does nothing.
void vec_pairs_boxed_sweep(int* lists, int* positions, const double* points, const double* radii,
                           const int* boxes, const int* order, int n, int self, int a, int b);

// Levels of the sweep. Ranges are half-open ranges of sorted positions:
// [s0, s1) one slab, row or cell; [p0, p1) the earlier group and [q0, q1)
// the later one.
void vec_pairs_within_slab(int* lists, int* positions, const double* points, const double* radii,
                           const int* boxes, const int* order, int s0, int s1, int self, int a,
                           int b);
void vec_pairs_between_slabs(int* lists, int* positions, const double* points, const double* radii,
                             const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                             int self, int a, int b);
void vec_pairs_within_row(int* lists, int* positions, const double* points, const double* radii,
                          const int* boxes, const int* order, int s0, int s1, int self, int a,
                          int b);
void vec_pairs_between_rows(int* lists, int* positions, const double* points, const double* radii,
                            const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                            int self, int a, int b);
void vec_pairs_within_box(int* lists, int* positions, const double* points, const double* radii,
                          const int* boxes, const int* order, int s0, int s1, int self, int a,
                          int b);
void vec_pairs_between_boxes(int* lists, int* positions, const double* points, const double* radii,
                             const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                             int self, int a, int b);

// Serial builder in two passes. indices null: fills offsets (n+1 values)
// and returns the total; indices given (offsets from the first pass): fills
// the lists and returns the total. Takes 5n ints from the memory stack.
int vec_neighbour_lists_boxed(int* indices, int* offsets, const double* points, const double* radii,
                              int n, int self);

// Developer check, called by every process (collective through the timers
// "krr" and "krr1"): the master builds the lists with self entries by
// vec_neighbour_lists_boxed and by mol_neighbour_list_pairs and prints the
// totals and the lists that differ.
void vec_test_neighbour_lists(const double* points, const double* radii, int n);

// Componentwise minimum and maximum; n <= 0 gives lo = hi = 0.
void vec_bounding_box(double* lo, double* hi, const double* points, int n);

// dims_k = trunc((hi_k - lo_k)/h + 1) for k = x, y, z (h > 0); returns the
// number of cells.
int vec_box_grid_dims(int* dims, const double* lo, const double* hi, double h);

// Cell lists of the grid (dims, origin, cell edge h): offsets (cell count
// + 1) and indices (n); the points of cell c, ascending, are
// indices[offsets[c] ... offsets[c+1]-1]. A point's cell index along an
// axis is trunc((x - o)/h + 0.25), clamped to 0 ... dims - 1.
void vec_cell_lists(int* indices, int* offsets, const int* dims, const double* points,
                    const double* origin, int n, double h);

// Index of the point nearest to p (the later one among equal distances);
// dist (optional) receives the distance. n <= 0: 0, distance 0.
int vec_nearest_point(double* dist, const double* p, const double* points, int n);

} // namespace talvero
