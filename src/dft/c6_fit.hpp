// The two grid passes of the nonlocal C6 correlation over a fitted density:
// the four local quantities of the four-quantity kernel form projected on
// the fit functions, and the potential of four fit-basis functions U_c
// contracted with the quantities' density derivatives, projected with its
// gradient part. Both walk point set 0 with the final weights W (every
// process holds them), skip points of weight <= 0 and fitted densities at
// or below 2^-48, and reduce onto the master. Timer "Numerical
// Integration".
#pragma once

#include "dft/functional_names.hpp"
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

} // namespace talvero
