// Analytic scalar forms of the bond model and their derivatives.
#include "models/bond_model/bm_forms.hpp"

#include "models/bond_model/bm_dual.hpp"
#include "models/bond_model/bm_jet.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace talvero {

namespace {

// Slots above order o are left untouched, so a caller asking for o = 0 may pass a one-element
// buffer and must not read out[1] or out[2] afterwards.
template <class T>
void put(T* out, int o, bm_arg<T> f, bm_arg<T> d, bm_arg<T> d2) {
  out[0] = f;
  if (o >= 1) out[1] = d;
  if (o >= 2) out[2] = d2;
}

// The logistic 1 / (1 + exp(-k x)) with derivatives in x.
template <class T>
struct Logistic {
  T v, d, d2;
};
// A negative k gives the falling form 1 / (1 + exp(|k| x)), which bm_sf_expm1_fermi and
// bm_sf_fermi_amp rely on. There is no pointer argument to deduce T from, so callers name it
// explicitly.
template <class T>
Logistic<T> logistic_forms(bm_arg<T> k, bm_arg<T> x) {
  // Taking the exponential of -|k x| keeps e in [0, 1], so it cannot overflow for large arguments.
  // The sign of k x then selects the matching form: for k x = -1000, e underflows to 0 and v = e /
  // (1 + e) = 0, where exp(1000) would have been infinite.
  const T e = bm_exp(-bm_fabs(k * x));
  const T v = k * x >= 0 ? 1 / (1 + e) : e / (1 + e);
  // Both derivatives follow from the value alone: v' = k v (1 - v) and v'' = k^2 v (1 - v)(1 -
  // 2v). At x = 0 with k = 4 this gives v = 0.5, v' = 1 and v'' = 0.
  const T w = v * (1 - v);
  return {v, k * w, k * k * w * (1 - 2 * v)};
}

// (2 + e) / (1 + e + r), e = exp(a u), r = exp(b u), with derivatives in u.
template <class T>
void window_ratio(T* f, bm_arg<T> a, bm_arg<T> b, bm_arg<T> u) {
  // At u = 0 both exponentials are 1, so the ratio is 3 / 3 = 1 whatever a and b are. The callers
  // build their normalisation on this point.
  const T e = bm_exp(a * u), r = bm_exp(b * u);
  const T N = 2 + e, N1 = a * e, N2 = a * a * e;
  const T D = 1 + e + r, D1 = a * e + b * r, D2 = a * a * e + b * b * r;
  f[0] = N / D;
  // Quotient rule with N / D already replaced by f[0]. All three slots are filled regardless of
  // order, so f needs room for three values.
  f[1] = (N1 - f[0] * D1) / D;
  f[2] = N2 / D - 2 * N1 * D1 / (D * D) - N * D2 / (D * D) + 2 * N * D1 * D1 / (D * D * D);
}

// Radial function f(r) of the pair (A, B) mapped to Cartesian derivatives by A.
template <class T>
void radial_to_cartesian(T* out, const T* A, const T* B, const T* f, int o) {
  out[0] = f[0];
  if (o < 1) return;
  // From here on r is a divisor, so A and B must not coincide when derivatives are requested; the
  // value alone has no such condition.
  const T d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const T r = bm_sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const T g = f[1] / r;
  for (int a = 0; a < 3; ++a) out[1 + a] = g * d[a];
  if (o < 2) return;
  const T h = (f[2] - g) / (r * r);
  int k = 4;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a) out[k++] = h * d[a] * d[b] + (a == b ? g : 0);
}

// The softened arc cosine; with a dual argument its first two derivatives
// carry their directional derivatives (the third by differences of the
// analytic second is not needed: the kernels take at most one derivative).
void acos_soft(double* t, int o, double x, double c0) { spf_acos_soft(t, o, x, c0); }
// Order 2 is requested whatever o is, because the dual part of t[1] already needs the second
// derivative. The dual part of t[2] would need a third one, so at o >= 2 it is set to NaN rather
// than to a plausible number; below that order bm_sf_angle_well does not read t[2].
void acos_soft(bm_dual* t, int o, const bm_dual& x, double c0) {
  double u[3];
  spf_acos_soft(u, 2, x.v, c0);
  t[0] = {u[0], u[1] * x.d};
  t[1] = {u[1], u[2] * x.d};
  t[2] = {u[2], o >= 2 ? std::nan("") : 0.0};
}

} // namespace

