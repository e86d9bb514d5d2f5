// Small numerical utilities shared by several subsystems: cubic roots,
// random points in a ball, a radial map, bond thresholds, group labelling,
// a descending index sort, near-linear and near-planar tests, a Sylvester
// solver and the per-point density contraction with atom derivatives.
#pragma once

namespace talvero {

// Test distance in bohr for a bond between atomic numbers Zi and Zj.
// hbond nonzero: r_i + r_j + 4x r_i r_j / (r_i + r_j) (element radii);
// hbond zero: 2x r_H + d_Z when one atomic number is 1 and the other, Z, is
// larger (d the hydrogen-bond distance of Z), else 0. Atomic numbers outside
// 0..105 take the nearest table entry.
double spf_bond_threshold(int Zi, int Zj, int hbond, double x);

// Real roots of a3 x^3 + a2 x^2 + a1 x + a0 = 0 (a3 != 0): returns 1 or 3,
// the roots in roots[0] or roots[0..2] (three roots in the order of the
// trigonometric formula; (x-1)(x-2)(x-3) gives 3, 2, 1).
int spf_cubic_roots(double* roots, double a0, double a1, double a2, double a3);

// Real roots of t^3 + p t + q = 0: returns 1 or 3. A double root with a
// simple one (h^2 = g^3 exactly) takes the one-root branch.
int spf_depressed_cubic_roots(double* roots, double p, double q);

// Developer check of spf_depressed_cubic_roots over p = +-2^i (i0..i1) and
// q from 2^j (j0..j1) by mode; prints residuals and Newton corrections.
void spf_test_cubic_roots(int i0, int j0, int i1, int j1, int mode);

// A random vector uniformly distributed in the n-dimensional unit ball,
// never the origin, from spf_random_uniform48. Up to four dimensions by
// rejection from the cube; above, where rejection would almost never
// succeed, by a Gaussian direction and the radius u^(1/n), which gives the
// same distribution. n <= 0 does nothing.
void vec_random_in_unit_ball(double* x, int n);

// (1 - exp(-r/s))^(1/m), formed with expm1.
double spf_radial_map(double m, double r, double s);

// Labels of the items idx[j] with mask[j] != 0: when none is labelled
// (label < 0) they all get value and the result is 0; otherwise -2 when two
// labels differ, 1 when all share one label, -1 when some are unlabelled
// and the labelled ones agree. n <= 0: 0.
int vec_label_group(const int* idx, int* label, const int* mask, int n, int value);

// idx = 0 ... n-1 ordered so that x[idx[0]] >= x[idx[1]] >= ... by an
// exchange sort (equal values need not keep their index order).
void vec_index_sort_descending(const double* x, int* idx, int n);

// u = b - a, v = c - b, cos = u.v/(|u||v|): 0 when 1 - cos^2 > x^2, else 1
// (nearly straight, cos > 0) or -1 (nearly folded back).
int vec_linear_angle_test(const double* a, const double* b, const double* c, double x);

// e = u.(v x w)/(|u||v||w|) with u = b - a, v = c - b, w = d - c: 0 when
// e > x, else 1 when e > 0 and -1 otherwise.
int vec_planarity_test(const double* a, const double* b, const double* c, const double* d,
                       double x);

// Collective. Solves X A - B X = Q for X (n x m, column-major), A packed
// symmetric m x m, B packed symmetric n x n, by conjugate gradients
// preconditioned with 1/(A_ii - B_jj); prints " it=%2d: g=%14.12lf" per
// iteration and stops when max |g| <= tol or after maxit iterations. Only
// the master's X, Q, A and B are used. Returns on every process whether
// max |g| <= tol was reached (also on iteration maxit); residual, when
// given, receives the master's last max |g|.
bool mat_solve_sylvester_pcg(double* X, const double* Q, const double* A, const double* B, int m,
                             int n, double tol, int maxit, double* residual = nullptr);

// One grid point: rho = sum_e c[idx[e]] f_e over the entries of all atoms
// (entries of atom i: first[i] ... first[i+1]-1; block f_e at F + e*stride,
// 20 derivative values with gradient != 0, else the first 10). v (4):
// rho and, with gradient, its x, y, z derivatives (else 0). G (24 per atom,
// optional): slot 24i + 8a the derivative of rho by coordinate a of atom i,
// with gradient slots 24i + 8a + 1 + b that of d rho/d b. H (optional, 3
// natom rows of 24 natom): row 3i + a, column 24i + 8b + k (b <= a) the
// second derivatives (k = 0 of rho, k = 1 + c of d rho/d c); the other used
// slots (k = 0, and 1 ... 3 with gradient) are 0, slots 4 ... 7 unused.
// natom <= 0: v = 0 only.
void vec_grid_density_atom_derivs(double* v, double* G, double* H, const double* c, const double* F,
                                  const int* idx, const int* first, int stride, int natom,
                                  int gradient);

} // namespace talvero
