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

#include "analysis/fragments/intrinsic_fragments.hpp"

#include <vector>

namespace talvero {

// Settings shared by the routines: the radial map and the form.
struct iaf_form {
  iaf_radial_map map;
  int L = 0;
  int amplitude = 0;    // tables hold amplitudes whose squares are densities
  int logarithmic = 1;  // else quadratic
};

// Index kernels over the entries idx[0 .. n-1] of a longer vector (idx
// ascending where a packed triangle is addressed):
//   H[packed(idx[a], idx[b])] += s x[a] x[b] for b <= a;
//   y[idx[a]] += s x[a];
//   the sum of x[idx[a]] y[a].
void prop_packed_rank1_indexed(double* H, const int* idx, const double* x, int n, double s);

// Work space of prop_packed_rank_k_indexed, kept across calls so that the
// accumulation allocates nothing per block.
struct packed_rank_k_work {
  std::vector<int> pos;      // entry -> union position, -1 where unused
  std::vector<int> entries;  // the union, ascending
  std::vector<double> xs, x, c;  // weighted and plain panels, packed product
};

// Packed symmetric rank-k update of an order-n matrix from k points: point
// p holds the values x[start[p] .. start[p+1]-1] at the entries idx[same
// range] (distinct within a point; any order):
//   H[packed(i, j)] += sum_p s[p] x_pi x_pj   over i >= j.
// The values are gathered over the union of the points' entries into dense
// panels, multiplied once into a packed product and scattered into H, so the
// indexed writes are made once per block instead of once per point. Equal to
// k calls of prop_packed_rank1_indexed up to rounding (the summation order
// over points is the product kernel's).
void prop_packed_rank_k_indexed(double* H, int n, const int* idx, const double* x,
                                const int* start, const double* s, int k, packed_rank_k_work& w);
void prop_axpy_indexed(double* y, const int* idx, const double* x, int n, double s);
double prop_dot_indexed(const double* x, const int* idx, const double* y, int n);

// Adds scalar S_c(u/|u|) into one atom's tables at the point's fractional
// radial index, for every component c: the adjoint of
// prop_iaf_fragment_value.
void prop_iaf_fragment_deposit(double scalar, double* F_A, const double* point,
                               const double* centre, const iaf_radial_map& map, int L);

// Collective check of a proposed angular refinement (counts -> proposed)
// of the Becke-weighted fragment grid: every point's integration weight is
// spread onto the L = 0 tables of all atoms, once over the proposed grid and
// once, negated, over the current one; the summed change divided by the
// radial weights scores each table entry (atom A, radius k) and is printed
// as an nr x N matrix under "S:" (master). scores: N nr values, atom by
// atom (master). A quadrature exact for the tables' spread gives zero.
void prop_grid_deposit_change_test(double* scores, const fragment_grid_rec& g,
                                   const int* counts, const int* proposed,
                                   const iaf_radial_map& map);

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

// This process's share dipoles: for the points of atom A's own shells,
// d_A += (x - R_A) share_A rho omega W_k with share_A = f_A / sum_B f_B (or
// f_A^2 / sum_B f_B^2 for amplitudes; 1 where the sum is not positive),
// 3 values per atom (x, y, z). With V given, the directional derivative of
// d along V instead.
void prop_iaf_share_dipoles(double* d, const double* F, const double* V,
                            const fragment_grid_rec& g, const fragment_points_rec& pts,
                            const iaf_form& form);
// This process's part of sum_A d_A . (d d_A / dF) for the given (summed)
// dipoles d: with the summed dipoles the gradient of (1/2) sum_A |d_A|^2;
// with d = J V the Gauss-Newton product J^T J V of that penalty.
void prop_iaf_dipole_penalty_gradient(double* G, const double* F, const double* d,
                                      const fragment_grid_rec& g, const fragment_points_rec& pts,
                                      const iaf_form& form);

// Collective truncated Newton on E + mu (1/2) sum_A |d_A|^2 (master's F in
// and out): at most outer Newton steps, each solved by at most inner
// preconditioned conjugate-gradient iterations (the penalty's curvature in
// its Gauss-Newton form). Prints " Eq=%12.10lf" (mu > 0), " Iter=%2d:
// E=%17.15lf g=%12.10lf" and " iter=%2d: g=%12.10lf" lines; stops when the
// preconditioned gradient norm is at most 1e-6. Returns the last E (master).
double prop_iaf_minimise_penalty(double* F, const fragment_grid_rec& g,
                                 const fragment_points_rec& pts, const iaf_form& form, double mu,
                                 int outer, int inner);
// Collective truncated Newton on E with the share dipoles held at zero: each
// outer step first removes the dipoles along the preconditioned constraint
// gradients (the linearised restoring step), then minimises the quadratic
// model by conjugate gradients preconditioned within the directions that
// leave the dipoles unchanged. Prints the response matrix (" A:" columns,
// "a:", "B:", "k="), "q:"/"dq:", " g0="/" g1=", " Iter=%2d: E= Q= g=" and
// the inner "gx="/"yx="/"h=" lines. Stops when the projected gradient norm
// and the dipole length are both at most 1e-6. Returns the last E (master).
double prop_iaf_minimise_projected(double* F, const fragment_grid_rec& g,
                                   const fragment_points_rec& pts, const iaf_form& form, int outer,
                                   int inner);

// Collective: central differences (step 1e-4 F_i) of E and of the gradient
// for the first nr entries (atom 0, component 0) against the gradient and
// the Hessian column; prints " E=" and one " g= dg= h= , dh=" line per entry
// (values divided by W_k). When out is given the master also stores those
// four printed values of entry k at out[4k .. 4k+3]. The comparison holds
// where the model density is positive at every point the entry reaches (the
// logarithmic form adds nothing where rho0 <= 0) and where E is not lost to
// cancellation (the innermost entries carry tiny radial weights).
// Dipole mode (dipole != 0) checks the penalty (1/2) sum_A |d_A|^2 instead:
// " F=" once, then per entry the penalty gradient, its difference from the
// central difference of the penalty, the Gauss-Newton diagonal |J e_i|^2 and
// the largest difference between the dipoles' directional derivative J e_i
// and their central difference (" g= dg= h= dh=").
void prop_iaf_check_derivatives(double* out, const double* F, const fragment_grid_rec& g,
                                const fragment_points_rec& pts, const iaf_form& form,
                                int dipole = 0);

} // namespace talvero
