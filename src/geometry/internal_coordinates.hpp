// Internal-coordinate set: lists of 5-int records (kind, atoms i, j, k, l).
// Kinds: 1 bond i-j, 2 angle i-j-k (vertex j), 3 torsion i-j-k-l, 4 and 5
// the two components of a linear bend; 0 ends a list. Atoms are 0-based,
// -1 in the slots a kind does not use. Values in bohr and radians.
#pragma once

namespace talvero {

// Evaluates every coordinate of the list at the Cartesian coordinates (3N
// doubles): values, and when the pointers are not null the first (12 per
// coordinate) and second (78 per coordinate) Cartesian derivatives.
// Returns 0.
int ic_evaluate(double* values, double* first, double* second, const double* coords,
                const int* list);

} // namespace talvero
