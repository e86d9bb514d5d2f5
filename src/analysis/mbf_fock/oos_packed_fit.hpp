// Fit of the packed-block model of the minimal-basis Fock analysis: each
// atom block b carries a free symmetric matrix P_b (its model Fock
// operator), and the model density of the packed input matrix M
// (oos_packed_block_density, one total trace target n_total) is driven to
// idempotent diagonal blocks by a Gauss-Newton iteration.
//
// Layouts: P holds block after block the packed lower triangle of P_b
// (element (i, j), i >= j, at i(i+1)/2 + j inside the block), len = sum of
// n_b(n_b+1)/2 values; an off-diagonal parameter stands for both mirror
// entries. The residual r has the same layout: per block the packed
// triangle of the diagonal block (b, b) of D*D - D with its diagonal
// halved. J is len x len, column-major, column p = dr/dP_p. M is packed
// symmetric of order N = off[nblk].
//
// With X_ji = S_ji(M_ji) the solution of P_j X + X P_i = -M_ji, Y_ii =
// S_ii(I) and lambda = (n_total - sum tr(X_ii + I/2)) / sum tr Y_ii, the
// residual block b is sum over k != b of X_bk X_kb + S_b S_b - I/4, S_b =
// X_bb + lambda Y_bb. The kernels below are serial; a model whose identity
// responses have zero total trace (no multiplier) stops the run.
#pragma once

namespace talvero {

// r (len values, overwritten).
void oos_kron_residual(double* r, const double* P, const double* M, const int* off, int nblk,
                       double n_total);

// out (len values) = the derivative of r along the parameter change dP.
void oos_kron_residual_deriv(double* out, const double* P, const double* dP, const double* M,
                             const int* off, int nblk, double n_total);

// J (len x len, column-major, overwritten).
void oos_kron_jacobian(double* J, const double* P, const double* M, const int* off, int nblk,
                       double n_total);

// Gauss-Newton fit of P to M: each iteration prints (print >= 0)
// " It=%4d: E=%16.12lf g=%13.10lf" with E = r.r/2 and g = max |r_k|, takes
// the step of oos_gauss_newton_step (largest component at most 1/64) and
// stops when g <= tol; the step found at convergence is still applied and
// one more line with the negative iteration number follows. print > 0 also
// dumps "g:", "d:", "h:", "C:" in the converged or last permitted
// iteration. Returns 0 when converged, 1 after maxit iterations (also for
// maxit <= 0, which changes and prints nothing). Collective: every process
// calls it with the same off, nblk and maxit; the master's P and M alone
// are read and updated. Block offsets that do not start at 0 or decrease,
// or no functions at all, stop every process with a message.
int oos_kron_fit_solve(double* P, const double* M, const int* off, int nblk, int maxit, int print,
                       double n_total, double tol);

} // namespace talvero
