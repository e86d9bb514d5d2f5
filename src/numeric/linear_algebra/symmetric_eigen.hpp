// Dense real-symmetric eigen-solvers: Householder reduction, Sturm bisection
// with inverse iteration on the tridiagonal form, back-transformation and
// sorting; the 2 x 2 Jacobi formulas; a damped simultaneous-rotation
// diagonaliser.
//
// Results: eigenvalues ascending; eigenvector k at V[k*n .. k*n+n-1], unit
// length, its first largest-magnitude component positive.
// Tridiagonal matrices of order m: diagonal d[0..m-1], off-diagonal
// e[1..m-1] (e[i] couples i-1 and i; e[0] is never read).
#pragma once

namespace talvero {

// Serial eigen-decomposition of the packed n x n matrix A (destroyed: it
// holds the Householder reflectors afterwards). n < 1 does nothing.
void eig_sym(double* A, double* V, double* w, int n);

// The k lowest eigenpairs of eig_sym (w[0..k-1], vectors at V[0..k*n-1]),
// the same values and vectors without the upper part of the spectrum: only
// the tridiagonal reduction costs O(n^3). k >= n is eig_sym.
void eig_sym_lowest(double* A, double* V, double* w, int n, int k);

// The pairs first, first + stride, ... (below min(k, n)) of the k lowest of
// eig_sym, the same values and vectors: the c-th at w[c] and V[c*n ..
// c*n+n-1]. After the whole reduction only the clusters of nearly equal
// values that hold a chosen pair are bisected in full (their neighbours as
// far as their separation shows) and solved, and only the chosen vectors
// back-transformed. Returns the number of pairs (0 when first is out of
// range or stride < 1).
int eig_sym_lowest_strided(double* A, double* V, double* w, int n, int k, int first, int stride);

// Collective form of eig_sym, timed as "Diagonalize": every process calls it
// with the same n; A, V, w are used on the master only. When n / P >= 65 the
// reduction is distributed, and each process then solves the tridiagonal
// pairs of its share (whole clusters of close values, dealt by their cost)
// and back-transforms them, or a part of them that a busier process hands
// over, with eig_sym's kernels: only the reduction's rounding differs from
// eig_sym. Every process holds the reflectors (n(n+1)/2 doubles).
void eig_sym_mpi(double* A, double* V, double* w, int n);

// All eigenpairs of a tridiagonal matrix. V (m x m) is zeroed first; vector k
// at V[k*m]. Eigenvalues come ascending within each unreduced block, blocks
// in row order.
void eig_tridiag(const double* d, const double* e, double* w, double* V, int m);

// The k-th smallest eigenvalue (k from 0) of a tridiagonal block of order m
// by Sturm bisection.
double eig_tridiag_bisect(const double* d, const double* e, int m, int k);

// Inverse iteration for the c eigenvalues w[0..c-1] of one cluster of a block
// of order m; vector i is written at X + i*ld (m elements).
void eig_tridiag_inverse_iter(const double* d, const double* e, const double* w, double* X, int m,
                              int c, int ld);

// Relative residual max_j |((T - lambda) x)_j| / (m * s), s the largest
// |d_j|, |e_j| (at least 1e-30).
double eig_tridiag_residual(const double* d, const double* e, const double* x, int m,
                            double lambda);

// Jacobi rotation that annihilates apq of a symmetric 2 x 2 block; updates
// app and aqq. Needs apq != 0 or app != aqq.
void eig_jacobi_2x2(double& s, double& c, double& app, double& aqq, double apq);

// The same rotation from a = apq and b = app - aqq, without the update.
void eig_jacobi_rotation(double& s, double& c, double a, double b);

// Sine and cosine of the Jacobi angle by the quarter-angle form; with
// delta = 0, atan2(s, c) = atan(2a/b)/2 (-pi/4 when b = 0).
void eig_rotation_quarter_angle(double& s, double& c, double a, double b, double delta);

// Collective iterative diagonaliser with damped simultaneous rotations. A
// (packed) is kept; U (n x n) gets the eigenvectors, w the eigenvalues
// (sorted ascending with the sign rule). Data on the master; prints one line
// per iteration.
void eig_sym_damped_rotations(const double* A, double* U, double* w, int n);

// One angle step: w = diagonal of S; S (packed) is overwritten by the
// rotation angles in strictly packed form (clamped to [-amax, amax]); pairs
// with (|S_ii| + |S_jj|) * skip >= |S_ij| get angle 0. Returns the largest
// |sine|.
double eig_rotation_angle_step(double* S, double* w, int n, double amax, double skip);

// Sum of squares of the strictly lower elements of a packed n x n matrix.
double mat_packed_offdiag_sumsq(const double* P, int n);

} // namespace talvero
