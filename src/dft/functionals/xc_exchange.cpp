// Semilocal exchange forms of one spin channel.
//
// Every gradient form here is e = c rho^(4/3) G(t) with t = k sigma rho^(-8/3)
// (the PBE s^2 for k = 0.01645530784602056, the B88 x^2 for k = 1). The form
// supplies G and its t-derivatives; the shared tail composes them with t(rho,
// sigma), multiplies by c rho^(4/3) and spreads the (rho, sigma) derivatives
// over the gradient components.
#include "dft/functionals/xc_exchange.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvero {

void xc_slater_exchange(double* out, int m, double rho) {
  const double c = std::cbrt(rho);
  out[0] = -xc_slater_cx * c * rho;
  if (m < 1) return;
  out[1] = -xc_slater_cx43 * c;
  if (m < 2) return;
  out[2] = -xc_slater_cx49 * c / rho;
  if (m < 3) return;
  out[3] = xc_slater_cx827 * c / (rho * rho);
}

namespace xc_jet {

void add_blocks(double* d1, double* d2, double* d3, const double* e, const double* g,
                int order) {
  if (order < 1) return;
  const double gx = g[0], gy = g[1], gz = g[2];
  const double es = 2.0 * e[2];
  d1[0] += e[1];
  d1[1] += es * gx;
  d1[2] += es * gy;
  d1[3] += es * gz;
  if (order < 2) return;
  const double ers = 2.0 * e[4];
  const double ess = 4.0 * e[5];
  d2[0] += e[3];
  d2[1] += ers * gx;
  d2[2] += ers * gy;
  d2[3] += ers * gz;
  d2[4] += ess * gx * gx + es;
  d2[5] += ess * gx * gy;
  d2[6] += ess * gy * gy + es;
  d2[7] += ess * gx * gz;
  d2[8] += ess * gy * gz;
  d2[9] += ess * gz * gz + es;
  if (order < 3) return;
  const double errs = 2.0 * e[7];
  const double erss = 4.0 * e[8];
  const double sss = 8.0 * e[9];
  d3[0] += e[6];
  d3[1] += errs * gx;
  d3[2] += errs * gy;
  d3[3] += errs * gz;
  d3[4] += erss * gx * gx + ers;
  d3[5] += erss * gx * gy;
  d3[6] += erss * gy * gy + ers;
  d3[7] += erss * gx * gz;
  d3[8] += erss * gy * gz;
  d3[9] += erss * gz * gz + ers;
  // 8 e_sss g_i g_j g_k + 4 e_ss (delta_ij g_k + delta_ik g_j + delta_jk g_i)
  d3[10] += (sss * gx * gx + 3.0 * ess) * gx;  // xxx
  d3[11] += (sss * gx * gx + ess) * gy;        // xxy
  d3[12] += (sss * gy * gy + ess) * gx;        // xyy
  d3[13] += (sss * gy * gy + 3.0 * ess) * gy;  // yyy
  d3[14] += (sss * gx * gx + ess) * gz;        // xxz
  d3[15] += sss * gx * gy * gz;                // xyz
  d3[16] += (sss * gy * gy + ess) * gz;        // yyz
  d3[17] += (sss * gz * gz + ess) * gx;        // xzz
  d3[18] += (sss * gz * gz + ess) * gy;        // yzz
  d3[19] += (sss * gz * gz + 3.0 * ess) * gz;  // zzz
}

} // namespace xc_jet

