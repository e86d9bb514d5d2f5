// Basis functions on a set of points: the table X of values X_ik = chi_k(p_i)
// and products of X with dense matrices, formed block by block of points
// without storing X. At each point only the functions of the atoms whose
// cut-off sphere (for the value threshold) contains it take part, except
// in the plain value table, which evaluates every atom.
//
// Points: m triples (x, y, z, bohr); weights m doubles. Dense matrices are
// column-major: an m x N matrix has (i, k) at i + m k, an N x N matrix
// (k, l) at k + N l; packed symmetric N x N: (k, l), k >= l, at k(k+1)/2 + l.
// N is the basis's function count. Local to the calling process; work space
// from the memory stack, released before returning.
#pragma once

namespace talvero {

struct basis_rec;

// X (row i of N doubles for point i, rows one after another) = the values
// of every function at the points, with the basis's current cut-off radii
// (functions beyond them 0).
void grid_point_basis_values(double* X, const double* points, basis_rec* basis, int m);

// A += sum over the points of w_i chi(p_i) chi(p_i)^T (packed lower
// triangle); A is not cleared. Sets the basis's cut-off radii for threshold.
void grid_point_overlap_accumulate(double* A, const double* points, const double* weights,
                                   basis_rec* basis, int m, double threshold);

// Y (m x N) with row i = sum over the functions j in reach of point i of
// chi_j(p_i) times column j of M (N x N): for a symmetric M the rows of X M.
// Rows of points out of every function's reach are zero.
void grid_point_matrix_product(double* Y, const double* M, const double* points, basis_rec* basis,
                               int m, double threshold);

// B (N x N) += X^T diag(w) P: column j of B gains w_i chi_j(p_i) times row i
// of P (m x N) for every point i and function j in its reach. B is not
// cleared.
void grid_point_matrix_product_t(double* B, const double* P, const double* points,
                                 const double* weights, basis_rec* basis, int m,
                                 double threshold);

} // namespace talvero
