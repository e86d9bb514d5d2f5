// Plane (Givens) rotations of vectors, rotation tables, angle-driven
// rotations (serial and collective) and Givens triangularisation.
//
// Vector set: d vectors of length n one after another (an n x d column-major
// matrix). Rotation pair: (s, c), s first.
// One-set table: pair (i, j), i < j, at index j(j-1)/2 + i.
// Two-set table: pair (x_i, y_j) at index d*j + i.
#pragma once

namespace talvero {

// For k < n, with old values on the right: x_k <- c x_k + s y_k,
// y_k <- c y_k - s x_k. n <= 0 does nothing.
void vec_plane_rotate(double* x, double* y, int n, double s, double c);

// Applies a table T of (s, c) pairs. X == Y: rotates the d vectors of X among
// themselves (one-set table; c must still be positive). Otherwise rotates
// between the d vectors of X and the c vectors of Y (two-set table). n is
// the vector length and the distance between vectors. d <= 0 or c <= 0 does
// nothing. Result: the plain order (one set: j = 1 .. d-1, i = 0 .. j-1;
// two sets: j = 0 .. c-1, i = 0 .. d-1), bit for bit.
void vec_rotate_blocked(double* X, double* Y, const double* T, int n, int d, int c);
// As vec_rotate_blocked with a table of angles; angle t gives
// (s, c) = (-sin t, cos t).
void vec_rotate_blocked_angles(double* X, double* Y, const double* theta, int n, int d, int c);
// Two sets: for i < nx, then j < ny: vec_plane_rotate(x_i, y_j, n,
// sin t, cos t) with t = theta[ny*i + j].
void vec_rotate_by_angles(double* X, double* Y, const double* theta, int n, int nx, int ny);

// Collective ("Rotate"): the result of vec_rotate_blocked_angles(A, B, theta,
// n, d, c) on the master. B == A selects one-set mode (d(d-1)/2 angles),
// otherwise d*c angles between two sets. Only the master's A, B and theta are
// used; every process passes the same n, d and c.
void mat_rotate_by_angles(double* A, double* B, const double* theta, int n, int d, int c);
// Row chunking of mat_rotate_by_angles for n rows over nproc processes:
// f = ceil(n/nproc) rows per process, in h = ceil(f/128) chunks of
// l = ceil(f/h) <= 128 rows; returns l (0, with f = h = 0, when n < 1).
int mat_rotate_chunk_rows(int n, int nproc, int* f, int* h);
// Collective: reads c*d angles from angle_rec, the d vectors at vector k1 and
// the c vectors at vector k2 of vec_rec (length n each), rotates them with
// mat_rotate_by_angles(block k2, block k1, ...) and writes both blocks back.
void mat_rotate_records_by_angles(const char* angle_rec, const char* vec_rec, int n, int k1,
                                  int k2, int d, int c);
// Serial: builds the rotations UA (nA x nA, from nA(nA-1)/2 angles) and UB
// and transforms every index of P (nA,nA), Q (nB,nB), R (nB,nA,nB,nA) and
// S (nB,nB,nA,nA) (first index fastest): X'(a,b,..) = sum X(a0,b0,..)
// U(a0,a) U(b0,b)...
void mat_rotate_tensors_by_angles(double* P, double* Q, double* R, double* S,
                                  const double* thetaA, const double* thetaB, int nA, int nB);
// A: n vectors of length m (m x n). Zeroes A(i, j), j > i, by plane rotations
// of column pairs (A <- A G) and applies the same rotations to the n columns
// of length n of B unless B is null.
void mat_givens_triangularize(double* A, double* B, int m, int n);

} // namespace talvero
