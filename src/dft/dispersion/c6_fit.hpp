// The two grid passes of the nonlocal C6 correlation over a fitted density:
// the four local quantities of the four-quantity kernel form projected on
// the fit functions, and the potential of four fit-basis functions U_c
// contracted with the quantities' density derivatives, projected with its
// gradient part. Both walk point set 0 with the final weights W (every
// process holds them), skip points of weight <= 0 and fitted densities at
// or below 2^-48, and reduce onto the master. Timer "Numerical
// Integration".
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// q (4 nfit, four consecutive vectors, complete on the master) = sum over
// points of w Q_c(x) phi_k(x), Q the form-4 quantities (unweighted) of the
// density of the fit coefficients c (master).
void grid_c6_fit_project(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                         const double* W, double* q, const double* c,
                         const functional_rec* functional);
// v (nfit, master) = sum over points of w (V . (phi_k, grad phi_k)), V the
// derivatives of the quantities with respect to (rho, grad rho) contracted
// with U_c(x) = sum_k u_c,k phi_k(x); u (4 nfit) and c on the master.
void grid_c6_fit_potential(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* W, const double* u,
                           const double* c, double* v, const functional_rec* functional);
// rows[4 index_i + c] += val[c] chi_i for the n functions (values at stride m).
void grid_fit_scatter4(const double* val, double* rows, const double* values, const int* index,
                       int m, int n);
// out[c] = sum over the n functions of rows[4 index_i + c] chi_i.
void grid_fit_gather4(double* out, const double* rows, const double* values, const int* index,
                      int m, int n);

// Nuclear gradient of sum over points of w L(rho) . U(x) (L the form-4
// quantities of the fitted density c, U_c = sum_k u_c,k phi_k), the part of
// the fitted C6 energy that the grid carries: point weights (NEW partition
// over the fit exponents, their nuclear derivatives included), the density
// and the U_c moving with the fit functions. u: four consecutive vectors of
// nfit; u, c and gradient (3 natom, added to) read on the master only.
// Points dealt by their index within a shell mod P; collective. Timer
// "C6           Gradient". A grid of another partition kind stops the run.
void grid_c6_fitted_gradient(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* u, const double* c,
                             double* gradient, const functional_rec* functional);
// The four fitted values Q_j = sum_k coef[4k + j] chi_k at a point and, per
// near atom a (functions at list positions off[a] .. off[a+1]-1), blocks of
// 8 doubles at 8 (3a + e): entries 0..3 = dQ_j/dR_a,e = -sum_k coef[4k + j]
// dchi_k/de (entries 4..7 untouched). Basis-value rows of `stride` doubles.
void grid_fitted_density_d1_atoms(double* values_out, double* blocks_out, const double* coef,
                                  const double* basis_values, const int* functions,
                                  const int* off, int stride, int n);

} // namespace talvero
