// Local C6-type dispersion model terms with derivatives in (n, g).
#include "dft/dispersion/dispersion_terms.hpp"

#include "dft/dispersion/vv10_terms.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

constexpr double kK1 = 0.02115606869923457; // pi^(1/3)/(16 3^(4/3))
constexpr double kK2 = 0.12975474056555453; // 3^(1/2)/(2^(5/2) pi^(3/4))
constexpr double kK3 = 0.2957768467925179;  // 3^(5/4)/(2^(5/2) pi^(3/4))
constexpr double kThreeOver4Pi = 0.238732414637843;

// Element indices of the six layout.
enum { V = 0, N = 1, G = 2, NN = 3, NG = 4, GG = 5 };

// Number of elements an order writes in the six and three layouts.
inline int six_count(int nderiv) { return nderiv <= 0 ? 1 : nderiv == 1 ? 3 : 6; }
inline int three_count(int nderiv) { return std::clamp(nderiv, 0, 2) + 1; }

inline void put(double* out, const double* d, int count) { std::copy(d, d + count, out); }

// w0 and kappa in the six layout (kappa has no g dependence).
void vv10_inputs(double* w, double* k, int nderiv, double n, double g, double C, double b) {
  const int order = std::clamp(nderiv, 0, 2);
  std::fill(w, w + 6, 0.0);
  std::fill(k, k + 6, 0.0);
  disp_vv10_omega0(w, order, n, g, C);
  double k3[3] = {0.0, 0.0, 0.0};
  disp_vv10_kappa(k3, order, n, b);
  k[V] = k3[0];
  k[N] = k3[1];
  k[NN] = k3[2];
}

// q = u/v with all derivatives.
void quotient(double* q, const double* u, const double* v) {
  const double iv = 1.0 / v[V];
  q[V] = u[V] * iv;
  q[N] = (u[N] - q[V] * v[N]) * iv;
  q[G] = (u[G] - q[V] * v[G]) * iv;
  q[NN] = (u[NN] - 2.0 * q[N] * v[N] - q[V] * v[NN]) * iv;
  q[NG] = (u[NG] - q[N] * v[G] - q[G] * v[N] - q[V] * v[NG]) * iv;
  q[GG] = (u[GG] - 2.0 * q[G] * v[G] - q[V] * v[GG]) * iv;
}

// A = n w^(-3/2) with all derivatives.
void density_over_power(double* A, const double* w, double n) {
  const double p = 1.0 / (w[V] * std::sqrt(w[V])); // w^(-3/2)
  const double iw = 1.0 / w[V];
  const double p1 = -1.5 * p * iw;      // dP/dw
  const double p2 = 3.75 * p * iw * iw; // d2P/dw2
  const double Pn = p1 * w[N], Pg = p1 * w[G];
  const double Pnn = p2 * w[N] * w[N] + p1 * w[NN];
  const double Png = p2 * w[N] * w[G] + p1 * w[NG];
  const double Pgg = p2 * w[G] * w[G] + p1 * w[GG];
  A[V] = n * p;
  A[N] = p + n * Pn;
  A[G] = n * Pg;
  A[NN] = 2.0 * Pn + n * Pnn;
  A[NG] = Pg + n * Png;
  A[GG] = n * Pgg;
}

// F = p1 k2 n^(1/4) D(u), u = g t, t = p2 k1 n^(-7/3), from the damping
// factor's D, u D'(u) and u^2 D''(u) (finite at u = 0) and D', D''.
void damped_density(double* F, int nderiv, double n, double g, double p1, double p2,
                    double (*damping)(double* d, double u, double m), double m) {
  const double in = 1.0 / n;
  const double t = p2 * kK1 * in * in / std::cbrt(n);
  const double u = g * t;
  double d[5]; // D, D', D'', u D', u^2 D''
  d[0] = damping(d, u, m);
  const double P = p1 * kK2 * std::sqrt(std::sqrt(n));
  const double Pn = 0.25 * P * in, Pnn = -0.1875 * P * in * in;
  // du/dn = -(7/3) u/n, d2u/dn2 = (70/9) u/n^2, du/dg = t.
  const double Dn = -(7.0 / 3.0) * d[3] * in;
  const double Dnn = ((49.0 / 9.0) * d[4] + (70.0 / 9.0) * d[3]) * in * in;
  const double Dg = d[1] * t;
  const double Dng = -(7.0 / 3.0) * t * in * (d[2] * u + d[1]);
  const double Dgg = d[2] * t * t;
  double out[6];
  out[V] = P * d[0];
  out[N] = Pn * d[0] + P * Dn;
  out[G] = P * Dg;
  out[NN] = Pnn * d[0] + 2.0 * Pn * Dn + P * Dnn;
  out[NG] = Pn * Dg + P * Dng;
  out[GG] = P * Dgg;
  put(F, out, six_count(nderiv));
}

