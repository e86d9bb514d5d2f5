// Scalar pair functions of the DM model with their first and second
// derivatives with respect to the pair vector d = R_A - R_B. A value set is
// 1, 4 or 10 values for derivative order 0, 1 or 2: f; its gradient on d;
// its second derivatives in the order xx, xy, yy, xz, yz, zz.
#pragma once

namespace talvero {

// Values per set of the derivative order (below 1 counts as 0, above 2 as 2).
constexpr int dm_value_set_width(int nderiv) { return nderiv < 1 ? 1 : nderiv == 1 ? 4 : 10; }

// The value set of a radial function f(r) from f, f' and f'' at d.
void dm_radial_value_set(double* out, const double* d, double r, double f, double f1, double f2,
                         int nderiv);

// Logistic switches 1/(1 + e^{k_s (r - r0_s)}), s < count (at most 2), from
// par = (k_0, k_1, r0_0, r0_1); set s at out + s w.
void dm_pair_fermi(double* out, const double* RA, const double* RB, const double* par, int count,
                   int nderiv);
// c_s times the switch, from par = (c_0, c_1, k_0, k_1, r0_0, r0_1); the
// constant c_s when k_s <= 0.
void dm_pair_fermi_scaled(double* out, const double* RA, const double* RB, const double* par,
                          int count, int nderiv);
// e^{-beta (r - rho)} (r / rho)^{beta rho} with beta the harmonic mean of
// the fourth "ua" values and rho the mean of the fifth; its maximum 1 is at
// r = rho.
void dm_pair_bump(double* out, const double* RA, const double* RB, const double* pA,
                  const double* pB, int nderiv);
// 1 / r.
void dm_pair_inverse_r(double* out, const double* RA, const double* RB, int nderiv);

} // namespace talvero
