/*
 * Evaluates functions of one distance, or of two arm lengths and the angle between them, and turns
 * their scalar derivatives into Cartesian ones. Radial functions form V, V' and V'' by the product
 * and chain rules and pass them to mm_radial_assemble, which builds the vector and the packed
 * block. Angular functions first fill a table of inverse powers per arm, damped or plain, and
 * angle_from_tables combines the two. Decaying factors come from cutoff_pair_functions, whose
 * derivatives are by its scaled argument, so callers multiply in the steepness. Functions ending
 * in _add accumulate into out; the others overwrite it.
 */
#include "models/mm_terms/mm_pair_functions.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <cmath>

namespace talvero {

namespace {

double distance(double* d, const double* P, const double* Q) {
  d[0] = P[0] - Q[0];
  d[1] = P[1] - Q[1];
  d[2] = P[2] - Q[2];
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Second-derivative pairs of the packed order xx, xy, yy, xz, yz, zz.
constexpr int pack_a_pair_functions[6] = {0, 0, 1, 0, 1, 2};
constexpr int pack_b_pair_functions[6] = {0, 1, 1, 2, 2, 2};

// Value and derivatives of E(x; xc) into e[0..2] (unused entries zero).
void cutoff_pair_functions(double* e, int order, double x, double xc) {
  // Callers scale and combine e[1] and e[2] even at order 0, so all three must hold a number. The
  // order is capped because e has room for three values only.
  e[0] = e[1] = e[2] = 0.0;
  spf_exp_cutoff_long(e, order > 2 ? 2 : order, x, xc);
}

// Adds the pair result of V, V', V'' (scaled by nothing) to out.
void radial_add(double* out, const double* d, double r, int order, double V, double V1, double V2) {
  double tmp[10];
  // The assembly overwrites its target, so it goes through tmp; it fills just the first n entries
  // for this order, and the rest of tmp must not be read.
  mm_radial_assemble(tmp, d, r, order, V, V1, V2);
  const int n = order <= 0 ? 1 : order == 1 ? 4 : 10;
  for (int k = 0; k < n; ++k) out[k] += tmp[k];
}

// Radial table (12 doubles) of the arm of an angular form.
void arm_table(double* t, int kind, int order, double x, double alpha, double r0, double rc) {
  // A kind other than 2 ignores alpha, r0 and rc, so such an arm has no cut-off.
  for (int k = 0; k < 12; ++k) t[k] = 0.0;
  if (kind == 2)
    mm_radial_damped_powers(t, order, x, alpha, r0, rc);
  else
    mm_radial_inverse_powers(t, order, x);
}

// Angular result from the two arms' radial tables f (arm A - M) and g (arm
// B - M).
void angle_from_tables(double* out, const double* A, const double* B, const double* M,
                       const double* p, const double* f, const double* g, int order) {
  double u[3], v[3];
  const double la = distance(u, A, M), lb = distance(v, B, M);
  const double s = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  // The Legendre series rewritten in powers of the cosine: P2 = (3c^2 - 1)/2 and P3 = (5c^3 -
  // 3c)/2. For p = (0, 0, 1, 0), K = (-0.5, 0, 1.5, 0), which gives 1 at c = 1.
  const double K[4] = {p[0] - 0.5 * p[2], p[1] - 1.5 * p[3], 1.5 * p[2], 2.5 * p[3]};
  const double sp[4] = {1.0, s, s * s, s * s * s};
  double V = 0.0;
  // The cosine is s / (la lb); the x^-k in f[k] and g[k] supply the divisions, so s enters
  // undivided. An arm beyond its cut-off has a table of zeros, which removes the constant k = 0
  // term too.
  for (int k = 0; k < 4; ++k) V += K[k] * f[k] * g[k] * sp[k];
  out[0] = V;
  if (order < 1) return;
  // Partial derivatives by s, by arm length la and by lb, treated as three independent variables;
  // the Cartesian parts follow by the chain rule.
  double Vs = 0.0, Va = 0.0, Vb = 0.0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) Vs += k * K[k] * f[k] * g[k] * sp[k - 1];
    Va += K[k] * f[4 + k] * g[k] * sp[k];
    Vb += K[k] * f[k] * g[4 + k] * sp[k];
  }
  double eu[3], ev[3];
  for (int c = 0; c < 3; ++c) {
    eu[c] = u[c] / la;
    ev[c] = v[c] / lb;
    // ds/dA is v and ds/dB is u, while a length changes along its own unit vector. Both arms must
    // have non-zero length.
    out[1 + c] = Vs * v[c] + Va * eu[c];
    out[4 + c] = Vs * u[c] + Vb * ev[c];
  }
  if (order < 2) return;
  double Vss = 0.0, Vsa = 0.0, Vsb = 0.0, Vaa = 0.0, Vab = 0.0, Vbb = 0.0;
  for (int k = 0; k < 4; ++k) {
    if (k > 1) Vss += k * (k - 1) * K[k] * f[k] * g[k] * sp[k - 2];
    if (k > 0) {
      Vsa += k * K[k] * f[4 + k] * g[k] * sp[k - 1];
      Vsb += k * K[k] * f[k] * g[4 + k] * sp[k - 1];
    }
    Vaa += K[k] * f[8 + k] * g[k] * sp[k];
    Vab += K[k] * f[4 + k] * g[4 + k] * sp[k];
    Vbb += K[k] * f[k] * g[8 + k] * sp[k];
  }
  for (int q = 0; q < 6; ++q) {
    const int i = pack_a_pair_functions[q], j = pack_b_pair_functions[q];
    const double dij = i == j ? 1.0 : 0.0;
    // s is linear in A, so Vs does not appear in this block; the last term is the curvature of the
    // length la itself.
    out[7 + q] = Vss * v[i] * v[j] + Vsa * (v[i] * eu[j] + eu[i] * v[j]) + Vaa * eu[i] * eu[j] +
                 Va * (dij - eu[i] * eu[j]) / la;
    out[22 + q] = Vss * u[i] * u[j] + Vsb * (u[i] * ev[j] + ev[i] * u[j]) + Vbb * ev[i] * ev[j] +
                  Vb * (dij - ev[i] * ev[j]) / lb;
  }
  // Here Vs does appear, on the diagonal, because d2s/dA_i dB_j is 1 for i = j. The block is not
  // symmetric, so all nine elements are stored.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      out[13 + i + 3 * j] = (i == j ? Vs : 0.0) + Vss * v[i] * u[j] + Vsa * eu[i] * u[j] +
                            Vsb * v[i] * ev[j] + Vab * eu[i] * ev[j];
}

// Shared part of the saturating forms: r, d and the r-derivatives of F.
double saturation_input(double* F, double* d, const double* x1, const double* x2, int order,
                        double a, double o, double rc) {
  const double r = distance(d, x1, x2);
  cutoff_pair_functions(F, order, a * (r - o), a * (rc - o));
  // Derivatives by a (r - o) become derivatives by r: one factor a per order.
  F[1] *= a;
  F[2] *= a * a;
  return r;
}

// The pair result of a saturating form; two coincident points have no pair
// direction: the value stands and the derivatives are taken as 0.
void saturation_assemble(double* out, const double* d, double r, int order, double V, double V1,
                         double V2) {
  if (r > 0.0) {
    mm_radial_assemble(out, d, r, order, V, V1, V2);
    return;
  }
  out[0] = V;
  const int n = order <= 0 ? 1 : order == 1 ? 4 : 10;
  for (int k = 1; k < n; ++k) out[k] = 0.0;
}

} // namespace

