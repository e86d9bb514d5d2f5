// Short-range and range-separated exchange forms of one spin channel.
#include "dft/functionals/xc_range_separated.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "dft/functionals/xc_exchange.hpp"

namespace talvero {

namespace {

constexpr double sqrt_pi = 1.772453850905516;
constexpr double four_thirds_sqrt_pi = 2.363271801207355;  // (4/3) sqrt(pi)
constexpr double two_sqrt_pi = 3.544907701811032;
constexpr double two_over_sqrt_pi = 1.1283791670955126;

// Coefficients of the large-nu series F_sr = sum_k c_k nu^(-2k), k = 1..7:
// c_k = (-1)^k (2/3) (2/(k+1)! + 1/(k+2)! - 4/(k! (2k+1))).
constexpr double sr_c[7] = {0.1111111111111111,     -0.016666666666666666,
                            0.002380952380952381,   -0.00030864197530864197,
                            3.6075036075036075e-05, -3.815628815628816e-06,
                            3.6743092298647856e-07};

// Derivatives of f(u(r)) from those of f (in u) and of u (in r).
inline void chain1(double* out, const double* f, const double* u, int order) {
  // out must not overlap f or u: entry 1 is written before the higher entries read f[1] and u[1].
  // The callers therefore keep the inner and outer derivatives in separate arrays.
  out[0] = f[0];
  if (order < 1) return;
  out[1] = f[1] * u[1];
  if (order < 2) return;
  out[2] = f[2] * u[1] * u[1] + f[1] * u[2];
  if (order < 3) return;
  out[3] = f[3] * u[1] * u[1] * u[1] + 3.0 * f[2] * u[1] * u[2] + f[1] * u[3];
}

// Derivatives of f g for two functions of one variable.
inline void mul1(double* out, const double* f, const double* g, int order) {
  // Leibniz rule with the same demand as chain1: out must be distinct from f and g, since f[0] and
  // g[0] are read again after out[0] is written.
  out[0] = f[0] * g[0];
  if (order < 1) return;
  out[1] = f[1] * g[0] + f[0] * g[1];
  if (order < 2) return;
  out[2] = f[2] * g[0] + 2.0 * f[1] * g[1] + f[0] * g[2];
  if (order < 3) return;
  out[3] = f[3] * g[0] + 3.0 * (f[2] * g[1] + f[1] * g[2]) + f[0] * g[3];
}

// Derivatives of 1/f from those of f.
inline void reciprocal1(double* out, const double* f, int order) {
  // f[0] must be nonzero. The numerators are brought over a common power of f[0]: for f = x at x =
  // 2 the input (2, 1, 0, 0) gives 0.5, -0.25, 0.25, -0.375.
  const double r = 1.0 / f[0];
  out[0] = r;
  if (order < 1) return;
  const double r2 = r * r;
  out[1] = -f[1] * r2;
  if (order < 2) return;
  const double r3 = r2 * r;
  out[2] = (2.0 * f[1] * f[1] - f[0] * f[2]) * r3;
  if (order < 3) return;
  out[3] = (-6.0 * f[1] * f[1] * f[1] + 6.0 * f[0] * f[1] * f[2] - f[0] * f[0] * f[3]) * r3 * r;
}

// Jet in (u, v) of A(v) B(u), A and B one-variable results.
inline void separable(double* out, const double* B, const double* A, int order) {
  // The u factor B comes before the v factor A in the argument list. Swapping them still compiles
  // but exchanges the roles of the jet slots; entry 7 (uuv), for example, is B'' A'.
  out[0] = B[0] * A[0];
  if (order < 1) return;
  out[1] = B[1] * A[0];
  out[2] = B[0] * A[1];
  if (order < 2) return;
  out[3] = B[2] * A[0];
  out[4] = B[1] * A[1];
  out[5] = B[0] * A[2];
  if (order < 3) return;
  out[6] = B[3] * A[0];
  out[7] = B[2] * A[1];
  out[8] = B[1] * A[2];
  out[9] = B[0] * A[3];
}

// Number of jet entries in use up to the given order. Sums over jets stop here because the entries
// above the order are left unset.
inline int jet_len(int order) { return order <= 0 ? 1 : order == 1 ? 3 : order == 2 ? 6 : 10; }

// Coefficients (-1)^n/(n+1)! of the power series of (1 - e^-x)/x.
constexpr int s_terms = 16;
// f runs through 1/(n+1)! by repeated division and odd n gets the minus sign, so the table begins
// 1, -1/2, 1/6.
constexpr std::array<double, s_terms> s_coefficients() {
  std::array<double, s_terms> c{};
  double f = 1.0;
  for (int n = 0; n < s_terms; ++n) {
    f /= (n + 1.0);
    c[n] = (n % 2) ? -f : f;
  }
  return c;
}
constexpr std::array<double, s_terms> s_coef = s_coefficients();

// S(x) = (1 - e^-x)/x and its x-derivatives: from expm1 above x = 0.25, from
// the power series below (sixteen terms, enough for the third derivative to
// meet the closed form to rounding at the switch).
void s_series(double* out, double x, int order) {
  // The closed form comes from differentiating x S = 1 - e^-x, which gives x S' = e^-x - S, x S''
  // = -e^-x - 2 S' and x S''' = e^-x - 3 S''. Each step subtracts nearly equal numbers and divides
  // by x when x is small, so the error would grow with the order; hence the switch to the series.
  if (x > 0.25) {
    const double e = std::exp(-x);
    const double xi = 1.0 / x;
    out[0] = -std::expm1(-x) * xi;
    if (order < 1) return;
    out[1] = (e - out[0]) * xi;
    if (order < 2) return;
    out[2] = (-e - 2.0 * out[1]) * xi;
    if (order < 3) return;
    out[3] = (e - 3.0 * out[2]) * xi;
    return;
  }
  constexpr int terms = s_terms;
  const auto& coef = s_coef;
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  // Horner evaluation of all four sums in one downward pass. The guards end each derivative sum at
  // its own lowest term, so that its last power is x^0. At x = 0 the results are the finite limits
  // 1, -1/2, 1/3, -1/4.
  for (int n = terms - 1; n >= 0; --n) {
    p0 = p0 * x + coef[n];
    if (n >= 1) p1 = p1 * x + n * coef[n];
    if (n >= 2) p2 = p2 * x + n * (n - 1.0) * coef[n];
    if (n >= 3) p3 = p3 * x + n * (n - 1.0) * (n - 2.0) * coef[n];
  }
  out[0] = p0;
  if (order < 1) return;
  out[1] = p1;
  if (order < 2) return;
  out[2] = p2;
  if (order < 3) return;
  out[3] = p3;
}

// nu R^(-m) and its nu-derivatives, R = nu^2 + D, given Rm = R^(-m) and
// Ri = 1/R.
inline void nu_times_rpow(double* out, double nu, double Rm, double Ri, double m, int order) {
  // With g = R^(-m), the derivatives of nu g are g + nu g', 2 g' + nu g'' and 3 g'' + nu g'''. g1
  // to g3 hold the derivatives of g, where each differentiation of R brings a factor 2 nu.
  out[0] = nu * Rm;
  if (order < 1) return;
  const double g1 = -2.0 * m * nu * Rm * Ri;
  out[1] = Rm + nu * g1;
  if (order < 2) return;
  const double mm = 4.0 * m * (m + 1.0);
  const double g2 = -2.0 * m * Rm * Ri + mm * nu * nu * Rm * Ri * Ri;
  out[2] = 2.0 * g1 + nu * g2;
  if (order < 3) return;
  const double g3 =
      3.0 * mm * nu * Rm * Ri * Ri - 2.0 * mm * (m + 2.0) * nu * nu * nu * Rm * Ri * Ri * Ri;
  out[3] = 3.0 * g2 + nu * g3;
}

} // namespace

// ---------------------------------------------------------------------------
// Attenuated LDA exchange.

void xc_lda_sr_factor(double* r, int order, double nu) {
  // Three branches cover nu >= 0. This one is finite at nu = 0, where the factor is 1 (no
  // attenuation). It is the middle formula with expm1 replaced by -1 and erf by 1, so the two must
  // be changed together.
  if (nu < 1.0 / 6.0) {
    // erf(1/nu) = 1 and exp(-1/nu^2) = 0 to within e^-36.
    const double n2 = nu * nu;
    r[0] = 1.0 - four_thirds_sqrt_pi * nu + 2.0 * n2 - (2.0 / 3.0) * n2 * n2;
    if (order < 1) return;
    r[1] = -four_thirds_sqrt_pi + 4.0 * nu - (8.0 / 3.0) * n2 * nu;
    if (order < 2) return;
    r[2] = 4.0 - 8.0 * n2;
    if (order < 3) return;
    r[3] = -16.0 * nu;
    return;
  }
  // The terms here cancel more and more as nu grows: near nu = 3 contributions of several units
  // leave a factor of about 0.012. That is why the range ends there and the series takes over.
  if (nu < 3.0) {
    const double n2 = nu * nu;
    const double ni = 1.0 / nu;
    const double E1 = std::expm1(-ni * ni);
    const double er = std::erf(ni);
    r[0] = 1.0 + (2.0 / 3.0) * n2 - four_thirds_sqrt_pi * nu * er -
           ((4.0 / 3.0) - (2.0 / 3.0) * n2) * n2 * E1;
    if (order < 1) return;
    r[1] = (8.0 / 3.0) * nu - four_thirds_sqrt_pi * er - ((4.0 / 3.0) - (8.0 / 3.0) * n2) * nu * E1;
    if (order < 2) return;
    r[2] = (8.0 * n2 + 4.0) * E1 + 8.0;
    if (order < 3) return;
    r[3] = (1.0 + E1) * (8.0 * ni * ni + 16.0) * ni + 16.0 * nu * E1;
    return;
  }
  // Asymptotic series in y = 1/nu^2; derivatives term by term in nu.
  const double ni = 1.0 / nu;
  const double y = ni * ni;
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  // One Horner pass fills the factor and its derivatives; the common powers of 1/nu are multiplied
  // in afterwards. At nu = 3, the slowest point of this branch, the first omitted term (k = 8) is
  // below 1e-15.
  for (int k = 7; k >= 1; --k) {
    const double c = sr_c[k - 1];
    const double tk = 2.0 * k;
    p0 = p0 * y + c;
    p1 = p1 * y - tk * c;
    p2 = p2 * y + tk * (tk + 1.0) * c;
    p3 = p3 * y - tk * (tk + 1.0) * (tk + 2.0) * c;
  }
  // p0 y = F; d/dnu of c nu^(-2k) = -2k c nu^(-2k-1), and so on.
  r[0] = p0 * y;
  if (order < 1) return;
  r[1] = p1 * y * ni;
  if (order < 2) return;
  r[2] = p2 * y * ni * ni;
  if (order < 3) return;
  r[3] = p3 * y * ni * ni * ni;
}

// Gives -C_x rho^(4/3) F(nu) and its rho-derivatives, with nu = 1/(p xc_kf_factor rho^(1/3)). F is
// differentiated in nu, carried over to rho by chain1 and multiplied by the Slater power by mul1.
// There is no density cut-off, so rho must be positive whenever p is. result needs order + 1
// entries.
void xc_x_lda_attenuated(double* result, int order, double rho, double p) {
  order = xc_jet::clamp_order(order);
  // Written as a negated comparison so that a NaN p lands here too.
  if (!(p > 0.0)) {
    // p -> 0 attenuates everything: the short-range exchange vanishes.
    for (int i = 0; i <= order; ++i) result[i] = 0.0;
    return;
  }
  const double c = std::cbrt(rho);
  double nu[4];
  // power takes the value at rho and the exponent, and derives the rest. As nu goes as rho^(-1/3),
  // eight times the density halves it.
  xc_jet::power(nu, 1.0 / (p * xc_kf_factor * c), rho, -1.0 / 3.0, order);
  double F[4], g[4], a[4];
  xc_lda_sr_factor(F, order, nu[0]);
  chain1(g, F, nu, order);
  xc_jet::power(a, -xc_slater_cx * c * rho, rho, 4.0 / 3.0, order);
  mul1(result, a, g, order);
}

// The energy depends on rho alone, so just the first entry of each block receives a term. The
// density is passed on without a cut-off. For p <= 0 it returns 0 and adds zeros.
double xc_x_as(double* d1, double* d2, double* d3, const double* x, int order, double p) {
  order = xc_jet::clamp_order(order);
  double e[4];
  xc_x_lda_attenuated(e, order, x[0], p);
  if (order >= 1) d1[0] += e[1];
  if (order >= 2) d2[0] += e[2];
  if (order >= 3) d3[0] += e[3];
  return e[0];
}

void xc_pbe_enhancement(double* result, const double* kappa, int order, double rho,
                        double sigma) {
  order = xc_jet::clamp_order(order);
  // A null kappa selects the default with its precomputed ratio mu/kappa. A caller's kappa changes
  // the large-gradient limit 1 + kappa, while mu, the slope at s^2 = 0, stays the same. The value
  // must be nonzero because mu is divided by it.
  const double k = kappa ? *kappa : xc_pbe_kappa;
  const double m = kappa ? xc_pbe_mu / k : 0.27302857309019535;
  const double r43 = rho * std::cbrt(rho);
  const double kr = xc_s2_factor / (r43 * r43);
  double s[10];
  xc_jet::s2(s, rho, sigma, kr, order);
  const double hi = 1.0 / (1.0 + m * s[0]);
  double G[4];
  // G is F = 1 + k - k/(1 + m s^2) with its s^2-derivatives, each following from the one before by
  // a factor -n m hi. At m s^2 = 1 and k = 0.804, F is 1.402. compose1 then turns G into a jet in
  // (rho, sigma).
  G[0] = 1.0 + k - k * hi;
  G[1] = xc_pbe_mu * hi * hi;
  G[2] = -2.0 * m * hi * G[1];
  G[3] = -3.0 * m * hi * G[2];
  xc_jet::compose1(result, G, s, order);
}

double xc_x_lda_times_pbe(double* d1, double* d2, double* d3, const double* x,
                          const double* kappa, int order, double p) {
  const double rho = x[0];
  if (rho < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  double lda[4];
  // Here p <= 0 means no attenuation and selects plain Slater exchange. xc_x_lda_attenuated itself
  // returns 0 for such a p, so the test must stay in front of that call.
  if (p > 0.0)
    xc_x_lda_attenuated(lda, order, rho, p);
  else
    xc_slater_exchange(lda, order, rho);
  const double sigma = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  double F[10], e[10];
  xc_pbe_enhancement(F, kappa, order, rho, sigma);
  // The LDA part depends on rho alone, so mul_u suffices for the product; add_blocks then converts
  // the sigma-derivatives into derivatives with respect to the gradient components at x + 1.
  xc_jet::mul_u(e, lda, F, order);
  xc_jet::add_blocks(d1, d2, d3, e, x + 1, order);
  return e[0];
}

// ---------------------------------------------------------------------------
// Model-hole short-range PBE exchange.

void xc_a1pbe_enhancement(double* result, int variant, int order, double s2, double nu,
                          double mu, double kappa, double D) {
  order = xc_jet::clamp_order(order);
  // D must be positive: it stands under this root and in the denominator of c9. H, w and Dp depend
  // on D and mu alone and are tied together by the nu = 0 limit, so they cannot be altered one at
  // a time.
  const double spd = std::sqrt(sqrt_pi * sqrt_pi * D);  // sqrt(pi D)
  const double H = (4.0 / 27.0 - 45.0 * D * D * mu) /
                   (0.4 - (20.0 / 3.0 - (45.0 - 32.0 * spd) * D) * D);
  const double w = 7.0 / 6.0 - (45.0 / 4.0 - 8.0 * spd) * D;
  const double Dp = (4.5 - 4.0 * spd) * D - 1.0 / 3.0;

  // Functions of s^2: t = exp(-H s^2) and r = 1 - F_x.
  const double t = std::exp(-H * s2);
  // expm1 keeps the leading digits of 1 - t when H s^2 is small; forming 1 - t directly would lose
  // them.
  const double omt = -std::expm1(-H * s2);  // 1 - t
  const double m = mu / kappa;
  double r[4];
  // Variant 1 is the rational form, r = -mu s^2/(1 + m s^2); any other value takes the exponential
  // form, r = -kappa (1 - exp(-m s^2)). Both start with slope -mu and tend to -kappa.
  if (variant == 1) {
    const double hi = 1.0 / (1.0 + m * s2);
    r[0] = -mu * s2 * hi;
    r[1] = -mu * hi * hi;
    r[2] = -2.0 * m * hi * r[1];
    r[3] = -3.0 * m * hi * r[2];
  } else {
    const double em = std::exp(-m * s2);
    r[0] = kappa * std::expm1(-m * s2);
    r[1] = -mu * em;
    r[2] = -m * r[1];
    r[3] = -m * r[2];
  }
  const double t1 = -H * t, t2 = H * H * t, t3 = -H * H * H * t;
  // A-functions of s^2 paired with the B-functions of nu:
  // F = t F_sr + ((1 - t)/2) I - K L - Q N.
  const double A1[4] = {t, t1, t2, t3};
  const double A2[4] = {0.5 * omt, -0.5 * t1, -0.5 * t2, -0.5 * t3};
  const double kd = (45.0 / 4.0) * D, qd = 4.5 * D;
  // The minus signs of K and Q are folded into A3 and A4, so the final step is a plain sum.
  // Derivatives of 1 - t enter as -t1, -t2 and -t3.
  const double A3[4] = {-(w * omt + kd * r[0]), -(-w * t1 + kd * r[1]), -(-w * t2 + kd * r[2]),
                        -(-w * t3 + kd * r[3])};
  const double A4[4] = {-(omt * Dp - qd * r[0]), -(-t1 * Dp - qd * r[1]),
                        -(-t2 * Dp - qd * r[2]), -(-t3 * Dp - qd * r[3])};

  // Functions of nu.
  const double R = nu * nu + D;
  const double Ri = 1.0 / R;
  const double Rh = 1.0 / std::sqrt(R);
  double f1[4], f3[4], f5[4];
  nu_times_rpow(f1, nu, Rh, Ri, 0.5, order);
  nu_times_rpow(f3, nu, Rh * Ri, Ri, 1.5, order);
  nu_times_rpow(f5, nu, Rh * Ri * Ri, Ri, 2.5, order);
  const double c9 = 4.0 / (9.0 * D);
  double B1[4], B2[4], B3[4], B4[4];
  xc_lda_sr_factor(B1, order, nu);
  // Each B builds on the previous one, so the order of these lines matters. The constant c9 counts
  // in the value alone. At nu = 0 they are c9, c9 and 2 c9; for large nu all three decay to 0.
  for (int i = 0; i <= order; ++i) {
    B2[i] = (i == 0 ? c9 : 0.0) - c9 * f1[i];
    B3[i] = B2[i] - (2.0 / 9.0) * f3[i];
    B4[i] = 2.0 * B3[i] - (D / 3.0) * f5[i];
  }

  double p1[10], p2[10], p3[10], p4[10];
  // nu is the first jet variable and s^2 the second, the layout compose2_u expects in xc_x_a1pbe.
  separable(p1, B1, A1, order);
  separable(p2, B2, A2, order);
  separable(p3, B3, A3, order);
  separable(p4, B4, A4, order);
  const int n = jet_len(order);
  for (int i = 0; i < n; ++i) result[i] = p1[i] + p2[i] + p3[i] + p4[i];
}

double xc_x_a1pbe(double* d1, double* d2, double* d3, const double* x, int order, double p) {
  const double rho = x[0];
  if (rho < 1e-10) return 0.0;
  order = xc_jet::clamp_order(order);
  // Returns before the blocks are touched. The test also protects the division by p in nu below.
  if (!(p > 0.0)) return 0.0;  // p -> 0: fully attenuated
  const double c = std::cbrt(rho);
  const double r43 = rho * c;
  const double sigma = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  double s[10], nu[4], F[10], g[10], a[4] = {}, e[10];
  xc_jet::s2(s, rho, sigma, xc_s2_factor / (r43 * r43), order);
  xc_jet::power(nu, 1.0 / (p * xc_kf_factor * c), rho, -1.0 / 3.0, order);
  xc_a1pbe_enhancement(F, 1, order, s[0], nu[0], xc_pbe_mu, xc_pbe_kappa, xc_a1pbe_d);
  // With order 0 the remaining steps would add nothing to the energy, and the block pointers may
  // be null.
  if (order == 0) return -xc_slater_cx * r43 * F[0];
  // nu depends on rho alone while s depends on rho and sigma, which is the case compose2_u covers.
  // F must hold derivatives with respect to nu and s^2 at this point, not yet to rho.
  xc_jet::compose2_u(g, F, nu, s, order);
  xc_jet::power(a, -xc_slater_cx * r43, rho, 4.0 / 3.0, order);
  xc_jet::mul_u(e, a, g, order);
  xc_jet::add_blocks(d1, d2, d3, e, x + 1, order);
  return e[0];
}

// ---------------------------------------------------------------------------
// Range-separated PBE exchange from a model hole.

void xc_hole_cubic_root(double* out, int order, double a) {
  constexpr double K = 1.1140570109471113;       // 4 sqrt(2 pi)/9
  constexpr double r2_6 = 0.23570226039551584;   // sqrt(2)/6
  constexpr double k = 4.726543602414709;        // 8 sqrt(pi)/3
  constexpr double c3 = 21.269446210866192;      // 12 sqrt(pi)
  constexpr double y_branch = 0.45473453460944296;  // (6 sqrt(pi))^(-1/3)
  const double c = 1.0 / (a + 1.0);
  const double q = std::sqrt(c);
  const double x = K * c * q;
  // K^(2/3) is about 1.075, so a must exceed about 0.075 to get past this test. The negated
  // comparison also catches the NaN that the square root yields for 1 + a < 0.
  if (!(x < 1.0)) {
    // At and below the branch point (1 + a <= K^(2/3)) the two positive
    // roots have met or left the real axis: the branch-point root, held
    // constant.
    out[0] = y_branch;
    for (int i = 1; i <= std::min(order, 3); ++i) out[i] = 0.0;
    return;
  }
  double y = q * r2_6 / std::sin(std::asin(x) / 3.0);
  const double ap1 = 1.0 + a;
  // N is the slope of the cubic divided by 13.5 y. It is positive on the larger root and falls to
  // 0 at the branch point.
  double N = k * y - 2.0 * ap1;
  // One Newton step on the cubic takes the trigonometric root to full
  // precision (skipped next to the branch point, where the slope vanishes).
  if (N > 1e-3) {
    const double C = (c3 * y - 13.5 * ap1) * y * y + 1.0;
    y -= C / (13.5 * y * N);
    // N must follow the corrected y, because all the derivatives below divide by it.
    N = k * y - 2.0 * ap1;
  }
  out[0] = y;
  if (order < 1) return;
  // Implicit differentiation of the cubic gives y' = y/N; the higher derivatives use N' = k y' -
  // 2. For a = 1, N is about 1.855 and y' about 0.668.
  const double y1 = y / N;
  out[1] = y1;
  if (order < 2) return;
  const double y2 = 2.0 * (y - ap1 * y1) / (N * N);
  out[2] = y2;
  if (order < 3) return;
  out[3] = -2.0 * y2 * (ap1 + N * (k * y1 - 2.0)) / (N * N);
}

// Same coefficients as the large-nu series, with q in place of 1/nu. It needs no division by q, so
// q = 0 is allowed and gives value 0, slope 0 and second derivative 2/9.
void xc_lda_sr_factor_q_series(double* r, int order, double q) {
  order = xc_jet::clamp_order(order);
  // F = sum_k c_k q^(2k), k = 1..7, in powers of u = q^2.
  const double u = q * q;
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  for (int k = 7; k >= 1; --k) {
    const double c = sr_c[k - 1];
    const double tk = 2.0 * k;
    p0 = p0 * u + c;                                          // c_k u^(k-1)
    p1 = p1 * u + tk * c;                                     // times q^(2k-1)/q
    p2 = p2 * u + tk * (tk - 1.0) * c;                        // q^(2k-2)
    // The k = 1 term is quadratic in q and has no third derivative. Skipping it also keeps the
    // Horner sum one power of u lower, which the factor q at the end relies on.
    if (k >= 2) p3 = p3 * u + tk * (tk - 1.0) * (tk - 2.0) * c;  // q^(2k-3) = q q^(2k-4)
  }
  r[0] = p0 * u;
  if (order < 1) return;
  r[1] = p1 * q;
  if (order < 2) return;
  r[2] = p2;
  if (order < 3) return;
  r[3] = p3 * q;
}

// Needs q > 0. Beyond the value, P E1 and erf(q)/q are treated as products: each factor is listed
// with three derivatives and mul1 combines them.
void xc_lda_sr_factor_q_closed(double* r, int order, double q) {
  order = xc_jet::clamp_order(order);
  const double qi = 1.0 / q;
  const double c = qi * qi;
  const double q2 = q * q;
  const double E1 = std::expm1(-q2);
  const double e = 1.0 + E1;
  const double er = std::erf(q);
  // F = 1 + (2/3) (c + (c^2 - 2c) E1 - 2 sqrt(pi) erf(q)/q)
  const double P = (c - 2.0) * c;
  r[0] = 1.0 + (2.0 / 3.0) * (c + P * E1 - two_sqrt_pi * er * qi);
  if (order < 1) return;
  double cj[4], Pj[4], Ej[4], T2[4], uj[4], hj[4], T3[4];
  cj[0] = c;
  cj[1] = -2.0 * c * qi;
  cj[2] = 6.0 * c * c;
  cj[3] = -24.0 * c * c * qi;
  Pj[0] = P;
  Pj[1] = 2.0 * cj[1] * (c - 1.0);
  Pj[2] = 2.0 * cj[1] * cj[1] + 2.0 * (c - 1.0) * cj[2];
  Pj[3] = 6.0 * cj[1] * cj[2] + 2.0 * (c - 1.0) * cj[3];
  Ej[0] = E1;
  Ej[1] = -2.0 * q * e;
  Ej[2] = (4.0 * q2 - 2.0) * e;
  Ej[3] = (12.0 - 8.0 * q2) * q * e;
  mul1(T2, Pj, Ej, order);
  uj[0] = qi;
  uj[1] = -c;
  uj[2] = 2.0 * c * qi;
  uj[3] = -6.0 * c * c;
  hj[0] = er;
  hj[1] = two_over_sqrt_pi * e;
  hj[2] = -2.0 * q * hj[1];
  hj[3] = (4.0 * q2 - 2.0) * hj[1];
  mul1(T3, hj, uj, order);
  // Starts at 1 because r[0] is already set. The leading constant 1 of F drops out of the
  // derivatives.
  for (int i = 1; i <= order; ++i) r[i] = (2.0 / 3.0) * (cj[i] + T2[i] - two_sqrt_pi * T3[i]);
}

void xc_lda_sr_factor_q_asym(double* r, int order, double q) {
  order = xc_jet::clamp_order(order);
  const double qi = 1.0 / q;
  const double c = qi * qi;
  // F = 1 + (2/3) ((3 - c) c - 2 sqrt(pi)/q)
  r[0] = 1.0 + (2.0 / 3.0) * ((3.0 - c) * c - two_sqrt_pi * qi);
  if (order < 1) return;
  const double q3 = c * qi;
  r[1] = -4.0 * q3 + (8.0 / 3.0) * q3 * c + four_thirds_sqrt_pi * c;
  if (order < 2) return;
  r[2] = 12.0 * c * c - (40.0 / 3.0) * c * c * c - (8.0 / 3.0) * sqrt_pi * q3;
  if (order < 3) return;
  r[3] = -48.0 * c * q3 + 80.0 * c * c * q3 + 8.0 * sqrt_pi * c * c;
}

// Near q = 0 the closed form cancels heavily: at q = 0.25, P is 224 while the result is about
// 0.007. From q = 6 on, exp(-q^2) is at most e^-36 and is dropped. The three helpers clamp the
// order themselves.
void xc_lda_sr_factor_q(double* r, int order, double q) {
  if (q < 0.25)
    xc_lda_sr_factor_q_series(r, order, q);
  else if (q < 6.0)
    xc_lda_sr_factor_q_closed(r, order, q);
  else
    xc_lda_sr_factor_q_asym(r, order, q);
}

// d = 1 - exp(-alpha s^2) and y = (F_x - 1)/d. The quotient is 0/0 at s^2 = 0, so y is built as
// (s^2/d) times (F_x - 1)/s^2, two factors that stay finite there; the limit is y = mu/alpha.
void xc_lpbe_hole_inputs(double* y, double* d, int variant, int order, double s2, double mu,
                         double kappa, double alpha) {
  order = xc_jet::clamp_order(order);
  const double ea = std::exp(-alpha * s2);
  d[0] = -std::expm1(-alpha * s2);
  if (order >= 1) d[1] = alpha * ea;
  if (order >= 2) d[2] = -alpha * d[1];
  if (order >= 3) d[3] = -alpha * d[2];

  // R = s2/d = 1/(alpha S(alpha s2)).
  double S[4], W[4], R[4], G[4];
  s_series(S, alpha * s2, order);
  reciprocal1(W, S, order);
  // W is differentiated in alpha s^2, so R = W/alpha gains one factor alpha per derivative:
  // 1/alpha, 1, alpha, alpha^2.
  R[0] = W[0] / alpha;
  if (order >= 1) R[1] = W[1];
  if (order >= 2) R[2] = alpha * W[2];
  if (order >= 3) R[3] = alpha * alpha * W[3];

  // G = (F_x - 1)/s2.
  const double m = mu / kappa;
  // Variant 0 is the rational form here, whereas xc_a1pbe_enhancement uses 1 for it. Other values
  // give the exponential form, mu S(m s^2), with a factor m per derivative.
  if (variant == 0) {
    const double hi = 1.0 / (1.0 + m * s2);
    G[0] = mu * hi;
    G[1] = -m * hi * G[0];
    G[2] = -2.0 * m * hi * G[1];
    G[3] = -3.0 * m * hi * G[2];
  } else {
    s_series(G, m * s2, order);
    double f = mu;
    for (int i = 0; i <= order; ++i) {
      G[i] *= f;
      f *= m;
    }
  }
  mul1(y, R, G, order);
}

// Forms the same y as a plain quotient N/d. d is 0 at s^2 = 0, so s^2 must be positive, and digits
// are lost when it is small. All four entries of y and d are written, as there is no order
// argument.
void xc_lpbe_hole_inputs_direct(double* y, double* d, int variant, double s2, double mu,
                                double kappa, double alpha) {
  const double ea = std::exp(-alpha * s2);
  d[0] = -std::expm1(-alpha * s2);
  d[1] = alpha * ea;
  d[2] = -alpha * d[1];
  d[3] = -alpha * d[2];
  const double m = mu / kappa;
  double N[4];
  if (variant == 0) {
    const double hi = 1.0 / (1.0 + m * s2);
    N[0] = mu * s2 * hi;
    N[1] = mu * hi * hi;
    N[2] = -2.0 * m * hi * N[1];
    N[3] = -3.0 * m * hi * N[2];
  } else {
    const double em = std::exp(-m * s2);
    N[0] = -kappa * std::expm1(-m * s2);
    N[1] = mu * em;
    N[2] = -m * N[1];
    N[3] = -m * N[2];
  }
  double di[4];
  reciprocal1(di, d, 3);
  mul1(y, N, di, 3);
}

// Values and t-derivatives of a = 1/(2 Q (1 + Q)) and b = (1 + 2 Q)/(4 Q^3 (1 + Q)^2) with Q =
// sqrt(1 + t^2). At t = 0 they are 1/4 and 3/16. Derivatives are taken in Q first and carried over
// to t by chain1.
void xc_lpbe_model_kernels(double* a, double* b, int order, double t) {
  order = xc_jet::clamp_order(order);
  const double Q = std::sqrt(1.0 + t * t);
  const double Qi = 1.0 / Q;
  const double P = Q + 1.0;
  const double Pi = 1.0 / P;
  a[0] = 0.5 * Qi * Pi;
  const double h = Qi * Qi * Qi * Pi * Pi;
  const double u = 1.0 + 2.0 * Q;
  b[0] = 0.25 * u * h;
  if (order < 1) return;
  // Derivatives in Q through logarithmic derivatives (no cancellation).
  const double L = -Qi - Pi;
  const double L1 = Qi * Qi + Pi * Pi;
  const double L2 = -2.0 * (Qi * Qi * Qi + Pi * Pi * Pi);
  const double M = -3.0 * Qi - 2.0 * Pi;
  const double M1 = 3.0 * Qi * Qi + 2.0 * Pi * Pi;
  const double M2 = -6.0 * Qi * Qi * Qi - 4.0 * Pi * Pi * Pi;
  double aQ[4], bQ[4];
  aQ[1] = a[0] * L;
  aQ[2] = a[0] * (L * L + L1);
  aQ[3] = a[0] * (L * L * L + 3.0 * L * L1 + L2);
  const double h1 = h * M;
  const double h2 = h * (M * M + M1);
  const double h3 = h * (M * M * M + 3.0 * M * M1 + M2);
  bQ[1] = 0.25 * (2.0 * h + u * h1);
  bQ[2] = 0.25 * (4.0 * h1 + u * h2);
  bQ[3] = 0.25 * (6.0 * h2 + u * h3);
  // Q(t): Q' = t/Q, Q'' = 1/Q^3, Q''' = -3 t/Q^5.
  const double Qt[4] = {Q, t * Qi, Qi * Qi * Qi, -3.0 * t * Qi * Qi * Qi * Qi * Qi};
  // chain1 copies entry 0 into its output, so the values must be in place here or a[0] and b[0]
  // would be overwritten with unset data.
  aQ[0] = a[0];
  bQ[0] = b[0];
  chain1(a, aQ, Qt, order);
  chain1(b, bQ, Qt, order);
}

void xc_lpbe_model_term(double* result, int order, double q, double z) {
  order = xc_jet::clamp_order(order);
  double ka[4], kb[4];
  xc_lpbe_model_kernels(ka, kb, order, q * z);
  // Jets in (q, z) of a(q z), b(q z).
  const double tau[10] = {q * z, z, q, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double A[10], B[10];
  xc_jet::compose1(A, ka, tau, order);
  xc_jet::compose1(B, kb, tau, order);
  // (4/9) q^2 and q^4 (c5 z^5 - (8/27) z^2).
  const double P1[10] = {(4.0 / 9.0) * q * q, (8.0 / 9.0) * q, 0.0, 8.0 / 9.0, 0.0,
                         0.0, 0.0, 0.0, 0.0, 0.0};
  const double z2 = z * z;
  const double q4[4] = {q * q * q * q, 4.0 * q * q * q, 12.0 * q * q, 24.0 * q};
  constexpr double c5 = xc_lpbe_c5;
  const double wz[4] = {(c5 * z2 * z - 8.0 / 27.0) * z2, (5.0 * c5 * z2 * z - 16.0 / 27.0) * z,
                        20.0 * c5 * z2 * z - 16.0 / 27.0, 60.0 * c5 * z2};
  double P2[10], t1[10], t2[10];
  separable(P2, q4, wz, order);
  xc_jet::mul(t1, P1, A, order);
  xc_jet::mul(t2, P2, B, order);
  const int n = jet_len(order);
  for (int i = 0; i < n; ++i) result[i] = t1[i] + t2[i];
}

// Computes F = (1 - d) F_sr(q) + d M(q, Z) as a jet in (q, s^2). The path is s^2 to y and d, y to
// the cubic root Z, then Z into the model term. At s^2 = 0, d is 0 and F_sr(q) alone remains.
void xc_lpbe_enhancement(double* result, int variant, int order, double q, double s2,
                         double mu, double kappa, double alpha) {
  order = xc_jet::clamp_order(order);
  double y[4], d[4], zy[4], Z[4];
  xc_lpbe_hole_inputs(y, d, variant, order, s2, mu, kappa, alpha);
  xc_hole_cubic_root(zy, order, y[0]);
  chain1(Z, zy, y, order);

  double M[10];
  xc_lpbe_model_term(M, order, q, Z[0]);
  // G(q, s2) = M(q, Z(s2)).
  double G[10];
  G[0] = M[0];
  if (order >= 1) {
    // The substitution acts on the second variable alone, so pure q-derivatives pass unchanged and
    // each s^2-derivative brings derivatives of Z.
    G[1] = M[1];
    G[2] = M[2] * Z[1];
  }
  if (order >= 2) {
    G[3] = M[3];
    G[4] = M[4] * Z[1];
    G[5] = M[5] * Z[1] * Z[1] + M[2] * Z[2];
  }
  if (order >= 3) {
    G[6] = M[6];
    G[7] = M[7] * Z[1];
    G[8] = M[8] * Z[1] * Z[1] + M[4] * Z[2];
    G[9] = M[9] * Z[1] * Z[1] * Z[1] + 3.0 * M[5] * Z[1] * Z[2] + M[2] * Z[3];
  }

  double Fsr[4];
  xc_lda_sr_factor_q(Fsr, order, q);
  // d is filled up to the order, so the conditions here and in dj keep unset entries from being
  // read.
  const double omd[4] = {1.0 - d[0], order >= 1 ? -d[1] : 0.0, order >= 2 ? -d[2] : 0.0,
                        order >= 3 ? -d[3] : 0.0};
  double T1[10], T2[10];
  separable(T1, Fsr, omd, order);
  // d depends on s^2 alone and so occupies the slots 0, 2, 5 and 9 of the jet.
  const double dj[10] = {d[0], 0.0, order >= 1 ? d[1] : 0.0, 0.0, 0.0,
                         order >= 2 ? d[2] : 0.0, 0.0, 0.0, 0.0, order >= 3 ? d[3] : 0.0};
  xc_jet::mul(T2, dj, G, order);
  const int n = jet_len(order);
  for (int i = 0; i < n; ++i) result[i] = T1[i] + T2[i];
}

double xc_x_lpbe(double* d1, double* d2, double* d3, const double* x, int variant, int order,
                 double p) {
  const double rho = x[0];
  if (rho < 0x1p-32) return 0.0;
  order = xc_jet::clamp_order(order);
  const double c = std::cbrt(rho);
  const double r43 = rho * c;
  const double sigma = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  const double den = 7.795554179441508 * r43;  // 2 (6 pi^2)^(1/3) rho^(4/3)
  double s[10], q[4], F[10], g[10], a[4] = {}, e[10];
  xc_jet::s2(s, rho, sigma, 1.0 / (den * den), order);
  // q is proportional to p, the inverse of the nu used by the forms above. Nothing divides by p,
  // so p = 0 needs no test: q is 0 and the energy and its derivatives vanish.
  xc_jet::power(q, xc_kf_factor * p * c, rho, 1.0 / 3.0, order);
  xc_lpbe_enhancement(F, variant, order, q[0], s[0], xc_lpbe_mu, xc_pbe_kappa, xc_lpbe_alpha);
  if (order == 0) return -xc_slater_cx * r43 * F[0];
  xc_jet::compose2_u(g, F, q, s, order);
  xc_jet::power(a, -xc_slater_cx * r43, rho, 4.0 / 3.0, order);
  xc_jet::mul_u(e, a, g, order);
  xc_jet::add_blocks(d1, d2, d3, e, x + 1, order);
  return e[0];
}

} // namespace talvero
