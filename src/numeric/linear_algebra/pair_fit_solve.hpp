// Constrained Coulomb fit of the products of one atom pair in the fit
// functions of the pair's atoms: C = V^+ [I + Q lambda^T], V^+ the
// pseudo-inverse of the local metric (eigenvalues below the threshold
// dropped) and lambda the multipliers that make the fitted products carry
// the given moments t exactly (Q^T C = t), with the derivatives of C for
// derivatives of every ingredient.
//
// Shapes (column-major): V packed h x h; I (P|mn) h x m, one column per
// product; t m x l; Q h x l; C h x m. Derivative inputs hold k components
// one after another (dV: k packed blocks; dI, dt, dQ, dC: k blocks of the
// value's shape). l = 0: no constraints (t, Q, dt, dQ not read).
//
// The derivatives are those of the truncated pseudo-inverses themselves:
// besides -V^+ dV V^+ they hold the turn of the kept eigenvectors towards
// the dropped ones, so they match differences of the solved C whenever no
// eigenvalue crosses the threshold.
#pragma once

namespace talvero {

// Packed symmetric n x n A -> dense n x n pseudo-inverse (column-major):
// sum over eigenvalues w >= tau of v v^T / w; zero when none reaches tau.
// A 1 x 1 matrix: 1/a when a >= tau, else 0.
void lri_packed_pseudo_inverse(const double* A, double* Ainv, int n, double tau);

void lri_pair_fit_solve(double* C, const double* I, const double* V, const double* t,
                        const double* Q, int h, double threshold, int m, int l);

void lri_pair_fit_solve_derivative(double* dC, const double* I, const double* dI,
                                   const double* V, const double* dV, const double* t,
                                   double threshold, const double* dt, const double* Q,
                                   const double* dQ, int h, int m, int l, int k);

} // namespace talvero