void mm_radial_assemble(double* out, const double* d, double r, int order, double V, double V1,
                        double V2) {
  out[0] = V;
  if (order < 1) return;
  // The gradient is V' d/r. From order 1 on r must be positive; saturation_assemble keeps
  // coincident points away from this division.
  const double g = V1 / r;
  for (int c = 0; c < 3; ++c) out[1 + c] = g * d[c];
  if (order < 2) return;
  // The block is g on the diagonal plus h d d^T. For V = r^2, g = 2 and V'' = 2, so h = 0 and the
  // block is twice the unit matrix.
  const double h = (V2 - g) / (r * r);
  for (int q = 0; q < 6; ++q) {
    const int a = pack_a_pair_functions[q], b = pack_b_pair_functions[q];
    out[4 + q] = (a == b ? g : 0.0) + h * d[a] * d[b];
  }
}

void mm_radial_peak(double* out, int order, double r, double alpha, double r0, double rc) {
  const int n = order <= 0 ? 1 : order == 1 ? 2 : 3;
  // alpha is tested first, so an undamped factor stays 1 even beyond rc.
  if (alpha <= 0.0 || r > rc) {
    out[0] = alpha <= 0.0 ? 1.0 : 0.0;
    for (int k = 1; k < n; ++k) out[k] = 0.0;
    return;
  }
  double E[3];
  cutoff_pair_functions(E, order, alpha * (r - r0), alpha * (rc - r0));
  // The power prefactor has slope alpha at r0, so where E' = -E at that point the two terms of
  // out[1] cancel and r0 is stationary. r0 must not be zero.
  const double w = std::pow(r / r0, alpha * r0);
  out[0] = w * E[0];
  if (n < 2) return;
  const double w1 = alpha * r0 * w / r;
  out[1] = w * alpha * E[1] + E[0] * w1;
  if (n < 3) return;
  const double w2 = w1 * (alpha * r0 - 1.0) / r;
  out[2] = w * alpha * alpha * E[2] + 2.0 * alpha * E[1] * w1 + E[0] * w2;
}

