// Developer checks of the eigenbasis-fit objectives: each prints the
// analytic gradient beside central differences of the value, and the
// analytic Hessian columns (or matrix) beside central differences of the
// gradient, for a developer to read the agreement off the report.
#pragma once

namespace talvero {

// Denominator fit, over the entries of U then e (step 2^-16). Ends with
// "gmax = ..." (largest |g_i - FD_i|) and "hmax = ..." (largest |analytic
// minus difference| over all Hessian columns). On the calling process.
void oos_denominator_fit_check(const double* A, const double* B, const double* U,
                               const double* e, const int* offsets, int count);

// Denominator potential, over the widths a_i = x_i (s < 0) or x_i^2 + s
// (step 2^-12): the difference Hessian with its asymmetry, the analytic
// Hessian and "max=" of their difference. On the calling process; zero
// denominators stop the run with a message.
void oos_denominator_potential_check(const double* x, const double* F, const double* W,
                                     const double* V, int N, double target, double s);

// Block quartic objective, over the rotation angles at U (exact plane
// rotations by +-2^-16). The difference of the rotated-frame gradients
// carries, beside the Hessian, an antisymmetric term from the order of the
// two rotations; the analytic columns are compared with the symmetric part
// of the difference matrix. On the calling process.
void oos_block_quartic_check(const double* U, const double* F, const int* offsets, int count,
                             double A, double B);

// Density penalty objective of mode 0 .. 3 over the packed elements of P,
// after the master adds (r - 1/2)/8 from spf_random_uniform48 to every
// element (left in P). Modes 0 and 1: every process calls it; modes 2 and 3
// work on the master only.
void oos_density_penalty_check(double* P, const double* Q, const double* q, const int* offsets,
                               int mode, int count, double w, double wq);

} // namespace talvero
