// Pair radial functions of the QM model: scalar functions of one distance r
// (bohr) with their first and second r-derivatives (out = value, d/dr,
// d2/dr2; an order 0, 1 or 2 says how many are written). The radial
// parameter record is the parameter set's qm_radial_rec read as: alpha = d0,
// Laguerre coefficients c0..c2 = d1..d3, shift y0 = d4, kernel kind = form
// (0 exponential, else hyperbolic secant), scale mixing = marks.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

inline double qm_radial_alpha(const qm_radial_rec& p) { return p.d[0]; }
inline double qm_radial_c(const qm_radial_rec& p, int k) { return p.d[1 + k]; }
inline double qm_radial_y0(const qm_radial_rec& p) { return p.d[4]; }

// K(u) = e^(-a u) (kind 0) or E/(1 + E^2), E = e^(-a u), with u-derivatives.
void qm_radial_kernel(double* out, int kind, int order, double u, double a);
// f <- s(r) f with the product rule: s = 1 for r <= r_on, 0 for r >= r_off,
// a smooth step between; unchanged when r_off <= 0 or r <= r_on.
void qm_radial_cutoff(double* f, int order, double r, double r_on, double r_off);
// Laguerre polynomial times kernel, the kernel switched off between 0.75 rc
// and rc (rc > 0); 0 for alpha * scale <= 0 or r >= rc > 0. The order is 2
// when d2 is given (then d1 too), 1 when only d1 is.
void qm_pair_radial_term(double* value, double* d1, double* d2, const qm_radial_rec& p, double scale,
                         double prefactor, double r, double rc);
// h F/(1 + F), F the long exponential cut-off at a r - y0 (cut at a rc - y0).
void qm_saturated_radial_term(double* out, const qm_radial_rec& p, int order, double scale,
                              double prefactor, double r, double rc);
// k/r^6 with Tang-Toennies damping of order 9 in b r, blended to 1 between
// 0.75 rc and rc; sign < 0 gives the short-range complement k/r^6 (f - 1).
void qm_damped_dispersion_term(double* value, double* d1, double* d2, int sign, int order, double b,
                               double k, double r, double rc);
// Damped k/r^(n+1) plus r^n times a Laguerre series times b^(2n) e^(-b r)/(2n)!.
void qm_damped_multipole_term(double* value, double* d1, double* d2, const qm_radial_rec& p, int n,
                              int sign, double scale, double k, double r, double rc, int order);
// k/r^(n+1) and its derivatives (each when its pointer is given).
void qm_inverse_power_term(double* value, double* d1, double* d2, int n, double r, double k);
// Screened Coulomb function E P + T/r of two charge distributions: E =
// e^(-b r), b = s p0, switched off between 0.75 rc and rc (rc > 0); P the
// polynomial of p1..p3; tail T = 1 - E (kind > 0), -E (kind < 0) or 0.
// Writes value, then d1 (order >= 1) and d2 (order 2).
void qm_coulomb_radial_term(double s, double r, double rc, double* value, double* d1, double* d2,
                            const double* p, int kind, int order);
// 1/r, -1/r^2 (d1 given) and 2/r^3 (d1 and d2 given).
void qm_coulomb_bare_term(double* value, double* d1, double* d2, double r);
// r = |v|; order >= 1: g = v/r; order >= 2: h = (xx, xy, yy, xz, yz, zz) of
// d2r/dv2 = (delta - v v^T/r^2)/r.
void qm_distance_derivs(double* r, double* g, double* h, const double* v, int order);

} // namespace talvero