template <class T>
void bm_sf_stair(T* out, const double* ea, const int32_t* n, int mode, int o, bm_arg<T> x) {
  // The integer counts become doubles here, so (c - m) / 2 below keeps its half: c - m = 3 gives
  // 1.5, not 1.
  const double c = n[2], m = n[3], p = ea[2];
  const T r = x - c;
  T z = 0, z1 = 0, z2 = 0;
  // Above the threshold the step z and its derivatives stay zero. At or below it, z falls by about
  // one for every two units of r.
  if (r <= 0) {
    // Truncation moves h towards zero, so h - k lies in (-1, 0] and g in (0, 1]. For r = -3: h =
    // -1.5, k = -1, g = 0.5, hence E = exp(-p) and z = -1 - exp(-p).
    const T h = r / 2, k = bm_trunc(h), g = 1 + h - k;
    const T E = bm_exp(-4 * p * g * g);
    z = k - E;
    // k is treated as constant and dg/dr = 1/2, which turns the factor 8 p g into 4 p g. The value
    // itself jumps by exp(-4p) at r = 0, -2, -4 and so on, and these formulas do not contain that
    // jump; it is small only when p is large.
    z1 = 4 * p * g * E;
    z2 = 4 * p * E * (0.5 - 4 * p * g * g);
  }
  // The results of mode 0 and mode > 0 add up to x - m, and their derivatives to 1 and 0. A change
  // to one of these branches has to be mirrored in the other to keep the split exact.
  if (mode < 0)
    put(out, o, z, z1, z2);
  else if (mode == 0)
    put(out, o, (c - m) / 2 + z, z1, z2);
  else
    put(out, o, x - (c - m) / 2 - z - m, 1 - z1, -z2);
}

// Product rule for x times the logistic. With ea[1] = 2 and ea[3] = 4, x = 0 gives value 0, slope
// 2 * 0.5 = 1 and second derivative 2 * 2 * 1 = 4.
template <class T>
void bm_sf_ramp(T* out, const double* ea, int o, bm_arg<T> x) {
  const Logistic<T> L = logistic_forms<T>(ea[3], x);
  const double a = ea[1];
  put(out, o, a * x * L.v, a * (L.v + x * L.d), a * (2 * L.d + x * L.d2));
}

template <class T>
void bm_sf_fermi(T* out, const double* ea, int which, int o, bm_arg<T> x) {
  const double b = ea[which ? 10 : 8], c = ea[which ? 11 : 9];
  // e includes the prefactor b, so f' = -c e f^2 and f'' = c^2 e f^2 (2 e f - 1) need no separate
  // b. For b = c = 1 at x = 0: e = 1, f = 0.5, f' = -0.25 and f'' = 0.
  const T e = b * bm_exp(c * x), f = 1 / (1 + e);
  put(out, o, f, -c * e * f * f, c * c * e * f * f * (2 * e * f - 1));
}

template <class T>
void bm_sf_ratio_fermi(T* out, const double* ea, const int32_t* n, int o, bm_arg<T> x) {
  const double m = n[3];
  // m + x must not be zero. The rational factor is R = x q with R' = m q^2 and R'' = -2 m q^3; m =
  // x = 4 gives q = 1/8, R = 0.5, R' = 0.0625 and R'' = -0.015625. The product with the logistic
  // then follows the Leibniz rule.
  const T q = 1 / (m + x);
  const T R = x * q, R1 = m * q * q, R2 = -2 * m * q * q * q;
  const Logistic<T> L = logistic_forms<T>(ea[5], x);
  put(out, o, R * L.v, R1 * L.v + R * L.d, R2 * L.v + 2 * R1 * L.d + R * L.d2);
}

template <class T>
void bm_sf_expm1_fermi(T* out, const double* ea, int o, bm_arg<T> x) {
  const double a = ea[4], d = ea[6];
  const T ex = bm_exp(d * x);
  // expm1 keeps the digits that exp(d x) - 1 would lose near x = 0, and makes the value vanish
  // there. The derivatives have no such subtraction, so they use the plain exponential.
  const T N = a * bm_expm1(d * x), N1 = a * d * ex, N2 = a * d * d * ex;
  const Logistic<T> F = logistic_forms<T>(-ea[5], x); // 1 / (1 + exp(ea[5] x))
  put(out, o, N * F.v, N1 * F.v + N * F.d, N2 * F.v + 2 * N1 * F.d + N * F.d2);
}

