// Grid side of the nonlocal C6 correlation: the point coordinates of a point
// set, the density (and gradient) of packed density matrices at a list of
// points, the weighted point potentials turned into packed potential
// matrices, the symmetric 4 x 4 point kernel applied to perturbed values,
// and the grid's share of the nuclear gradient (basis functions and points
// moving with the atoms, partition weights).
//
// Points: 3 doubles each (bohr), in grid-walk order (atom, radial shell,
// Lebedev point). Point values: order 0 one double per point (the density),
// order 1 four (density, d/dx, d/dy, d/dz). Perturbed values of point i and
// perturbation j: order 0 at i n + j, order 1 at 4 (i n + j). Packed
// symmetric matrices over the basis functions, (k, l), k >= l, at
// k(k+1)/2 + l; n matrices one after another. Nothing here communicates;
// callers deal the points and sum the results. Matrices and gradients are
// added to, never cleared. Work space comes from the memory stack.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Coordinates of every point of the point set of the set flag (nonzero:
// point set 0, zero: point set 1), 3 npoints doubles.
void grid_c6_points(double* points_out, const molecule_rec* molecule, const grid_rec* grid,
                    int set);
// Density (order 0) or density and gradient (order 1) of the packed density
// matrix at count points; the basis's cut-off radii are set for threshold.
void grid_density_on_points(double* values_out, const double* points, const double* density,
                            basis_rec* basis, int order, int count, double threshold);
// The same for a base matrix and n perturbed matrices with one evaluation of
// the basis functions per point.
void grid_densities_on_points(double* perturbed_out, double* base_out, const double* points,
                              const double* perturbed, const double* base, basis_rec* basis,
                              double threshold, int order, int count, int n);
// matrix += sum over points of weights[i] (v0 chi chi^T + (v1, v2, v3) .
// grad (chi chi^T)), v the point's potential values (order 0: v0 only).
void grid_c6_potential_matrix(double* matrix, const double* potentials, const double* weights,
                              const double* points, basis_rec* basis, int order, double threshold,
                              int count);
// The same for n matrices, matrix j from the perturbed potential values j.
void grid_c6_potential_matrices(double* matrices, const double* potentials,
                                const double* weights, const double* points, basis_rec* basis,
                                int order, double threshold, int count, int n);
// Per block of 8 doubles (count blocks): out[0..3] = M in[0..3], M the
// symmetric 4 x 4 matrix of the ten coefficients M00, M01, M02, M03, M11,
// M12, M22, M13, M23, M33; with the gradient flag clear only out[0] = M00
// in[0]. out[4..7] are not touched.
void grid_c6_kernel_apply(double* out, const double* in, const double* coefficients,
                          int gradient_flag, int count);

// Functions expanded in a basis (coefficients c over its functions):
// values_out[i] = sum_k c_k chi_k(r_i) over the functions near point i (one
// double per point); the basis's cut-off radii are set for threshold.
void grid_fit_values_on_points(double* values_out, const double* coefficients,
                               const double* points, basis_rec* basis, int count,
                               double threshold);
// The transpose: vector_out (nbf doubles) is cleared and receives, for each
// point, point_weights[i] point_values[i] chi_k(r_i) in element k of every
// function k near the point.
void grid_fit_project_points(double* vector_out, const double* point_values,
                             const double* point_weights, const double* points, basis_rec* basis,
                             int count, double threshold);

// gradient (3 per atom) += sum over the count points of weights[i] v_i .
// dq_i/dR, q = (n, grad n) of the packed total density and v_i the four
// potential values of the point, its basis functions moving with their
// atoms and the point with its owner atom.
void grid_c6_gradient_basis(double* gradient, const double* weights, const double* potentials,
                            const int* owners, const double* points, const double* density,
                            basis_rec* basis, double threshold, int count);
// gradient += sum over the points numbered first .. first + count - 1 of
// the point set of the set flag of e_i dw_i/dR, w_i the final weight of
// the point (quadrature times partition weight, as grid_build_points forms
// it over this basis) and e indexed by number - first.
void grid_c6_gradient_weights(double* gradient, const double* e, basis_rec* basis,
                              const grid_rec* grid, int set, long long first, long long count);

// For the points numbered first .. first + count - 1 of the point set of
// the set flag: coordinates (3), owner atom, final weight and its gradient
// over all 3N nuclear coordinates (row i at 3N i), the point moving with
// its owner.
void grid_c6_point_weights_d1(double* weights_out, double* weight_grads_out, double* coords_out,
                              int* owners_out, basis_rec* basis, const grid_rec* grid, int set,
                              long long first, long long count);
// Density and gradient q_i (4 per point) of the packed density matrix and
// their derivatives with respect to the 3N nuclear coordinates (12N per
// point, entry 12A + 4c + k = d q_k/dR_A,c), the basis functions moving
// with their atoms and the point with its owner.
void grid_density_d1_on_points(double* values_out, double* derivs_out, const double* points,
                               const int* owners, const double* density, basis_rec* basis,
                               double threshold, int count);
// matrices (3N packed matrices, coordinate k = 3A + c at k nbf(nbf+1)/2)
// += d/dR_k of sum over points of w_i (v_i . (chi chi, grad chi chi)):
// the point terms (w_i dv_i,k + dw_i,k v_i) with dv at 4 (3N i + k) and the
// weight gradients at 3N i, plus w_i v_i contracted with the derivatives of
// the basis functions (the owner's by translational invariance).
void grid_c6_potential_d1(double* matrices, const double* dv, const double* weight_grads,
                          const double* potentials, const double* weights, const double* points,
                          double threshold, const int* owners, basis_rec* basis, int count);
// H (packed lower triangle over the 3N coordinates) += the grid's share of
// the second nuclear derivatives of E6 at fixed pair sums, over point set
// 0 (points dealt over the processes as in the grid walk): per point, with
// the final weight w and its derivatives, q = (n, grad n) of the packed
// total density and its first and second derivatives (basis functions
// moving with their atoms, the point with its owner):
//   w (v . q'' + q'^T S q') + e w'' + w' ((v + w t) . q')^T + transpose,
// v (4 per point) the potential per unit weight, S (10 per point, order
// 00 01 02 03 11 12 22 13 23 33) its density derivatives, t (4) its
// weight derivative and e the energy per unit weight.
void grid_c6_hessian_terms(double* H, const double* v, const double* S, const double* t,
                           const double* e, const double* density, basis_rec* basis,
                           const grid_rec* grid);

} // namespace talvero
