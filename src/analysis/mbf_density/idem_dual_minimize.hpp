// Minimiser of the dual energy of the penalised density model over S, the
// multiplier being K = S S + f I (f >= 0) or K = S (f < 0): conjugate
// directions (Hestenes-Stiefel-type on the last step and gradient change)
// with a secant search on the directional derivative, stopping when the
// largest gradient element is at most tol. Energies and gradients only.
#pragma once

namespace talvero {

// Collective. S: the start and, on the master, the result. maxit_cg and
// tol_cg go to oos_dual_energy_sq; maxit bounds the directions and maxls
// (>= 1) the evaluations per direction. Prints "IT=" per evaluation, "dy="
// per conjugation and "gs=" per line step. An energy or gradient that is
// not finite stops the minimisation with a message (S is the last point).
void oos_dual_minimize(const double* F, double* S, const double* W, const double* V, int n,
                       int maxit_cg, double N, double f, double tol_cg, double tol, int maxit,
                       int maxls);

} // namespace talvero
