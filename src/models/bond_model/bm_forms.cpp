// Analytic scalar forms of the bond model and their derivatives.
#include "models/bond_model/bm_forms.hpp"

#include "models/bond_model/bm_jet.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <cmath>
#include <numbers>

namespace talvero {

namespace {

void put(double* out, int o, double f, double d, double d2) {
  out[0] = f;
  if (o >= 1) out[1] = d;
  if (o >= 2) out[2] = d2;
}

// The logistic 1 / (1 + exp(-k x)) with derivatives in x.
struct Logistic {
  double v, d, d2;
};
Logistic logistic(double k, double x) {
  const double e = std::exp(-std::fabs(k * x));
  const double v = k * x >= 0 ? 1 / (1 + e) : e / (1 + e);
  const double w = v * (1 - v);
  return {v, k * w, k * k * w * (1 - 2 * v)};
}

// (2 + e) / (1 + e + r), e = exp(a u), r = exp(b u), with derivatives in u.
void window_ratio(double* f, double a, double b, double u) {
  const double e = std::exp(a * u), r = std::exp(b * u);
  const double N = 2 + e, N1 = a * e, N2 = a * a * e;
  const double D = 1 + e + r, D1 = a * e + b * r, D2 = a * a * e + b * b * r;
  f[0] = N / D;
  f[1] = (N1 - f[0] * D1) / D;
  f[2] = N2 / D - 2 * N1 * D1 / (D * D) - N * D2 / (D * D) + 2 * N * D1 * D1 / (D * D * D);
}

// Radial function f(r) of the pair (A, B) mapped to Cartesian derivatives by A.
void radial_to_cartesian(double* out, const double* A, const double* B, const double* f, int o) {
  out[0] = f[0];
  if (o < 1) return;
  const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double g = f[1] / r;
  for (int a = 0; a < 3; ++a) out[1 + a] = g * d[a];
  if (o < 2) return;
  const double h = (f[2] - g) / (r * r);
  int k = 4;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a) out[k++] = h * d[a] * d[b] + (a == b ? g : 0);
}

} // namespace

void bm_sf_stair(double* out, const double* ea, const int32_t* n, int mode, int o, double x) {
  const double c = n[2], m = n[3], p = ea[2];
  const double r = x - c;
  double z = 0, z1 = 0, z2 = 0;
  if (r <= 0) {
    const double h = r / 2, k = std::trunc(h), g = 1 + h - k;
    const double E = std::exp(-4 * p * g * g);
    z = k - E;
    z1 = 4 * p * g * E;
    z2 = 4 * p * E * (0.5 - 4 * p * g * g);
  }
  if (mode < 0) put(out, o, z, z1, z2);
  else if (mode == 0) put(out, o, (c - m) / 2 + z, z1, z2);
  else put(out, o, x - (c - m) / 2 - z - m, 1 - z1, -z2);
}

void bm_sf_ramp(double* out, const double* ea, int o, double x) {
  const Logistic L = logistic(ea[3], x);
  const double a = ea[1];
  put(out, o, a * x * L.v, a * (L.v + x * L.d), a * (2 * L.d + x * L.d2));
}

void bm_sf_fermi(double* out, const double* ea, int which, int o, double x) {
  const double b = ea[which ? 10 : 8], c = ea[which ? 11 : 9];
  const double e = b * std::exp(c * x), f = 1 / (1 + e);
  put(out, o, f, -c * e * f * f, c * c * e * f * f * (2 * e * f - 1));
}

void bm_sf_ratio_fermi(double* out, const double* ea, const int32_t* n, int o, double x) {
  const double m = n[3], q = 1 / (m + x);
  const double R = x * q, R1 = m * q * q, R2 = -2 * m * q * q * q;
  const Logistic L = logistic(ea[5], x);
  put(out, o, R * L.v, R1 * L.v + R * L.d, R2 * L.v + 2 * R1 * L.d + R * L.d2);
}

void bm_sf_expm1_fermi(double* out, const double* ea, int o, double x) {
  const double a = ea[4], d = ea[6];
  const double ex = std::exp(d * x);
  const double N = a * std::expm1(d * x), N1 = a * d * ex, N2 = a * d * d * ex;
  const Logistic F = logistic(-ea[5], x); // 1 / (1 + exp(ea[5] x))
  put(out, o, N * F.v, N1 * F.v + N * F.d, N2 * F.v + 2 * N1 * F.d + N * F.d2);
}