namespace {

// The point variables of a form e = c rho^(4/3) G(k sigma rho^(-8/3)).
struct gga_point {
  double rho;
  double sigma;
  double r43;  // rho^(4/3)
  double kr;   // k rho^(-8/3)
  double t;    // k sigma rho^(-8/3)
};

inline gga_point gga_prepare(const double* x, double k, double sigma_min = 0.0) {
  gga_point pt;
  pt.rho = x[0];
  pt.sigma = std::max(x[1] * x[1] + x[2] * x[2] + x[3] * x[3], sigma_min);
  pt.r43 = pt.rho * std::cbrt(pt.rho);
  pt.kr = k / (pt.r43 * pt.r43);
  pt.t = pt.kr * pt.sigma;
  return pt;
}

// e = c rho^(4/3) G(t) with G = (G, G', G'', G''') at t; adds the blocks.
inline double gga_finish(const gga_point& pt, const double* G, double c, const double* x,
                         double* d1, double* d2, double* d3, int order) {
  if (order == 0) return c * pt.r43 * G[0];
  double tj[10], gj[10] = {}, a[4], ej[10];
  xc_jet::s2(tj, pt.rho, pt.sigma, pt.kr, order);
  xc_jet::compose1(gj, G, tj, order);
  xc_jet::power(a, c * pt.r43, pt.rho, 4.0 / 3.0, order);
  xc_jet::mul_u(ej, a, gj, order);
  xc_jet::add_blocks(d1, d2, d3, ej, x + 1, order);
  return ej[0];
}

// y = c t/(1 + c t) and its t-derivatives.
inline void saturate(double* y, double c, double t, int order) {
  const double hi = 1.0 / (1.0 + c * t);
  y[0] = c * t * hi;
  if (order < 1) return;
  y[1] = c * hi * hi;
  if (order < 2) return;
  y[2] = -2.0 * c * hi * y[1];
  if (order < 3) return;
  y[3] = -3.0 * c * hi * y[2];
}

// Coefficients a_n of x asinh x = sum_n a_n t^(n+1), t = x^2:
// a_n = (-1)^n (2n)! / (4^n (n!)^2 (2n + 1)).
constexpr int phi_terms = 18;
constexpr std::array<double, phi_terms> phi_coefficients() {
  std::array<double, phi_terms> a{};
  double c = 1.0;  // (2n)!/(4^n (n!)^2)
  for (int n = 0; n < phi_terms; ++n) {
    a[n] = ((n % 2) ? -c : c) / (2.0 * n + 1.0);
    c *= (2.0 * n + 1.0) / (2.0 * n + 2.0);
  }
  return a;
}
constexpr std::array<double, phi_terms> phi_a = phi_coefficients();

// phi(t) = x asinh x with x = sqrt(t), and its t-derivatives. Below t = 1/16
// the closed forms of the second and third derivatives cancel badly; the
// power series is used there.
inline void asinh_phi(double* out, double t, int order) {
  if (t < 0.0625) {
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    for (int n = phi_terms - 1; n >= 0; --n) {
      const double np1 = n + 1.0;
      p0 = p0 * t + phi_a[n];
      p1 = p1 * t + np1 * phi_a[n];
      if (n >= 1) p2 = p2 * t + np1 * n * phi_a[n];
      if (n >= 2) p3 = p3 * t + np1 * n * (n - 1.0) * phi_a[n];
    }
    out[0] = p0 * t;
    if (order < 1) return;
    out[1] = p1;
    if (order < 2) return;
    out[2] = p2;
    if (order < 3) return;
    out[3] = p3;
    return;
  }
  const double xv = std::sqrt(t);
  const double as = std::asinh(xv);
  out[0] = xv * as;
  if (order < 1) return;
  const double si = 1.0 / std::sqrt(1.0 + t);
  out[1] = 0.5 * (as / xv + si);
  if (order < 2) return;
  const double si3 = si * si * si;
  const double p = xv * si - as;
  const double x3 = t * xv;
  out[2] = 0.25 * p / x3 - 0.25 * si3;
  if (order < 3) return;
  out[3] = -0.125 * si3 / t - 0.375 * p / (x3 * t) + 0.375 * si3 * si * si;
}

// Adds beta t/(1 + c phi(t)) and its t-derivatives to G.
inline void add_b88_term(double* G, double t, double beta, double c, const double* phi,
                         int order) {
  const double D = 1.0 + c * phi[0];
  const double q = 1.0 / D;
  G[0] += beta * t * q;
  if (order < 1) return;
  const double D1 = c * phi[1];
  const double q1 = -D1 * q * q;
  G[1] += beta * (q + t * q1);
  if (order < 2) return;
  const double D2 = c * phi[2];
  const double q2 = (2.0 * D1 * D1 - D * D2) * q * q * q;
  G[2] += beta * (2.0 * q1 + t * q2);
  if (order < 3) return;
  const double D3 = c * phi[3];
  const double q3 = (-6.0 * D1 * D1 * D1 + 6.0 * D * D1 * D2 - D * D * D3) * q * q * q * q;
  G[3] += beta * (3.0 * q2 + t * q3);
}

// Smallest |grad rho| of the B88-type forms (1e-20), as sigma.
constexpr double b88_sigma_min = 1e-40;

} // namespace

double xc_x_slater(const double* x, double* d1, double* d2, double* d3, int order) {
  order = xc_jet::clamp_order(order);
  double e[4];
  xc_slater_exchange(e, order, x[0]);
  if (order >= 1) d1[0] += e[1];
  if (order >= 2) d2[0] += e[2];
  if (order >= 3) d3[0] += e[3];
  return e[0];
}

double xc_x_pbe(const double* x, double* d1, double* d2, double* d3, int order) {
  if (x[0] < 1e-15) return 0.0;
  order = xc_jet::clamp_order(order);
  const gga_point pt = gga_prepare(x, xc_s2_factor);
  constexpr double kappa = xc_pbe_kappa, mu = xc_pbe_mu, m = 0.27302857309019535;
  const double hi = 1.0 / (1.0 + m * pt.t);
  double G[4];
  G[0] = 1.0 + kappa - kappa * hi;
  G[1] = mu * hi * hi;
  G[2] = -2.0 * m * hi * G[1];
  G[3] = -3.0 * m * hi * G[2];
  return gga_finish(pt, G, -xc_slater_cx, x, d1, d2, d3, order);
}

