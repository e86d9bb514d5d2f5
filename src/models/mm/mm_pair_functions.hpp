// Radial pair functions of the MM force field used by the charge kernels:
// closed forms of one interatomic distance with their exact first and
// second Cartesian derivatives. Pair result (10 doubles): V, dV/dP (3),
// d2V/dP dP packed xx, xy, yy, xz, yz, zz (6), derivatives with respect to
// the first point P; the second point's gradient is the negative, its
// diagonal block the same and the cross block the negative. Radial table
// (12 doubles): f_k, df_k/dx, d2f_k/dx2 for k = 0..3. Order 0 writes the
// value only, 1 also the first derivatives, 2 or more also the second.
#pragma once

namespace talvero {

// Pk(r) = (r/r0)^(alpha r0) E(alpha (r - r0); alpha (rc - r0)), E the long
// smooth cut-off exponential; out[0..2] = Pk, Pk', Pk''. alpha <= 0: Pk = 1
// with zero derivatives at any r; otherwise 0 beyond rc.
void mm_radial_peak(double* out, int order, double r, double alpha, double r0, double rc);

// f_k = D(x) x^-k with D the peak factor of mm_radial_peak (D = 1 when
// alpha <= 0); every entry 0 when x > rc, also for alpha <= 0.
void mm_radial_damped_powers(double* out, int order, double x, double alpha, double r0,
                             double rc);

// V = (b + c (r - r0)) Pk(r); writes the pair result.
void mm_pair_peak_linear(double* out, const double* P, const double* Q, int order, double b,
                         double c, double alpha, double r0, double rc);

// V = a b S + (full - S)/r with S = E(a r; a rc) inside rc, 0 beyond (there
// V = full/r exactly); full is 0 or 1. Writes the pair result.
void mm_pair_damped_coulomb(double* out, const double* P, const double* Q, int full, int order,
                            double b, double a, double rc);

// V = b + c (r - r0)^2 / r, no cut-off; writes the pair result.
void mm_pair_quadratic_over_r(double* out, const double* P, const double* Q, int order, double b,
                              double c, double r0);

// Adds (c0 + c1 x + c2 x^2) E(x; a rc), x = a r; nothing beyond rc.
void mm_pair_poly_exp_add(double* out, const double* P, const double* Q, const double* coef,
                          int order, double a, double rc);

// Adds b E(a r; a rc); nothing beyond rc.
void mm_pair_exp_add(double* out, const double* P, const double* Q, int order, double b,
                     double a, double rc);

// Saturating forms of x = a (r - o), xc = a (rc - o), F = E(x; xc):
// form 2, V = b F / (1 + F); form 3, V = b (1 - e^-F). Both are 0 from
// r = rc on (a > 0). Write the pair result.
void mm_radial_saturated(double* out, const double* P, const double* Q, int order, double b,
                         double a, double o, double rc);
void mm_radial_exp_saturated(double* out, const double* P, const double* Q, int order, double b,
                             double a, double o, double rc);

} // namespace talvero
