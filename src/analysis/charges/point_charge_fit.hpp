// Weighted least-squares point charges on given centres that reproduce a
// potential sampled at points, through the eigenvectors of the normal
// matrix.
#pragma once

namespace talvero {

// Minimises sum_i w_i (v_i - sum_a q_a / |p_i - R_a|)^2 over the m charges q
// (no constraint on their sum); points: 3n, centres: 3m (bohr). Eigen-
// directions of the normal matrix below 1e-12 of its largest eigenvalue
// (zero when two centres coincide or the points cannot tell centres apart)
// are left out, which gives the least-norm charges. Prints the eigenvalues
// "a:", the projections "g:" and "q:", the eigenvectors "C:", the charges
// "q:" and "sum=%10.7lf\n" with their sum. residual (optional, n):
// v_i - the fitted potential at point i. Local.
void prop_fit_point_charges(double* residual, const double* v, const double* points,
                            const double* w, const double* centres, double* q, int n, int m);

} // namespace talvero
