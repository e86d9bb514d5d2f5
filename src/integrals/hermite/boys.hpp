// The Boys function F_m(T) = integral over t in [0,1] of t^(2m) exp(-T t^2),
// in the scaled form the Hermite recurrences consume, and the auxiliary
// sequences of three related two-body operators (erf-attenuated Coulomb,
// Gaussian potential, Laplace-type weight).
//
// All sequence routines write mmax + 1 doubles, index m = 0 ... mmax.
#pragma once

#include "numeric/linear_algebra/two_lane.hpp"

#include <cmath>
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

// The fast path of gint_boys shared by the integral kernels: F_m(T) = sum_k
// F_(m+k)(T0) (T0 - T)^k / k! about the nearest grid point T0 = j/16 of a
// table of F_0 ... F_23, eight terms (|T - T0| <= 1/32 keeps the remainder
// below 1e-16 relative), no exponential and no division; from T >= 2n + 36
// on the asymptotic form, as gint_boys. Orders 0 ... BOYS_TAYLOR_MAX_ORDER.
inline constexpr int BOYS_TAYLOR_MAX_ORDER = 16;
inline constexpr int BOYS_TAYLOR_TERMS = 8;
inline constexpr int BOYS_TAYLOR_WIDTH = BOYS_TAYLOR_MAX_ORDER + BOYS_TAYLOR_TERMS;
inline constexpr double BOYS_TAYLOR_PER_UNIT = 16.0;

// The table (built once, on the first call; safe to call from any thread).
const double* gint_boys_taylor_table();

// out[m] = d sqrt_a (-2a)^m F_m(a R2), m = 0 ... n <= BOYS_TAYLOR_MAX_ORDER,
// sqrt_a = sqrt(a), tab = gint_boys_taylor_table(): the values of gint_boys
// to within rounding. The powers h^k / k! are formed once and every order is
// a sum of independent products over its eight table entries, two orders per
// register pair, so the orders do not wait on each other.
[[gnu::always_inline]] inline void gint_boys_taylor(double* out, int n, double R2, double a,
                                                    double sqrt_a, double d, const double* tab) {
  const double T = a * R2;
  const double step = -2.0 * a;
  if (T < 2.0 * n + 36.0) {
    const int j = static_cast<int>(T * BOYS_TAYLOR_PER_UNIT + 0.5);
    const double h = j / BOYS_TAYLOR_PER_UNIT - T;
    const double* F = tab + static_cast<std::int64_t>(j) * BOYS_TAYLOR_WIDTH;
    static_assert(BOYS_TAYLOR_TERMS == 8, "the sums below hold eight terms");
    const double h2 = h * h, h3 = h2 * h, h4 = h2 * h2;
    const double c1 = h, c2 = h2 * (1.0 / 2.0), c3 = h3 * (1.0 / 6.0), c4 = h4 * (1.0 / 24.0),
                 c5 = h4 * h * (1.0 / 120.0), c6 = h4 * h2 * (1.0 / 720.0),
                 c7 = h4 * h3 * (1.0 / 5040.0);
    const v2d v1 = {c1, c1}, v2 = {c2, c2}, v3 = {c3, c3}, v4 = {c4, c4}, v5 = {c5, c5},
              v6 = {c6, c6}, v7 = {c7, c7};
    double g0 = d * sqrt_a;
    int m = 0;
    for (; m + 1 <= n; m += 2) {
      const double* f = F + m;
      const v2d s = ((load2(f) + v1 * load2(f + 1)) + (v2 * load2(f + 2) + v3 * load2(f + 3))) +
                    ((v4 * load2(f + 4) + v5 * load2(f + 5)) +
                     (v6 * load2(f + 6) + v7 * load2(f + 7)));
      const double g1 = m == 0 ? g0 : g0 * step;
      const double g2 = g1 * step;
      out[m] = g1 * s[0];
      out[m + 1] = g2 * s[1];
      g0 = g2;
    }
    if (m == n) {
      const double* f = F + m;
      const double s = ((f[0] + c1 * f[1]) + (c2 * f[2] + c3 * f[3])) +
                       ((c4 * f[4] + c5 * f[5]) + (c6 * f[6] + c7 * f[7]));
      out[m] = (m == 0 ? g0 : g0 * step) * s;
    }
    return;
  }
  double f = std::sqrt(3.141592653589793 / (4.0 * T));
  const double u = 1.0 / T;
  double g = d * sqrt_a;
  out[0] = g * f;
  for (int m = 0; m < n; ++m) {
    f = f * (m + 0.5) * u;
    g = g * step;
    out[m + 1] = g * f;
  }
}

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
