// The Boys function F_m(T) = integral over t in [0,1] of t^(2m) exp(-T t^2),
// in the scaled form the Hermite recurrences consume, and the auxiliary
// sequences of three related two-body operators (erf-attenuated Coulomb,
// Gaussian potential, Laplace-type weight).
//
// All sequence routines write mmax + 1 doubles, index m = 0 ... mmax.
#pragma once

#include <cstdint>

namespace talvero {

// Highest Boys order of the fit table.
inline constexpr int BOYS_MAX_ORDER = 40;
// Degree of the per-interval Chebyshev fit of the table (16 keeps every order
// within about 1e-13 relative; 12 lost up to 1e-9 at order 40).
inline constexpr int BOYS_FIT_DEGREE = 16;

// With T = a*R2: out[m] = d*sqrt(a)*(-2a)^m*F_m(T). The fit table is built on
// the first call. An order outside 0 ... 40 stops the run with a message.
void gint_boys(double* out, int mmax, double R2, double a, double d);

// out[m] = c*S_m(a) + d*S_m(a*w/(a + w)), S_m(p) = sqrt(p)*(-2p)^m*F_m(p*R2):
// the auxiliary of c/r + d*erf(sqrt(w) r)/r.
void gint_boys_range_separated(double* out, int mmax, double R2, double a, double w, double c,
                               double d);

// Auxiliary of the potential term exp(-t r^2) seen from a charge distribution
// of exponent p at squared distance R2; mu = p*t/(p + t):
// out[0] = (pi/(p + t))^(3/2) exp(-mu R2), out[m+1] = -2 mu out[m]; all zero
// when mu*R2 >= 40.
void gint_gauss_potential_aux(double* out, int mmax, double R2, double p, double t);

// out[i] = E*(-2D)^i*I_{i,n}(R2*D, B), i = 0 ... mmax (see
// gint_laplace_aux_term).
void gint_laplace_aux(double* out, int mmax, int n, double R2, double B, double D, double E);

// out[0] = I_{i,n}(a, B) = integral over r in (0, inf) of
// r^n s^(3/2) (r s)^i exp(-r (1 + a s)) dr, s = B/(B + r), by the trapezoidal
// rule with interval halving on a mapped variable.
void gint_laplace_aux_term(double* out, int i, int n, double a, double B);

// values[m] = F_m(x) for m = 0 ... mmax, unscaled: series and downward
// recurrence for x < 200, asymptotic form otherwise.
void gint_boys_reference(double* values, int mmax, double x);

// Builds the fit table of gint_boys (35 intervals, degree 12, scale 0.1).
void gint_boys_build_table();

// Chebyshev fit of F_0 ... F_40 on the N intervals [h^2 scale, (h+1)^2 scale]
// by polynomials of the given degree in (T - midpoint_h): midpoints (N),
// coefficients (N*41*(degree + 1); interval h, order m, power k at
// (h*41 + m)*(degree + 1) + k) and index (N*N; index[k] = floor(sqrt(k))).
// The degree must lie in 0 ... 63.
void gint_boys_fit_table(double* midpoints, double* coefficients, std::int32_t* index, int N,
                         int degree, double scale);

} // namespace talvero
