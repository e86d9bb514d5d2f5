// STO-nG expansions of Slater functions (NDDO integrals).
#pragma once

namespace talvero {

// Writes n exponents and n coefficients of the n-Gaussian expansion of the
// Slater function (principal quantum number N, angular momentum l, zeta).
void nddo_sto_ng_expansion(double* exponents, double* coefficients, int N, int l, int n,
                           double zeta);

} // namespace talvero
