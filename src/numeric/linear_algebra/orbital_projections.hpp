// Projections of vector sets against each other in a metric, complements of
// subspaces and deflation of a matrix by given directions. Vector sets hold
// n vectors of length len, vector j at X[j*len]; packed symmetric matrices
// hold element (i, j), i >= j, at i(i+1)/2 + j. The record routines are
// collective (same sizes on every process) and read and write whole arrays
// at offset 0 on the master only; the others are serial.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Record X_rec holds m + k vectors of length len, the first m S-orthonormal
// in the packed overlap of S_rec. The last k are projected off the first m
// and Loewdin-orthonormalised among themselves; all m + k are written back.
void orth_rec_project_lowdin(const char* X_rec, const char* S_rec, int len, int m, int k);

// For the m S-orthonormal vectors X of X_rec (length n) and the packed n x n
// records S_rec and F_rec: Q_out = I - X (S X)^T (dense n x n), S_out =
// Q^T S Q and F_out = Q^T F Q (packed).
void orth_rec_complement_projector(record_name<double> S_rec, record_name<double> F_rec, record_name<double> X_rec,
                                   record_name<double> S_out, record_name<double> F_out, record_name<double> Q_out, int n,
                                   int m);

// R = -(M A + A M^T) X for X (m vectors of length n) in X_rec, A packed and M
// dense n x n; written to R_rec and printed under "<R_rec>:". B_rec, D_rec
// and E_rec do not enter the result and are not read.
void orth_rec_commutator_product(record_name<double> R_rec, record_name<double> X_rec, record_name<double> A_rec,
                                 record_name<double> B_rec, record_name<double> M_rec, record_name<double> D_rec,
                                 record_name<double> E_rec, int n, int m);

// Serial. The count vectors of V (length len) are orthonormalised in turn
// (modified Gram-Schmidt; a vector that vanishes stays zero), and each unit
// direction v is made an eigenvector of the packed matrix A with eigenvalue
// x: A <- (I - v v^T) A (I - v v^T) + x v v^T.
void orth_householder_metric(double* A, double* V, int len, int count, double x);

// Serial. Moves the m vectors of V (n vectors of length n) with the largest
// weights sum_t (T_t . v_i)^2 over the m reference vectors T to the last m
// positions, in their former relative order; e (n values, or null) follows.
void eig_select_overlapping_last(const double* T, double* V, double* e, int n, int m);

// Serial. U (n vectors of length n) = an orthonormal basis whose first
// vector is v/|v|; v must be non-zero.
void orth_complement_basis(double* U, const double* v, int n);

} // namespace talvero
