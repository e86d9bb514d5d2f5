// Eigenvalues and right eigenvectors of small dense real matrices that are
// not symmetric (the projected matrices of subspace solvers for
// non-symmetric operators). Serial, local to the calling process.
//
// Matrices are column-major n x n: element (i, j) at A[i + n j]. An
// eigenvalue is wr + i wi; a complex pair comes as two adjacent entries,
// the one of positive imaginary part first.
#pragma once

namespace talvero {

// All eigenvalues of A (not changed): Householder reduction to upper
// Hessenberg form, then the implicitly double-shifted QR iteration with
// deflation at negligible subdiagonal elements (and, every 30 sweeps
// without one, at the smallest below 1e-10 of the norm: parts of equal
// spectra, whose coupling no sweep converges). The values come in the
// order the iteration finds them (see eig_general_sorted). Returns false,
// with wr and wi undefined, for a matrix holding a NaN or an infinity, or
// when the active window takes more than 30 sweeps per row (at least 300).
bool eig_general_values(const double* A, int n, double* wr, double* wi);

// The eigenvalues ascending by real part (then by imaginary part, the
// positive one first; a complex pair stays adjacent, also beside an equal
// pair), with their right eigenvectors: vector k of unit Euclidean length
// at V[k n], or for a complex pair k, k + 1 the real and imaginary parts
// of one eigenvector x (|x| = 1) at V[k n] and V[(k+1) n]:
// A x = (wr + i wi) x. The vectors come from inverse iteration on A (two
// solves of A - w I, partial pivoting, vanishing pivots replaced by the
// rounding size of A); the vectors of equal eigenvalues, real or complex
// (within 1e-10 of the matrix norm), are made orthogonal to those of the
// same value before them, so that a degenerate set gives independent
// vectors spanning it.
// Returns false as eig_general_values does.
bool eig_general_sorted(const double* A, int n, double* wr, double* wi, double* V);

} // namespace talvero
