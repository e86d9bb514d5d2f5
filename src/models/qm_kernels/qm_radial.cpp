// Pair radial functions.
#include "models/qm_kernels/qm_radial.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <cmath>

namespace talvero {

namespace {

// Evaluates scalar functions of a distance together with their first and second derivatives. The
// damped and screened terms first form a kernel or damping factor as a triple of value, slope and
// curvature, apply the cut-off to that triple, and only then multiply by a polynomial or inverse
// power with the product rule. Derivatives taken in a scaled argument gain one factor of the scale
// per order. The inverse powers divide by r, so r must be positive there.
void write(double* value, double* d1, double* d2, const double* f, int order) {
  *value = f[0];
  if (order >= 1 && d1) *d1 = f[1];
  if (order >= 2 && d2) *d2 = f[2];
}

// d2 alone is enough for order 2; write skips a null d1.
int order_of(const double* d1, const double* d2) { return d2 ? 2 : (d1 ? 1 : 0); }

// f <- 1 + (f - 1) s(r) for the damping functions.
void blend_to_one(double* f, int order, double rc, double r) {
  // The cut-off pulls towards 0, so f is shifted to make 1 the limit: f = 0.4 at s = 0.5 goes to
  // -0.6, -0.3 and then 0.7. From rc on f is 1 with zero derivatives.
  f[0] -= 1.0;
  qm_radial_cutoff(f, order, r, 0.75 * rc, rc);
  f[0] += 1.0;
}

} // namespace

void qm_radial_kernel(double* out, int kind, int order, double u, double a) {
  const double E = std::exp(-a * u);
  if (kind == 0) {
    out[0] = E;
    if (order >= 1) out[1] = -a * E;
    if (order >= 2) out[2] = a * a * E;
    return;
  }
  // With F = E^2 the derivatives need no further exponentials. At u = 0, E = F = 1 and g = 0.5
  // give 0.5, 0 and -a^2/2.
  const double F = E * E, g = 1.0 / (1.0 + F);
  out[0] = E * g;
  if (order >= 1) out[1] = -a * E * g * g * (1.0 - F);
  if (order >= 2) out[2] = a * a * E * g * g * g * (1.0 - 6.0 * F + F * F);
}

void qm_radial_cutoff(double* f, int order, double r, double r_on, double r_off) {
  // This return also keeps a disabled cut-off (r_off <= 0) away from the division by the window
  // width.
  if (r_off <= 0 || r <= r_on) return;
  if (r >= r_off) {
    for (int k = 0; k <= order; ++k) f[k] = 0.0;
    return;
  }
  const double w = 2.0 / (r_off - r_on);
  // t runs from -1 at r_on to 1 at r_off, and w is dt/dr: for a window of 6 to 8, w = 1 and r = 7
  // gives t = 0.
  const double t = (r - 0.5 * (r_on + r_off)) * w;
  double S[3];
  spf_smooth_step(S, order, t);
  const double s = 0.5 * (1.0 - S[0]);
  const double s1 = order >= 1 ? -0.5 * w * S[1] : 0.0;
  const double s2 = order >= 2 ? -0.5 * w * w * S[2] : 0.0;
  // Highest order first: each line reads the lower orders before they are scaled.
  if (order >= 2) f[2] = s * f[2] + 2.0 * s1 * f[1] + s2 * f[0];
  if (order >= 1) f[1] = s * f[1] + s1 * f[0];
  f[0] *= s;
}

void qm_pair_radial_term(double* value, double* d1, double* d2, const qm_radial_rec& p, double scale,
                         double prefactor, double r, double rc) {
  const int order = order_of(d1, d2);
  const double a = qm_radial_alpha(p) * scale;
  // !(a > 0) also refuses a NaN exponent (a 0/0 scale mean).
  if (!(a > 0) || (rc > 0 && r >= rc)) {
    const double zero[3] = {0, 0, 0};
    write(value, d1, d2, zero, order);
    return;
  }
  // Dividing by a is possible only after the test above; a * u equals a r - y0.
  const double u = r - qm_radial_y0(p) / a, b = prefactor;
  const double c0 = qm_radial_c(p, 0), c1 = qm_radial_c(p, 1), c2 = qm_radial_c(p, 2);
  // The Laguerre series in 2 a u, sorted by powers of u: c1 contributes 3 - 2 a u, c2 contributes
  // 6 - 8 a u + 2 a^2 u^2, each times b.
  const double m = -(2.0 * c1 + 8.0 * c2) * a * b, q = 2.0 * c2 * a * a * b;
  const double poly[3] = {b * (c0 + 3.0 * c1 + 6.0 * c2) + m * u + q * u * u, m + 2.0 * q * u, 2.0 * q};
  double K[3] = {0, 0, 0};
  qm_radial_kernel(K, p.form, order, u, a);
  // Only the kernel is switched; the product rule below carries the cut-off into the whole term.
  if (rc > 0) qm_radial_cutoff(K, order, r, 0.75 * rc, rc);
  const double f[3] = {poly[0] * K[0], poly[0] * K[1] + poly[1] * K[0],
                       poly[0] * K[2] + 2.0 * poly[1] * K[1] + poly[2] * K[0]};
  write(value, d1, d2, f, order);
}

void qm_saturated_radial_term(double* out, const qm_radial_rec& p, int order, double scale,
                              double prefactor, double r, double rc) {
  const double a = qm_radial_alpha(p) * scale, h = qm_radial_c(p, 0) * prefactor;
  double F[3] = {0, 0, 0};
  spf_exp_cutoff_long(F, order, a * r - qm_radial_y0(p), a * rc - qm_radial_y0(p));
  const double g = 1.0 / (1.0 + F[0]);
  out[0] = h * F[0] * g;
  // From d/dF of F/(1 + F) = 1/(1 + F)^2; F is differentiated by its scaled argument, hence a here
  // and a^2 below.
  if (order >= 1) out[1] = h * a * F[1] * g * g;
  if (order >= 2) out[2] = h * a * a * (F[2] - 2.0 * F[1] * F[1] * g) * g * g;
}

void qm_damped_dispersion_term(double* value, double* d1, double* d2, int sign, int order, double b,
                               double k, double r, double rc) {
  // A zero, negative or NaN b gives 0 for the whole term, not the undamped k/r^6.
  if (!(b > 0)) {
    const double zero[3] = {0, 0, 0};
    write(value, d1, d2, zero, order);
    return;
  }
  const double h[3] = {k / std::pow(r, 6), -6.0 * k / std::pow(r, 7), 42.0 * k / std::pow(r, 8)};
  double f[3] = {0, 0, 0};
  spf_tang_toennies(f, 9, order, b * r);
  f[1] *= b;
  f[2] *= b * b;
  if (rc > 0) blend_to_one(f, order, rc, r);
  // Subtracting after the blend makes the short-range complement vanish from rc on, while the
  // other sign leaves plain k/r^6 there.
  if (sign < 0) f[0] -= 1.0;
  const double out[3] = {h[0] * f[0], h[0] * f[1] + h[1] * f[0],
                         h[0] * f[2] + 2.0 * h[1] * f[1] + h[2] * f[0]};
  write(value, d1, d2, out, order);
}

void qm_damped_multipole_term(double* value, double* d1, double* d2, const qm_radial_rec& p, int n,
                              int sign, double scale, double k, double r, double rc, int order) {
  const double b = qm_radial_alpha(p) * scale;
  if (!(b > 0)) {
    const double zero[3] = {0, 0, 0};
    write(value, d1, d2, zero, order);
    return;
  }
  const double u[3] = {k / std::pow(r, n + 1), -(n + 1) * k / std::pow(r, n + 2),
                       (n + 1) * (n + 2) * k / std::pow(r, n + 3)};
  double F[3] = {0, 0, 0};
  spf_tang_toennies(F, 2 * n, order, b * r);
  F[1] *= b;
  F[2] *= b * b;
  double W0 = std::exp(-b * r);
  // Builds b^(2n)/(2n)! factor by factor: n = 2 gives (b^2/2)(b^2/12) = b^4/24.
  for (int i = 1; i <= n; ++i) W0 *= b * b / (2.0 * i * (2.0 * i - 1.0));
  double W[3] = {W0, -b * W0, b * b * W0};
  // T(r) = r^n q(r), q = A + B r + C r^2.
  const double c0 = qm_radial_c(p, 0), c1 = qm_radial_c(p, 1), c2 = qm_radial_c(p, 2);
  const double A = c0 + c1 * (2 * n + 3) + c2 * (n + 2) * (2 * n + 3);
  const double B = -2.0 * b * c1 - 2.0 * (2 * n + 4) * b * c2, C = 2.0 * b * b * c2;
  const double q[3] = {A + B * r + C * r * r, B + 2.0 * C * r, 2.0 * C};
  const double rn = std::pow(r, n);
  // The guards keep negative powers of r out for small n, where these derivatives are zero.
  const double rn1 = n >= 1 ? n * std::pow(r, n - 1) : 0.0;
  const double rn2 = n >= 2 ? n * (n - 1) * std::pow(r, n - 2) : 0.0;
  const double T[3] = {rn * q[0], rn1 * q[0] + rn * q[1], rn2 * q[0] + 2.0 * rn1 * q[1] + rn * q[2]};
  if (rc > 0) {
    // F goes to 1 and W to 0, so beyond rc only k/r^(n+1) remains, or nothing when sign < 0.
    blend_to_one(F, order, rc, r);
    qm_radial_cutoff(W, order, r, 0.75 * rc, rc);
  }
  if (sign < 0) F[0] -= 1.0;
  const double out[3] = {u[0] * F[0] + T[0] * W[0],
                         u[0] * F[1] + u[1] * F[0] + T[1] * W[0] + T[0] * W[1],
                         u[0] * F[2] + 2.0 * u[1] * F[1] + u[2] * F[0] + T[2] * W[0] +
                             2.0 * T[1] * W[1] + T[0] * W[2]};
  write(value, d1, d2, out, order);
}

void qm_inverse_power_term(double* value, double* d1, double* d2, int n, double r, double k) {
  const double v = k / std::pow(r, n + 1);
  *value = v;
  if (!d1) return;
  *d1 = -(n + 1) * v / r;
  // Built from *d1, so d2 is written only together with d1. For n = 0, k = 1, r = 2 the results
  // are 0.5, -0.25 and 0.25.
  if (d2) *d2 = -(n + 2) * *d1 / r;
}

void qm_coulomb_radial_term(double s, double r, double rc, double* value, double* d1, double* d2,
                            const double* p, int kind, int order) {
  const double b = s * p[0];
  const double c0 = b * (p[1] + 3.0 * p[2] + 6.0 * p[3]), c1 = -b * b * (2.0 * p[2] + 8.0 * p[3]);
  const double c2 = 2.0 * p[3] * b * b * b;
  const double P = c0 + c1 * r + c2 * r * r, P1 = c1 + 2.0 * c2 * r, P2 = 2.0 * c2;
  double E = std::exp(-b * r), E1 = -b * E, E2 = b * b * E;
  if (rc > 0 && r > 0.75 * rc) {
    if (r >= rc) {
      E = E1 = E2 = 0.0;
    } else {
      double S[3] = {0, 0, 0};
      spf_smooth_step(S, order, (r - 0.875 * rc) / (0.125 * rc));
      const double w = 0.5 * (1.0 - S[0]), w1 = -S[1] / (0.25 * rc);
      const double w2 = -S[2] / ((0.125 * rc) * (0.125 * rc)) / 2.0;
      // The uncut values are saved because E and E1 are overwritten before the later lines need
      // them.
      const double e0 = E, e1 = E1, e2 = E2;
      E = w * e0;
      E1 = w * e1 + w1 * e0;
      E2 = w * e2 + 2.0 * w1 * e1 + w2 * e0;
    }
  }
  // E is already switched here: from rc on the term is 1/r for kind > 0 and 0 otherwise.
  const double T = kind > 0 ? 1.0 - E : (kind < 0 ? -E : 0.0);
  *value = E * P + T / r;
  if (order < 1) return;
  // Derivative of T/r as (T' - T/r)/r; T' is -E1 for both non-zero kinds.
  const double g1 = kind != 0 ? (-E1 - T / r) / r : 0.0;
  *d1 = E1 * P + E * P1 + g1;
  if (order < 2) return;
  const double g2 = kind != 0 ? (-E2 - 2.0 * g1) / r : 0.0;
  *d2 = E2 * P + 2.0 * E1 * P1 + E * P2 + g2;
}

void qm_coulomb_bare_term(double* value, double* d1, double* d2, double r) {
  *value = 1.0 / r;
  if (!d1) return;
  *d1 = -1.0 / (r * r);
  if (d2) *d2 = 2.0 / (r * r * r);
}

void qm_distance_derivs(double* r, double* g, double* h, const double* v, int order) {
  // From order 1 on v must not be zero, since g and h divide by its length.
  const double rr = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  *r = rr;
  if (order >= 1)
    for (int i = 0; i < 3; ++i) g[i] = v[i] / rr;
  if (order >= 2) {
    int k = 0;
    // For v = (0, 0, 2) this gives xx = yy = 0.5 and zeros elsewhere: r has no curvature along v.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) h[k++] = ((i == j ? 1.0 : 0.0) - v[i] * v[j] / (rr * rr)) / rr;
  }
}

} // namespace talvero
