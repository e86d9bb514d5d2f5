// Semilocal exchange of one spin channel at a grid point.
//
// Every form is a function of the channel's own density rho and gradient
// (gx, gy, gz) (spin scaling): it reads the spin input x = (rho, gx, gy, gz)
// (4 doubles, screened values, see xc_blocks.hpp), returns the exchange
// energy density of the channel (energy per volume) and adds (+=) its
// derivatives into the same-spin blocks d1 (4), d2 (10) and d3 (20) in the
// layout of xc_blocks.hpp, as far as `order` asks (0 energy only, 1, 2, 3;
// values above 3 act as 3). Blocks above the order are neither read nor
// written and may be null. Below a form's density cut-off it returns 0 and
// touches nothing. No form allocates, keeps state or reports errors.
//
// Code -> form (x_code of the functional record):
//   1 xc_x_slater, 2 xc_x_pbe, 4 xc_x_mpbe, 5 xc_x_gga_s2 with
//   xc_x_rpw86_enhancement, 8 xc_x_b88, 9 xc_x_bpbe, 10 xc_x_optx,
//   13 xc_x_b88_variant_a. The range-separated forms are in
//   xc_range_separated.hpp.
#pragma once

namespace talvero {

// Slater constant C_x = (3/2)(3/(4 pi))^(1/3) and its multiples.
inline constexpr double xc_slater_cx = 0.9305257363491001;
inline constexpr double xc_slater_cx43 = 1.2407009817988;       // (4/3) C_x
inline constexpr double xc_slater_cx49 = 0.41356699393293334;   // (4/9) C_x
inline constexpr double xc_slater_cx827 = 0.27571132928862224;  // (8/27) C_x
// s^2 = xc_s2_factor gamma / rho^(8/3), the PBE reduced gradient of 2 rho.
inline constexpr double xc_s2_factor = 0.01645530784602056;
// PBE exchange constants.
inline constexpr double xc_pbe_kappa = 0.804;
inline constexpr double xc_pbe_mu = 0.2195149727645171;

// Slater exchange of one spin density rho > 0 as a function of rho alone:
// out[0] = -C_x rho^(4/3) and out[1..m] its first m rho-derivatives (m 0..3).
void xc_slater_exchange(double* out, int m, double rho);

// Code 1: Slater exchange, no cut-off; adds only entry 0 of each block.
double xc_x_slater(const double* x, double* d1, double* d2, double* d3, int order);
// Code 2: PBE exchange (kappa 0.804, mu 0.2195149727645171); cut-off 1e-15.
double xc_x_pbe(const double* x, double* d1, double* d2, double* d3, int order);
// Code 4: modified PBE exchange; cut-off 1e-10.
double xc_x_mpbe(const double* x, double* d1, double* d2, double* d3, int order);
// Code 10: OPTX exchange; cut-off 1e-10.
double xc_x_optx(const double* x, double* d1, double* d2, double* d3, int order);

// B88-type forms, cut-off 1e-10. p points to p[0], p[1] of the functional
// record; a value of exactly 0 selects the default.
// Code 8: beta = p[0] (0.0042), gamma_B = p[1] (0.0042).
double xc_x_b88(const double* x, double* d1, double* d2, double* d3, const double* p,
                int order);
// Code 9: a = p[0] (0.000741), b = p[1] (0.00449276922095889).
double xc_x_bpbe(const double* x, double* d1, double* d2, double* d3, const double* p,
                 int order);
// Code 13: beta = p[0] (0.0042), factor 3 in the denominator.
double xc_x_b88_variant_a(const double* x, double* d1, double* d2, double* d3,
                          const double* p, int order);

// Enhancement routine of xc_x_gga_s2: writes F(s^2) and its first three
// s^2-derivatives into out[0..order].
using xc_enhancement_s2_fn = void (*)(double* out, const double* params, int order, double s2);

// rPW86 enhancement F = q^(1/15), q = 1 + 15 a s^2 + b s^4 + c s^6, with
// params = (a, b, c).
void xc_x_rpw86_enhancement(double* out, const double* params, int order, double s2);

// Code 5: e = -C_x rho^(4/3) F(s^2) with F from `enhancement`; cut-off 2^-50.
double xc_x_gga_s2(double* d1, double* d2, double* d3, const double* x, const double* params,
                   xc_enhancement_s2_fn enhancement, int order);

// ---------------------------------------------------------------------------
// Derivative algebra shared by the exchange forms.
//
// A bivariate jet holds a function of two variables (u, v) with its partial
// derivatives to third order in 10 doubles:
//   f, f_u, f_v, f_uu, f_uv, f_vv, f_uuu, f_uuv, f_uvv, f_vvv.
// Entries above the order are not read or written. The forms use (u, v) =
// (rho, sigma), sigma = |grad rho|^2, for their energy density.

namespace xc_jet {

inline int clamp_order(int order) { return order < 0 ? 0 : (order > 3 ? 3 : order); }

// out = f g.
inline void mul(double* out, const double* f, const double* g, int order) {
  out[0] = f[0] * g[0];
  if (order < 1) return;
  out[1] = f[1] * g[0] + f[0] * g[1];
  out[2] = f[2] * g[0] + f[0] * g[2];
  if (order < 2) return;
  out[3] = f[3] * g[0] + 2.0 * f[1] * g[1] + f[0] * g[3];
  out[4] = f[4] * g[0] + f[1] * g[2] + f[2] * g[1] + f[0] * g[4];
  out[5] = f[5] * g[0] + 2.0 * f[2] * g[2] + f[0] * g[5];
  if (order < 3) return;
  out[6] = f[6] * g[0] + 3.0 * (f[3] * g[1] + f[1] * g[3]) + f[0] * g[6];
  out[7] = f[7] * g[0] + f[3] * g[2] + 2.0 * (f[4] * g[1] + f[1] * g[4]) + f[2] * g[3] +
           f[0] * g[7];
  out[8] = f[8] * g[0] + f[5] * g[1] + 2.0 * (f[4] * g[2] + f[2] * g[4]) + f[1] * g[5] +
           f[0] * g[8];
  out[9] = f[9] * g[0] + 3.0 * (f[5] * g[2] + f[2] * g[5]) + f[0] * g[9];
}

// out = f g where f = f(u) only is given as (f, f', f'', f''').
inline void mul_u(double* out, const double* f, const double* g, int order) {
  out[0] = f[0] * g[0];
  if (order < 1) return;
  out[1] = f[1] * g[0] + f[0] * g[1];
  out[2] = f[0] * g[2];
  if (order < 2) return;
  out[3] = f[2] * g[0] + 2.0 * f[1] * g[1] + f[0] * g[3];
  out[4] = f[1] * g[2] + f[0] * g[4];
  out[5] = f[0] * g[5];
  if (order < 3) return;
  out[6] = f[3] * g[0] + 3.0 * (f[2] * g[1] + f[1] * g[3]) + f[0] * g[6];
  out[7] = f[2] * g[2] + 2.0 * f[1] * g[4] + f[0] * g[7];
  out[8] = f[1] * g[5] + f[0] * g[8];
  out[9] = f[0] * g[9];
}

// out = K(t) for K given as (K, K', K'', K''') and t a bivariate jet.
inline void compose1(double* out, const double* K, const double* t, int order) {
  out[0] = K[0];
  if (order < 1) return;
  out[1] = K[1] * t[1];
  out[2] = K[1] * t[2];
  if (order < 2) return;
  out[3] = K[2] * t[1] * t[1] + K[1] * t[3];
  out[4] = K[2] * t[1] * t[2] + K[1] * t[4];
  out[5] = K[2] * t[2] * t[2] + K[1] * t[5];
  if (order < 3) return;
  out[6] = K[3] * t[1] * t[1] * t[1] + 3.0 * K[2] * t[1] * t[3] + K[1] * t[6];
  out[7] = K[3] * t[1] * t[1] * t[2] + K[2] * (t[3] * t[2] + 2.0 * t[4] * t[1]) + K[1] * t[7];
  out[8] = K[3] * t[1] * t[2] * t[2] + K[2] * (t[5] * t[1] + 2.0 * t[4] * t[2]) + K[1] * t[8];
  out[9] = K[3] * t[2] * t[2] * t[2] + 3.0 * K[2] * t[2] * t[5] + K[1] * t[9];
}

// out = F(a, b) for F a bivariate jet in (a, b) and a = a(u) a function of u
// alone given as (a, a', a'', a'''), b = b(u, v) a bivariate jet.
inline void compose2_u(double* out, const double* F, const double* a, const double* b,
                       int order) {
  out[0] = F[0];
  if (order < 1) return;
  const double a1 = a[1], b1 = b[1], b2 = b[2];
  out[1] = F[1] * a1 + F[2] * b1;
  out[2] = F[2] * b2;
  if (order < 2) return;
  const double a11 = a[2], b11 = b[3], b12 = b[4], b22 = b[5];
  out[3] = F[3] * a1 * a1 + 2.0 * F[4] * a1 * b1 + F[5] * b1 * b1 + F[1] * a11 + F[2] * b11;
  out[4] = F[4] * a1 * b2 + F[5] * b1 * b2 + F[2] * b12;
  out[5] = F[5] * b2 * b2 + F[2] * b22;
  if (order < 3) return;
  const double a111 = a[3], b111 = b[6], b112 = b[7], b122 = b[8], b222 = b[9];
  out[6] = F[6] * a1 * a1 * a1 + 3.0 * F[7] * a1 * a1 * b1 + 3.0 * F[8] * a1 * b1 * b1 +
           F[9] * b1 * b1 * b1 +
           3.0 * (F[3] * a1 * a11 + F[4] * (a11 * b1 + a1 * b11) + F[5] * b1 * b11) +
           F[1] * a111 + F[2] * b111;
  out[7] = F[7] * a1 * a1 * b2 + 2.0 * F[8] * a1 * b1 * b2 + F[9] * b1 * b1 * b2 +
           F[4] * (a11 * b2 + 2.0 * a1 * b12) + F[5] * (b11 * b2 + 2.0 * b1 * b12) +
           F[2] * b112;
  out[8] = F[8] * a1 * b2 * b2 + F[9] * b1 * b2 * b2 + F[4] * a1 * b22 +
           F[5] * (2.0 * b12 * b2 + b1 * b22) + F[2] * b122;
  out[9] = F[9] * b2 * b2 * b2 + 3.0 * F[5] * b2 * b22 + F[2] * b222;
}

// Jet in (rho, sigma) of s = k sigma rho^(-8/3), given kr = k rho^(-8/3)
// (s is linear in sigma, so all second and third sigma-derivatives vanish).
inline void s2(double* out, double rho, double sigma, double kr, int order) {
  const double s = kr * sigma;
  out[0] = s;
  if (order < 1) return;
  const double ri = 1.0 / rho;
  out[1] = -(8.0 / 3.0) * s * ri;
  out[2] = kr;
  if (order < 2) return;
  out[3] = (88.0 / 9.0) * s * ri * ri;
  out[4] = -(8.0 / 3.0) * kr * ri;
  out[5] = 0.0;
  if (order < 3) return;
  out[6] = -(1232.0 / 27.0) * s * ri * ri * ri;
  out[7] = (88.0 / 9.0) * kr * ri * ri;
  out[8] = 0.0;
  out[9] = 0.0;
}

// Derivatives of c rho^m in rho: out = (v, v', v'', v''') given v = c rho^m.
inline void power(double* out, double v, double rho, double m, int order) {
  out[0] = v;
  if (order < 1) return;
  const double ri = 1.0 / rho;
  out[1] = m * v * ri;
  if (order < 2) return;
  out[2] = (m - 1.0) * out[1] * ri;
  if (order < 3) return;
  out[3] = (m - 2.0) * out[2] * ri;
}

// Adds the derivatives of e(rho, sigma), given as a jet e in (rho, sigma),
// with sigma = gx^2 + gy^2 + gz^2 of g = x + 1, into the same-spin blocks:
// e_i = 2 e_s g_i; e_ij = 4 e_ss g_i g_j + 2 e_s delta_ij; and so on.
void add_blocks(double* d1, double* d2, double* d3, const double* e, const double* g,
                int order);

} // namespace xc_jet

} // namespace talvero