double gauss_damping(double* d, double u, double) {
  const double u2 = u * u, u4 = u2 * u2;
  const double D = std::exp(-u4);
  d[1] = -4.0 * u2 * u * D;
  d[2] = (16.0 * u4 * u2 - 12.0 * u2) * D;
  d[3] = -4.0 * u4 * D;
  d[4] = (16.0 * u4 * u4 - 12.0 * u4) * D;
  return D;
}

double power_damping(double* d, double u, double m) {
  const double um = std::pow(u, m);
  const double D = 1.0 / (1.0 + um);
  const double D2 = D * D;
  d[1] = -m * std::pow(u, m - 1.0) * D2;
  d[2] = -m * (m - 1.0) * std::pow(u, m - 2.0) * D2 +
         2.0 * m * m * std::pow(u, 2.0 * m - 2.0) * D2 * D;
  d[3] = -m * um * D2;
  d[4] = -m * (m - 1.0) * um * D2 + 2.0 * m * m * um * um * D2 * D;
  return D;
}

} // namespace

void disp_c6_density_term(double* A, double* B, int nderiv, double n, double g, double C,
                          double b) {
  double w[6], k[6];
  vv10_inputs(w, k, nderiv, n, g, C, b);
  // A = n K^(-3/2) through the same formula with K as a function of n only.
  double a6[6];
  density_over_power(a6, k, n);
  const double a3[3] = {a6[V], a6[N], a6[NN]};
  put(A, a3, three_count(nderiv));
  double q[6];
  quotient(q, w, k);
  put(B, q, six_count(nderiv));
}

void disp_c6_frequency_term(double* A, double* B, int nderiv, double n, double g, double C,
                            double b) {
  double w[6], k[6];
  vv10_inputs(w, k, nderiv, n, g, C, b);
  double a6[6], q[6];
  density_over_power(a6, w, n);
  quotient(q, k, w);
  put(A, a6, six_count(nderiv));
  put(B, q, six_count(nderiv));
}

void disp_c6_frequency_term_saturated(double* A, double* B, int nderiv, double n, double g,
                                      double C, double b, double c0, double s) {
  double w[6], k[6];
  vv10_inputs(w, k, nderiv, n, g, C, b);
  double a6[6], q[6];
  density_over_power(a6, w, n);
  quotient(q, k, w);
  const double cs = c0 * s;
  const double T = std::tanh((q[V] - c0) / cs);
  const double S1 = 1.0 - T * T;
  const double S2 = -2.0 * T * S1 / cs;
  double out[6];
  out[V] = c0 + cs * T;
  out[N] = S1 * q[N];
  out[G] = S1 * q[G];
  out[NN] = S2 * q[N] * q[N] + S1 * q[NN];
  out[NG] = S2 * q[N] * q[G] + S1 * q[NG];
  out[GG] = S2 * q[G] * q[G] + S1 * q[GG];
  put(A, a6, six_count(nderiv));
  put(B, out, six_count(nderiv));
}

void disp_c6_gauss_damped(double* F, int nderiv, double n, double g, double p1, double p2) {
  damped_density(F, nderiv, n, g, p1, p2, gauss_damping, 0.0);
}

void disp_c6_power_damped(double* F, int nderiv, double n, double g, double p1, double p2,
                          double m) {
  damped_density(F, nderiv, n, g, p1, p2, power_damping, m);
}

void disp_c6_rational(double* F, double n, double g, double p) {
  const double n2 = n * n;
  F[0] = kK3 * std::sqrt(std::sqrt(n)) *
         std::pow(1.0 + kThreeOver4Pi * p * g * g / (n2 * n2 * n), -0.75);
}

void disp_c6_power_sqrt(double* F, int /*nderiv*/, double n, double p1, double p2, double g,
                        double m) {
  const double x = p1 * g * g / (n * n * std::cbrt(n * n));
  F[0] = p2 / std::sqrt(1.0 + std::pow(x, m));
}

} // namespace talvero
