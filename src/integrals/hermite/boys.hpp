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
#include <cstring>

namespace talvero {

// Highest Boys order of the fit table.
inline constexpr int BOYS_MAX_ORDER = 40;
// Degree of the per-interval Chebyshev fit of the table (16 keeps every order
// within about 1e-13 relative; 12 lost up to 1e-9 at order 40).
inline constexpr int BOYS_FIT_DEGREE = 16;

// With T = a*R2: out[m] = d*sqrt(a)*(-2a)^m*F_m(T). The fit table is built on
// the first call. An order outside 0 ... 40 stops the run with a message.
void gint_boys(double* out, int mmax, double R2, double a, double d);

// Lane form of gint_boys: BOYS_LANES couples of one order at once, each
// lane with the operations of gint_boys (the same values bit for bit; the
// exponential is the same library call, lane by lane). Inputs R2, a, d hold
// one value per lane; lane l's out_l[m] goes to out[m * BOYS_LANES + l],
// m = 0 ... mmax. An order outside 0 ... 40 stops the run with a message.
inline constexpr int BOYS_LANES = 8;
void gint_boys_lanes(double* out, int mmax, const double* R2, const double* a, const double* d);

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

// gint_boys_taylor at T = a R2 with, for the asymptotic form, f =
// sqrt(pi / (4 T)) and u = 1 / T found by the caller (for many couples at
// once, say); the same values bit for bit. V is the lane vector of the
// Horner chains: V of W = 2 or 4 doubles carries W orders (then a pair, then
// a single order), each order's chain and the powers of -2a the same for
// either width, so every width gives the same values. A caller compiled for
// wider registers passes its own vector type; V is held only in locals, never
// passed or returned.
template <class V = v2d>
[[gnu::always_inline]] inline void gint_boys_taylor_at(double* out, int n, double T, double a,
                                                       double sqrt_a, double d, const double* tab,
                                                       double f, double u) {
  constexpr int W = sizeof(V) / sizeof(double);
  static_assert(W == 2 || W == 4, "two or four orders per lane vector");
  const double step = -2.0 * a;
  double g = d * sqrt_a;
  if (T < 2.0 * n + 36.0) {
    const int j = static_cast<int>(T * BOYS_TAYLOR_PER_UNIT + 0.5);
    const double h = j / BOYS_TAYLOR_PER_UNIT - T;
    const double* F = tab + static_cast<std::int64_t>(j) * BOYS_TAYLOR_WIDTH;
    constexpr int K = BOYS_TAYLOR_TERMS;
    constexpr double inv[K] = {1.0,       1.0,       1.0 / 2.0, 1.0 / 3.0,
                               1.0 / 4.0, 1.0 / 5.0, 1.0 / 6.0, 1.0 / 7.0};
    double c[K];
    v2d cc[K];
#pragma GCC unroll 8
    for (int k = 1; k < K; ++k) {
      c[k] = h * inv[k];
      cc[k] = v2d{c[k], c[k]};
    }
    int m = 0;
    if constexpr (W > 2) {
      for (; m + W <= n + 1; m += W) {
        V s, t;
        std::memcpy(&s, F + m + K - 1, sizeof s);
#pragma GCC unroll 8
        for (int k = K - 1; k >= 1; --k) {
          std::memcpy(&t, F + m + k - 1, sizeof t);
          s = t + c[k] * s;
        }
#pragma GCC unroll 4
        for (int l = 0; l < W; ++l) out[m + l] = (m + l == 0 ? g : g *= step) * s[l];
      }
    }
    for (; m + 1 <= n; m += 2) {
      v2d s = load2(F + m + K - 1);
#pragma GCC unroll 8
      for (int k = K - 1; k >= 1; --k) s = load2(F + m + k - 1) + cc[k] * s;
      out[m] = (m == 0 ? g : g *= step) * s[0];
      out[m + 1] = (g *= step) * s[1];
    }
    if (m == n) {
      double s = F[m + K - 1];
#pragma GCC unroll 8
      for (int k = K - 1; k >= 1; --k) s = F[m + k - 1] + c[k] * s;
      out[m] = (m == 0 ? g : g *= step) * s;
    }
    return;
  }
  out[0] = g * f;
  for (int m = 0; m < n; ++m) {
    f = f * (m + 0.5) * u;
    g = g * step;
    out[m + 1] = g * f;
  }
}

// out[m] = d sqrt_a (-2a)^m F_m(a R2), m = 0 ... n <= BOYS_TAYLOR_MAX_ORDER,
// sqrt_a = sqrt(a), tab = gint_boys_taylor_table(): the values of gint_boys
// to within rounding. Each order is one Horner chain over its eight table
// entries; two orders share a register pair and the chains of all pairs are
// written out, so that they overlap instead of waiting on each other.
[[gnu::always_inline]] inline void gint_boys_taylor(double* out, int n, double R2, double a,
                                                    double sqrt_a, double d, const double* tab) {
  const double T = a * R2;
  if (T < 2.0 * n + 36.0) {
    gint_boys_taylor_at(out, n, T, a, sqrt_a, d, tab, 0.0, 0.0);
    return;
  }
  gint_boys_taylor_at(out, n, T, a, sqrt_a, d, tab, std::sqrt(3.141592653589793 / (4.0 * T)),
                      1.0 / T);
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
