// Point kernels of the polynomial-expansion functionals "VGGA", "VGGA#1"
// and "VT2": the value of the expansion at one point and its derivatives
// with respect to the parameters p.
//
// Point record (7 doubles): rho, d rho/dx, d rho/dy, d rho/dz, tau, X, Y.
// The VGGA forms read the first five, VT2 all seven.
// Parameters: p (32 doubles, the record's `p`). Orders: n (5 ints, the
// record's `n`): L = n[0], M = n[1], N = n[2], form = n[4].
//
// With r = rho^(1/3), g2 = |grad rho|^2 and K = 1.2407009817988:
//   V = r/(p[0] + r), t = g2/(rho r)^2, U = t/(p[1] + t),
//   D = 1 - g2/(4 rho tau) (N >= 2, tau > 0; else 0),
//   Z = 1 - g2/(4 rho tau) (tau > 0; else 0), B = 1 - X^2/(rho Y) (Y > 0; else 0).
//   VGGA:   f = -K r sum_{k<N, j<M, a<L} p[2 + a + L(j + M k)] V^a U^j D^k
//   VGGA#1: f = -K r sum_{k,j,a} p[N + 2 + a + L(j + M k)] V^a U^j D^k
//               + sum_{k<N} p[2 + k] D^k
//   VT2:    f = -K r sum_{k<M, i<L} p[i + L k] Z^i B^k
// Orders outside 0..8 (or more than 32 coefficients) are refused by the name
// parser; the kernels treat them as no expansion (value 0, nothing added).
#pragma once

namespace talvero {

// Value of the expansion at the point; 0 for rho < 1e-10. A form other than
// 0, 1, 2 leaves *value untouched.
void xc_poly_value(double* value, const double* point, const double* p, const int* n);

// acc[i] += W df/dp[i] for every parameter of the form, W = *weight. For
// rho < 1e-10 sets *weight = 0 and adds nothing. A form other than 0, 1, 2
// adds nothing.
void xc_poly_param_gradient(double* weight, const double* point, double* acc, const double* p,
                            const int* n);

} // namespace talvero