// The 21-value block holds the value at 0, two scalar derivatives at 1-2, the Cartesian gradient
// at 3-5, scalar second derivatives at 6-8, mixed ones at 9-11 and 12-14, and the packed Cartesian
// Hessian at 15-20. oc is the Cartesian order and os the scalar order; parts not requested are
// left unwritten. out must not overlap bo, because bo[1] to bo[5] are read again after out[1] to
// out[5] are written.
template <class T>
void bm_chain_scalar(T* out, const T* bo, const T* f, int oc, int os) {
  out[0] = f[0];
  if (os >= 1) {
    out[1] = f[1] * bo[1];
    out[2] = f[1] * bo[2];
  }
  if (oc >= 1)
    for (int a = 3; a < 6; ++a) out[a] = f[1] * bo[a];
  if (os >= 2) {
    // Second derivatives follow f' b_ij + f'' b_i b_j. With f' = 2, f'' = 3, bo[1] = 0.5 and bo[6]
    // = 1 this is 2 + 0.75 = 2.75.
    out[6] = f[1] * bo[6] + f[2] * bo[1] * bo[1];
    out[7] = f[1] * bo[7] + f[2] * bo[1] * bo[2];
    out[8] = f[1] * bo[8] + f[2] * bo[2] * bo[2];
  }
  // Mixed terms need f[2] even when oc and os are both 1, so callers must supply all three entries
  // of f whatever the orders are.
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

// Computed through expm1 so that a tiny k b survives: for k b = 1e-20 the result is 1e-20, where 1
// - exp(-k b) would round to 0.
template <class T>
void exp_decay(T* f, bm_arg<T> k, bm_arg<T> b) {
  const T E = bm_exp(-k * b);
  f[0] = -bm_expm1(-k * b);
  f[1] = k * E;
  f[2] = -k * k * E;
}

// x is the distance from the centre. Callers subtract the centre first, which leaves the
// derivatives unchanged because the shift has unit slope. At x = 0 the result is 1, 0 and -2w.
template <class T>
void gauss_form(T* f, bm_arg<T> w, bm_arg<T> x) {
  const T G = bm_exp(-w * x * x);
  f[0] = G;
  f[1] = -2 * w * x * G;
  f[2] = (4 * w * w * x * x - 2 * w) * G;
}

} // namespace

template <class T>
void bm_sf_power_decay_chain(T* out, const T* bo, const double* ec, const double* ac, int oc,
                             int os) {
  // These zeros are the result for b <= 0. The block still goes through bm_chain_scalar, so the
  // requested derivatives are written in that case too instead of keeping old contents.
  T f[3] = {0, 0, 0};
  const T b = bo[0];
  // The branch keeps b out of the power and the divisions below unless it is positive.
  if (b > 0) {
    const double k = ac[0], p = ec[6];
    const T bp = bm_pow(b, p), E = bm_exp(-k * bp);
    f[0] = -bm_expm1(-k * bp);
    f[1] = k * p * bp / b * E;
    // Both terms of f'' share the factor k p b^(p-2) E. For k = 1, p = 2, b = 1 the bracket is 1 -
    // 2 = -1, so f'' = -2 exp(-1), while f' = 2 exp(-1).
    f[2] = E * k * p * bp / (b * b) * ((p - 1) - k * p * bp);
  }
  bm_chain_scalar(out, bo, f, oc, os);
}

template <class T>
void bm_sf_exp_decay_chain(T* out, const T* bo, const double* ey, int oc, int os) {
  T f[3];
  exp_decay(f, ey[3], bo[0]);
  bm_chain_scalar(out, bo, f, oc, os);
}

template <class T>
void bm_sf_exp_decay_pair_chain(T* out, const T* bo, const double* azA, const double* azB, int oc,
                                int os) {
  T f[3];
  // The arithmetic mean makes the result independent of which type is passed as A and which as B.
  exp_decay(f, (azA[2] + azB[2]) / 2, bo[0]);
  bm_chain_scalar(out, bo, f, oc, os);
}

template <class T>
void bm_sf_gauss_pair_chain(T* out, const T* bo, const double* azA, const double* azB, int oc,
                            int os) {
  T f[3];
  // The centre shift does not depend on b, so the derivatives of gauss_form in its own argument
  // are already those in b, as bm_chain_scalar expects.
  gauss_form(f, (azA[4] + azB[4]) / 2, bo[0] - (azA[3] + azB[3]) / 2);
  bm_chain_scalar(out, bo, f, oc, os);
}

template <class T>
void bm_sf_gauss(T* out, const double* ac, int o, bm_arg<T> x) {
  // gauss_form fills three slots at any order, so it works on a local array and put copies only
  // what out has room for.
  T f[3];
  gauss_form(f, ac[9], x - ac[6]);
  put(out, o, f[0], f[1], f[2]);
}

template <class T>
void bm_sf_gauss2(T* out, const double* ac, int o, bm_arg<T> x, bm_arg<T> y) {
  const double al = ac[13], be = ac[12];
  const T u = x - ac[10], v = x - y;
  // With G = exp(-A), first derivatives are -A_i G and second ones (A_i A_j - A_ij) G, where A_xx
  // = 2(al + be), A_xy = -2 be and A_yy = 2 be. For al = be = 1, x = 1, y = 0 and ac[10] = 0: Ax =
  // 4 and Ay = -2, so xx = 12 G, yx = -6 G and yy = 2 G.
  const T A = al * u * u + be * v * v;
  const T Ax = 2 * al * u + 2 * be * v, Ay = -2 * be * v;
  const T G = bm_exp(-A);
  out[0] = G;
  if (o < 1) return;
  out[1] = -Ax * G;
  out[2] = -Ay * G;
  if (o < 2) return;
  out[3] = (Ax * Ax - 2 * (al + be)) * G;
  out[4] = (Ax * Ay + 2 * be) * G;
  out[5] = (Ay * Ay - 2 * be) * G;
}

