// Cartesian-to-spherical transformation of Gaussian shell components.
//
// Cartesian components of L: the (L+1)(L+2)/2 monomials in the order of
// gint_cart_tables. Spherical components: 2L+1 real solid harmonics ordered
// m = 0, +1, -1, ..., +L, -L (cos |m| phi for m > 0, sin |m| phi for m < 0,
// no Condon-Shortley phase; for L = 1: z, x, y). C_L[k][m] is sqrt(2L+1)
// times the coefficient of monomial k in the Racah-normalised solid harmonic
// S_Lm, so every component has mean square 1 over the unit sphere.
// P_L = (C_L^T C_L)^-1 C_L^T is the Euclidean least-squares inverse.
//
// Blocks: Cartesian (La, Lb) element (i, j) at i + j ncart(La); spherical
// element (ma, mb) at ma + mb (2La+1).
#pragma once

namespace talvero {

// mode 0: sph = C_L^T cart; mode 1: cart = C_L sph; mode -2: sph = P_L cart.
// L in 0 ... 9; any other L or mode writes nothing. The vectors must not
// overlap. Returns cart.
double* gint_cart_to_sph(double* cart, double* sph, int L, int mode);

// mode 0: B = C_La^T A C_Lb; mode -2: B = P_La A C_Lb; mode 1: A = C_La B C_Lb^T.
// La, Lb in 0 ... 9 (anything else, or another mode, does nothing). Uses
// static work arrays: not reentrant.
void gint_cart_to_sph_block(double* A, double* B, int La, int Lb, int mode);

} // namespace talvero
