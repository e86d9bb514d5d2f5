// Explicit-matrix route of the idempotent density model: the stationary
// density for a multiplier A from the eigen-decomposition of the c x c
// Hessian (c = n(n+1)/2) with the trace held by an explicit multiplier, its
// exact derivative in every element of A, and a Gauss-Newton iteration on
// A that makes the density idempotent.
//
// Collective (eig_sym_mpi and mat_mult); matrices exist on the master. The
// work space grows as c^2 (several dense c x c arrays): a call that does
// not fit in the memory stack stops every process with a message that
// names the need. Hessian eigenvalues below 2^-40 of the largest in
// magnitude are left out of the inverse (reported): masked-out elements
// with s = 0 make the Hessian exactly singular there.
#pragma once

namespace talvero {

// Y the stationary density (Newton step of the Lagrangian from I/2 with
// the trace multiplier mu chosen so that Tr Y = N); flag != 0 replaces Y by
// the residual P^2 - P, P = Y∘W.
void oos_idem_density_direct(double* Y, double* mu, const double* F, const double* A,
                             const double* W, int n, double N, double s, int flag);

// Y as above computed with |H|^-1 (flag != 0: the residual); column a of
// the dense c x c dY is the derivative of that Y along E_a as a change of A
// (exact where H is positive definite).
void oos_idem_density_direct_deriv(double* Y, double* dY, const double* F, const double* A,
                                   const double* W, int n, double N, double s, int flag);

// A (in and out, result on the master) after at most maxit Gauss-Newton
// steps on the residual (each element at most 1/16), stopping one
// evaluation after max|P^2 - P| <= tol.
void oos_idem_multiplier_newton(double* A, const double* F, const double* W, int n, int maxit,
                                double N, double s, double tol);

} // namespace talvero