template <class T>
void bm_sf_ref_angle(T* out, int o, bm_arg<T> s, double b, double c, double p) {
  // The switch e falls from 2 at s <= 0 to 0 at s >= 2, where the reference angle is exactly pi.
  // The two power pieces meet at s = 1 with equal value 1 and equal slope -p, but their second
  // derivatives have opposite signs there, so the curvature jumps unless p = 1.
  T e = 0, e1 = 0, e2 = 0;
  if (s <= 0) {
    e = 2;
  } else if (s < 1) {
    const T sp = bm_pow(s, p);
    e = 2 - sp;
    e1 = -p * sp / s;
    e2 = -p * (p - 1) * sp / (s * s);
  } else if (s < 2) {
    // In this branch t lies in (0, 1], which keeps the divisions by t defined. For p = 2 and s =
    // 1.5: t = 0.5, e = 0.25, e1 = -1 and e2 = 2.
    const T t = 2 - s, tp = bm_pow(t, p);
    e = tp;
    e1 = -p * tp / t;
    e2 = p * (p - 1) * tp / (t * t);
  }
  const T X = bm_exp(-c * e);
  const T t0 = std::numbers::pi + b * (X - 1);
  // d/ds of b X = -b c X e', second: b X (c^2 e'^2 - c e'').
  put(out, o, t0, -b * c * X * e1, b * X * (c * c * e1 * e1 - c * e2));
}

template <class T>
void bm_sf_angle_well(T* out, const double* ec, const double* ac, int o, bm_arg<T> x, bm_arg<T> s,
                      double c0) {
  T t[3] = {0, 0, 0}, t0[3] = {0, 0, 0};
  // The order is clamped to 0..2 before it is passed on, since o itself may be negative or above
  // 2.
  acos_soft(t, o < 2 ? (o < 1 ? 0 : 1) : 2, x, c0);
  bm_sf_ref_angle(t0, o, s, ec[3], ac[5], ac[4]);
  const double A = ec[0], k = ec[4];
  // t depends only on x and t0 only on s, so D has slope t' in x and -t0' in s. That is where the
  // minus signs in out[2], out[4] and the last term of out[5] come from, and why no mixed
  // derivative of D appears.
  const T D = t[0] - t0[0];
  const T X = bm_exp(-k * D * D);
  out[0] = -A * bm_expm1(-k * D * D);
  if (o < 1) return;
  // V1 and V2 are the first and second derivatives of the well in D. Both the value and V1 are
  // zero at D = 0, where V2 = 2 A k.
  const T V1 = 2 * A * k * D * X, V2 = A * X * (2 * k - 4 * k * k * D * D);
  out[1] = V1 * t[1];
  out[2] = -V1 * t0[1];
  if (o < 2) return;
  out[3] = V2 * t[1] * t[1] + V1 * t[2];
  out[4] = -V2 * t[1] * t0[1];
  out[5] = V2 * t0[1] * t0[1] - V1 * t0[2];
}

template <class T>
void bm_sf_window_offset(T* out, const double* ec, const double* ac, const double* oa, int o,
                         bm_arg<T> x) {
  T f[3];
  window_ratio(f, ac[2], -ec[5], x - oa[4]);
  const double a = ac[1];
  // The weights a and 1 - a sum to one, so the result is 1 at x = oa[4] for any a. The added
  // constant enters the value only.
  put(out, o, a + (1 - a) * f[0], (1 - a) * f[1], (1 - a) * f[2]);
}

template <class T>
void bm_sf_window(T* out, const double* ec, const double* ac, const int32_t* n, int o,
                  bm_arg<T> x) {
  T f[3];
  window_ratio(f, -ac[7], ac[8], x - n[3]);
  // At x = n[3] the ratio is 1, so the value there is ec[1].
  put(out, o, ec[1] * f[0], ec[1] * f[1], ec[1] * f[2]);
}

template <class T>
void bm_sf_fermi_amp(T* out, const double* ec, const double* ac, const int32_t* n, int o,
                     bm_arg<T> x) {
  // The minus sign selects the falling logistic, and its derivatives already carry it. At x = n[3]
  // with ec[2] = 6 and ac[11] = 2 the value is 3, the slope -3 and the second derivative 0.
  const Logistic<T> F = logistic_forms<T>(-ac[11], x - n[3]);
  put(out, o, ec[2] * F.v, ec[2] * F.d, ec[2] * F.d2);
}

// Here d and e are the exponents of the two exponentials and c the amplitude; in
// bm_sf_window_gauss the same letters d and e name the independent variables.
template <class T>
void bm_sf_window_args(T* out, int o, bm_arg<T> x, double c, double d, double e) {
  T f[3];
  window_ratio(f, d, e, x);
  put(out, o, c * f[0], c * f[1], c * f[2]);
}

