// Direct minimisation of atomic fragments: the fragment tables of the
// intrinsic-fragment analysis fitted by minimising a density functional of
// the model density rho0 = sum_B f_B (direct form) or sum_B f_B^2
// (amplitude form, tables holding amplitudes) with a truncated Newton
// method: the functional with its gradient, exact Hessian-times-vector
// products, a diagonal preconditioner, the driver and a finite-difference
// check of the derivatives.
//
// Functional forms: logarithmic, E = sum_p w_p (rho0 - rho - rho ln(rho0/rho))
// (the extended Kullback-Leibler divergence, whose stationary point is the
// stockholder fixed point); quadratic, E = sum_p w_p (rho0 - rho)^2 / 2.
// Gradients reach the tables through the transpose of their 8-point
// interpolation. All vectors over the tables have N (L+1)^2 nr entries in
// the table layout of intrinsic_fragments.hpp.
#pragma once

#include "analysis/intrinsic_fragments.hpp"

namespace talvero {

// Settings shared by the routines: the radial map and the form.
struct iaf_form {
  iaf_radial_map map;
  int L = 0;
  int amplitude = 0;    // tables hold amplitudes whose squares are densities
  int logarithmic = 1;  // else quadratic
};

// Adds scalar S_c(u/|u|) into one atom's tables at the point's fractional
// radial index, for every component c: the adjoint of
// prop_iaf_fragment_value.
void prop_iaf_fragment_deposit(double scalar, double* F_A, const double* point,
                               const double* centre, const iaf_radial_map& map, int L);

// This process's part of E and (when grad is given) of its gradient, over
// its own points with their weights pts.w.
void prop_iaf_functional(double* E, double* grad, const double* F, const fragment_grid_rec& g,
                         const fragment_points_rec& pts, const iaf_form& form);
// This process's part of H V.
void prop_iaf_hessian_vector(double* HV, const double* F, const double* V,
                             const fragment_grid_rec& g, const fragment_points_rec& pts,
                             const iaf_form& form);
// This process's part of the diagonal preconditioner: one value per own
// shell (atom A, radius k) from the bare angular weights pts.omega, copied
// into every component of entry (A, k); zero elsewhere.
void prop_iaf_preconditioner(double* P, const fragment_grid_rec& g,
                             const fragment_points_rec& pts, const iaf_form& form);

// Collective truncated Newton on E (master's F in and out): at most outer
// Newton steps, each solved by at most inner preconditioned conjugate-
// gradient iterations. Prints " Iter=%2d: E=%17.15lf g=%12.10lf" and
// " iter=%2d: g=%12.10lf" lines; stops when the preconditioned gradient norm
// is at most 1e-6. Returns the last E (master). A penalty weight mu > 0 on
// the share dipoles is not available in this version.
double prop_iaf_minimise_penalty(double* F, const fragment_grid_rec& g,
                                 const fragment_points_rec& pts, const iaf_form& form, double mu,
                                 int outer, int inner);

// Collective: central differences (step 1e-4 F_i) of E and of the gradient
// for the first nr entries (atom 0, component 0) against the gradient and
// the Hessian column; prints " E=" and one " g= dg= h= , dh=" line per entry
// (values divided by W_k). When out is given the master also stores those
// four printed values of entry k at out[4k .. 4k+3]. The comparison holds
// where the model density is positive at every point the entry reaches (the
// logarithmic form adds nothing where rho0 <= 0) and where E is not lost to
// cancellation (the innermost entries carry tiny radial weights).
void prop_iaf_check_derivatives(double* out, const double* F, const fragment_grid_rec& g,
                                const fragment_points_rec& pts, const iaf_form& form);

} // namespace talvero
