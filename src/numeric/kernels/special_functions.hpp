// Special functions with analytic derivatives, the process-wide random
// number generator and two small array helpers.
#pragma once

namespace talvero {

// v[n] = (-(1/y) d/dy)^n G(y) at y = sqrt(a) (a > 0), n = 0..L (L <= 40), for
// G = e^(-(a + b^2)) sinh(2by)/(2by), the Gaussians e^(-(y -+ b)^2) taken as
// 0 once their exponent reaches 40. Evaluated from the difference of the two
// Gaussians, or from the power series of G in a where that difference or
// the y^-(2n-k) terms would cancel (b <= 1e-4 y, 4b^2 (a + L) <= 400 or
// 2a < L). Builds a process-wide coefficient table on the first call; an
// order outside 0..40 stops the run.
void spf_bessel_gauss_derivs(double* v, int L, double a, double b);

// f = exp(-b (|p - q| - c)) with, as nderiv (0..2) asks, its gradient
// (3) and Hessian (packed xx, xy, yy, xz, yz, zz) with respect to p.
void spf_exp_pair(double* f, double* grad, double* hess, const double* p, const double* q,
                  int nderiv, double b, double c);

// Perdew-Wang (1992) interpolation
//   G(rs) = -2A (1 + a1 rs) ln(1 + 1/Q),
//   Q = 2A (b1 rs^(1/2) + b2 rs + b3 rs^(3/2) + b4 rs^2),
// the logarithm taken as log1p(1/Q). Returns G and writes dG/drs, d2G/drs2,
// d3G/drs3 to d1, d2, d3 as far as nderiv (0..3) asks; the others are not
// touched and may be null. rs > 0 is the caller's duty.
double spf_pw92_g(double* d1, double* d2, double* d3, int nderiv, double rs, double A,
                  double a1, double b1, double b2, double b3, double b4);

// 48-bit multiplicative congruential generator: x = x*44485709377909 mod
// 2^48, returned as x*2^-48 in [0, 1). A non-zero seed restarts the
// sequence from that seed; seed 0 continues from the process-wide state
// (initially 1).
double spf_random_uniform48(int seed);

// E = sum over k = 0..23 of A^k/k! (n x n, column-major); takes 2n^2
// doubles from the memory stack.
void mat_exp_series(double* E, const double* A, int n);

// M (rows*ld values) = 0, then M[r*ld + idx[i]] += v[r*n + i] for r < rows,
// i < n.
void vec_scatter_rows_add(double* M, const double* v, const int* idx, int rows, int n, int ld);

} // namespace talvero