template <class T>
void bm_sf_window_gauss(T* out, const double* ez, const double* azA, const double* azB,
                        const double* oaA, const double* oaB, bm_arg<T> d, bm_arg<T> e, int o) {
  T w[3];
  bm_sf_window_args(w, 2, e - oaA[4] - oaB[4], 1, -(azA[0] + azB[0]) / 2, (azA[1] + azB[1]) / 2);
  T G[3];
  // The Gaussian argument u = 2 - d - w(e) has slopes -1 in d and -w' in e. Odd powers of u
  // therefore bring a minus sign: out[1] and out[2] are negated, out[3] and out[4] are not, and
  // -G' w'' remains in out[5]. When e equals oaA[4] + oaB[4], w is 1 and the peak sits at d = 1.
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

template <class T>
void bm_sf_pexp_linear(T* out, const double* eb, int o, bm_arg<T> b, bm_arg<T> y, bm_arg<T> z) {
  T v = 0, d1 = 0, d2 = 0;
  // The second derivative divides by b, so at or below 2^-64 the b term and its derivatives are
  // left at zero. The linear terms in y and z still apply.
  if (b > 0x1p-64) {
    const T P = bm_pow(b, eb[4]), X = bm_exp(eb[3] * (P - 1));
    v = -eb[0] * b * X;
    // With q = eb[3] eb[4] P, the slope is -eb[0] X (1 + q) and the second derivative -eb[0] X q
    // (1 + q + eb[4]) / b. At b = 1, P and X are both 1, so the term equals -eb[0].
    d1 = -eb[0] * X * (1 + eb[3] * eb[4] * P);
    d2 = -eb[0] * X * eb[3] * eb[4] * P * (eb[4] + eb[3] * eb[4] * P + 1) / b;
  }
  out[0] = v - eb[1] * y - eb[2] * z;
  if (o < 1) return;
  out[1] = d1;
  out[2] = -eb[1];
  out[3] = -eb[2];
  // y and z enter linearly, so the only nonzero second derivative is the one in b, and it is the
  // only one stored.
  if (o >= 2) out[4] = d2;
}

namespace {

// exp(l . x + c) as a jet: gradient l f, Hessian l l^T f.
template <class T>
Jet3T<T> exp_linear(const double* l, bm_arg<T> arg) {
  // arg must be the linear form with exactly the coefficients l, since the gradient and Hessian
  // are built from l alone. The loop order xx, yx, yy, zx, zy, zz has to match the packing used by
  // the jet product.
  Jet3T<T> j;
  j.v = bm_exp(arg);
  for (int k = 0; k < 3; ++k) j.g[k] = l[k] * j.v;
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k) j.h[k] = l[p] * l[q] * j.v;
  return j;
}

} // namespace

template <class T>
void bm_sf_gauss_exp3(T* out, const double* eb, const int32_t* nA, const int32_t* nB, int o,
                      bm_arg<T> x, bm_arg<T> y, bm_arg<T> z) {
  // The form is a product of three jets in (x, y, z): a negative Gaussian in x, a sum of two
  // exponentials of differences, and a switch in y + z. For x = y = z = x0, y + z = nA[3] + nB[3]
  // and l = 1 the factors are -a, 2 and 0.5, so the value is -a.
  const double a = eb[6], x0 = eb[7], wd = eb[8], m = eb[9], l = eb[10], e = eb[11];
  // Only the x slots are assigned below; the y and z slots must be zero for the product to be
  // right, so this relies on a new jet starting out zeroed. The same holds for the x slots of C.
  Jet3T<T> A;
  {
    T f[3];
    gauss_form(f, wd, x - x0);
    A.v = -a * f[0];
    A.g[0] = -a * f[1];
    A.h[0] = -a * f[2];
  }
  const double ly[3] = {m, -m, 0}, lz[3] = {m, 0, -m};
  const Jet3T<T> By = exp_linear<T>(ly, m * (x - y)), Bz = exp_linear<T>(lz, m * (x - z));
  Jet3T<T> B;
  B.v = By.v + Bz.v;
  for (int k = 0; k < 3; ++k) B.g[k] = By.g[k] + Bz.g[k];
  for (int k = 0; k < 6; ++k) B.h[k] = By.h[k] + Bz.h[k];
  // 1 / (1 + l exp(e (y + z - V))) as a function of u = y + z.
  Jet3T<T> C;
  {
    const T q = l * bm_exp(e * (y + z - nA[3] - nB[3])), f = 1 / (1 + q);
    const T f1 = -e * q * f * f, f2 = e * e * q * f * f * (2 * q * f - 1);
    C.v = f;
    // The switch depends on y and z only through their sum, so both first derivatives equal f1 and
    // all of yy, zy and zz equal f2.
    C.g[1] = C.g[2] = f1;
    C.h[2] = C.h[4] = C.h[5] = f2; // yy, zy, zz
  }
  // The jet product works out the value, gradient and Hessian together; the order o only limits
  // how much is copied out.
  const Jet3T<T> E = A * B * C;
  out[0] = E.v;
  if (o < 1) return;
  for (int k = 0; k < 3; ++k) out[1 + k] = E.g[k];
  if (o < 2) return;
  for (int k = 0; k < 6; ++k) out[4 + k] = E.h[k];
}

