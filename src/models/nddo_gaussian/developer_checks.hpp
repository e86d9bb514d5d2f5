// Developer drivers and checks of the NDDO model over Gaussian atom
// functions, outside the production drivers: the model energy of two atoms
// with an orbital printout, a least-squares optimiser of one exponent with
// its objective, a test of how well two-centre pair quantities are carried
// by one-centre pairs (with its pair index lists), and the gather of a
// sub-matrix of a packed symmetric matrix. They print on standard output.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <vector>

namespace talvero {

// Model energy of atoms A at (0, 0, r/2) and B at (0, 0, -r/2) (r > 0), or
// of the two atoms taken separately (r <= 0), through the subset
// Hamiltonian: E = U + sum_i F_ii occ_i with the spherical occupations of
// the o functions. Prints U, the occupations, F, its eigenvalues and
// eigenvectors; returns E.
double nddo_atom_pair_driver(const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                             double r);

// The data of the exponent fit: n_y y values, each with n_per_y data sets of
// n_points targets and weights (set s = 0 .. n_y n_per_y - 1 holds values
// s n_points ... and belongs to y[s / n_per_y]); x has n_points values. The
// model of a set is sum_k c_k P_k(x) exp(-b x y_s), k < n_terms, with c
// fitted per set by weighted least squares.
struct nddo_exponent_fit_data {
  const double* targets = nullptr;
  const double* weights = nullptr;
  const double* x = nullptr;
  const double* y = nullptr;
  int n_points = 0, n_per_y = 0, n_y = 0, n_terms = 0;
};

// f = sum over sets and points of w r^2 (the residuals of the best c);
// g (if non-null) = df/db.
void nddo_exponent_fit_objective(double* f, double* g, const nddo_exponent_fit_data& d, double b);

// Newton optimisation of b from 0 (second derivative by differences of g,
// steps at most 0.25); prints one line per iteration and returns b.
double nddo_exponent_fit(const nddo_exponent_fit_data& d);

// Largest residuals of the representation test.
struct nddo_projection_residuals {
  double coulomb = 0.0;   // max |Q - (two-centre by one-centre) C|
  double potential = 0.0; // max |H_ij - C^T H_one-centre|
};

// How well the pairs of one function of A and one of B are represented by
// the pairs of functions of one atom in the Coulomb metric: C = B^-1 (one-
// centre by two-centre Coulomb block), and the same projection applied to
// the potential matrix of a third atom C over the functions of A and B.
// Prints the matrices and returns the largest residuals.
nddo_projection_residuals nddo_onecentre_pair_projection_test(
    const double* posA, const double* posB, const double* posC, const nddo_atom_type_rec* atomA,
    const nddo_atom_type_rec* atomB, const nddo_atom_type_rec* atomC);

// Pair indices p(p+1)/2 + q (p >= q) over the functions of A and B in the
// order o of A, o of B, v of A, v of B: onecentre all pairs of functions of
// A, then of B; twocentre every pair of one function of A and one of B, A's
// function fastest.
void nddo_pair_index_lists(std::vector<int>& onecentre, std::vector<int>& twocentre, int n_oA,
                           int n_oB, int n_vA, int n_vB);

// out = the elements (rows[i], columns[j]) of the packed symmetric matrix:
// rectangular != 0 for i < height, j < width, dense with j fastest
// (out[i width + j]); rectangular == 0 for j <= i < height, packed lower
// triangle (out[i(i+1)/2 + j]).
void nddo_packed_submatrix_gather(const double* packed, double* out, const int* columns,
                                  const int* rows, int width, int height, int rectangular);

} // namespace talvero
