// Interaction coefficients of Cartesian multipole expansions on two centres
// along the z axis: with expansions A_i (degree nA) on the first centre and
// B_k (degree nB) on the second, the interaction of A_i with B_k at distance
// R along z is sum over L of c_ki(L) / R^(L+1).
//
// An expansion of degree n holds the coefficients of every monomial x^a y^b
// z^c with a + b + c <= n, (n+1)(n+2)(n+3)/6 values by degree, within a
// degree in the order of the Cartesian component tables. No moment scaling
// is applied.
#pragma once

namespace talvero {

// out[(k d + i)(nA + nB + 1) + L] for k < e, i < d, L = 0 ... nA + nB
// (cleared first; nothing more when nA or nB is negative or e < 1).
void nddo_multipole_interaction_z(double* out, const double* A, const double* B, int nA, int nB,
                                  int d, int e);

} // namespace talvero