template <class T>
void bm_sf_dist_exp(T* out, const T* A, const T* B, const double* ey, int o) {
  const T d0 = A[0] - B[0], d1 = A[1] - B[1], d2 = A[2] - B[2];
  // r and ey[1] are divisors even for the value alone, so neither may be zero here.
  const T r = bm_sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  const double r0 = ey[1], k = ey[2];
  const T v = ey[0] * bm_exp(k * (2 - r / r0 - r0 / r));
  // a1 and a2 are the derivatives of the exponent, giving v' = v a1 and v'' = v (a1^2 + a2). At r
  // = r0 the exponent and a1 are both zero, so the value is ey[0] and the gradient vanishes.
  const T a1 = k * (-1 / r0 + r0 / (r * r)), a2 = -2 * k * r0 / (r * r * r);
  const T f[3] = {v, v * a1, v * (a1 * a1 + a2)};
  radial_to_cartesian(out, A, B, f, o);
}

template <class T>
void bm_sf_cos_poly(T* out, const double* ez, const T* cs, int o, bm_arg<T> x) {
  // The guard is a constant shift, so derivatives in S are also derivatives in cs[1]. It keeps the
  // inverse powers of S finite when cs[1] is 0.
  const T c = cs[0], S = cs[1] + kBmTorsionGuard;
  const T q = bm_sqrt(S), qi = 1 / q, q3 = qi / S, q5 = q3 / S;
  const double a0 = ez[0] / 2, a1 = ez[1], a2 = ez[2] / 2;
  // With cos t = c / q these are the terms q (1 + cos 3t), q (1 + cos t) and q (1 - cos 2t)
  // written without trigonometric calls; the 2 from 1 - cos 2t = 2 (1 - cos^2 t) cancels the half
  // that the other two coefficients carry. For c = 1 and s = 1 the x term vanishes and the value
  // is ez[0] + ez[2], up to the guard.
  out[0] = a2 * (q - 3 * c + 4 * c * c * c / S) + a0 * (q + c) + x * a1 * (q - c * c * qi);
  if (o < 1) return;
  out[1] = a2 * (-3 + 12 * c * c / S) + a0 - 2 * x * a1 * c * qi;
  out[2] = a2 * (0.5 * qi - 4 * c * c * c / (S * S)) + a0 * 0.5 * qi +
           x * a1 * (0.5 * qi + 0.5 * c * c * q3);
  out[3] = a1 * (q - c * c * qi);
  if (o < 2) return;
  // Second derivatives come in the order cc, sc, ss, xc, xs. The form is linear in x, so xx is
  // zero and callers must not expect a tenth slot.
  out[4] = a2 * 24 * c / S - 2 * x * a1 * qi;
  out[5] = -a2 * 12 * c * c / (S * S) + x * a1 * c * q3;
  out[6] = a2 * (-0.25 * q3 + 8 * c * c * c / (S * S * S)) - a0 * 0.25 * q3 +
           x * a1 * (-0.25 * q3 - 0.75 * c * c * q5);
  out[7] = -2 * a1 * c * qi;
  out[8] = a1 * (0.5 * qi + 0.5 * c * c * q3);
}

template <class T>
void bm_sf_sin_sq(T* out, const double* ez, const T* cs, int o) {
  const T c = cs[0], S = cs[1] + kBmTorsionGuard;
  const double a = ez[4];
  const T q = bm_sqrt(S), qi = 1 / q, q3 = qi / S, q5 = q3 / S;
  // Apart from the guard, s = 1 gives a c^2: the value is 0 at c = 0 and a at c = 1 or c = -1.
  out[0] = a * (c * c * qi + 1 - q);
  if (o < 1) return;
  out[1] = 2 * a * c * qi;
  out[2] = a * (-0.5 * c * c * q3 - 0.5 * qi);
  if (o < 2) return;
  out[3] = 2 * a * qi;
  out[4] = -a * c * q3;
  out[5] = a * (0.75 * c * c * q5 + 0.25 * q3);
}

template <class T>
void bm_pair_decay(T* out, const T* A, const T* B, const bm_ob_entry& ob, const double* oaA,
                   const double* oaB, int channels, int o) {
  const T d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const T r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], r = bm_sqrt(r2);
  // Channel blocks are packed without gaps, so their position depends on the order: at o = 1,
  // channel 2 starts at out[8], at o = 2 at out[20].
  const int stride = o <= 0 ? 1 : (o == 1 ? 4 : 10);
  for (int c = 0; c < channels; ++c) {
    T* blk = out + c * stride;
    // A zero entry means no pair-specific radius, and the mean of the two type radii is used
    // instead. The table holds three radii, then three k, then three p, so channels must not
    // exceed 3; a fourth would read a k as its radius.
    const double r0 = ob.v[c] != 0 ? ob.v[c] : (oaA[c] + oaB[c]) / 2;
    const double k = ob.v[3 + c], p = ob.v[6 + c];
    const T q = k * bm_pow(r / r0, p), g = bm_exp(-q);
    blk[0] = g;
    if (o < 1) continue;
    // l is g'/r and h below is (g'' - g'/r) / r^2, the same split as in radial_to_cartesian, but
    // written in powers of r^2 so the shared distance is reused for the channels. At r = r0, q
    // equals k and the value is exp(-k).
    const T l = -g * q * p / r2;
    for (int a = 0; a < 3; ++a) blk[1 + a] = l * d[a];
    if (o < 2) continue;
    const T h = ((q * p) * (q * p) - (p - 2) * q * p) * g / (r2 * r2);
    int m = 4;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a) blk[m++] = h * d[a] * d[b] + (a == b ? l : T(0));
  }
}

