// Weighted least-squares solve through the normal equations, shared by the
// fits of the NDDO_INTEGRAL task.
#pragma once

#include <span>

namespace talvero {

// Relative eigenvalue cut-off of the unit-diagonal normal matrix: directions
// whose eigenvalue is below this fraction of the largest are dropped, so a
// rank-deficient design gives the minimum-norm solution instead of inf.
inline constexpr double nddo_fit_eigen_cutoff = 1e-13;

// G: packed symmetric m x m normal matrix (destroyed). rhs: nrhs right-hand
// sides of length m (column after column), overwritten by the solutions.
// The matrix is scaled to unit diagonal, diagonalised, and inverted over the
// eigenvalues above the cut-off. Returns the number of dropped directions.
int nddo_fit_normal_solve(std::span<double> G, std::span<double> rhs, int m, int nrhs);

} // namespace talvero
