// Lebedev angular quadrature: the 32 octahedrally invariant rules of
// orders 3 to 131 (6 to 5810 points), generated orbit by orbit from
// compiled-in parameters, and the search for a usable rule by order. The
// weights of a rule sum to 1 (means over the unit sphere). The order table
// itself (grid_lebedev_count, grid_lebedev_order) is in grid_counts.hpp.
#pragma once

#include "dft/grids/grid_counts.hpp"

namespace talvero {

// Writes the rule of n points (unit vectors at xyz[3p..3p+2], weights at
// w[p]) and returns n, for the 32 counts of the table (74, 230 and 266
// included); any other n returns 0 and writes nothing.
int grid_lebedev_points(double* xyz, double* w, int n);

// Writes one orbit of class cls (1 to 6) with parameters a, b and weight v
// at the start of xyz and w and returns its point count (6, 12, 8, 24, 24,
// 48); any other class returns 0 and writes nothing. Unused parameters are
// ignored.
int grid_lebedev_orbit(double* xyz, double* w, int cls, double a, double b, double v);

// Point count of the first usable rule whose order is at least the given
// order (rounded up to odd); 0 above order 131.
int grid_lebedev_next_count(int order);

} // namespace talvero
