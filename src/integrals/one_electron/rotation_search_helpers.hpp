// Small numerical helpers: the plane rotation that symmetrises a 2 x 2
// block, breadth-first order of a graph, step-length searches along a
// parabola or a circular arc, per-column selection of large values, the
// edge mismatches of a graph map and a printed check of a half-angle
// formula.
#pragma once

namespace talvero {

// Block [[a, d], [c, b]] (d in row i, column j; c in row j, column i):
// det = a b - d c; the rotation (cosine, sine) turning it into a symmetric
// block of largest trace, a reflection when det < 0. Returns the cosine;
// cosine 1 and sine 0 when the rotation is undefined (x = y = 0).
double int1e_rotation_2x2(double* cosine, double* sine, double* det, double a, double b, double c,
                          double d);

// Vertices reachable from order[0] (set by the caller) in breadth-first
// order; parent[k] = position in order of the vertex that reached order[k]
// (parent[0] = -1). Graph: neighbours of v at adjacency[offsets[v]] ...
// adjacency[offsets[v+1] - 1], vertices 0 ... n-1. Returns the count; the
// entries beyond it are not touched.
int int1e_graph_bfs_order(int* order, int* parent, const int* adjacency, const int* offsets,
                          int n);

// s > 0 with vec_max_block_norm(s g + s^2 d, n, b) = target; x = that step
// (of the last evaluated point), *s the step length.
void int1e_step_length_search(double* x, const double* g, const double* d, double* s, int n,
                              int b, double target);

// The same along x(t) = (sin t / k) g + (2 sin^2(t/2) / k^2) d, starting at
// the angle t0; *s = t / k. Prints one trace line per step (master).
void int1e_arc_step_search(double* x, const double* g, const double* d, double* s, int n, int b,
                           double k, double target, double t0);

// values: ncol columns of m; per column the rows k with values[k] >=
// fraction max(0, column maximum), increasing, in the column's first slots
// of selected (m per column, the rest 0), their number in counts[column].
void int1e_select_large_per_column(const double* values, int* selected, int* counts, int m,
                                   int ncol, double fraction);

// Number of pattern edges (counted from both ends) whose image under map is
// not an edge of the target graph (compressed adjacency as above).
int int1e_graph_map_mismatches(const int* target_adjacency, const int* target_offsets,
                               const int* pattern_adjacency, const int* pattern_offsets,
                               const int* map, int n);

// Prints, for theta = i pi / count, i = -count ... count, sin and cos of
// theta, of theta / 2 and the half-angle formula's pair.
void int1e_halfangle_selftest(int count);

} // namespace talvero