void bm_chain_scalar(double* out, const double* bo, const double* f, int oc, int os) {
  out[0] = f[0];
  if (os >= 1) {
    out[1] = f[1] * bo[1];
    out[2] = f[1] * bo[2];
  }
  if (oc >= 1)
    for (int a = 3; a < 6; ++a) out[a] = f[1] * bo[a];
  if (os >= 2) {
    out[6] = f[1] * bo[6] + f[2] * bo[1] * bo[1];
    out[7] = f[1] * bo[7] + f[2] * bo[1] * bo[2];
    out[8] = f[1] * bo[8] + f[2] * bo[2] * bo[2];
  }
  if (oc >= 1 && os >= 1)
    for (int a = 0; a < 3; ++a) {
      out[9 + a] = f[1] * bo[9 + a] + f[2] * bo[3 + a] * bo[1];
      out[12 + a] = f[1] * bo[12 + a] + f[2] * bo[3 + a] * bo[2];
    }
  if (oc >= 2) {
    int k = 15;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a, ++k) out[k] = f[1] * bo[k] + f[2] * bo[3 + a] * bo[3 + b];
  }
}

namespace {

void exp_decay(double* f, double k, double b) {
  const double E = std::exp(-k * b);
  f[0] = -std::expm1(-k * b);
  f[1] = k * E;
  f[2] = -k * k * E;
}

void gauss_form(double* f, double w, double x) {
  const double G = std::exp(-w * x * x);
  f[0] = G;
  f[1] = -2 * w * x * G;
  f[2] = (4 * w * w * x * x - 2 * w) * G;
}

} // namespace

void bm_sf_power_decay_chain(double* out, const double* bo, const double* ec, const double* ac,
                             int oc, int os) {
  double f[3] = {0, 0, 0};
  const double b = bo[0];
  if (b > 0) {
    const double k = ac[0], p = ec[6];
    const double bp = std::pow(b, p), E = std::exp(-k * bp);
    f[0] = -std::expm1(-k * bp);
    f[1] = k * p * bp / b * E;
    f[2] = E * k * p * bp / (b * b) * ((p - 1) - k * p * bp);
  }
  bm_chain_scalar(out, bo, f, oc, os);
}

void bm_sf_exp_decay_chain(double* out, const double* bo, const double* ey, int oc, int os) {
  double f[3];
  exp_decay(f, ey[3], bo[0]);
  bm_chain_scalar(out, bo, f, oc, os);
}

void bm_sf_exp_decay_pair_chain(double* out, const double* bo, const double* azA,
                                const double* azB, int oc, int os) {
  double f[3];
  exp_decay(f, (azA[2] + azB[2]) / 2, bo[0]);
  bm_chain_scalar(out, bo, f, oc, os);
}

void bm_sf_gauss_pair_chain(double* out, const double* bo, const double* azA, const double* azB,
                            int oc, int os) {
  double f[3];
  gauss_form(f, (azA[4] + azB[4]) / 2, bo[0] - (azA[3] + azB[3]) / 2);
  bm_chain_scalar(out, bo, f, oc, os);
}

void bm_sf_gauss(double* out, const double* ac, int o, double x) {
  double f[3];
  gauss_form(f, ac[9], x - ac[6]);
  put(out, o, f[0], f[1], f[2]);
}

void bm_sf_gauss2(double* out, const double* ac, int o, double x, double y) {
  const double al = ac[13], be = ac[12], u = x - ac[10], v = x - y;
  const double A = al * u * u + be * v * v;
  const double Ax = 2 * al * u + 2 * be * v, Ay = -2 * be * v;
  const double G = std::exp(-A);
  out[0] = G;
  if (o < 1) return;
  out[1] = -Ax * G;
  out[2] = -Ay * G;
  if (o < 2) return;
  out[3] = (Ax * Ax - 2 * (al + be)) * G;
  out[4] = (Ax * Ay + 2 * be) * G;
  out[5] = (Ay * Ay - 2 * be) * G;
}

void bm_sf_ref_angle(double* out, int o, double s, double b, double c, double p) {
  double e = 0, e1 = 0, e2 = 0;
  if (s <= 0) {
    e = 2;
  } else if (s < 1) {
    const double sp = std::pow(s, p);
    e = 2 - sp;
    e1 = -p * sp / s;
    e2 = -p * (p - 1) * sp / (s * s);
  } else if (s < 2) {
    const double t = 2 - s, tp = std::pow(t, p);
    e = tp;
    e1 = -p * tp / t;
    e2 = p * (p - 1) * tp / (t * t);
  }
  const double X = std::exp(-c * e);
  const double t0 = std::numbers::pi + b * (X - 1);
  // d/ds of b X = -b c X e', second: b X (c^2 e'^2 - c e'').
  put(out, o, t0, -b * c * X * e1, b * X * (c * c * e1 * e1 - c * e2));
}