// The header only declares these templates and their bodies are in this source file, so other
// sources can link only against the instantiations listed here. A new form needs an entry in this
// list and, for dual arguments, one in the list below.
template void bm_sf_stair<double>(double* out, const double* ea, const int32_t* n, int mode, int o,
                                  bm_arg<double> x);
template void bm_sf_ramp<double>(double* out, const double* ea, int o, bm_arg<double> x);
template void bm_sf_fermi<double>(double* out, const double* ea, int which, int o,
                                  bm_arg<double> x);
template void bm_sf_ratio_fermi<double>(double* out, const double* ea, const int32_t* n, int o,
                                        bm_arg<double> x);
template void bm_sf_expm1_fermi<double>(double* out, const double* ea, int o, bm_arg<double> x);
template void bm_chain_scalar<double>(double* out, const double* bo, const double* f, int oc,
                                      int os);
template void bm_sf_power_decay_chain<double>(double* out, const double* bo, const double* ec,
                                              const double* ac, int oc, int os);
template void bm_sf_exp_decay_chain<double>(double* out, const double* bo, const double* ey, int oc,
                                            int os);
template void bm_sf_exp_decay_pair_chain<double>(double* out, const double* bo, const double* azA,
                                                 const double* azB, int oc, int os);
template void bm_sf_gauss_pair_chain<double>(double* out, const double* bo, const double* azA,
                                             const double* azB, int oc, int os);
template void bm_sf_gauss<double>(double* out, const double* ac, int o, bm_arg<double> x);
template void bm_sf_gauss2<double>(double* out, const double* ac, int o, bm_arg<double> x,
                                   bm_arg<double> y);
template void bm_sf_ref_angle<double>(double* out, int o, bm_arg<double> s, double b, double c,
                                      double p);
template void bm_sf_angle_well<double>(double* out, const double* ec, const double* ac, int o,
                                       bm_arg<double> x, bm_arg<double> s, double c0);
template void bm_sf_window_offset<double>(double* out, const double* ec, const double* ac,
                                          const double* oa, int o, bm_arg<double> x);
template void bm_sf_window<double>(double* out, const double* ec, const double* ac,
                                   const int32_t* n, int o, bm_arg<double> x);
template void bm_sf_fermi_amp<double>(double* out, const double* ec, const double* ac,
                                      const int32_t* n, int o, bm_arg<double> x);
template void bm_sf_window_args<double>(double* out, int o, bm_arg<double> x, double c, double d,
                                        double e);
template void bm_sf_window_gauss<double>(double* out, const double* ez, const double* azA,
                                         const double* azB, const double* oaA, const double* oaB,
                                         bm_arg<double> d, bm_arg<double> e, int o);
template void bm_sf_pexp_linear<double>(double* out, const double* eb, int o, bm_arg<double> b,
                                        bm_arg<double> y, bm_arg<double> z);
template void bm_sf_gauss_exp3<double>(double* out, const double* eb, const int32_t* nA,
                                       const int32_t* nB, int o, bm_arg<double> x, bm_arg<double> y,
                                       bm_arg<double> z);
template void bm_sf_dist_exp<double>(double* out, const double* A, const double* B,
                                     const double* ey, int o);
template void bm_sf_cos_poly<double>(double* out, const double* ez, const double* cs, int o,
                                     bm_arg<double> x);
template void bm_sf_sin_sq<double>(double* out, const double* ez, const double* cs, int o);
template void bm_pair_decay<double>(double* out, const double* A, const double* B,
                                    const bm_ob_entry& ob, const double* oaA, const double* oaB,
                                    int channels, int o);
// The same forms over bm_dual: the analytic derivatives up to order o are evaluated with dual
// numbers, so their dual parts carry one further derivative along the seeded direction.
template void bm_sf_stair<bm_dual>(bm_dual* out, const double* ea, const int32_t* n, int mode,
                                   int o, bm_arg<bm_dual> x);
template void bm_sf_ramp<bm_dual>(bm_dual* out, const double* ea, int o, bm_arg<bm_dual> x);
template void bm_sf_fermi<bm_dual>(bm_dual* out, const double* ea, int which, int o,
                                   bm_arg<bm_dual> x);
template void bm_sf_ratio_fermi<bm_dual>(bm_dual* out, const double* ea, const int32_t* n, int o,
                                         bm_arg<bm_dual> x);
