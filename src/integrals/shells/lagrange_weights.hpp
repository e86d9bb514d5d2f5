// Lagrange interpolation weights on equally spaced nodes (four, six and
// eight points, with derivatives) and on arbitrary nodes (integration and
// derivative weights).
#pragma once

namespace talvero {

// Nodes 0 ... N-1 in units of h, x = a/h: w[j] = prod_{m != j} (x - m)/(j - m);
// when dw is not null, dw[j] = dw_j/da.
void gint_lagrange4(double* w, double* dw, double a, double h);
void gint_lagrange6(double* w, double* dw, double a, double h);
void gint_lagrange8(double* w, double* dw, double a, double h);

// Distinct nodes x[0 ... n-1], interpolant expanded about x[i0]. k < 1:
// out[i] = weight of node i in the integral of the interpolant over
// [x[i0], x[i0+1]] (node i0 + 1 must exist); 1 <= k < n: weight of node i in
// the k-th derivative at x[i0]; k >= n: zeros.
void gint_lagrange_weights(const double* x, double* out, int i0, int n, int k);

} // namespace talvero
