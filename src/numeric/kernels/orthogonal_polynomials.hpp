// Legendre and generalised Laguerre polynomials by their three-term
// recurrences, as values at one point or as power-coefficient tables.
//
// Coefficient tables are packed triangles: row l (the polynomial of degree
// l) starts at l(l+1)/2 and holds its l+1 power coefficients, the constant
// term first, so polynomial l is sum_{k<=l} T[l(l+1)/2 + k] v^k.
// For n <= 0 only entry 0 is written.
#pragma once

namespace talvero {

// P[l] = P_l(x), l = 0 ... n.
void spf_legendre(double* P, int n, double x);

// Coefficient rows of P_0 ... P_n.
void spf_legendre_coeffs(double* T, int n);

// L[k] = exp(-x/2) L_k^(a)(x), k = 0 ... n, integer order a.
void spf_laguerre(double* L, int a, int n, double x);

// Coefficient rows of L_k^(a)(c (v - b)) as polynomials in v, k = 0 ... n
// (no exponential factor).
void spf_laguerre_coeffs(double* T, int a, int n, double b, double c);

} // namespace talvero