template void bm_sf_expm1_fermi<bm_dual>(bm_dual* out, const double* ea, int o, bm_arg<bm_dual> x);
template void bm_chain_scalar<bm_dual>(bm_dual* out, const bm_dual* bo, const bm_dual* f, int oc,
                                       int os);
template void bm_sf_power_decay_chain<bm_dual>(bm_dual* out, const bm_dual* bo, const double* ec,
                                               const double* ac, int oc, int os);
template void bm_sf_exp_decay_chain<bm_dual>(bm_dual* out, const bm_dual* bo, const double* ey,
                                             int oc, int os);
template void bm_sf_exp_decay_pair_chain<bm_dual>(bm_dual* out, const bm_dual* bo,
                                                  const double* azA, const double* azB, int oc,
                                                  int os);
template void bm_sf_gauss_pair_chain<bm_dual>(bm_dual* out, const bm_dual* bo, const double* azA,
                                              const double* azB, int oc, int os);
template void bm_sf_gauss<bm_dual>(bm_dual* out, const double* ac, int o, bm_arg<bm_dual> x);
template void bm_sf_gauss2<bm_dual>(bm_dual* out, const double* ac, int o, bm_arg<bm_dual> x,
                                    bm_arg<bm_dual> y);
template void bm_sf_ref_angle<bm_dual>(bm_dual* out, int o, bm_arg<bm_dual> s, double b, double c,
                                       double p);
template void bm_sf_angle_well<bm_dual>(bm_dual* out, const double* ec, const double* ac, int o,
                                        bm_arg<bm_dual> x, bm_arg<bm_dual> s, double c0);
template void bm_sf_window_offset<bm_dual>(bm_dual* out, const double* ec, const double* ac,
                                           const double* oa, int o, bm_arg<bm_dual> x);
template void bm_sf_window<bm_dual>(bm_dual* out, const double* ec, const double* ac,
                                    const int32_t* n, int o, bm_arg<bm_dual> x);
template void bm_sf_fermi_amp<bm_dual>(bm_dual* out, const double* ec, const double* ac,
                                       const int32_t* n, int o, bm_arg<bm_dual> x);
template void bm_sf_window_args<bm_dual>(bm_dual* out, int o, bm_arg<bm_dual> x, double c, double d,
                                         double e);
template void bm_sf_window_gauss<bm_dual>(bm_dual* out, const double* ez, const double* azA,
                                          const double* azB, const double* oaA, const double* oaB,
                                          bm_arg<bm_dual> d, bm_arg<bm_dual> e, int o);
template void bm_sf_pexp_linear<bm_dual>(bm_dual* out, const double* eb, int o, bm_arg<bm_dual> b,
                                         bm_arg<bm_dual> y, bm_arg<bm_dual> z);
template void bm_sf_gauss_exp3<bm_dual>(bm_dual* out, const double* eb, const int32_t* nA,
                                        const int32_t* nB, int o, bm_arg<bm_dual> x,
                                        bm_arg<bm_dual> y, bm_arg<bm_dual> z);
template void bm_sf_dist_exp<bm_dual>(bm_dual* out, const bm_dual* A, const bm_dual* B,
                                      const double* ey, int o);
template void bm_sf_cos_poly<bm_dual>(bm_dual* out, const double* ez, const bm_dual* cs, int o,
                                      bm_arg<bm_dual> x);
template void bm_sf_sin_sq<bm_dual>(bm_dual* out, const double* ez, const bm_dual* cs, int o);
template void bm_pair_decay<bm_dual>(bm_dual* out, const bm_dual* A, const bm_dual* B,
                                     const bm_ob_entry& ob, const double* oaA, const double* oaB,
                                     int channels, int o);

void bm_sf_stair_table(const double* ea, const int32_t* n) {
  // The central difference divides by 2h = 2^-11, which is the factor 2048 in the output; it must
  // change together with h. Both i / 32 and the shifts by h are exact in binary, so the sample
  // points add no rounding error.
  const double h = 0x1p-12;
  for (int i = 0; i <= 128; ++i) {
    const double x = i / 32.0;
    double o[3], p[3], m[3];
    bm_sf_stair(o, ea, n, 0, 2, x);
    // The shifted samples ask for order 1 only, so p[2] and m[2] stay unset and are not read.
    // Where x - n[2] is 0, -2 or -4 the two samples lie on opposite sides of a jump, and the
    // printed deviation then includes a term of size 2048 exp(-4 ea[2]).
    bm_sf_stair(p, ea, n, 0, 1, x + h);
    bm_sf_stair(m, ea, n, 0, 1, x - h);
    std::printf("x=%11.8lf f=%11.8lf f1=%13.8lf (%11.8lf) f2=%15.8lf (%11.8lf)\n", x, o[0], o[1],
                o[1] - (p[0] - m[0]) * 2048, o[2], o[2] - (p[1] - m[1]) * 2048);
  }
}

} // namespace talvero