void mm_pair_peak_linear(double* out, const double* P, const double* Q, int order, double b,
                         double c, double alpha, double r0, double rc) {
  // mm_radial_peak writes only the entries up to order, but the call below reads all three, hence
  // the zeros.
  double d[3], pk[3] = {0.0, 0.0, 0.0};
  const double r = distance(d, P, Q);
  mm_radial_peak(pk, order, r, alpha, r0, rc);
  const double L = b + c * (r - r0);
  mm_radial_assemble(out, d, r, order, L * pk[0], L * pk[1] + c * pk[0],
                     L * pk[2] + 2.0 * c * pk[1]);
}

void mm_pair_damped_coulomb(double* out, const double* P, const double* Q, int full, int order,
                            double b, double a, double rc) {
  double d[3], S[3] = {0.0, 0.0, 0.0};
  const double r = distance(d, P, Q);
  // From rc on S stays zero, leaving full / r; with full = 0 the whole pair result vanishes there.
  if (r < rc) {
    cutoff_pair_functions(S, order, a * r, a * rc);
    S[1] *= a;
    S[2] *= a * a;
  }
  const double T = (full - S[0]) / r;
  // Follows from differentiating T r = full - S once, T' r + T = -S', and for the next line twice,
  // T'' r + 2 T' = -S''.
  const double T1 = -(S[1] + T) / r;
  const double T2 = -(S[2] + 2.0 * T1) / r;
  const double ab = a * b;
  mm_radial_assemble(out, d, r, order, ab * S[0] + T, ab * S[1] + T1, ab * S[2] + T2);
}

void mm_pair_quadratic_over_r(double* out, const double* P, const double* Q, int order, double b,
                              double c, double r0) {
  double d[3];
  const double r = distance(d, P, Q);
  // With l = (r - r0)/r the derivatives need no further powers of r. For r0 = 1 and r = 2, l =
  // 0.5, so V = b + 0.5 c, V' = 0.75 c and V'' = 0.25 c. No cut-off applies.
  const double l = (r - r0) / r;
  mm_radial_assemble(out, d, r, order, b + c * (r - r0) * l, c * l * (2.0 - l),
                     c * (2.0 - 4.0 * l + 2.0 * l * l) / r);
}

void mm_pair_poly_exp_add(double* out, const double* P, const double* Q, const double* coef,
                          int order, double a, double rc) {
  double d[3];
  const double r = distance(d, P, Q);
  if (r > rc) return;
  double E[3];
  const double x = a * r;
  cutoff_pair_functions(E, order, x, a * rc);
  const double q = coef[0] + coef[1] * x + coef[2] * x * x;
  // q1 is the derivative by x, not r; the factors a and a * a in the call convert both q and E.
  const double q1 = coef[1] + 2.0 * coef[2] * x;
  radial_add(out, d, r, order, q * E[0], a * (q * E[1] + E[0] * q1),
             a * a * (q * E[2] + 2.0 * E[1] * q1 + 2.0 * coef[2] * E[0]));
}

void mm_pair_exp_add(double* out, const double* P, const double* Q, int order, double b, double a,
                     double rc) {
  double d[3];
  const double r = distance(d, P, Q);
  if (r > rc) return;
  double E[3];
  cutoff_pair_functions(E, order, a * r, a * rc);
  radial_add(out, d, r, order, b * E[0], a * b * E[1], a * a * b * E[2]);
}