void bm_sf_angle_well(double* out, const double* ec, const double* ac, int o, double x, double s,
                      double c0) {
  double t[3] = {0, 0, 0}, t0[3] = {0, 0, 0};
  spf_acos_soft(t, o < 2 ? (o < 1 ? 0 : 1) : 2, x, c0);
  bm_sf_ref_angle(t0, o, s, ec[3], ac[5], ac[4]);
  const double A = ec[0], k = ec[4], D = t[0] - t0[0];
  const double X = std::exp(-k * D * D);
  out[0] = -A * std::expm1(-k * D * D);
  if (o < 1) return;
  const double V1 = 2 * A * k * D * X, V2 = A * X * (2 * k - 4 * k * k * D * D);
  out[1] = V1 * t[1];
  out[2] = -V1 * t0[1];
  if (o < 2) return;
  out[3] = V2 * t[1] * t[1] + V1 * t[2];
  out[4] = -V2 * t[1] * t0[1];
  out[5] = V2 * t0[1] * t0[1] - V1 * t0[2];
}

void bm_sf_window_offset(double* out, const double* ec, const double* ac, const double* oa, int o,
                         double x) {
  double f[3];
  window_ratio(f, ac[2], -ec[5], x - oa[4]);
  const double a = ac[1];
  put(out, o, a + (1 - a) * f[0], (1 - a) * f[1], (1 - a) * f[2]);
}

void bm_sf_window(double* out, const double* ec, const double* ac, const int32_t* n, int o,
                  double x) {
  double f[3];
  window_ratio(f, -ac[7], ac[8], x - n[3]);
  put(out, o, ec[1] * f[0], ec[1] * f[1], ec[1] * f[2]);
}

void bm_sf_fermi_amp(double* out, const double* ec, const double* ac, const int32_t* n, int o,
                     double x) {
  const Logistic F = logistic(-ac[11], x - n[3]);
  put(out, o, ec[2] * F.v, ec[2] * F.d, ec[2] * F.d2);
}

void bm_sf_window_args(double* out, int o, double x, double c, double d, double e) {
  double f[3];
  window_ratio(f, d, e, x);
  put(out, o, c * f[0], c * f[1], c * f[2]);
}

void bm_sf_window_gauss(double* out, const double* ez, const double* azA, const double* azB,
                        const double* oaA, const double* oaB, double d, double e, int o) {
  double w[3];
  bm_sf_window_args(w, 2, e - oaA[4] - oaB[4], 1, -(azA[0] + azB[0]) / 2, (azA[1] + azB[1]) / 2);
  double G[3];
  gauss_form(G, ez[3], 2 - d - w[0]);
  out[0] = G[0];
  if (o < 1) return;
  out[1] = -G[1];
  out[2] = -G[1] * w[1];
  if (o < 2) return;
  out[3] = G[2];
  out[4] = G[2] * w[1];
  out[5] = G[2] * w[1] * w[1] - G[1] * w[2];
}

void bm_sf_pexp_linear(double* out, const double* eb, int o, double b, double y, double z) {
  double v = 0, d1 = 0, d2 = 0;
  if (b > 0x1p-64) {
    const double P = std::pow(b, eb[4]), X = std::exp(eb[3] * (P - 1));
    v = -eb[0] * b * X;
    d1 = -eb[0] * X * (1 + eb[3] * eb[4] * P);
    d2 = -eb[0] * X * eb[3] * eb[4] * P * (eb[4] + eb[3] * eb[4] * P + 1) / b;
  }
  out[0] = v - eb[1] * y - eb[2] * z;
  if (o < 1) return;
  out[1] = d1;
  out[2] = -eb[1];
  out[3] = -eb[2];
  if (o >= 2) out[4] = d2;
}

namespace {

// exp(l . x + c) as a jet: gradient l f, Hessian l l^T f.
Jet3 exp_linear(const double* l, double arg) {
  Jet3 j;
  j.v = std::exp(arg);
  for (int k = 0; k < 3; ++k) j.g[k] = l[k] * j.v;
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k) j.h[k] = l[p] * l[q] * j.v;
  return j;
}

} // namespace

