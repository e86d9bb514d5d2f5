// Divided differences of the inverse square root, the kernel of the first-
// order change of a symmetric M^(-1/2) when M changes, and a pivot sweep
// that reorders the indices of a packed symmetric matrix.
//
// Packed symmetric matrices of order N hold element (i, j), i >= j, at
// i(i+1)/2 + j.
#pragma once

namespace talvero {

// Q and A packed of order n + m; lambda holds n positive eigenvalues
// followed by m further levels. For i, k < n:
//   Q(i, k) = A(i, k) (lambda_i^-1/2 - lambda_k^-1/2) / (lambda_i - lambda_k)
//           = -A(i, k) / (lambda_i sqrt(lambda_k) + sqrt(lambda_i) lambda_k),
// which stays finite (-A/(2 lambda^3/2)) for equal eigenvalues; for n <= j:
//   Q(j, k) = A(j, k) / ((lambda_k - lambda_j) sqrt(lambda_k)), k < n,
//   Q(j, k) = 0, n <= k <= j.
// The extra levels must differ from the eigenvalues (no guard).
void orth_invsqrt_divdiff(double* Q, const double* A, const double* lambda, int n, int m);

// Reorders the packed n x n matrix A in place by symmetric index exchanges,
// column by column: within each column the non-zero entries below a running
// boundary are gathered upward and the zeros collect at the bottom.
void mat_packed_pivot_sweep(double* A, int n);

} // namespace talvero
