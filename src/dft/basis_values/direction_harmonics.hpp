// Real spherical harmonics of a direction, S_lm = sqrt(4 pi) Y_lm with the
// Condon-Shortley phase (S_00 = 1, S_10 = sqrt(3) z, S_11 = -sqrt(3) x,
// S_1,-1 = -sqrt(3) y; mean square 1 over the sphere), degree 0 to L, with
// first and second derivatives of the polynomial N_lm p_lm(z) Re/Im (x + i
// y)^m in x, y, z taken as independent variables.
#pragma once

namespace talvero {

// Arrays of (L + 1)^2 doubles, function (l, m) at l^2 + l + m. order < 1:
// values only; 1: with Sx, Sy, Sz; >= 2: also Sxx, Sxy, Syy, Sxz, Syz, Szz.
// Arrays beyond the order are not touched (and may be null). Nothing for
// L < 0.
void grid_spherical_harmonics(double* S, double* Sx, double* Sy, double* Sz, double* Sxx,
                              double* Sxy, double* Syy, double* Sxz, double* Syz, double* Szz,
                              double x, double y, double z, int L, int order);

} // namespace talvero