double xc_x_mpbe(const double* x, double* d1, double* d2, double* d3, int order) {
  if (x[0] < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  const gga_point pt = gga_prepare(x, xc_s2_factor);
  constexpr double c1 = 1.3981845399013828, c2 = -0.6085439571585054;
  double y[4];
  saturate(y, 0.157, pt.t, 3);
  const double f1 = c1 + 2.0 * c2 * y[0];
  double G[4];
  G[0] = 1.0 + (c1 + c2 * y[0]) * y[0];
  G[1] = f1 * y[1];
  G[2] = f1 * y[2] + 2.0 * c2 * y[1] * y[1];
  G[3] = f1 * y[3] + 6.0 * c2 * y[1] * y[2];
  return gga_finish(pt, G, -xc_slater_cx, x, d1, d2, d3, order);
}

double xc_x_optx(const double* x, double* d1, double* d2, double* d3, int order) {
  if (x[0] < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  const gga_point pt = gga_prepare(x, 1.0);
  constexpr double a1 = 0.9784571170284422, a2 = 1.43169;
  double u[4];
  saturate(u, 0.006, pt.t, 3);
  double G[4];
  G[0] = -a1 - a2 * u[0] * u[0];
  G[1] = -2.0 * a2 * u[0] * u[1];
  G[2] = -2.0 * a2 * (u[1] * u[1] + u[0] * u[2]);
  G[3] = -2.0 * a2 * (3.0 * u[1] * u[2] + u[0] * u[3]);
  return gga_finish(pt, G, 1.0, x, d1, d2, d3, order);
}

double xc_x_b88(const double* x, double* d1, double* d2, double* d3, const double* p,
                int order) {
  if (x[0] < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  const double beta = p[0] != 0.0 ? p[0] : 0.0042;
  const double gam = p[1] != 0.0 ? p[1] : 0.0042;
  const gga_point pt = gga_prepare(x, 1.0, b88_sigma_min);
  double phi[4];
  asinh_phi(phi, pt.t, order);
  double G[4] = {xc_slater_cx, 0.0, 0.0, 0.0};
  add_b88_term(G, pt.t, beta, 6.0 * gam, phi, order);
  return gga_finish(pt, G, -1.0, x, d1, d2, d3, order);
}

double xc_x_bpbe(const double* x, double* d1, double* d2, double* d3, const double* p,
                 int order) {
  if (x[0] < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  const double a = p[0] != 0.0 ? p[0] : 0.000741;
  const double b = p[1] != 0.0 ? p[1] : 0.00449276922095889;
  constexpr double c0 = 0.003361232459613792;  // C_x mu / (4 (6 pi^2)^(2/3))
  const gga_point pt = gga_prepare(x, 1.0, b88_sigma_min);
  // (c0 - a) t/(1 + b t)
  const double hi = 1.0 / (1.0 + b * pt.t);
  const double ca = c0 - a;
  double G[4];
  G[0] = xc_slater_cx + ca * pt.t * hi;
  G[1] = ca * hi * hi;
  G[2] = -2.0 * b * hi * G[1];
  G[3] = -3.0 * b * hi * G[2];
  double phi[4];
  asinh_phi(phi, pt.t, order);
  add_b88_term(G, pt.t, a, 6.0 * a, phi, order);
  return gga_finish(pt, G, -1.0, x, d1, d2, d3, order);
}

double xc_x_b88_variant_a(const double* x, double* d1, double* d2, double* d3,
                          const double* p, int order) {
  if (x[0] < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  const double beta = p[0] != 0.0 ? p[0] : 0.0042;
  const gga_point pt = gga_prepare(x, 1.0, b88_sigma_min);
  double phi[4];
  asinh_phi(phi, pt.t, order);
  double G[4] = {xc_slater_cx, 0.0, 0.0, 0.0};
  add_b88_term(G, pt.t, beta, 3.0 * beta, phi, order);
  return gga_finish(pt, G, -1.0, x, d1, d2, d3, order);
}

void xc_x_rpw86_enhancement(double* out, const double* params, int order, double s2) {
  const double a = params[0], b = params[1], c = params[2];
  const double q = 1.0 + (15.0 * a + (b + c * s2) * s2) * s2;
  const double F = std::pow(q, 1.0 / 15.0);
  out[0] = F;
  if (order < 1) return;
  const double q1 = 15.0 * a + (2.0 * b + 3.0 * c * s2) * s2;
  const double dd1 = F / (15.0 * q);
  out[1] = q1 * dd1;
  if (order < 2) return;
  const double q2 = 2.0 * b + 6.0 * c * s2;
  const double dd2 = -(14.0 / 15.0) * dd1 / q;
  out[2] = q1 * q1 * dd2 + q2 * dd1;
  if (order < 3) return;
  out[3] = 6.0 * c * dd1 + 3.0 * q1 * q2 * dd2 - (29.0 / 15.0) * q1 * q1 * q1 * dd2 / q;
}

double xc_x_gga_s2(double* d1, double* d2, double* d3, const double* x, const double* params,
                   xc_enhancement_s2_fn enhancement, int order) {
  if (x[0] < 0x1p-50) return 0.0;
  order = xc_jet::clamp_order(order);
  const gga_point pt = gga_prepare(x, xc_s2_factor);
  double G[4];
  enhancement(G, params, order, pt.t);
  return gga_finish(pt, G, -xc_slater_cx, x, d1, d2, d3, order);
}

} // namespace talvero
