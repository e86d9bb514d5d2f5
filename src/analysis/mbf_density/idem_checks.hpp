// Developer checks of the density models: analytic derivatives against
// central differences with step 2^-12 over the packed elements (visited row
// by row), printed side by side. Collective (the routines under test are);
// the perturbations, differences and printing are the master's.
//
// The printed maxima ("max2 =", "diff: max =", "max =", "max=") are at
// rounding level for the quadratic Lagrangians and the explicit Hessian,
// and at the level of the finite-difference error elsewhere.
#pragma once

namespace talvero {

// oos_idem_lagrangian gradient and oos_idem_hessian_product columns.
void oos_idem_lagrangian_fd_check(const double* F, const double* Y, const double* A,
                                  const double* W, int n, double N, double mu, double s);

// oos_idem_hessian_matrix against oos_idem_hessian_product on the unit
// matrices.
void oos_idem_hessian_matrix_check(const double* A, const double* W, int n, double s);

// The transpose identity <R, -H^-1 J^T Q> = <-J H^-1 R, Q> of the two
// responses (random Q, R) and the adjoint response against differences of
// oos_idem_density_solve in A.
void oos_idem_response_fd_check(const double* F, const double* A, const double* W, int n,
                                double N, double s);

// oos_idem_density_direct_deriv against differences of
// oos_idem_density_direct in A.
void oos_idem_direct_deriv_fd_check(const double* F, const double* A, const double* W, int n,
                                    int flag, double N, double s);

// oos_dual_lagrangian gradient and oos_dual_hessian_product columns.
void oos_dual_lagrangian_fd_check(const double* F, const double* Y, const double* K,
                                  const double* W, const double* V, int n, double N, double mu);

// oos_dual_energy_sq gradient in S; flag != 0 also the numeric Hessian, its
// asymmetry and its eigenvalues.
void oos_dual_energy_fd_check(const double* F, const double* S, const double* W, const double* V,
                              int n, int maxit_cg, double N, double f, double tol_cg, int flag);

// oos_dual_energy_mu gradient in K and derivative in mu.
void oos_dual_energy_mu_fd_check(const double* F, const double* K, const double* W,
                                 const double* V, int n, int maxit_cg, double mu, double N,
                                 double tol_cg);

} // namespace talvero
