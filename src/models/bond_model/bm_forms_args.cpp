// The scalar forms with their parameters passed as plain arguments: the same
// formulas as the record forms, for single evaluations outside the kernels.
#include "models/bond_model/bm_forms.hpp"

#include <cmath>

namespace talvero {

namespace {

// Writes value, first and second derivative up to order o.
void put1(double* out, int o, double f, double f1, double f2) {
  // Entries above order o stay untouched, so out needs room for only o + 1 values.
  out[0] = f;
  if (o >= 1) out[1] = f1;
  if (o >= 2) out[2] = f2;
}

// 1 / (1 + exp(d x)) with its two derivatives.
void logistic_forms_args(double* L, double x, double d) {
  // The exponent is never positive, so e stays within 0 and 1 and cannot overflow; the sign of d x
  // then picks the equivalent quotient. At x = 0 the results are 1/2, -d/4 and 0.
  const double e = std::exp(-std::fabs(d * x));
  const double v = d * x >= 0 ? e / (1 + e) : 1 / (1 + e);
  const double w = v * (1 - v);
  L[0] = v;
  L[1] = -d * w;
  L[2] = d * d * w * (1 - 2 * v);
}

// (f g) from f and g with their derivatives.
void product1(double* out, int o, const double* f, const double* g) {
  // All three entries of f and g are read whatever o is, so both must be filled to second order.
  put1(out, o, f[0] * g[0], f[1] * g[0] + f[0] * g[1], f[2] * g[0] + 2 * f[1] * g[1] + f[0] * g[2]);
}

} // namespace

void bm_sf_stair_args(double* out, int o, double r, double d) {
  // The record slot takes a quarter of d: d = 2 is stored as 0.5.
  const double ea[12] = {0, 0, d / 4};
  const int32_t n[4] = {0, 0, 0, 0};
  bm_sf_stair<double>(out, ea, n, -1, o, r);
}

void bm_sf_ramp_args(double* out, int o, double x, double b, double c) {
  const double ea[12] = {0, b, 0, c};
  bm_sf_ramp<double>(out, ea, o, x);
}

void bm_sf_fermi_args(double* out, int o, double x, double b, double c) {
  const double ea[12] = {0, 0, 0, 0, 0, 0, 0, 0, b, c};
  bm_sf_fermi<double>(out, ea, 0, o, x);
}

void bm_sf_ratio_fermi_args(double* out, int o, double x, double m, double q) {
  const double u = m + x;
  // Value and derivatives of x / (m + x), which needs m + x nonzero. With m = x = 1 they are 0.5,
  // 0.25 and -0.25.
  const double f[3] = {x / u, m / (u * u), -2 * m / (u * u * u)};
  double L[3];
  logistic_forms_args(L, x, q);
  product1(out, o, f, L);
}

void bm_sf_expm1_fermi_args(double* out, int o, double x, double a, double d, double b) {
  // The slots run a, b, d while the arguments run a, d, b.
  const double ea[12] = {0, 0, 0, 0, a, b, d};
  bm_sf_expm1_fermi<double>(out, ea, o, x);
}

void bm_sf_power_decay_args(double* out, int o, double s, double k, double p) {
  // Returning early keeps the divisions by s and the power of a negative base out of the formulas
  // below.
  if (s <= 0) {
    put1(out, o, 0, 0, 0);
    return;
  }
  const double sp = std::pow(s, p), e = std::exp(-k * sp);
  // With k = 1, p = 2, s = 1 both u1 and u2 are 2, so the second derivative is e (2 - 4) = -2e.
  const double u1 = k * p * sp / s, u2 = k * p * (p - 1) * sp / (s * s); // of k s^p
  put1(out, o, 1 - e, e * u1, e * (u2 - u1 * u1));
}

void bm_sf_exp_decay_args(double* out, int o, double k, double c) {
  const double e = std::exp(-k * c);
  // The derivatives are by c, the second parameter, with k held fixed.
  put1(out, o, 1 - e, k * e, -k * k * e);
}

void bm_sf_angle_well_args(double* out, int o, double x, double s, double a, double w, double b,
                           double c, double p, double c0) {
  // Here b goes to slot 3 and w to slot 4, and below p precedes c, both the reverse of the
  // argument order.
  const double ec[7] = {a, 0, 0, b, w};
  const double ac[14] = {0, 0, 0, 0, p, c};
  bm_sf_angle_well<double>(out, ec, ac, o, x, s, c0);
}

void bm_sf_fermi_amp_args(double* out, int o, double x, double a, double d) {
  double L[3];
  logistic_forms_args(L, x, d);
  put1(out, o, a * L[0], a * L[1], a * L[2]);
}

void bm_sf_pexp_args(double* out, int o, double b, double a, double k, double p) {
  const double eb[12] = {a, 0, 0, k, p};
  double v[5] = {0, 0, 0, 0, 0};
  bm_sf_pexp_linear<double>(v, eb, o, b, 0.0, 0.0);
  // v holds the value, the first derivatives by the three arguments and the second derivative by
  // the first one. Only the entries by b are passed on, hence the jump from v[1] to v[4].
  put1(out, o, v[0], v[1], v[4]);
}

void bm_sf_gauss_exp3_args(double* out, int o, double x, double y, double z, double a, double w,
                           double x0, double k, double g, double h, int v) {
  // The centre x0 is stored before the width factor w, unlike in the argument list. At order 2 out
  // receives ten values: one value, three first and six packed second derivatives.
  const double eb[12] = {0, 0, 0, 0, 0, 0, a, x0, w, k, g, h};
  const int32_t nA[4] = {0, 0, 0, v}, nB[4] = {0, 0, 0, 0};
  bm_sf_gauss_exp3<double>(out, eb, nA, nB, o, x, y, z);
}

void bm_sf_dist_exp_args(double* out, int o, double r, double r0, double k, double a) {
  // u is 0 with zero slope at r = r0, so f equals a there; for positive r and r0 it is negative
  // elsewhere, e.g. -0.5 at r = 2 r0.
  const double u = 2 - r / r0 - r0 / r, u1 = -1 / r0 + r0 / (r * r), u2 = -2 * r0 / (r * r * r);
  const double f = a * std::exp(k * u);
  put1(out, o, f, f * k * u1, f * (k * k * u1 * u1 + k * u2));
}

void bm_pair_decay_args(double* out, int o, double r, double r0, double k, double p) {
  const double q = k * std::pow(r / r0, p), g = std::exp(-q);
  // First and second derivative of q by r, both obtained from q itself, so r must be nonzero.
  const double q1 = q * p / r, q2 = q * p * (p - 1) / (r * r);
  put1(out, o, g, -g * q1, g * (q1 * q1 - q2));
}

void bm_sf_cos_series_args(double* out, double c, double s, double x1, double x2, double x3) {
  if (s <= 0) {
    out[0] = 0;
    return;
  }
  // Rounding can push c / q just past 1 in magnitude, where acos would give NaN, hence the clamp.
  // For s = 4 and c = 2, q is 2 and t is 0, so the result is 4 x1 + 4 x3.
  const double q = std::sqrt(s), t = std::acos(std::fmax(-1.0, std::fmin(1.0, c / q)));
  out[0] = q * ((1 + std::cos(t)) * x1 + (1 - std::cos(2 * t)) * x2 + (1 + std::cos(3 * t)) * x3);
}

void bm_sf_cos_poly_args(double* out, int o, double c, double s, double x1, double x2, double x3) {
  // (1 + t) x1 + 2 (1 - t^2) x2 + (1 - 3t + 4t^3) x3 with t = cos: the record
  // form with ez[0] = 2 x1, ez[1] = 2, ez[2] = 2 x3 and x = x2.
  const double ez[5] = {2 * x1, 2, 2 * x3, 0, 0};
  const double cs[2] = {c, s};
  bm_sf_cos_poly<double>(out, ez, cs, o, x2);
}

void bm_sf_sin_sq_args(double* out, int o, double c, double s, double a) {
  const double ez[5] = {0, 0, 0, 0, a};
  const double cs[2] = {c, s};
  bm_sf_sin_sq<double>(out, ez, cs, o);
}

void bm_sf_gauss_args(double* out, int o, double x, double w) {
  const double g = std::exp(-w * x * x);
  // At x = 0 this gives 1, 0 and -2w.
  put1(out, o, g, -2 * w * x * g, (4 * w * w * x * x - 2 * w) * g);
}

} // namespace talvero
