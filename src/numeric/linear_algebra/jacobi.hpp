// Cyclic threshold Jacobi eigen-solvers for small real symmetric and complex
// Hermitian matrices in packed storage, with their in-place rotations.
#pragma once

namespace talvero {

// Real symmetric solver. A (packed n x n) is destroyed. V holds n vectors of
// length len (vector k at V[k*len]) that are rotated into the eigenvectors;
// len == 0 starts from the n x n identity (len = n). w gets the eigenvalues
// ascending; each vector's first largest-magnitude component is made
// positive. n < 1 does nothing.
void eig_jacobi(double* A, double* V, double* w, int n, int len);

// Complex Hermitian solver, same contract. A: element (i, j), i >= j, as
// (re, im) at double index i(i+1) + 2j. V: n vectors of len complex numbers
// (vector k at double index 2*len*k); len == 0 starts from the identity.
// The vectors receive the same unitary plane factors as the rows of A, so
// vector k is the complex conjugate of the eigenvector of A for w[k] (it is
// the eigenvector when the stored number is read as element (j, i)).
// Prints one trace line per sweep.
void eig_jacobi_hermitian(double* A, double* V, double* w, int n, int len);

// Plane rotation (c, s) of rows and columns p and q (p < q) of a packed
// symmetric n x n matrix.
void mat_packed_jacobi_rotate(double* A, int p, int q, int n, double s, double c);

// A <- U A U^H for the unitary plane transformation with U_pp = P2 - i P4,
// U_pq = P1 + i P3, U_qp = -(P1 - i P3), U_qq = P2 + i P4 (p < q), on a
// packed Hermitian n x n matrix.
void mat_packed_hermitian_rotate(double* A, int p, int q, int n, double P1, double P2, double P3,
                                 double P4);

// Same transformation on two complex vectors of m entries:
// x <- (P2 - i P4) x + (P1 + i P3) y, y <- (P2 + i P4) y - (P1 - i P3) x.
void vec_complex_plane_rotate(double* x, double* y, int m, double P1, double P2, double P3,
                              double P4);

} // namespace talvero
