// Radial pair functions of the MM force field.
#include "models/mm/mm_pair_functions.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <cmath>

namespace talvero {

namespace {

// Cartesian derivatives of V(r) from V, V', V'' with d = P - Q.
void radial_assembly(double* out, const double* d, double r, int order, double v, double v1,
                     double v2) {
  out[0] = v;
  if (order < 1) return;
  // V'/r turns the radial slope into a gradient along d, so r must not be zero from order 1 on.
  const double g = v1 / r;
  for (int a = 0; a < 3; ++a) out[1 + a] = g * d[a];
  if (order < 2) return;
  // Part of the second derivative along d; g alone fills the diagonal. For V = r^2, g = 2 and h =
  // 0, which leaves twice the unit matrix.
  const double h = (v2 - g) / (r * r);
  int p = 4;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) out[p++] = (a == b ? g : 0.0) + h * d[a] * d[b];
}

double separation(double* d, const double* P, const double* Q) {
  for (int a = 0; a < 3; ++a) d[a] = P[a] - Q[a];
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

void mm_radial_peak(double* out, int order, double r, double alpha, double r0, double rc) {
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  // alpha is tested before the range, so a switched-off peak stays 1 beyond rc as well.
  if (alpha <= 0.0 || r > rc) {
    out[0] = alpha <= 0.0 ? 1.0 : 0.0;
    for (int k = 1; k <= nd; ++k) out[k] = 0.0;
    return;
  }
  double e[3] = {0.0, 0.0, 0.0};
  spf_exp_cutoff_long(e, nd, alpha * (r - r0), alpha * (rc - r0));
  const double w = std::pow(r / r0, alpha * r0);
  out[0] = w * e[0];
  if (nd < 1) return;
  // Derivatives of the power w = (r/r0)^(alpha r0). With alpha = 2 and r0 = 1, w = r^2, w1 = 2r
  // and w2 = 2.
  const double w1 = alpha * r0 * w / r;
  out[1] = w * alpha * e[1] + e[0] * w1;
  if (nd < 2) return;
  const double w2 = w1 * (alpha * r0 - 1.0) / r;
  // Product rule for w e; each derivative of e brings a factor alpha because its argument is alpha
  // (r - r0).
  out[2] = w * alpha * alpha * e[2] + 2.0 * alpha * e[1] * w1 + e[0] * w2;
}

void mm_radial_damped_powers(double* out, int order, double x, double alpha, double r0,
                             double rc) {
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  if (x > rc) {
    for (int k = 0; k < 4 * (nd + 1); ++k) out[k] = 0.0;
    return;
  }
  double D[3];
  mm_radial_peak(D, nd, x, alpha, r0, rc);
  const double ix = 1.0 / x;
  double p = 1.0; // x^-k
  // p steps through 1, 1/x, 1/x^2, 1/x^3. With D constant at 1, k = 1 gives 1/x, -1/x^2 and 2/x^3.
  for (int k = 0; k < 4; ++k, p *= ix) {
    out[k] = D[0] * p;
    if (nd >= 1) out[4 + k] = (D[1] - k * D[0] * ix) * p;
    if (nd >= 2) out[8 + k] = (D[2] - 2.0 * k * D[1] * ix + k * (k + 1) * D[0] * ix * ix) * p;
  }
}

void mm_pair_peak_linear(double* out, const double* P, const double* Q, int order, double b,
                         double c, double alpha, double r0, double rc) {
  double d[3];
  const double r = separation(d, P, Q);
  double pk[3] = {0.0, 0.0, 0.0};
  mm_radial_peak(pk, order > 2 ? 2 : order, r, alpha, r0, rc);
  const double L = b + c * (r - r0);
  // The linear factor has slope c and no second derivative, so V'' lacks a c'' term. The
  // unrequested parts of pk are zero and radial_assembly does not write what they feed.
  radial_assembly(out, d, r, order, L * pk[0], L * pk[1] + c * pk[0],
                  L * pk[2] + 2.0 * c * pk[1]);
}

void mm_pair_damped_coulomb(double* out, const double* P, const double* Q, int full, int order,
                            double b, double a, double rc) {
  double d[3];
  const double r = separation(d, P, Q);
  double s[3] = {0.0, 0.0, 0.0};
  // Beyond rc, S and its derivatives stay zero and the formulas below reduce to full/r without a
  // separate branch.
  if (r < rc) {
    spf_exp_cutoff_long(s, order < 0 ? 0 : (order > 2 ? 2 : order), a * r, a * rc);
    s[1] *= a;
    s[2] *= a * a;
  }
  const double t = (full - s[0]) / r;
  // Found by differentiating r t = full - S once and twice instead of the quotient. With full = 1
  // and S = 0 this gives 1/r, -1/r^2 and 2/r^3.
  const double t1 = -(s[1] + t) / r;
  const double t2 = -(s[2] + 2.0 * t1) / r;
  radial_assembly(out, d, r, order, a * b * s[0] + t, a * b * s[1] + t1, a * b * s[2] + t2);
}

namespace {

// F = E(a (r - o); a (rc - o)) and its radial derivatives.
double saturating_input(double* F, double* d, const double* P, const double* Q, int order,
                        double a, double o, double rc) {
  const double r = separation(d, P, Q);
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  // Cleared first because the callers use all three values, while the kernel is asked for nd
  // derivatives only.
  F[0] = F[1] = F[2] = 0.0;
  spf_exp_cutoff_long(F, nd, a * (r - o), a * (rc - o));
  F[1] *= a;
  F[2] *= a * a;
  return r;
}

} // namespace

void mm_radial_saturated(double* out, const double* P, const double* Q, int order, double b,
                         double a, double o, double rc) {
  double F[3], d[3];
  const double r = saturating_input(F, d, P, Q, order, a, o, rc);
  const double s = 1.0 / (1.0 + F[0]);
  // With s = 1/(1 + F), s' = -F' s^2, hence V' = b F' s^2. At F = 1 the value is b/2.
  radial_assembly(out, d, r, order, b * F[0] * s, b * F[1] * s * s,
                  b * (F[2] * s * s - 2.0 * F[1] * F[1] * s * s * s));
}

void mm_radial_exp_saturated(double* out, const double* P, const double* Q, int order, double b,
                             double a, double o, double rc) {
  double F[3], d[3];
  const double r = saturating_input(F, d, P, Q, order, a, o, rc);
  const double e = std::exp(-F[0]);
  // expm1 keeps the digits of a small F, where 1 - e^-F would cancel to zero.
  radial_assembly(out, d, r, order, -b * std::expm1(-F[0]), b * e * F[1],
                  b * e * (F[2] - F[1] * F[1]));
}

void mm_pair_quadratic_over_r(double* out, const double* P, const double* Q, int order, double b,
                              double c, double r0) {
  double d[3];
  const double r = separation(d, P, Q);
  // l has the derivative (1 - l)/r, so V'' is 2c (1 - l)^2 / r, written out below. With c = 1, r0
  // = 1 and r = 2, l = 0.5, V - b = 0.5, V' = 0.75 and V'' = 0.25.
  const double l = (r - r0) / r;
  radial_assembly(out, d, r, order, b + c * (r - r0) * l, c * l * (2.0 - l),
                  c * (2.0 - 4.0 * l + 2.0 * l * l) / r);
}

void mm_pair_poly_exp_add(double* out, const double* P, const double* Q, const double* coef,
                          int order, double a, double rc) {
  double d[3];
  const double r = separation(d, P, Q);
  // Returning here leaves out as it was, which is right for a function that adds.
  if (r > rc) return;
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  double E[3] = {0.0, 0.0, 0.0};
  const double x = a * r;
  spf_exp_cutoff_long(E, nd, x, a * rc);
  const double q = coef[0] + coef[1] * x + coef[2] * x * x, q1 = coef[1] + 2.0 * coef[2] * x;
  // radial_assembly overwrites its target, so the term is built aside and then added.
  double t[10];
  radial_assembly(t, d, r, nd, q * E[0], a * (q * E[1] + E[0] * q1),
                  a * a * (q * E[2] + 2.0 * E[1] * q1 + 2.0 * coef[2] * E[0]));
  // Number of values filled for the order: 1, then 3 gradient and 6 packed second derivatives. The
  // rest of t is not set and must not be added.
  const int m = nd == 0 ? 1 : nd == 1 ? 4 : 10;
  for (int k = 0; k < m; ++k) out[k] += t[k];
}

void mm_pair_exp_add(double* out, const double* P, const double* Q, int order, double b,
                     double a, double rc) {
  double d[3];
  const double r = separation(d, P, Q);
  if (r > rc) return;
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  double E[3] = {0.0, 0.0, 0.0};
  spf_exp_cutoff_long(E, nd, a * r, a * rc);
  double t[10];
  radial_assembly(t, d, r, nd, b * E[0], a * b * E[1], a * a * b * E[2]);
  const int m = nd == 0 ? 1 : nd == 1 ? 4 : 10;
  for (int k = 0; k < m; ++k) out[k] += t[k];
}

} // namespace talvero
