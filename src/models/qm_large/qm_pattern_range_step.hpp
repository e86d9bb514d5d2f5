// Regularised step within the range of a symmetric atom-by-atom matrix M:
// x = p + M z with the z that makes
//   F(z) = 1/2 x^T S x + q^T x + (a/2) z^T M z        (S = diag(s), a >= 0)
// stationary, (M S M + a M) z = -M (S p + q), solved through the
// eigen-decomposition of B = M S M + a M + 2^-40 I with every eigenvalue of
// magnitude below 2^-24 dropped and the others inverted with their sign
// (the pseudo-inverse of B), so a singular M is handled and an indefinite B
// still gives the stationary point within its range.
// M and G are packed symmetric n x n (element (i, j), i >= j, at i(i+1)/2 + j).
#pragma once

namespace talvero {

// Writes x (n doubles).
void qm_range_step(double* x, const double* p, const double* q, const double* s, const double* M, int n,
                   double a);

// G (packed) with dE = sum_ij G_ij dM_ij for a function E of x whose
// gradient with respect to x is h: the derivative of E with respect to M
// through the step.
void qm_range_step_matrix(double* G, const double* h, const double* p, const double* q, const double* s,
                          const double* M, double a, int n);

} // namespace talvero
