// STO-nG expansions of Slater functions (NDDO integrals and the "sto" basis
// files): built-in n-Gaussian expansions, n = 2 ... 6, of the normalised
// Slater radial functions r^(N-1) exp(-r) of every shell (N, l), l < N, for
// N = 1 ... 7 (n <= 4) and N = 1 ... 6 (n = 5, 6), scaled to any exponent.
//
// A row at zeta = 1 holds n pairs (alpha_k, c_k), exponents decreasing, with
// the primitive normalisation folded in: R(r) = sum_k c_k r^l
// exp(-alpha_k r^2) satisfies 4 pi int R^2 r^2 dr = 1 (angular factor of
// mean square 1 over the sphere), and is the normalised n-term expansion of
// largest overlap with the Slater function.
#pragma once

namespace talvero {

// Writes n exponents and n coefficients of the n-Gaussian expansion of the
// Slater function (principal quantum number N, angular momentum l, zeta):
// alpha_k zeta^2 and c_k zeta^(l+3/2). n <= 0 writes nothing; a shell or
// Gaussian count without a table (nddo_sto_ng_supported) stops the run with
// a message.
void nddo_sto_ng_expansion(double* exponents, double* coefficients, int N, int l, int n,
                           double zeta);

// 1 when a table row exists for (N, l, n), else 0.
int nddo_sto_ng_supported(int N, int l, int n);

} // namespace talvero