void bm_sf_gauss_exp3(double* out, const double* eb, const int32_t* nA, const int32_t* nB, int o,
                      double x, double y, double z) {
  const double a = eb[6], x0 = eb[7], wd = eb[8], m = eb[9], l = eb[10], e = eb[11];
  Jet3 A;
  {
    double f[3];
    gauss_form(f, wd, x - x0);
    A.v = -a * f[0];
    A.g[0] = -a * f[1];
    A.h[0] = -a * f[2];
  }
  const double ly[3] = {m, -m, 0}, lz[3] = {m, 0, -m};
  const Jet3 By = exp_linear(ly, m * (x - y)), Bz = exp_linear(lz, m * (x - z));
  Jet3 B;
  B.v = By.v + Bz.v;
  for (int k = 0; k < 3; ++k) B.g[k] = By.g[k] + Bz.g[k];
  for (int k = 0; k < 6; ++k) B.h[k] = By.h[k] + Bz.h[k];
  // 1 / (1 + l exp(e (y + z - V))) as a function of u = y + z.
  Jet3 C;
  {
    const double q = l * std::exp(e * (y + z - nA[3] - nB[3])), f = 1 / (1 + q);
    const double f1 = -e * q * f * f, f2 = e * e * q * f * f * (2 * q * f - 1);
    C.v = f;
    C.g[1] = C.g[2] = f1;
    C.h[2] = C.h[4] = C.h[5] = f2; // yy, zy, zz
  }
  const Jet3 E = A * B * C;
  out[0] = E.v;
  if (o < 1) return;
  for (int k = 0; k < 3; ++k) out[1 + k] = E.g[k];
  if (o < 2) return;
  for (int k = 0; k < 6; ++k) out[4 + k] = E.h[k];
}

void bm_sf_dist_exp(double* out, const double* A, const double* B, const double* ey, int o) {
  const double d0 = A[0] - B[0], d1 = A[1] - B[1], d2 = A[2] - B[2];
  const double r = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  const double r0 = ey[1], k = ey[2];
  const double v = ey[0] * std::exp(k * (2 - r / r0 - r0 / r));
  const double a1 = k * (-1 / r0 + r0 / (r * r)), a2 = -2 * k * r0 / (r * r * r);
  const double f[3] = {v, v * a1, v * (a1 * a1 + a2)};
  radial_to_cartesian(out, A, B, f, o);
}

void bm_sf_cos_poly(double* out, const double* ez, const double* cs, int o, double x) {
  const double c = cs[0], S = cs[1] + kBmTorsionGuard;
  const double q = std::sqrt(S), qi = 1 / q, q3 = qi / S, q5 = q3 / S;
  const double a0 = ez[0] / 2, a1 = ez[1], a2 = ez[2] / 2;
  out[0] = a2 * (q - 3 * c + 4 * c * c * c / S) + a0 * (q + c) + x * a1 * (q - c * c * qi);
  if (o < 1) return;
  out[1] = a2 * (-3 + 12 * c * c / S) + a0 - 2 * x * a1 * c * qi;
  out[2] = a2 * (0.5 * qi - 4 * c * c * c / (S * S)) + a0 * 0.5 * qi +
           x * a1 * (0.5 * qi + 0.5 * c * c * q3);
  out[3] = a1 * (q - c * c * qi);
  if (o < 2) return;
  out[4] = a2 * 24 * c / S - 2 * x * a1 * qi;
  out[5] = -a2 * 12 * c * c / (S * S) + x * a1 * c * q3;
  out[6] = a2 * (-0.25 * q3 + 8 * c * c * c / (S * S * S)) - a0 * 0.25 * q3 +
           x * a1 * (-0.25 * q3 - 0.75 * c * c * q5);
  out[7] = -2 * a1 * c * qi;
  out[8] = a1 * (0.5 * qi + 0.5 * c * c * q3);
}

void bm_sf_sin_sq(double* out, const double* ez, const double* cs, int o) {
  const double c = cs[0], S = cs[1] + kBmTorsionGuard, a = ez[4];
  const double q = std::sqrt(S), qi = 1 / q, q3 = qi / S, q5 = q3 / S;
  out[0] = a * (c * c * qi + 1 - q);
  if (o < 1) return;
  out[1] = 2 * a * c * qi;
  out[2] = a * (-0.5 * c * c * q3 - 0.5 * qi);
  if (o < 2) return;
  out[3] = 2 * a * qi;
  out[4] = -a * c * q3;
  out[5] = a * (0.75 * c * c * q5 + 0.25 * q3);
}

void bm_pair_decay(double* out, const double* A, const double* B, const bm_ob_entry& ob,
                   const double* oaA, const double* oaB, int channels, int o) {
  const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], r = std::sqrt(r2);
  const int stride = o <= 0 ? 1 : (o == 1 ? 4 : 10);
  for (int c = 0; c < channels; ++c) {
    double* blk = out + c * stride;
    const double r0 = ob.v[c] != 0 ? ob.v[c] : (oaA[c] + oaB[c]) / 2;
    const double k = ob.v[3 + c], p = ob.v[6 + c];
    const double q = k * std::pow(r / r0, p), g = std::exp(-q);
    blk[0] = g;
    if (o < 1) continue;
    const double l = -g * q * p / r2;
    for (int a = 0; a < 3; ++a) blk[1 + a] = l * d[a];
    if (o < 2) continue;
    const double h = ((q * p) * (q * p) - (p - 2) * q * p) * g / (r2 * r2);
    int m = 4;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a) blk[m++] = h * d[a] * d[b] + (a == b ? l : 0);
  }
}

} // namespace talvero
