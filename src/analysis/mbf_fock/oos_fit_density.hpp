// Derivatives of the fitted block model density with respect to the fit's
// inputs. After oos_newton_rotation_solve has fitted R and e to the input
// matrix M (targets t, or the total n_total), the density D depends on M and
// t directly and through the fitted parameters, which follow the inputs so
// that the residual stays zero to first order: dx = -(J^T J)^+ J^T dr, the
// pseudo-inverse with the eigenvalues of J^T J floored at 2^-40 of the
// largest (2^-80 when the largest is below 2^-40).
//
// Layouts as in oos_rotation_solver.hpp; matrices packed symmetric of order
// N = off[nblk], count matrices one after another.
#pragma once

namespace talvero {

// X_k = dD/dM along G_k for k < count, the parameters refitted to first
// order. jac_mode as passed to the solver: 0 with t given the analytic
// Jacobian (residual in the block eigenbases), otherwise columns from
// directional derivatives with residual flag jac_mode. With t the block
// traces are held (every diagonal block of X_k has trace 0), without it the
// total trace. Collective: every process calls it with the same off, nblk
// and count; the master's arrays alone are used.
void oos_fit_density_response(double* X, const double* R, const double* e, const double* G,
                              const double* M, const double* t, double n_total, const int* off,
                              int nblk, int count, int jac_mode);

// For L = Tr(D S) (the sum over all elements of D_rc S_rc) at a converged
// fit with per-block targets t (required): GM (packed) the gradient by M in
// the full-matrix convention (dL = sum over all N x N elements of
// GM_rc dM_rc) and gt[b] = dL/dt_b, both including the refit of R and e.
// Serial: runs on the calling process alone.
void oos_fit_density_dot_adjoint(double* GM, double* gt, const double* R, const double* e,
                                 const double* S, const double* M, const double* t,
                                 const int* off, int nblk);

} // namespace talvero