void mm_radial_inverse_powers(double* out, int order, double x) {
  // x must be non-zero. Entries above the requested order are left unwritten.
  const double y = 1.0 / x;
  out[0] = 1.0;
  out[1] = y;
  out[2] = y * y;
  out[3] = y * y * y;
  if (order < 1) return;
  out[4] = 0.0;
  out[5] = -out[2];
  out[6] = -2.0 * out[3];
  out[7] = -3.0 * out[3] * y;
  if (order < 2) return;
  out[8] = 0.0;
  out[9] = 2.0 * out[3];
  out[10] = 6.0 * out[3] * y;
  out[11] = 12.0 * out[3] * y * y;
}

void mm_radial_damped_powers(double* out, int order, double x, double alpha, double r0, double rc) {
  const int n = order <= 0 ? 4 : order == 1 ? 8 : 12;
  // Tested before alpha, because mm_radial_peak would return 1 beyond rc for alpha <= 0.
  if (x > rc) {
    for (int k = 0; k < n; ++k) out[k] = 0.0;
    return;
  }
  double D[3] = {1.0, 0.0, 0.0};
  if (alpha > 0.0) mm_radial_peak(D, order, x, alpha, r0, rc);
  double p[12];
  mm_radial_inverse_powers(p, order, x);
  for (int k = 0; k < 4; ++k) {
    out[k] = D[0] * p[k];
    if (order >= 1) out[4 + k] = D[1] * p[k] + D[0] * p[4 + k];
    // Product rule for D(x) x^-k; the order tests also keep unwritten entries of p from being
    // read.
    if (order >= 2) out[8 + k] = D[2] * p[k] + 2.0 * D[1] * p[4 + k] + D[0] * p[8 + k];
  }
}

void mm_angle_legendre(double* out, const double* A, const double* B, const double* M,
                       const double* p, int order) {
  double u[3], v[3], f[12], g[12];
  mm_radial_inverse_powers(f, order, distance(u, A, M));
  mm_radial_inverse_powers(g, order, distance(v, B, M));
  angle_from_tables(out, A, B, M, p, f, g, order);
}

void mm_angle_legendre_damped(double* out, const double* A, const double* B, const double* M,
                              const double* p, int kind1, double alpha1, double alpha2, double r01,
                              double r02, double rc1, double rc2, int kind2, int order) {
  double u[3], v[3], f[12], g[12];
  arm_table(f, kind1, order, distance(u, A, M), alpha1, r01, rc1);
  arm_table(g, kind2, order, distance(v, B, M), alpha2, r02, rc2);
  angle_from_tables(out, A, B, M, p, f, g, order);
}

void mm_radial_saturated(double* out, const double* x1, const double* x2, int order, double b,
                         double a, double o, double rc) {
  double F[3], d[3];
  const double r = saturation_input(F, d, x1, x2, order, a, o, rc);
  // With w = 1/(1 + F), dw/dr = -F' w^2, which gives the powers of w below. F = 1 yields b/2, and
  // large F approaches b.
  const double w = 1.0 / (1.0 + F[0]);
  saturation_assemble(out, d, r, order, b * F[0] * w, b * F[1] * w * w,
                      b * (F[2] * w * w - 2.0 * F[1] * F[1] * w * w * w));
}

void mm_radial_exp_saturated(double* out, const double* x1, const double* x2, int order, double b,
                             double a, double o, double rc) {
  double F[3], d[3];
  const double r = saturation_input(F, d, x1, x2, order, a, o, rc);
  // expm1 keeps the digits of 1 - e^-F when F is small, where a plain subtraction would lose them.
  const double e = std::exp(-F[0]);
  saturation_assemble(out, d, r, order, -b * std::expm1(-F[0]), b * e * F[1],
                      b * e * (F[2] - F[1] * F[1]));
}

void mm_radial_form(double* out, int k, const double* x1, const double* x2, int order, double b,
                    double a, double o, double rc) {
  if (k == 1)
    mm_pair_peak_linear(out, x1, x2, order, b, 0.0, a, o, rc);
  else if (k == 2)
    mm_radial_saturated(out, x1, x2, order, b, a, o, rc);
  else
    mm_radial_exp_saturated(out, x1, x2, order, b, a, o, rc);
}

} // namespace talvero
