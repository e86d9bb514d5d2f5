// Direct inversion in the iterative subspace: the weight solver used by all
// iterative solvers, and the pieces of one SCF DIIS step on named records
// (commutator error vectors in circular history records, the extrapolated
// Fock matrix and its diagonalisation, the four-component error vector).
//
// History record: K slots of L doubles, slot s at byte offset s*L*8.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Weights w (k values, summing to 1) minimising w^T B w subject to sum w = 1
// for the packed k x k overlap matrix B of the error vectors, by the
// pseudo-inverse of the scaled B (eigenvalues below 1e-10 dropped); equal
// weights 1/k when that fails. Local to the calling process; never fails.
// Returns the number of eigenvalues kept: fewer than k means B is singular
// (e.g. error vectors of a one-dimensional problem), where these weights
// need not minimise, and a caller should drop old vectors.
int diis_coefficients(const double* B, double* w, int k);

// The same weights with the error vectors scaled to unit length first: the
// eigenvalues below 1e-10 of the largest are dropped from the scaled
// overlaps B_ij / sqrt(B_ii B_jj), so that only near-dependences of the
// vectors' directions are lost, not the short vectors of a history whose
// lengths span more than five orders of magnitude (which diis_coefficients
// drops with the scale of its longest vector). A vector of length 0 gets
// the weight 1; equal weights 1/k when the weights do not sum to a nonzero
// number. Local to the calling process; returns the eigenvalues kept.
int diis_coefficients_scaled(const double* B, double* w, int k);

// Prints " diis:" and the k weights from slot s backwards around the circle
// (w[s], ..., w[0], w[k-1], ..., w[s+1]).
void diis_print(const double* w, int s, int k);

// Collective. Forms the SCF error vector E = X^T (S D F - F D S) X, D = C C^T
// over the nocc occupied orbitals of record C, as the packed lower triangle
// of an antisymmetric n x n matrix (n(n+1)/2 doubles, zero diagonal), writes
// it into slot s of history record H and sets out[i] = E . slot i for i < k
// (master).
void diis_residual_row(record_name<double> H, record_name<double> F, record_name<double> S, record_name<double> C, record_name<double> X,
                       double* out, int nocc, int n, int s, int k);

// Collective. Extrapolated Fock matrix sum_i w[i] F_i over the k slots of
// the history record Fh (slots of weight exactly 0 not read), transformed to
// the orbitals of record C and diagonalised; the orbitals are kept in pivot
// order and sorted ascending within the closed, open and virtual blocks. The
// new orbitals are written over C, their energies into e. w matters on the
// master only.
void diis_fock_extrapolate_diag(const char* Fh, const char* C, const char* e, const double* w,
                                int nclosed, int nopen, int n, int k);

// Collective. Four-component error vector (28 dense n x n blocks and 8
// packed antisymmetric blocks, 28n^2 + 4n(n+1) doubles) from the Fock
// matrices in F (five packed: F0, F1 symmetric, F2..F4 antisymmetric), the
// coupling block in P (n x n), the overlaps S_L and S_S in S and the nocc
// occupied spinors in C (8n doubles each), with c the speed of light.
// Written into slot s of H; the master prints "r(diis)=%15.10lf" with its
// norm and returns it (other processes return 0).
double diis_residual_4c(record_name<double> H, record_name<double> F, record_name<double> P, record_name<double> S, record_name<double> C,
                        int n, double c, int nocc, int s);

} // namespace talvero
