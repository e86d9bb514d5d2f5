// Non-redundant directions of a redundant internal-coordinate list, with the
// directions of constrained coordinates separated and placed last.
#pragma once

namespace talvero {

// U (room for n x n): m rows of n doubles, orthonormal in the metric
// B^T W B decoupled from the nc constraint directions (constraints: nc
// vectors of count doubles over the coordinates), ordered by ascending
// overlap with the constraint directions. With coords (the geometry of B)
// and a list holding linear bends about a fixed axis, which change when the
// molecule turns, the rigid-body motions at coords are left out of the
// directions: otherwise a rotation of a (nearly) linear molecule would be
// one of them.
void ic_independent_coordinates(double* U, const double* B, const double* W,
                                const double* constraints, const int* list, int* m, int n,
                                int count, int nc, const double* coords = nullptr);

} // namespace talvero
