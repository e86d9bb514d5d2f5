// Density matrix of a one-electron matrix without diagonalisation: the
// symmetric idempotent P of trace Ne that minimises Tr(F P), found by
// conjugate-gradient steps on the idempotent manifold, each followed by a
// purification that restores P^2 = P. The dense reference of a block-sparse
// solver; it prints its progress (gradient, steps, purification quartic).
#pragma once

namespace talvero {

// Collective (products through mat_mult; convergence flags broadcast); F
// and P (packed symmetric n x n) matter on the master, where P is replaced
// by the result. start != 0: P starts as the unit diagonal on the Ne
// smallest diagonal elements of F. At most 48 outer and 256 purification
// iterations; converged when the manifold gradient norm is at most 1e-7.
void nddo_density_matrix_minimize(const double* F, double* P, int n, int Ne, int start);

} // namespace talvero
