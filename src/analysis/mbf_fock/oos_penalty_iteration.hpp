// Idempotency-penalised refits of the block model: a correction A of the
// Fock matrix F is moved towards the fixed point A = w0 g(D) with
// Q = D D - D and g(D) = Q D + D Q - Q (half the derivative of Tr(Q^2) by
// D), D the model density fitted to F + A. There F + A is the derivative of
// Tr(F D) + (w0/2) Tr(Q^2), so the fit describes a density of the penalised
// energy. Each outer step refits, then makes one minimal-residual update of
// A along the current fixed-point residual, with the exact linear response
// of the fitted density.
#pragma once

namespace talvero {

// niter outer steps (none when niter <= 0). D (packed, out) the density of
// the last refit; A (packed, in/out) the correction; R, e refitted in every
// step from the previous fit, with targets t (or the total n_total when t
// is null), tolerance tol and jac_mode as for oos_newton_rotation_solve.
// Prints the fit lines and per step "A:", "D:", "Q:", "G:", "gg =", "G:",
// "Y:", "gy =", "yy =", "s  =". A zero change of the residual along the
// update direction (yy = 0) leaves A as it is. Collective; the master's
// arrays alone are used.
void oos_idempotency_penalty_iterate(double* D, double* A, const double* F, const double* t,
                                     double* R, double* e, double n_total, double w0, double tol,
                                     const int* off, int nblk, int jac_mode, int niter);

} // namespace talvero
