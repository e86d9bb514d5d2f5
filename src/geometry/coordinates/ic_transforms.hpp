// Weighted least-squares transformations between Cartesian and redundant
// internal coordinates through the metric M = B^T W B + V^T V (V the
// orthonormal rigid-body vectors, which make M regular). n = 3N; count
// coordinates; B the first derivatives of the list (12 per coordinate); W
// the coordinate weights.
#pragma once

namespace talvero {

// V (6 x n): the three translations, then the rotations about the centroid
// whose overlap eigenvalue is at least 1e-8; count receives their number.
void ic_rigid_body_vectors(double* V, const double* coords, int* count, int n);

// Solves M x = b by conjugate gradients (x may be b).
void ic_metric_solve(double* x, const double* b, const double* coords, const double* B,
                     const double* W, const int* list, int n, int count);

// gq = W . (B y) with M y = g.
void ic_internal_gradient(double* gq, const double* g, const double* coords, const double* B,
                          const double* W, const int* list, int n, int count);

// dx solves M dx = B^T (W . r).
void ic_internal_to_cartesian_step(double* dx, const double* r, const double* coords,
                                   const double* B, const double* W, const int* list, int n,
                                   int count);

// Moves coords (in place) so that the values of the list approach target
// (at most 64 steps, none longer than 0.1 bohr in any component).
void ic_backtransform_to_cartesian(double* coords, const double* target, const double* W,
                                   const int* list, int n, int count, int print);

} // namespace talvero
