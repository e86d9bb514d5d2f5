// Fitted Coulomb term over a scalar-relativistic orbital basis: the density
// seen by the fit basis is
//   rho = sum_mn [D1 m n + 1/4 D2 grad m . grad n
//                 + 1/4 (D3 (grad m x grad n)_z + D4 (..)_x + D5 (..)_y)],
// D1 contracted with the large-component coefficients, D2 .. D5 with the
// small-component ones. k (1, 2 or 5) components per density set; k = 1
// uses D for both D1 and D2.
#pragma once

namespace talvero {

struct basis_rec;

// D: n sets of k packed matrices, set-major (read on the master only); d:
// nfit x n fit vectors, overwritten on the master. Collective.
void int2e_coulomb_fit_rhs_rel(const double* D, double* d, const basis_rec* orbital,
                               const basis_rec* fit, int n, int k, double thr);

// Coulomb matrices of the fitted densities c (nfit x n, read on the master).
// k = 1: the master adds J1 + J2/4 into n packed matrices; k = 2: it
// overwrites n x 2 matrices (J1, J2/4); k = 5: n x 5 (J1, J2/4 .. J5/4).
// Collective.
void int2e_coulomb_fit_jmat_rel(double* J, const double* c, const basis_rec* orbital,
                                const basis_rec* fit, int n, int k, double thr);

// g_X += sum_s sum_mn sum_P c_P,s d(P|rho_s)/dX for the three-centre part,
// rho_s with components 1 and 2 only (k = 1: D for both; k = 2: D1, D2 of
// the set). D, c read on the master; the fit atom's derivative follows from
// translational invariance. Timer "Coulomb-type Gradient". Collective.
void int2e_coulomb_fit_grad_rel(double* g, const double* D, const double* c,
                                const basis_rec* orbital, const basis_rec* fit, int n, int k,
                                double thr);

// y (nfit x 3 N n, overwritten on the master): column s 3N + 3a + x holds
// the derivative of d_P of set s with respect to coordinate x of atom a.
// Components as for the gradient. Timer "Coulomb-type 1st Derivatives".
void int2e_coulomb_fit_rhs_deriv1_rel(double* y, const double* D, const basis_rec* orbital,
                                      const basis_rec* fit, int n, int k, double thr);
// H (packed over the 3N coordinates) += the three-centre second derivatives
// of sum_s c_s . d_s. Timer "Coulomb-type 2nd Derivatives".
void int2e_coulomb_fit_hess3c_rel(double* H, const double* D, const double* c,
                                  const basis_rec* orbital, const basis_rec* fit, int n, int k,
                                  double thr);
// dJ (n na 3 packed matrices, matrix (s na + a) 3 + x; the master adds):
// derivatives of J1 + J2/4 of the fitted densities c with respect to
// coordinate x of atom a0 + a. Timer "Coulomb-type 1st Derivatives".
void int2e_coulomb_fit_jmat_deriv1_rel(double* dJ, const double* c, const basis_rec* orbital,
                                       const basis_rec* fit, int a0, int na, int n, double thr);

} // namespace talvero
