// Non-redundant directions of a redundant internal-coordinate list, with the
// directions of constrained coordinates separated and placed last.
#pragma once

namespace talvero {

// U (room for n x n): m rows of n doubles, orthonormal in the metric
// B^T W B decoupled from the nc constraint directions (constraints: nc
// vectors of count doubles over the coordinates), ordered by ascending
// overlap with the constraint directions.
void ic_independent_coordinates(double* U, const double* B, const double* W,
                                const double* constraints, const int* list, int* m, int n,
                                int count, int nc);

} // namespace talvero
