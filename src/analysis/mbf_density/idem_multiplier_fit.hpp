// Fit of the idempotency multiplier A of the idempotent density model: for
// the density D(A) of oos_idem_density_solve, minimises ½<Q, Q> with
// Q = P^2 - P, P = D(A)∘W, by Gauss-Newton steps for K^2 (K = -J H^-1 J^T,
// the derivative of Q in A) in a Krylov-like subspace that grows by one
// orthonormal vector per inner iteration, level-shifted so that no element
// of a step exceeds 1/32.
#pragma once

namespace talvero {

// Collective. A: the starting multiplier, overwritten on the master with
// the result. At most maxit outer iterations; m (>= 1) bounds the basis of
// one outer iteration and the steps of every conjugate-gradient solve;
// tol bounds max|K Q| at convergence (tol/4 the inner residual) and tol_cg
// is the tolerance of the solves. Prints the outer "IT=" lines with D, Q
// and G, and the subspace quantities of every inner iteration.
void oos_idem_multiplier_fit(double* A, const double* F, const double* W, int n, int maxit, int m,
                             double N, double s, double tol, double tol_cg);

} // namespace talvero
