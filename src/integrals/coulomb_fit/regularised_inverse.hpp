// Derivative of the regularised inverse g(V) = V / (1 - exp(-c V)) of a
// symmetric matrix, c = 1/t: with V = U diag(v) U^T,
//   dg(V)[P] = U (gamma o (U^T P U)) U^T,
// gamma(a, b) the divided difference of g between the eigenvalues a and b
// (its derivative where they coincide). For v -> 0, g -> 1/c, so the
// regularisation replaces the 1/v of an inverse by a value that stays
// finite for small and zero eigenvalues.
//
// Eigen record: n(n+1)/2 doubles not read here, then the n eigenvalues in
// ascending order, then U (eigenvector k the k-th run of n doubles).
#pragma once

namespace talvero {

// gamma(a, b) with rate c, written as the divided difference m of
// f(v) = (1 - exp(-c v)) / v over -f(a) f(b); a non-positive argument
// counts as 0 (f = c).
double ri_regularised_inverse_weight(double a, double b, double c);

// Multiplies every element P_ij (j <= i) of the packed n x n matrix by
// gamma(v_j, v_i).
void ri_regularised_inverse_weights_packed(double* P, const double* v, int n, double c);

// Collective (every process with the same n and t). The master reads the
// packed P from block 0 of the matrix record and the eigen data, and
// replaces block 0 by dg(V)[P] with c = 1/t. Timer "Inversion of V-Matrix".
void ri_regularised_inverse_derivative(const char* matrix_rec, const char* eigen_rec, int n,
                                       double t);

} // namespace talvero
