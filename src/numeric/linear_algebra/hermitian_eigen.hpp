// Complex Hermitian eigen-solver (Householder reduction to a real
// tridiagonal matrix plus phases, the real tridiagonal solver, back-
// transformation), the phase fix and sort of complex eigenvectors, and
// Gram-Schmidt orthonormalisation of complex vectors in a Hermitian metric.
//
// H is packed Hermitian (complex_matrix.hpp). Eigenvectors are rows: row r
// (n complex elements at V + 2*r*n) belongs to eigenvalue r, unit length.
// Work space comes from the memory stack.
#pragma once

namespace talvero {

// Eigenvalues ascending into e, eigenvectors into V (n x n complex, 2n^2
// doubles). H is overwritten by the Householder vectors. Nothing for n < 1.
void eig_hermitian(double* H, double* V, double* e, int n);

// Reduces H in place: d (n doubles) the diagonal, e[i] (i >= 1) the real
// coupling of rows i-1 and i, phase (n complex) the phases with
// phase[n-1] = 1; row i of H keeps the Householder vector u (u^H u = 2, or
// zero when no reflection was needed).
void eig_hermitian_tridiag(double* H, double* d, double* e, double* phase, int n);

// Turns the n rows of V (eigenvectors of the real tridiagonal matrix, already
// complex) into eigenvectors of the original H.
void eig_hermitian_back(double* V, const double* H, const double* phase, int n);

// Makes the first largest-modulus element of each of the n rows (len complex
// each) real and positive, then sorts the pairs by e ascending (mode 1),
// descending (mode -1), or keeps the order (other modes).
void eig_csort_vectors(double* V, double* e, int len, int n, int mode);

// Orthonormalises count rows of V (len complex each) in the metric S (packed
// Hermitian of order len), dropping a vector whose remaining squared norm b
// satisfies thr^2 >= b; the kept vectors move to the first rows. Returns the
// number kept.
int orth_cgram_schmidt_drop(const double* S, double* V, int len, int count, double thr);

} // namespace talvero
