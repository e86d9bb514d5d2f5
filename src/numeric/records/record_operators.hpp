// Diagonalisation of symmetric operators held in named records, in the basis
// of a set of stored vectors. Operators are packed symmetric n x n records of
// n(n+1)/2 doubles; vector sets hold vectors of length n one after another;
// eigenvalue records one double per vector. All four routines are
// collective (every process calls them with the same counts); only the
// master reads and writes records and takes work space.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Eigenvectors V of X^T S (F + F2) S X, eigenvalues in descending order into
// eout, X*V into Cout (n x n). F2 may be null. With a density F, the overlap
// S and orthonormal orbitals X: natural occupation numbers and orbitals.
void eig_rec_transform_diag(record_name<double> F, record_name<double> F2, record_name<double> S, record_name<double> X,
                            record_name<double> Cout, record_name<double> eout, int n);

// Canonical orbitals within the closed (0 .. nclosed-1), open and virtual
// blocks of the n x n orbital record C for the Fock matrix Fa, or
// (Fa + Fb)/2 when Fb is given and is another record. C is overwritten; the
// n orbital energies (ascending within each block) go to e. When e2 is given
// it receives the diagonal of C^T ((Fa - Fb)/2) C in the new orbitals (an
// absent Fb counts as Fa, giving zeros).
void eig_rec_block_canonicalize(record_name<double> Fa, record_name<double> Fb, record_name<double> C, record_name<double> e,
                                record_name<double> e2, int n, int nclosed, int nopen);

// Rotates vectors first .. first+m-1 of record V (length n each) in place so
// that they diagonalise the packed operator M within their span; the m
// eigenvalues (ascending) go to e at position first, the m x m rotation to U
// when U is given. Nothing happens when m < 1.
void eig_rec_subspace_diag(const char* M, const char* V, const char* U, const char* e, int n,
                           int first, int m);

// Record S12 = S^(1/2) followed by S^(-1/2), both packed (n(n+1) doubles),
// from the packed overlap record S; eigenvalues are taken by magnitude. The
// master prints the smallest eigenvalue of S as " s=%7.1e".
void eig_sqrt_inverse_sqrt(const char* S, const char* S12, int n);

} // namespace talvero
