// Internal-coordinate set: lists of 5-int records (kind, atoms i, j, k, l).
// Kinds: 1 bond i-j, 2 angle i-j-k (vertex j), 3 torsion i-j-k-l, 4 and 5
// the two components of a linear bend; 0 ends a list. Atoms are 0-based,
// -1 in the slots a kind does not use. Values in bohr and radians.
//
// Beside a list live its first derivatives B (12 doubles per coordinate: x,
// y, z of atoms i, j, k, l) and second derivatives D2 (78 doubles per
// coordinate: the 3 x 3 atom-pair blocks (i,i), (j,i), (j,j), (k,i), (k,j),
// (k,k), (l,i), (l,j), (l,k), (l,l) at offsets 0, 6, 15, 21, 30, 39, 45, 54,
// 63, 72; diagonal blocks as lower triangles by rows, off-diagonal blocks
// (a, b) 9 values by rows of atom a). W: one weight per coordinate.
#pragma once

namespace talvero {

// Number of records of a list before its end record.
int ic_list_length(const int* list);

// Evaluates every coordinate of the list at the Cartesian coordinates (3N
// doubles): values, and when the pointers are not null the first (12 per
// coordinate) and second (78 per coordinate) Cartesian derivatives.
// Returns 0.
int ic_evaluate(double* values, double* first, double* second, const double* coords,
                const int* list);

// direction 0: q += B x; direction 1: x += B^T q. Sparse, never forms B.
void ic_bmatrix_multiply(const double* first, double* x, double* q, const int* list,
                         int direction);

// out (12 per coordinate) += D2_c x restricted to the coordinate's atoms.
void ic_second_derivative_product(const double* second, const double* x, double* out,
                                  const int* list);

// out_c = a for bonds, b for angles, c for kinds 3 to 5.
void ic_set_per_kind_values(const int* list, double* out, double a, double b, double c);

// out (n x n) += P^T diag(W) Q; full 0: packed lower triangle (row i gets
// entries 0..i of column i), full 1: the whole matrix, column i contiguous.
void ic_cartesian_metric_btwb(double* out, const double* P, const double* Q, const double* W,
                              const int* list, int n, int count, int full);

// out (n x n) += sum_c g_c d2q_c/dx2, same storages as above.
void ic_curvature_term(double* out, const double* second, const double* g, const int* list, int n,
                       int count, int full);

// Finds a coordinate of kind |kind| with the given atoms (bonds in either
// order, angles with the ends swapped, torsions reversed; bends in order).
// Found: a negative kind removes it; returns its index. Not found: a
// positive kind appends it (returns its index), else returns the length.
// kind 0 or |kind| >= 6: -1.
int ic_list_lookup(int* list, int kind, int i, int j, int k, int l);

// Prints " coord=" and the list in the input syntax of the `coordinates`
// key, grouped by atom.
void ic_print_coordinate_list(const int* list);

// Stops the run (run_abort) when a held coordinate e (kind and four 0-based
// atoms), number `number` (1-based) of the `key` list ("`$optimize fix=`"),
// is to keep a value it cannot be held at: a bond shorter than the input
// accepts two atoms apart (MOL_MIN_SEPARATION), or a bend at or beyond 0 or
// 180 degrees, where it has no derivative and the steps that hold it turn
// into numbers that are not finite. Value in bohr or radians;
// `from_geometry` when it is the input geometry's own.
void ic_require_holdable(const int* e, int number, double value, bool from_geometry,
                         const char* key);

} // namespace talvero
