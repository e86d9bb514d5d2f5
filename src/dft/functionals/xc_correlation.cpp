// Correlation functionals of one grid point: the uniform-gas forms
// eps_c(rs, zeta) and the LSD, LYP and PBE point kernels.
#include "dft/functionals/xc_correlation.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "dft/functionals/xc_blocks.hpp"
#include "numeric/kernels/special_functions.hpp"

namespace talvero {
namespace {

// ===========================================================================
// Uniform-gas forms
// ===========================================================================

constexpr double k_rs_factor = 0.6203504908994; // (3/(4 pi))^(1/3)
// Scales v(zeta) to run from 0 at zeta = 0 to 1 at |zeta| = 1, where v = 2^(4/3) - 2, about
// 0.5198.
constexpr double k_fz_norm = 1.923661050931536; // 1/(2^(4/3) - 2)
// Equals 9/8, the inverse of v''(0) = 8/9. The curvature of S1 at zeta = 0 is therefore -1, and
// the second zeta derivative of eps there is -a.
constexpr double k_stiffness = 1.125;           // 1/((2^(4/3) - 2) f''(0))
// At zeta = 1 the factor (1 - zeta)^2 is 0 and this term leaves u = 1e-24, so u^(-1/3) is 1e8 and
// not infinite.
constexpr double k_zeta_reg = 1e-24;            // keeps v'', v''' finite at |zeta| = 1

// One row holds the parameters that pw92_g hands to spf_pw92_g. The interpolation uses the para
// row at zeta = 0, the ferro row at |zeta| = 1 and the stiff row for the curvature term between
// them.
struct pw92_row {
  double A, a1, b1, b2, b3, b4;
};
constexpr pw92_row pw92_para{0.031090690869654894, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
constexpr pw92_row pw92_ferro{0.015545345434827447, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517};
constexpr pw92_row pw92_stiff{0.01688686394038963, 0.11125, 10.357, 3.6231, 0.88026, 0.49671};

// G of one PW92 row and its rs derivatives g[1..order].
inline void pw92_g(double g[4], int order, double rs, const pw92_row& p) {
  // The value is the return value and the derivatives come back through the pointers. Callers
  // start with zeroed arrays, because the interpolation later forms differences of all four
  // entries whatever the order.
  g[0] = spf_pw92_g(&g[1], &g[2], &g[3], order, rs, p.A, p.a1, p.b1, p.b2, p.b3, p.b4);
}

// One VWN parameter row with the constants derived from it.
struct vwn_row {
  double A, b, c, x0;
  double Q;      // sqrt(4c - b^2)
  double g0;     // -b x0 / X(x0)
  double k_atan; // (2b + (4 x0 + 2b) g0) / Q
  double k1, k0; // numerator of the rational part of dG/dx: k1 x + k0
};

// Needs 4c > b^2 for a real, nonzero Q; for example b = 3.72744 and c = 12.9352 give Q =
// sqrt(37.85), about 6.152.
vwn_row make_vwn_row(double A, double b, double c, double x0) {
  vwn_row r{};
  r.A = A;
  r.b = b;
  r.c = c;
  r.x0 = x0;
  r.Q = std::sqrt(4.0 * c - b * b);
  r.g0 = -b * x0 / (x0 * x0 + b * x0 + c);
  r.k_atan = (2.0 * b + (4.0 * x0 + 2.0 * b) * r.g0) / r.Q;
  // Differentiating the ln X and atan terms gives two fractions over the same X. Their sum is -2
  // (k1 x + k0)/X, which is why vwn_g_at needs no separate atan derivative.
  r.k1 = 1.0 + r.g0;
  r.k0 = (1.0 + r.g0) * b + x0 * r.g0;
  return r;
}

// std::sqrt is not a standard constexpr function here, so these rows are const objects filled by a
// function call, unlike the constexpr PW92 rows.
const vwn_row vwn_rpa_para = make_vwn_row(0.031090690869654894, 13.072, 42.7198, -0.409286);
const vwn_row vwn_rpa_ferro = make_vwn_row(0.015545345434827447, 20.1231, 101.578, -0.743294);
const vwn_row vwn5_para = make_vwn_row(0.031090690869654894, 3.72744, 12.9352, -0.10498);
const vwn_row vwn5_ferro = make_vwn_row(0.015545345434827447, 7.06042, 18.0578, -0.325);
const vwn_row vwn5_stiff = make_vwn_row(0.01688686394038963, 1.13107, 13.0045, -0.0047584);

// VWN G at x = sqrt(rs) with ln(rs) given (shared between the rows of one
// point); rs derivatives in g[1..order].
//   G = A [ln rs - (1 + g0) ln X + k_atan atan(Q/(2x + b)) + 2 g0 ln(x - x0)],
//   dG/dx = 2A [1/x - (k1 x + k0)/X + g0/(x - x0)].
void vwn_g_at(double g[4], int order, double x, double ln_rs, const vwn_row& p) {
  const double X = x * x + p.b * x + p.c;
  // The logarithm below needs x > x0. The rows defined above all have a negative x0, so this holds
  // for every x >= 0; rs itself must still be positive because of ln rs and 1/x.
  const double xm = x - p.x0;
  g[0] = p.A * (ln_rs - p.k1 * std::log(X) + p.k_atan * std::atan(p.Q / (2.0 * x + p.b)) +
                2.0 * p.g0 * std::log(xm));
  if (order < 1) return;
  // x derivatives: h = N/X with N = k1 x + k0 and its derivatives through R = 1/X.
  const double two_a = 2.0 * p.A;
  const double ix = 1.0 / x;
  const double im = 1.0 / xm;
  const double R = 1.0 / X;
  const double Xp = 2.0 * x + p.b;
  const double N = p.k1 * x + p.k0;
  const double Gx = two_a * (ix - N * R + p.g0 * im);
  // The derivatives so far are in x = sqrt(rs), and dx/drs = 1/(2x), so the first rs derivative is
  // Gx/(2x).
  g[1] = Gx * 0.5 * ix;
  if (order < 2) return;
  const double R1 = -Xp * R * R;
  const double h1 = p.k1 * R + N * R1;
  const double Gxx = two_a * (-ix * ix - h1 - p.g0 * im * im);
  // Applying d/drs = (1/(2x)) d/dx to Gx/(2x) gives (x Gxx - Gx)/(4 x^3).
  g[2] = (Gxx * x - Gx) * 0.25 * ix * ix * ix;
  if (order < 3) return;
  // Second derivative of 1/X, namely (2 X'^2 - X X'')/X^3, with X'' = 2.
  const double R2 = (2.0 * Xp * Xp - 2.0 * X) * R * R * R;
  const double h2 = 2.0 * p.k1 * R1 + N * R2;
  const double Gxxx = two_a * (2.0 * ix * ix * ix - h2 + 2.0 * p.g0 * im * im * im);
  const double ix2 = ix * ix;
  // One more application of (1/(2x)) d/dx gives (x^2 Gxxx - 3 x Gxx + 3 Gx)/(8 x^5). The inverse
  // powers make small rs the sensitive range.
  g[3] = (Gxxx * x * x - 3.0 * Gxx * x + 3.0 * Gx) * 0.125 * ix2 * ix2 * ix;
}

// Spin function v(zeta) = ((1+z)^2 + 1e-24)^(2/3) + ((1-z)^2 + 1e-24)^(2/3) - 2
// and its zeta derivatives v[1..order], the factors 1 +- z taken as |1 +- z|.
void spin_function(double v[4], int order, double zeta) {
  const double up = (1.0 + zeta) * (1.0 + zeta) + k_zeta_reg;
  const double um = (1.0 - zeta) * (1.0 - zeta) + k_zeta_reg;
  const double cp = std::cbrt(up);
  const double cm = std::cbrt(um);
  // u^(2/3) is taken as the square of the cube root, so the same roots serve the inverse powers
  // below. At zeta = 0 this gives 1 + 1 - 2 = 0 up to rounding.
  v[0] = cp * cp + cm * cm - 2.0;
  if (order < 1) return;
  const double yp = std::fabs(1.0 + zeta);
  const double ym = std::fabs(1.0 - zeta);
  const double ip = 1.0 / cp; // u^(-1/3)
  const double im = 1.0 / cm;
  // From d/dz u^(2/3) = (2/3) u^(-1/3) 2(1 + z). The minus sign of the second term comes from the
  // inner derivative of 1 - z, so v' vanishes at zeta = 0.
  v[1] = (4.0 / 3.0) * (yp * ip - ym * im);
  if (order < 2) return;
  const double ip4 = ip / up; // u^(-4/3)
  const double im4 = im / um;
  // At zeta = 0 this is (4/3) 2 - (8/9) 2 = 8/9, the value behind k_stiffness. At |zeta| = 1 one y
  // is 0, so its last term drops out and only the bounded u^(-1/3) term remains.
  v[2] = (4.0 / 3.0) * (ip + im) - (8.0 / 9.0) * (yp * yp * ip4 + ym * ym * im4);
  if (order < 3) return;
  const double ip7 = ip4 / up; // u^(-7/3)
  const double im7 = im4 / um;
  v[3] = -(8.0 / 3.0) * (yp * ip4 - ym * im4) +
         (64.0 / 27.0) * (yp * yp * yp * ip7 - ym * ym * ym * im7);
}

// Writes eps and its derivatives (index: 0 value, 1 r, 2 z, 3 rr, 4 rz, 5 zz,
// 6 rrr, 7 rrz, 8 rzz, 9 zzz) to the caller's outputs as far as the order asks.
double store_eps(const double e[10], int order, double* e_r, double* e_z, double* e_rr,
                 double* e_rz, double* e_zz, double* e_rrr, double* e_rrz, double* e_rzz,
                 double* e_zzz) {
  // Pointers belonging to orders above the requested one are not dereferenced and may be null; the
  // matching entries of e are not read either, so they may stay unset.
  if (order >= 1) {
    *e_r = e[1];
    *e_z = e[2];
  }
  if (order >= 2) {
    *e_rr = e[3];
    *e_rz = e[4];
    *e_zz = e[5];
  }
  if (order >= 3) {
    *e_rrr = e[6];
    *e_rrz = e[7];
    *e_rzz = e[8];
    *e_zzz = e[9];
  }
  return e[0];
}

// Negative orders become 0 here, whereas kernel_order turns them into 3; the two are not
// interchangeable.
int clamp_order(int order) {
  return order < 0 ? 0 : order > 3 ? 3 : order;
}

// eps = P + a S1(z) + (F - P) S2(z) with S1 = -9/8 v (1 - z^4) and
// S2 = v z^4 / (2^(4/3) - 2): the spin-stiffness interpolation of PW92 and
// VWN5. P, F, a hold the rs derivatives of the three G functions.
void stiffness_interpolation(double e[10], int order, double zeta, const double P[4],
                             const double F[4], const double a[4]) {
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  spin_function(v, order, zeta);
  const double z2 = zeta * zeta;
  const double z4 = z2 * z2;
  // p = 1 - z^4 and q = z^4 with their derivatives.
  const double p0 = 1.0 - z4, p1 = -4.0 * z2 * zeta, p2 = -12.0 * z2, p3 = -24.0 * zeta;
  // Since p + q = 1, the derivatives of q are the negated derivatives of p.
  const double q0 = z4, q1 = -p1, q2 = -p2, q3 = -p3;
  // All four differences are formed whatever the order, so P and F must be initialised beyond it;
  // the callers zero them.
  const double d[4] = {F[0] - P[0], F[1] - P[1], F[2] - P[2], F[3] - P[3]};
  double s1[4], s2[4];
  // S1 vanishes at zeta = 0 through v and at |zeta| = 1 through 1 - z^4, while S2 goes from 0 to
  // 1. So eps is P at zero polarisation and F at full polarisation.
  s1[0] = -k_stiffness * (v[0] * p0);
  s2[0] = k_fz_norm * (v[0] * q0);
  e[0] = P[0] + a[0] * s1[0] + d[0] * s2[0];
  if (order < 1) return;
  // Product rule for v p and v q; the higher orders below use the binomial weights 1, 2, 1 and 1,
  // 3, 3, 1.
  s1[1] = -k_stiffness * (v[1] * p0 + v[0] * p1);
  s2[1] = k_fz_norm * (v[1] * q0 + v[0] * q1);
  e[1] = P[1] + a[1] * s1[0] + d[1] * s2[0];
  e[2] = a[0] * s1[1] + d[0] * s2[1];
  if (order < 2) return;
  s1[2] = -k_stiffness * (v[2] * p0 + 2.0 * v[1] * p1 + v[0] * p2);
  s2[2] = k_fz_norm * (v[2] * q0 + 2.0 * v[1] * q1 + v[0] * q2);
  e[3] = P[2] + a[2] * s1[0] + d[2] * s2[0];
  // In each mixed derivative the rs part falls on a and d and the zeta part on s1 and s2. P has no
  // zeta dependence and enters only the pure rs entries 0, 1, 3 and 6.
  e[4] = a[1] * s1[1] + d[1] * s2[1];
  e[5] = a[0] * s1[2] + d[0] * s2[2];
  if (order < 3) return;
  s1[3] = -k_stiffness * (v[3] * p0 + 3.0 * v[2] * p1 + 3.0 * v[1] * p2 + v[0] * p3);
  s2[3] = k_fz_norm * (v[3] * q0 + 3.0 * v[2] * q1 + 3.0 * v[1] * q2 + v[0] * q3);
  e[6] = P[3] + a[3] * s1[0] + d[3] * s2[0];
  e[7] = a[2] * s1[1] + d[2] * s2[1];
  e[8] = a[1] * s1[2] + d[1] * s2[2];
  e[9] = a[0] * s1[3] + d[0] * s2[3];
}

// The three forms into e[10] (layout of store_eps).
void pw92_eps(double e[10], int order, double rs, double zeta) {
  double P[4] = {}, F[4] = {}, a[4] = {};
  pw92_g(P, order, rs, pw92_para);
  pw92_g(F, order, rs, pw92_ferro);
  pw92_g(a, order, rs, pw92_stiff);
  stiffness_interpolation(e, order, zeta, P, F, a);
}

void vwn5_eps(double e[10], int order, double rs, double zeta) {
  // The square root and the logarithm depend on rs alone, so they are computed once and shared by
  // the three parameter rows.
  const double x = std::sqrt(rs);
  const double ln_rs = std::log(rs);
  double P[4] = {}, F[4] = {}, a[4] = {};
  vwn_g_at(P, order, x, ln_rs, vwn5_para);
  vwn_g_at(F, order, x, ln_rs, vwn5_ferro);
  vwn_g_at(a, order, x, ln_rs, vwn5_stiff);
  stiffness_interpolation(e, order, zeta, P, F, a);
}

// eps = P + (F - P) v(z) / (2^(4/3) - 2).
void vwn_rpa_eps(double e[10], int order, double rs, double zeta) {
  const double x = std::sqrt(rs);
  const double ln_rs = std::log(rs);
  double P[4] = {}, F[4] = {}, v[4] = {};
  vwn_g_at(P, order, x, ln_rs, vwn_rpa_para);
  vwn_g_at(F, order, x, ln_rs, vwn_rpa_ferro);
  spin_function(v, order, zeta);
  const double d[4] = {F[0] - P[0], F[1] - P[1], F[2] - P[2], F[3] - P[3]};
  double s[4];
  // Only s[0..order] is set. The early returns below keep the later entries from being read.
  for (int k = 0; k <= order; ++k) s[k] = k_fz_norm * v[k];
  e[0] = P[0] + d[0] * s[0];
  if (order < 1) return;
  e[1] = P[1] + d[1] * s[0];
  e[2] = d[0] * s[1];
  if (order < 2) return;
  e[3] = P[2] + d[2] * s[0];
  e[4] = d[1] * s[1];
  e[5] = d[0] * s[2];
  if (order < 3) return;
  e[6] = P[3] + d[3] * s[0];
  e[7] = d[2] * s[1];
  e[8] = d[1] * s[2];
  e[9] = d[0] * s[3];
}

// ===========================================================================
// Truncated Taylor polynomials ("jets") in V <= 3 variables to total degree
// N <= 3. Coefficient of the monomial x^e is the derivative d^e f / e!, so a
// product of jets is a plain truncated convolution. The gradient kernels
// build their energy from jets of the density variables and read all partial
// derivatives to the requested order from the result.
// ===========================================================================

constexpr int jet_size(int v, int n) {
  // Computes the binomial (v + n choose n). Each intermediate r is itself a binomial, so the
  // integer division is exact: for v = n = 3 the values are 4, 10, 20.
  int r = 1;
  for (int k = 1; k <= n; ++k) r = r * (v + k) / k;
  return r;
}

using exps_t = std::array<int, 3>;

// Monomials by degree; within a degree the index multisets i <= j <= k in
// lexicographic order (1; a, b, c; aa, ab, ac, bb, bc, cc; aaa, ...).
template <int V, int N>
constexpr std::array<exps_t, jet_size(V, N)> jet_monomials() {
  std::array<exps_t, jet_size(V, N)> m{};
  // Entry 0 stays all zero and is the constant term. The linear monomials follow at 1 + i, a
  // position that jet_var relies on.
  int n = 1;
  if (N >= 1)
    for (int i = 0; i < V; ++i) {
      ++m[n][i];
      ++n;
    }
  if (N >= 2)
    for (int i = 0; i < V; ++i)
      for (int j = i; j < V; ++j) {
        // When i = j both increments hit the same exponent, so the pair (0, 0) becomes x0^2 with
        // exponents (2, 0, 0).
        ++m[n][i];
        ++m[n][j];
        ++n;
      }
  if (N >= 3)
    for (int i = 0; i < V; ++i)
      for (int j = i; j < V; ++j)
        for (int k = j; k < V; ++k) {
          ++m[n][i];
          ++m[n][j];
          ++m[n][k];
          ++n;
        }
  return m;
}

template <int V, int N>
constexpr int jet_index(int e0, int e1, int e2) {
  constexpr auto m = jet_monomials<V, N>();
  for (int i = 0; i < jet_size(V, N); ++i)
    if (m[i][0] == e0 && m[i][1] == e1 && m[i][2] == e2) return i;
  // Reached when the monomial has a degree above N or uses a variable beyond V. deriv turns this
  // -1 into a compile error through its static_assert.
  return -1;
}

template <int V, int N>
constexpr int jet_product_count() {
  constexpr auto m = jet_monomials<V, N>();
  // Counts the products that survive truncation, giving the table its exact size. For V = 2 and N
  // = 1 there are 5: the constant with itself, and with each variable in either order.
  int n = 0;
  for (int p = 0; p < jet_size(V, N); ++p)
    for (int q = 0; q < jet_size(V, N); ++q)
      if (m[p][0] + m[p][1] + m[p][2] + m[q][0] + m[q][1] + m[q][2] <= N) ++n;
  return n;
}

// (p, q, r): monomial p times monomial q is monomial r.
template <int V, int N>
constexpr std::array<std::array<int, 3>, jet_product_count<V, N>()> jet_product_table() {
  constexpr auto m = jet_monomials<V, N>();
  std::array<std::array<int, 3>, jet_product_count<V, N>()> t{};
  int n = 0;
  for (int p = 0; p < jet_size(V, N); ++p)
    for (int q = 0; q < jet_size(V, N); ++q)
      if (m[p][0] + m[p][1] + m[p][2] + m[q][0] + m[q][1] + m[q][2] <= N) {
        // Multiplying monomials adds exponents, and the degree test above guarantees that the sum
        // is in the list, so jet_index finds a valid r here.
        t[n] = {p, q, jet_index<V, N>(m[p][0] + m[q][0], m[p][1] + m[q][1], m[p][2] + m[q][2])};
        ++n;
      }
  return t;
}

template <int V, int N>
struct jet {
  static constexpr int size = jet_size(V, N);
  // Coefficients have no default value. Code that declares a jet without braces must write every
  // coefficient, as the elementwise operators do.
  double c[size];
};

template <int V, int N>
inline constexpr auto jet_products = jet_product_table<V, N>();

template <int V, int N>
inline constexpr auto jet_monos = jet_monomials<V, N>();

template <int V, int N>
inline jet<V, N> jet_const(double value) {
  jet<V, N> r{};
  r.c[0] = value;
  return r;
}

// The independent variable i at the given value.
template <int V, int N>
inline jet<V, N> jet_var(int i, double value) {
  jet<V, N> r{};
  r.c[0] = value;
  // The derivative of a variable with respect to itself is 1. For N = 0 there is no linear slot,
  // and the jet carries only its value.
  if constexpr (N >= 1) r.c[1 + i] = 1.0;
  return r;
}

template <int V, int N>
inline jet<V, N> operator+(const jet<V, N>& a, const jet<V, N>& b) {
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i) r.c[i] = a.c[i] + b.c[i];
  return r;
}

template <int V, int N>
inline jet<V, N> operator-(const jet<V, N>& a, const jet<V, N>& b) {
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i) r.c[i] = a.c[i] - b.c[i];
  return r;
}

template <int V, int N>
inline jet<V, N> operator-(const jet<V, N>& a) {
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i) r.c[i] = -a.c[i];
  return r;
}

template <int V, int N>
inline jet<V, N> operator*(double s, const jet<V, N>& a) {
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i) r.c[i] = s * a.c[i];
  return r;
}

template <int V, int N>
inline jet<V, N> operator+(double s, const jet<V, N>& a) {
  jet<V, N> r = a;
  // A constant shift changes the value and no derivative.
  r.c[0] = s + a.c[0];
  return r;
}

// The product table is expanded at compile time into straight-line code.
template <int V, int N, std::size_t... I>
inline void jet_multiply(jet<V, N>& r, const jet<V, N>& a, const jet<V, N>& b,
                         std::index_sequence<I...>) {
  // The terms are accumulated with +=, so r must start at zero and must not be a or b. operator*
  // meets both conditions with a fresh, zeroed r.
  constexpr auto& t = jet_products<V, N>;
  ((r.c[t[I][2]] += a.c[t[I][0]] * b.c[t[I][1]]), ...);
}

template <int V, int N>
inline jet<V, N> operator*(const jet<V, N>& a, const jet<V, N>& b) {
  jet<V, N> r{};
  jet_multiply(r, a, b, std::make_index_sequence<jet_products<V, N>.size()>{});
  return r;
}

// f(u) for a function f with derivatives f[0..N] at the value of u.
template <int V, int N>
inline jet<V, N> compose(const jet<V, N>& u, const double* f) {
  constexpr double inv_fact[4] = {1.0, 1.0, 0.5, 1.0 / 6.0};
  jet<V, N> h = u;
  // h is u minus its value and so has no constant term. Powers of h above N are then truncated to
  // nothing, which makes the Taylor sum up to f[N] exact at the kept orders.
  h.c[0] = 0.0;
  jet<V, N> r = jet_const<V, N>(f[N] * inv_fact[N]);
  for (int k = N - 1; k >= 0; --k) {
    // Horner evaluation of the sum of f[k] h^k / k!. For N = 2 the result builds up as f2/2, then
    // f2/2 h + f1, then (f2/2 h + f1) h + f0.
    r = r * h;
    r.c[0] += f[k] * inv_fact[k];
  }
  return r;
}

// f(u, v) from the partial derivatives in the layout of store_eps (value; u,
// v; uu, uv, vv; uuu, uuv, uvv, vvv).
template <int V, int N>
inline jet<V, N> compose2(const jet<V, N>& u, const jet<V, N>& v, const double* f) {
  jet<V, N> r = jet_const<V, N>(f[0]);
  if constexpr (N >= 1) {
    jet<V, N> hu = u, hv = v;
    // As in compose, the expansion is in the offsets from the point at which f was evaluated. The
    // values of u and v must therefore match the arguments used for f.
    hu.c[0] = 0.0;
    hv.c[0] = 0.0;
    r = r + f[1] * hu + f[2] * hv;
    if constexpr (N >= 2) {
      const jet<V, N> uu = hu * hu, uv = hu * hv, vv = hv * hv;
      r = r + (0.5 * f[3]) * uu + f[4] * uv + (0.5 * f[5]) * vv;
      if constexpr (N >= 3) {
        // The weights are 1/(i! j!) for u^i v^j: 1/6 for the pure cubes and 1/2 for uuv and uvv.
        r = r + (f[6] / 6.0) * (uu * hu) + (0.5 * f[7]) * (uu * hv) + (0.5 * f[8]) * (uv * hv) +
            (f[9] / 6.0) * (vv * hv);
      }
    }
  }
  return r;
}

// Per monomial: its total degree and 1/(e0! e1! e2!).
template <int V, int N>
constexpr std::array<int, jet_size(V, N)> jet_degree_table() {
  constexpr auto m = jet_monomials<V, N>();
  std::array<int, jet_size(V, N)> t{};
  for (int i = 0; i < jet_size(V, N); ++i) t[i] = m[i][0] + m[i][1] + m[i][2];
  return t;
}
template <int V, int N>
constexpr std::array<double, jet_size(V, N)> jet_inv_factorial_table() {
  constexpr auto m = jet_monomials<V, N>();
  constexpr double fact[4] = {1.0, 1.0, 2.0, 6.0};
  std::array<double, jet_size(V, N)> t{};
  for (int i = 0; i < jet_size(V, N); ++i)
    t[i] = 1.0 / (fact[m[i][0]] * fact[m[i][1]] * fact[m[i][2]]);
  return t;
}
template <int V, int N>
inline constexpr auto jet_degree = jet_degree_table<V, N>();
template <int V, int N>
inline constexpr auto jet_inv_factorial = jet_inv_factorial_table<V, N>();

// g(rho_a + rho_b) with g's rho derivatives g[0..N] (variables 0 and 1 are
// the two spin densities, a third variable does not enter).
template <int V, int N>
inline jet<V, N> of_total_density(const double* g) {
  // Differentiating g(rho_a + rho_b) by either density gives g', so a coefficient depends only on
  // the degree and the factorials. For rho_a^2 rho_b it is g'''/2. The function reads g[0..N] and
  // needs no jet product.
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i)
    r.c[i] = jet_monos<V, N>[i][2] == 0 ? g[jet_degree<V, N>[i]] * jet_inv_factorial<V, N>[i] : 0.0;
  return r;
}

// g(x_k) of the single variable k with derivatives g[0..N].
template <int K, int V, int N>
inline jet<V, N> of_variable(const double* g) {
  // The exponent of variable K equals the total degree only for pure powers of it, including the
  // constant term where both are 0. All other monomials get zero.
  jet<V, N> r;
  for (int i = 0; i < jet<V, N>::size; ++i)
    r.c[i] = jet_monos<V, N>[i][K] == jet_degree<V, N>[i]
                 ? g[jet_degree<V, N>[i]] * jet_inv_factorial<V, N>[i]
                 : 0.0;
  return r;
}

// Partial derivative d^(e0+e1+e2) / dx0^e0 dx1^e1 dx2^e2.
template <int e0, int e1, int e2, int V, int N>
inline double deriv(const jet<V, N>& j) {
  // Undoes the 1/e! held in the coefficients: the rho_a^2 coefficient is half the second
  // derivative and is multiplied by 2 here.
  constexpr double fact[4] = {1.0, 1.0, 2.0, 6.0};
  constexpr int i = jet_index<V, N>(e0, e1, e2);
  static_assert(i >= 0);
  return j.c[i] * (fact[e0] * fact[e1] * fact[e2]);
}

// A jet of the first two variables as a jet of three (the third absent).
template <int N>
constexpr std::array<int, jet_size(3, N)> jet_lift_table() {
  constexpr auto m = jet_monomials<3, N>();
  std::array<int, jet_size(3, N)> t{};
  // Monomials containing the third variable map to -1, which lift turns into a zero coefficient,
  // meaning no dependence on that variable.
  for (int i = 0; i < jet_size(3, N); ++i)
    t[i] = m[i][2] == 0 ? jet_index<2, N>(m[i][0], m[i][1], 0) : -1;
  return t;
}

template <int N>
inline constexpr auto jet_lift_map = jet_lift_table<N>();

template <int N>
inline jet<3, N> lift(const jet<2, N>& u) {
  jet<3, N> r;
  for (int i = 0; i < jet<3, N>::size; ++i) {
    const int k = jet_lift_map<N>[i];
    r.c[i] = k >= 0 ? u.c[k] : 0.0;
  }
  return r;
}

// Derivatives in z of g(p(z)) from those of p (p[0..3]) and g (g0..g3 at p).
inline void power_of_function(double out[4], const double p[4], double g0, double g1, double g2,
                              double g3) {
  // Chain rule for a function of a function up to third order. All four entries are computed
  // whatever the order in use; compose then reads only the first N + 1.
  out[0] = g0;
  out[1] = g1 * p[1];
  out[2] = g2 * p[1] * p[1] + g1 * p[2];
  out[3] = g3 * p[1] * p[1] * p[1] + 3.0 * g2 * p[1] * p[2] + g1 * p[3];
}

// Derivatives of a function of the two spin densities (and, for PBE, of the
// total-gradient square sigma) up to third order.
struct density_derivs {
  double f_a, f_b, f_s;
  double f_aa, f_ab, f_bb, f_as, f_bs, f_ss;
  double f_aaa, f_aab, f_abb, f_bbb, f_aas, f_abs, f_bbs, f_ass, f_bss, f_sss;
};

template <int V, int N>
density_derivs read_derivs(const jet<V, N>& f) {
  // Starts at zero, so the sigma derivatives of a two-variable jet and the orders above N read as
  // 0.
  density_derivs d{};
  if constexpr (N >= 1) {
    d.f_a = deriv<1, 0, 0>(f);
    d.f_b = deriv<0, 1, 0>(f);
    if constexpr (V == 3) d.f_s = deriv<0, 0, 1>(f);
  }
  if constexpr (N >= 2) {
    d.f_aa = deriv<2, 0, 0>(f);
    d.f_ab = deriv<1, 1, 0>(f);
    d.f_bb = deriv<0, 2, 0>(f);
    if constexpr (V == 3) {
      d.f_as = deriv<1, 0, 1>(f);
      d.f_bs = deriv<0, 1, 1>(f);
      d.f_ss = deriv<0, 0, 2>(f);
    }
  }
  if constexpr (N >= 3) {
    d.f_aaa = deriv<3, 0, 0>(f);
    d.f_aab = deriv<2, 1, 0>(f);
    d.f_abb = deriv<1, 2, 0>(f);
    d.f_bbb = deriv<0, 3, 0>(f);
    if constexpr (V == 3) {
      d.f_aas = deriv<2, 0, 1>(f);
      d.f_abs = deriv<1, 1, 1>(f);
      d.f_bbs = deriv<0, 2, 1>(f);
      d.f_ass = deriv<1, 0, 2>(f);
      d.f_bss = deriv<0, 1, 2>(f);
      d.f_sss = deriv<0, 0, 3>(f);
    }
  }
  return d;
}

// Adds w times the density-only derivatives into element 0 of each block.
void add_density_slots(const density_derivs& d, double w, int order, double* d1a, double* d1b,
                       double* d2aa, double* d2ab, double* d2bb, double* d3aaa, double* d3aab,
                       double* d3abb, double* d3bbb) {
  // Element 0 is the pure density entry in every block layout, so no index function is needed
  // here.
  if (order >= 1) {
    d1a[0] += w * d.f_a;
    d1b[0] += w * d.f_b;
  }
  if (order >= 2) {
    d2aa[0] += w * d.f_aa;
    d2ab[0] += w * d.f_ab;
    d2bb[0] += w * d.f_bb;
  }
  if (order >= 3) {
    d3aaa[0] += w * d.f_aaa;
    d3aab[0] += w * d.f_aab;
    d3abb[0] += w * d.f_abb;
    d3bbb[0] += w * d.f_bbb;
  }
}

// Any value other than 0, 1 or 2 selects third order, including negative ones; the caller must
// then supply all nine blocks.
int kernel_order(int order) {
  return (order == 0 || order == 1 || order == 2) ? order : 3;
}

// ===========================================================================
// LYP
// ===========================================================================

constexpr double k_lyp_4a = 0.19672;    // 4a
constexpr double k_lyp_ab = 0.00649176; // ab
constexpr double k_lyp_c = 0.2533;
constexpr double k_lyp_d = 0.349;
constexpr double k_lyp_cf = 36.46239897876477; // 2^(11/3) C_F
constexpr double k_lyp_min_density = 1e-10;

// The terms of LYP as jets of (rho_a, rho_b): f0 and the coefficients of
// the three gradient invariants.
template <int N>
struct lyp_terms {
  // The energy is f0 + g_aa |ga|^2 + g_bb |gb|^2 + g_ab ga.gb, linear in the three invariants.
  // Jets in the two densities are therefore enough, and lyp_kernel adds the gradient derivatives
  // by hand.
  jet<2, N> f0, g_aa, g_bb, g_ab;
};

template <int N>
lyp_terms<N> lyp_build(double ra, double rb, bool with_gradient_terms) {
  using J = jet<2, N>;
  const double rho = ra + rb;
  const double r = std::pow(rho, 1.0 / 3.0);
  const double ir = 1.0 / rho;

  // 1/(rho + d r^2) as a function of rho.
  double ih[4] = {};
  {
    // h0 is rho + d rho^(2/3), that is rho (1 + d rho^(-1/3)). Its derivatives h1 to h3 feed the
    // quotient rule for 1/h0 below.
    const double h0 = rho + k_lyp_d * r * r;
    const double h1 = 1.0 + (2.0 / 3.0) * k_lyp_d / r;
    const double h2 = -(2.0 / 9.0) * k_lyp_d / r * ir;
    const double h3 = (8.0 / 27.0) * k_lyp_d / r * ir * ir;
    const double u = 1.0 / h0;
    ih[0] = u;
    ih[1] = -h1 * u * u;
    // Second derivative of 1/h, (2 h'^2 - h h'')/h^3; the next line is the corresponding third
    // derivative over h^4.
    ih[2] = (2.0 * h1 * h1 - h0 * h2) * u * u * u;
    ih[3] = (-6.0 * h1 * h1 * h1 + 6.0 * h0 * h1 * h2 - h0 * h0 * h3) * u * u * u * u;
  }
  double inv_rho[4] = {ir, -ir * ir, 2.0 * ir * ir * ir, -6.0 * ir * ir * ir * ir};
  const double rho2[4] = {rho * rho, 2.0 * rho, 2.0, 0.0};

  // Spin powers rho_s^(8/3) with rho_s^(2/3) as a power.
  auto spin_power = [](double x, double out[4]) {
    // Successive factors 8/3, 5/3 and 2/3 give the coefficients 8/3, 40/9 and 80/27. The last
    // entry divides by x, so x must be nonzero; the public LYP functions return early for spin
    // densities below 1e-10.
    const double t = std::pow(x, 2.0 / 3.0);
    out[0] = x * x * t;
    out[1] = (8.0 / 3.0) * x * t;
    out[2] = (40.0 / 9.0) * t;
    out[3] = (80.0 / 27.0) * t / x;
  };
  double pa[4], pb[4];
  spin_power(ra, pa);
  spin_power(rb, pb);

  // omega = ab exp(-c/r) / (rho^3 r (r + d)) and delta = c/r + d/(r + d) with
  // their rho derivatives; omega is 0 when c/r >= 40.
  double om[4] = {}, de[4] = {};
  // The ratio reaches 40 at r = 0.2533/40 = 0.00633, a total density of about 2.5e-7. Below that
  // density omega and everything multiplied by it are dropped, and only the first part of f0
  // remains.
  const double cr = k_lyp_c / r;
  const bool omega_on = cr < 40.0;
  if (omega_on) {
    const double rd = 1.0 / (r + k_lyp_d);
    // r(rho) derivatives.
    const double r1 = r * ir / 3.0, r2 = -2.0 * r * ir * ir / 9.0,
                 r3 = 10.0 * r * ir * ir * ir / 27.0;
    // d/(r + d) as a function of r.
    const double t0 = k_lyp_d * rd;
    // Derivatives of d/(r + d) with respect to r; the chain rule through r1, r2 and r3 turns them
    // into density derivatives in de.
    const double tr1 = -t0 * rd, tr2 = 2.0 * t0 * rd * rd, tr3 = -6.0 * t0 * rd * rd * rd;
    de[0] = cr + t0;
    de[1] = -cr * ir / 3.0 + tr1 * r1;
    de[2] = (4.0 / 9.0) * cr * ir * ir + tr2 * r1 * r1 + tr1 * r2;
    de[3] =
        -(28.0 / 27.0) * cr * ir * ir * ir + tr3 * r1 * r1 * r1 + 3.0 * tr2 * r1 * r2 + tr1 * r3;
    // ln omega has the derivative L1 = (delta - 11)/(3 rho).
    const double L1 = (de[0] - 11.0) * ir / 3.0;
    // Differentiates L1 = (delta - 11)/(3 rho) by the product rule, so de must be filled before
    // this point.
    const double L2 = de[1] * ir / 3.0 - (de[0] - 11.0) * ir * ir / 3.0;
    const double L3 =
        de[2] * ir / 3.0 - 2.0 * de[1] * ir * ir / 3.0 + 2.0 * (de[0] - 11.0) * ir * ir * ir / 3.0;
    // The denominator equals rho^(11/3) (1 + d/r), written with the r already at hand and without
    // another pow call.
    om[0] = k_lyp_ab * std::exp(-cr) / (rho * rho * rho * r * (r + k_lyp_d));
    om[1] = om[0] * L1;
    // The derivatives of omega follow from those of its logarithm: omega' = omega L1, omega'' =
    // omega (L2 + L1^2), and so on, so the exponential is evaluated once.
    om[2] = om[0] * (L2 + L1 * L1);
    om[3] = om[0] * (L3 + 3.0 * L1 * L2 + L1 * L1 * L1);
  }

  const J ja = jet_var<2, N>(0, ra);
  const J jb = jet_var<2, N>(1, rb);
  const J P = ja * jb;
  lyp_terms<N> out{};
  // This part is -4a rho_a rho_b / (rho + d rho^(2/3)). It does not involve omega and is kept at
  // every density that reaches this function.
  out.f0 = -k_lyp_4a * (P * of_total_density<2, N>(ih));
  if (!omega_on) {
    out.g_aa = out.g_bb = out.g_ab = J{};
    return out;
  }
  const J jom = of_total_density<2, N>(om);
  const J spins = of_variable<0, 2, N>(pa) + of_variable<1, 2, N>(pb);
  // The kinetic-like part, proportional to omega rho_a rho_b (rho_a^(8/3) + rho_b^(8/3)). Together
  // with the first part it makes up all of the gradient-free energy.
  out.f0 = out.f0 - k_lyp_cf * (jom * (P * spins));
  // The gradient coefficients stay zero from the initialisation of out, and their jet products are
  // not computed for the local form.
  if (!with_gradient_terms) return out;
  const J jde = of_total_density<2, N>(de);
  const J jir = of_total_density<2, N>(inv_rho);
  out.g_ab =
      -(jom * ((47.0 / 9.0 + (-7.0 / 9.0) * jde) * P - (4.0 / 3.0) * of_total_density<2, N>(rho2)));
  const J base = 1.0 + (-3.0) * jde;
  const J eleven = 11.0 + (-jde);
  // Written out: -omega [rho_a rho_b (1 - 3 delta + (11 - delta) rho_a/rho)/9 - rho_b^2]. The next
  // line is the same expression with the spins exchanged, so a change to one must be mirrored in
  // the other.
  out.g_aa = -(jom * ((1.0 / 9.0) * (P * (base + eleven * (ja * jir))) - jb * jb));
  out.g_bb = -(jom * ((1.0 / 9.0) * (P * (base + eleven * (jb * jir))) - ja * ja));
  return out;
}

template <int N>
double lyp_kernel(const double* a, const double* b, double* d1a, double* d1b, double* d2aa,
                  double* d2ab, double w, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                  double* d3bbb) {
  const double ra = a[0], rb = b[0];
  const double ga[3] = {a[1], a[2], a[3]};
  const double gb[3] = {b[1], b[2], b[3]};
  const double gam_aa = ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2];
  const double gam_bb = gb[0] * gb[0] + gb[1] * gb[1] + gb[2] * gb[2];
  const double gam_ab = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];

  const lyp_terms<N> p = lyp_build<N>(ra, rb, true);
  // The invariants multiply the jets as plain numbers, so the density derivatives of f are taken
  // at fixed gradients, which is what the block layout requires.
  const jet<2, N> f = p.f0 + gam_aa * p.g_aa + gam_bb * p.g_bb + gam_ab * p.g_ab;
  if constexpr (N >= 1) {
    const density_derivs F = read_derivs(f);
    add_density_slots(F, w, N, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    const double Gaa = p.g_aa.c[0], Gbb = p.g_bb.c[0], Gab = p.g_ab.c[0];
    for (int i = 0; i < 3; ++i) {
      // Uses d|ga|^2/dga_i = 2 ga_i and d(ga.gb)/dga_i = gb_i, with the beta line mirrored.
      d1a[1 + i] += w * (2.0 * Gaa * ga[i] + Gab * gb[i]);
      d1b[1 + i] += w * (2.0 * Gbb * gb[i] + Gab * ga[i]);
    }
    if constexpr (N >= 2) {
      const density_derivs A = read_derivs(p.g_aa);
      const density_derivs B = read_derivs(p.g_bb);
      const density_derivs C = read_derivs(p.g_ab);
      for (int i = 0; i < 3; ++i) {
        // (rho_s, g_s,i) and the cross (rho_t, g_s,i) pairs.
        d2aa[xc_d2_index(0, 1 + i)] += w * (2.0 * A.f_a * ga[i] + C.f_a * gb[i]);
        d2bb[xc_d2_index(0, 1 + i)] += w * (2.0 * B.f_b * gb[i] + C.f_b * ga[i]);
        // The alpha density enters through the coefficient derivative f_a, the beta gradient
        // through the invariants |gb|^2 and ga.gb. The following line swaps the roles.
        d2ab[xc_d2ab_index(0, 1 + i)] += w * (2.0 * B.f_a * gb[i] + C.f_a * ga[i]);
        d2ab[xc_d2ab_index(1 + i, 0)] += w * (2.0 * A.f_b * ga[i] + C.f_b * gb[i]);
        // The invariants are quadratic in the gradients, so two derivatives along different
        // directions cancel to zero and only i = j is written. The off-diagonal entries receive
        // nothing from LYP.
        d2aa[xc_d2_index(1 + i, 1 + i)] += w * 2.0 * Gaa;
        d2bb[xc_d2_index(1 + i, 1 + i)] += w * 2.0 * Gbb;
        d2ab[xc_d2ab_index(1 + i, 1 + i)] += w * Gab;
      }
      if constexpr (N >= 3) {
        for (int i = 0; i < 3; ++i) {
          // Third-order entries are second density derivatives times one gradient derivative, or
          // one density derivative times a constant from two gradient derivatives. A third
          // gradient derivative of a quadratic form is zero, so no such entry appears.
          d3aaa[xc_d3_index(0, 0, 1 + i)] += w * (2.0 * A.f_aa * ga[i] + C.f_aa * gb[i]);
          d3bbb[xc_d3_index(0, 0, 1 + i)] += w * (2.0 * B.f_bb * gb[i] + C.f_bb * ga[i]);
          d3aaa[xc_d3_index(0, 1 + i, 1 + i)] += w * 2.0 * A.f_a;
          d3bbb[xc_d3_index(0, 1 + i, 1 + i)] += w * 2.0 * B.f_b;
          // d3aab: (rho_a rho_a; g_b), (rho_a g_a; rho_b), (g_a g_a; rho_b), (rho_a g_a; g_b).
          d3aab[xc_d3aab_index(0, 0, 1 + i)] += w * (2.0 * B.f_aa * gb[i] + C.f_aa * ga[i]);
          d3aab[xc_d3aab_index(0, 1 + i, 0)] += w * (2.0 * A.f_ab * ga[i] + C.f_ab * gb[i]);
          d3aab[xc_d3aab_index(1 + i, 1 + i, 0)] += w * 2.0 * A.f_b;
          // Only ga.gb depends on both gradients, and its mixed second derivative is 1 for equal
          // directions. This leaves C.f_a alone, without the factor 2 seen in the same-spin
          // entries.
          d3aab[xc_d3aab_index(0, 1 + i, 1 + i)] += w * C.f_a;
          // d3abb: (g_a; rho_b rho_b), (rho_a; rho_b g_b), (rho_a; g_b g_b), (g_a; rho_b g_b).
          d3abb[xc_d3abb_index(1 + i, 0, 0)] += w * (2.0 * A.f_bb * ga[i] + C.f_bb * gb[i]);
          d3abb[xc_d3abb_index(0, 0, 1 + i)] += w * (2.0 * B.f_ab * gb[i] + C.f_ab * ga[i]);
          d3abb[xc_d3abb_index(0, 1 + i, 1 + i)] += w * 2.0 * B.f_a;
          d3abb[xc_d3abb_index(1 + i, 0, 1 + i)] += w * C.f_b;
        }
      }
    }
  }
  // The weight scales the returned energy density just as it scaled the block contributions above.
  return w * f.c[0];
}

template <int N>
double lyp_local_kernel(const double* a, const double* b, double* d1a, double* d1b, double* d2aa,
                        double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                        double* d3bbb) {
  // Passing false skips the gradient coefficients; only elements 0 of a and b are read and only
  // element 0 of each block is changed. This kernel has no weight argument, hence the 1.0 below.
  const lyp_terms<N> p = lyp_build<N>(a[0], b[0], false);
  if constexpr (N >= 1) {
    add_density_slots(read_derivs(p.f0), 1.0, N, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb,
                      d3bbb);
  }
  return p.f0.c[0];
}

// ===========================================================================
// PBE correlation
// ===========================================================================

constexpr double k_pbe_gamma = 0.031090690869654894; // (1 - ln 2)/pi^2
constexpr double k_pbe_beta_gamma = 2.1461263399673647;
constexpr double k_pbe_t2 = 1.795131681691643; // pi^3 / (9 (9 pi/4)^(1/3))
constexpr double k_pbe_phi_reg = 1e-24;

// Everything but the last steps depends on the densities alone and is built
// in jets of (rho_a, rho_b); sigma enters through y = A t^2 = sigma U.
template <int N>
double pbe_kernel(const double* a, const double* b, double* d1a, double* d1b, double* d2aa,
                  double* d2ab, double w, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                  double* d3bbb) {
  using J2 = jet<2, N>;
  using J = jet<3, N>;
  const double ra = a[0], rb = b[0];
  // The functional depends on the gradients only through their sum, so alpha and beta gradient
  // derivatives coincide; the block writes below rely on this.
  const double G[3] = {a[1] + b[1], a[2] + b[2], a[3] + b[3]};
  const double sigma = G[0] * G[0] + G[1] * G[1] + G[2] * G[2];
  const double rho = ra + rb;
  const double rs = k_rs_factor * std::pow(rho, -1.0 / 3.0);
  // rho must be positive, since rs and 1/rho are formed without a test. One of the two spin
  // densities may be zero, because the offset in phi keeps the |zeta| = 1 limit finite.
  const double zeta = (ra - rb) / rho;
  const double ir = 1.0 / rho;

  double e[10] = {};
  pw92_eps(e, N, rs, zeta);

  // rs, rs^7 and 1/rho as functions of rho; zeta = (rho_a - rho_b)/rho.
  const double rs_d[4] = {rs, -rs * ir / 3.0, (4.0 / 9.0) * rs * ir * ir,
                          -(28.0 / 27.0) * rs * ir * ir * ir};
  // rs^7 varies as rho^(-7/3), the density dependence of t^2 at fixed sigma and phi. The factors
  // -7/3, -10/3 and -13/3 give the coefficients -7/3, 70/9 and -910/27 below.
  const double rs7 = rs * rs * rs * rs * rs * rs * rs;
  const double rs7_d[4] = {rs7, -(7.0 / 3.0) * rs7 * ir, (70.0 / 9.0) * rs7 * ir * ir,
                           -(910.0 / 27.0) * rs7 * ir * ir * ir};
  const double ir_d[4] = {ir, -ir * ir, 2.0 * ir * ir * ir, -6.0 * ir * ir * ir * ir};
  const J2 jrho = jet_var<2, N>(0, ra) + jet_var<2, N>(1, rb);
  const J2 jrs = of_total_density<2, N>(rs_d);
  J2 jz = (jet_var<2, N>(0, ra) - jet_var<2, N>(1, rb)) * of_total_density<2, N>(ir_d);
  // The product of the two jets may round differently from the direct quotient. Restoring zeta
  // makes the expansion point of jz identical to the argument at which e and phi_d are evaluated.
  jz.c[0] = zeta;
  const J2 jeps = compose2(jrs, jz, e);

  // phi(zeta) = (((1+z)^2 + 1e-24)^(1/3) + ((1-z)^2 + 1e-24)^(1/3)) / 2 and
  // its powers phi^3, phi^-2, phi^-3 as functions of zeta.
  double phi_d[4] = {};
  {
    // At zeta = 1, um is 1e-24 and its cube root 1e-8, so phi is about 4^(1/3)/2 = 0.794 and the
    // negative powers needed for the derivatives stay finite.
    const double up = (1.0 + zeta) * (1.0 + zeta) + k_pbe_phi_reg;
    const double um = (1.0 - zeta) * (1.0 - zeta) + k_pbe_phi_reg;
    const double cp = std::pow(up, 1.0 / 3.0);
    const double cm = std::pow(um, 1.0 / 3.0);
    const double yp = std::fabs(1.0 + zeta), ym = std::fabs(1.0 - zeta);
    phi_d[0] = 0.5 * (cp + cm);
    if constexpr (N >= 1) {
      const double p2 = cp / up, m2 = cm / um; // u^(-2/3)
      phi_d[1] = (1.0 / 3.0) * (yp * p2 - ym * m2);
      if constexpr (N >= 2) {
        const double p5 = p2 / up, m5 = m2 / um; // u^(-5/3)
        phi_d[2] = (1.0 / 3.0) * (p2 + m2) - (4.0 / 9.0) * (yp * yp * p5 + ym * ym * m5);
        if constexpr (N >= 3) {
          const double p8 = p5 / up, m8 = m5 / um; // u^(-8/3)
          // Third derivative of (u_plus^(1/3) + u_minus^(1/3))/2. The odd orders carry a
          // difference of the two spin terms and the even orders a sum, so phi' and phi''' vanish
          // at zeta = 0.
          phi_d[3] = -(4.0 / 3.0) * (yp * p5 - ym * m5) +
                     (40.0 / 27.0) * (yp * yp * yp * p8 - ym * ym * ym * m8);
        }
      }
    }
  }
  const double ph = phi_d[0];
  const double iph = 1.0 / ph;
  const double iph2 = iph * iph, iph3 = iph2 * iph;
  double phi3_z[4], phim2_z[4], phim3_z[4];
  // The four numbers passed are the power and its derivatives with respect to phi, here 3 phi^2, 6
  // phi and 6; the zeta derivatives of phi supply the inner part.
  power_of_function(phi3_z, phi_d, ph * ph * ph, 3.0 * ph * ph, 6.0 * ph, 6.0);
  power_of_function(phim2_z, phi_d, iph2, -2.0 * iph3, 6.0 * iph3 * iph, -24.0 * iph3 * iph2);
  power_of_function(phim3_z, phi_d, iph3, -3.0 * iph3 * iph, 12.0 * iph3 * iph2,
                    -60.0 * iph3 * iph3);
  const J2 jphi3 = compose(jz, phi3_z);

  // t^2 = sigma T with T = 1.795131681691643 rs^7 / phi^2; q = eps / (gamma phi^3).
  const J2 jT = k_pbe_t2 * (of_total_density<2, N>(rs7_d) * compose(jz, phim2_z));
  const J2 jq = (1.0 / k_pbe_gamma) * (jeps * compose(jz, phim3_z));

  // A = (beta/gamma) / (exp(-q) - 1), constant -beta/gamma from q >= 40 on.
  J2 jA = jet_const<2, N>(-k_pbe_beta_gamma);
  // The branch is decided by the value alone, and all derivatives follow it: from 40 on, jA
  // remains a constant jet with zero derivatives.
  const double q = jq.c[0];
  if (q < 40.0) {
    const double E = std::exp(-q);
    const double Dn = E - 1.0;
    const double A = k_pbe_beta_gamma / Dn;
    // With x = E/(E - 1), dA/dq = A x and dx/dq = x^2 - x. Repeated use gives the polynomials 2x^2
    // - x and 6x^3 - 6x^2 + x in the table below.
    const double x = E / Dn;
    const double A_d[4] = {A, A * x, A * (2.0 * x * x - x), A * ((6.0 * x - 6.0) * x + 1.0) * x};
    jA = compose(jq, A_d);
  }
  // D = 1 + (beta/gamma) t^2 P1/P2 with P1 = 1 + A t^2, P2 = 1 + A t^2 P1.
  // The value is formed as written; the derivatives use the equal form
  // D = 1 + (beta/gamma) K(y)/A, y = A t^2, K(y) = y (1 + y)/(1 + y + y^2),
  // whose closed-form K derivatives avoid the cancellation of P1/P2 at large t.
  const double A0 = jA.c[0];
  // The value path uses plain numbers, so at N = 0 no three-variable jet of y is built.
  const double t2 = sigma * jT.c[0];
  const double P1 = 1.0 + A0 * t2;
  const double P2 = 1.0 + A0 * t2 * P1;
  const double d0 = 1.0 + k_pbe_beta_gamma * t2 * P1 / P2;
  J D = jet_const<3, N>(d0);
  if constexpr (N >= 1) {
    // sigma becomes the third jet variable, while A and T depend on the densities alone and are
    // lifted. y is linear in sigma, and at sigma = 0 it is 0 without any division by sigma.
    const J jy = jet_var<3, N>(2, sigma) * lift(jA * jT);
    const double y = jy.c[0];
    // Since y (1 + y) = S - 1, K equals 1 - 1/S. That gives K' = (1 + 2y)/S^2, and at y = 0 the
    // values K = 0, K' = 1, K'' = 0 and K''' = -6.
    const double S = 1.0 + y + y * y;
    const double iS = 1.0 / S;
    const double K_d[4] = {
        y * (1.0 + y) * iS, (1.0 + 2.0 * y) * iS * iS, -6.0 * y * (1.0 + y) * iS * iS * iS,
        -6.0 * (1.0 + 2.0 * y) * (1.0 - 2.0 * y - 2.0 * y * y) * iS * iS * iS * iS};
    const double iA = 1.0 / A0;
    // 1/A and its derivatives with respect to A, used because D contains K(y)/A.
    const double inv_a[4] = {iA, -iA * iA, 2.0 * iA * iA * iA, -6.0 * iA * iA * iA * iA};
    D = k_pbe_beta_gamma * (lift(compose(jA, inv_a)) * compose(jy, K_d));
    // The product above leaves out the constant 1 of D, which changes no derivative. Writing d0
    // here restores it and gives the logarithm its directly computed value.
    D.c[0] = d0;
  }
  const double id = 1.0 / d0;
  const double log_d[4] = {std::log(d0), id, -id * id, 2.0 * id * id * id};
  // H = gamma phi^3 ln D. log_d holds the derivatives of the logarithm at d0, which is why D.c[0]
  // has to be that same number.
  const J H = k_pbe_gamma * (lift(jphi3) * compose(D, log_d));
  const J f = lift(jrho * jeps) + w * (lift(jrho) * H);
  // w multiplies only the gradient correction H; the uniform-gas part rho eps keeps weight 1. With
  // w = 0 the result is plain PW92, unlike xc_lyp and xc_lsd_correlation, where w scales the whole
  // energy.
  const double value = rho * (e[0] + w * H.c[0]);

  if constexpr (N >= 1) {
    const density_derivs F = read_derivs(f);
    // f already contains w, so the weight passed on is 1.0; passing w would apply it twice.
    add_density_slots(F, 1.0, N, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    // sigma = |G|^2 with G = g_a + g_b: d sigma / d g_s,i = 2 G_i.
    for (int i = 0; i < 3; ++i) {
      const double g1 = 2.0 * F.f_s * G[i];
      d1a[1 + i] += g1;
      d1b[1 + i] += g1;
    }
    if constexpr (N >= 2) {
      for (int i = 0; i < 3; ++i) {
        // The gradient derivative adds a factor 2 G_i whichever spin it belongs to, so the
        // subscript of F follows the density variable alone: d2aa and d2ab share f_as here.
        d2aa[xc_d2_index(0, 1 + i)] += 2.0 * F.f_as * G[i];
        d2bb[xc_d2_index(0, 1 + i)] += 2.0 * F.f_bs * G[i];
        d2ab[xc_d2ab_index(0, 1 + i)] += 2.0 * F.f_as * G[i];
        d2ab[xc_d2ab_index(1 + i, 0)] += 2.0 * F.f_bs * G[i];
        for (int j = 0; j < 3; ++j) {
          // Second derivative of a function of sigma: 2 f_s on the diagonal from the curvature of
          // sigma, plus f_ss times 2 G_i times 2 G_j.
          const double gg = (i == j ? 2.0 * F.f_s : 0.0) + 4.0 * F.f_ss * G[i] * G[j];
          d2ab[xc_d2ab_index(1 + i, 1 + j)] += gg;
          // The mixed block has nine separate slots and takes every (i, j). The same-spin blocks
          // store a pair once, so without this test off-diagonal entries would be added twice.
          if (j >= i) {
            d2aa[xc_d2_index(1 + i, 1 + j)] += gg;
            d2bb[xc_d2_index(1 + i, 1 + j)] += gg;
          }
        }
      }
      if constexpr (N >= 3) {
        for (int i = 0; i < 3; ++i) {
          d3aaa[xc_d3_index(0, 0, 1 + i)] += 2.0 * F.f_aas * G[i];
          d3bbb[xc_d3_index(0, 0, 1 + i)] += 2.0 * F.f_bbs * G[i];
          // f_abs goes wherever the two densities have different spins, f_aas and f_bbs where they
          // agree, regardless of which spin supplies the gradient.
          d3aab[xc_d3aab_index(0, 1 + i, 0)] += 2.0 * F.f_abs * G[i];
          d3aab[xc_d3aab_index(0, 0, 1 + i)] += 2.0 * F.f_aas * G[i];
          d3abb[xc_d3abb_index(0, 0, 1 + i)] += 2.0 * F.f_abs * G[i];
          d3abb[xc_d3abb_index(1 + i, 0, 0)] += 2.0 * F.f_bbs * G[i];
          for (int j = 0; j < 3; ++j) {
            const double GG = G[i] * G[j];
            // The gg formula with one more density derivative: da for the alpha density, db for
            // the beta density. The slots below are chosen by the spin of the density, so (g_a
            // g_a; rho_b) takes db.
            const double da = (i == j ? 2.0 * F.f_as : 0.0) + 4.0 * F.f_ass * GG;
            const double db = (i == j ? 2.0 * F.f_bs : 0.0) + 4.0 * F.f_bss * GG;
            // rho g_P g_S: every ordered (i, j) is its own slot.
            d3aab[xc_d3aab_index(0, 1 + i, 1 + j)] += da;
            d3abb[xc_d3abb_index(1 + j, 0, 1 + i)] += db;
            if (j >= i) {
              d3aaa[xc_d3_index(0, 1 + i, 1 + j)] += da;
              d3bbb[xc_d3_index(0, 1 + i, 1 + j)] += db;
              d3aab[xc_d3aab_index(1 + i, 1 + j, 0)] += db;
              d3abb[xc_d3abb_index(0, 1 + i, 1 + j)] += da;
            }
            for (int k = 0; k < 3; ++k) {
              // Three gradient derivatives give f_sss times 8 G_i G_j G_k, plus 4 f_ss G for each
              // pair of equal directions. For i = j = k all three conditions hold and the second
              // part is 12 f_ss G_i.
              double ggg = 8.0 * F.f_sss * GG * G[k];
              if (i == j) ggg += 4.0 * F.f_ss * G[k];
              if (i == k) ggg += 4.0 * F.f_ss * G[j];
              if (j == k) ggg += 4.0 * F.f_ss * G[i];
              if (j >= i) {
                d3aab[xc_d3aab_index(1 + i, 1 + j, 1 + k)] += ggg;
                d3abb[xc_d3abb_index(1 + k, 1 + i, 1 + j)] += ggg;
                // The nested conditions match the storage: 18 slots for a pair of one spin with a
                // free k, and 10 sorted triples within one spin.
                if (k >= j) {
                  d3aaa[xc_d3_index(1 + i, 1 + j, 1 + k)] += ggg;
                  d3bbb[xc_d3_index(1 + i, 1 + j, 1 + k)] += ggg;
                }
              }
            }
          }
        }
      }
    }
  }
  return value;
}

} // namespace

// ===========================================================================
// Public forms
// ===========================================================================

double xc_c_pw92(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                 double rs, double zeta, double* e_rrz, double* e_rzz, double* e_zzz, int order) {
  // Clamping first matters because e has no initial values: pw92_eps fills and store_eps reads the
  // entries up to this same order.
  order = clamp_order(order);
  double e[10];
  pw92_eps(e, order, rs, zeta);
  return store_eps(e, order, e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz);
}

double xc_c_vwn_rpa(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz,
                    double* e_rrr, double rs, double zeta, double* e_rrz, double* e_rzz,
                    double* e_zzz, int order) {
  order = clamp_order(order);
  double e[10];
  // Interpolates between the para and ferro rows with v(zeta) alone; xc_c_vwn5 additionally uses a
  // stiffness row and the z^4 weights.
  vwn_rpa_eps(e, order, rs, zeta);
  return store_eps(e, order, e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz);
}

double xc_c_vwn5(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                 double rs, double zeta, double* e_rrz, double* e_rzz, double* e_zzz, int order) {
  order = clamp_order(order);
  double e[10];
  vwn5_eps(e, order, rs, zeta);
  return store_eps(e, order, e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz);
}

void xc_vwn_g(double result[4], int order, double rs, double A, double b, double c, double x0) {
  // The derived constants are rebuilt on every call because the parameters are free. Entries of
  // result above the order are left untouched, and rs must be positive.
  const vwn_row row = make_vwn_row(A, b, c, x0);
  vwn_g_at(result, clamp_order(order), std::sqrt(rs), std::log(rs), row);
}

void xc_vwn_g_check(double rs, double A, double b, double c, double x0) {
  // Step of the central differences. rs must exceed it, because the functions are evaluated at rs
  // - h, where a square root and a logarithm are taken.
  constexpr double h = 1e-4;
  double g[4], gp[4], gm[4];
  xc_vwn_g(g, 3, rs, A, b, c, x0);
  xc_vwn_g(gp, 2, rs + h, A, b, c, x0);
  xc_vwn_g(gm, 2, rs - h, A, b, c, x0);
  // Each line prints the analytic derivative and its deviation from the central difference of the
  // next lower one, so the second column should be near zero.
  std::printf("e1=%14.10lf, %14.10lf\n", g[1], g[1] - (gp[0] - gm[0]) / (2.0 * h));
  std::printf("e2=%14.10lf, %14.10lf\n", g[2], g[2] - (gp[1] - gm[1]) / (2.0 * h));
  std::printf("e3=%14.10lf, %14.10lf\n", g[3], g[3] - (gp[2] - gm[2]) / (2.0 * h));
}

// ===========================================================================
// Point kernels
// ===========================================================================

double xc_lsd_correlation(const double* alpha, const double* beta, double* d1a, double* d1b,
                          double* d2aa, double* d2ab, double w, double* d2bb, double* d3aaa,
                          double* d3aab, double* d3abb, double* d3bbb, int selector, int order) {
  order = kernel_order(order);
  // The total density must be positive, since both rs and zeta divide by a power of it and no
  // threshold is applied here.
  const double rho = alpha[0] + beta[0];
  const double rs = k_rs_factor * std::pow(rho, -1.0 / 3.0);
  const double zeta = (alpha[0] - beta[0]) / rho;
  double e[10];
  // 0 selects PW92, 1 the VWN RPA fit, and any other value VWN5.
  if (selector == 0)
    pw92_eps(e, order, rs, zeta);
  else if (selector == 1)
    vwn_rpa_eps(e, order, rs, zeta);
  else
    vwn5_eps(e, order, rs, zeta);
  const double eps = e[0];
  if (order >= 1) {
    // Equal to 1 - zeta and 1 + zeta for |zeta| <= 1. They arise from dzeta/drho_a = (1 -
    // zeta)/rho and dzeta/drho_b = -(1 + zeta)/rho, which explains the opposite signs of the e_z
    // terms below.
    const double ta = std::fabs(1.0 - zeta);
    const double tb = std::fabs(1.0 + zeta);
    const double e_r = e[1], e_z = e[2];
    // The part of d(rho eps)/drho common to both spins, using drs/drho = -rs/(3 rho).
    const double u = eps - (rs / 3.0) * e_r;
    d1a[0] += w * (u + ta * e_z);
    d1b[0] += w * (u - tb * e_z);
    if (order >= 2) {
      const double e_rr = e[3], e_rz = e[4], e_zz = e[5];
      // Up to the factor 1/(9 rho), A2 is the density derivative of u at fixed zeta. B2 collects
      // the terms with one rs and one zeta derivative.
      const double A2 = rs * rs * e_rr - 2.0 * rs * e_r;
      const double B2 = 6.0 * rs * e_rz;
      const double s2 = w / (9.0 * rho);
      d2aa[0] += s2 * (A2 - B2 * ta + 9.0 * e_zz * ta * ta);
      // The alpha and beta e_rz contributions combine as (tb - ta) B2/2, which is zeta B2; at zeta
      // = 0 the cross term vanishes.
      d2ab[0] += s2 * (zeta * B2 + A2 - 9.0 * e_zz * ta * tb);
      d2bb[0] += s2 * (A2 + B2 * tb + 9.0 * e_zz * tb * tb);
      if (order >= 3) {
        const double e_rrr = e[6], e_rrz = e[7], e_rzz = e[8], e_zzz = e[9];
        // Common factor of the third derivatives; the minus sign comes from differentiating 1/rho
        // and rs once more.
        const double s3 = -w / (27.0 * rho * rho);
        const double rs2 = rs * rs, rs3 = rs2 * rs;
        const double P = 3.0 * rs2 * e_rr - 8.0 * rs * e_r;
        // K and L are the e_rz factors of the two mixed derivatives and trade places when the
        // spins are exchanged. The abb expression is the aab one with ta and tb swapped and the
        // sign of odd zeta derivatives reversed.
        const double K = tb - 2.0 * ta;
        const double L = ta - 2.0 * tb;
        d3aaa[0] +=
            s3 * (rs3 * e_rrr - 9.0 * rs2 * e_rrz * ta + 27.0 * rs * e_rzz * ta * ta -
                  27.0 * e_zzz * ta * ta * ta - 36.0 * rs * e_rz * ta + 81.0 * e_zz * ta * ta + P);
        d3aab[0] +=
            s3 * (rs3 * e_rrr + 3.0 * rs2 * e_rrz * K + 9.0 * rs * e_rzz * ta * L +
                  27.0 * e_zzz * ta * ta * tb + 12.0 * rs * e_rz * K + 27.0 * e_zz * ta * L + P);
        d3abb[0] +=
            s3 * (rs3 * e_rrr - 3.0 * rs2 * e_rrz * L + 9.0 * rs * e_rzz * tb * K -
                  27.0 * e_zzz * ta * tb * tb - 12.0 * rs * e_rz * L + 27.0 * e_zz * tb * K + P);
        d3bbb[0] +=
            s3 * (rs3 * e_rrr + 9.0 * rs2 * e_rrz * tb + 27.0 * rs * e_rzz * tb * tb +
                  27.0 * e_zzz * tb * tb * tb + 36.0 * rs * e_rz * tb + 81.0 * e_zz * tb * tb + P);
      }
    }
  }
  return w * rho * eps;
}

double xc_lyp(const double* alpha, const double* beta, double* d1a, double* d1b, double* d2aa,
              double* d2ab, double w, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
              double* d3bbb, int order) {
  // Either spin channel below the threshold ends the call before a block is touched, so a fully
  // polarised point contributes nothing. This also keeps the divisions by the spin densities in
  // lyp_build well defined.
  if (alpha[0] < k_lyp_min_density || beta[0] < k_lyp_min_density) return 0.0;
  // Turns the run-time order into a template argument, so each instance carries jets of just the
  // needed length: 1, 3, 6 or 10 coefficients for N = 0 to 3.
  switch (kernel_order(order)) {
    case 0:
      return lyp_kernel<0>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    case 1:
      return lyp_kernel<1>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    case 2:
      return lyp_kernel<2>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    default:
      return lyp_kernel<3>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
  }
}

double xc_lyp_local(const double* alpha, const double* beta, double* d1a, double* d1b, double* d2aa,
                    double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                    double* d3bbb, int order) {
  // Uses the same threshold as xc_lyp, so both forms switch off at the same points.
  if (alpha[0] < k_lyp_min_density || beta[0] < k_lyp_min_density) return 0.0;
  switch (kernel_order(order)) {
    case 0:
      return lyp_local_kernel<0>(alpha, beta, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb,
                                 d3bbb);
    case 1:
      return lyp_local_kernel<1>(alpha, beta, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb,
                                 d3bbb);
    case 2:
      return lyp_local_kernel<2>(alpha, beta, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb,
                                 d3bbb);
    default:
      return lyp_local_kernel<3>(alpha, beta, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb,
                                 d3bbb);
  }
}

double xc_pbe_correlation(const double* alpha, const double* beta, double* d1a, double* d1b,
                          double* d2aa, double* d2ab, double w, double* d2bb, double* d3aaa,
                          double* d3aab, double* d3abb, double* d3bbb, int order) {
  // No density threshold is applied on this path: the total density must be positive, while one
  // empty spin channel is accepted.
  switch (kernel_order(order)) {
    case 0:
      return pbe_kernel<0>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    case 1:
      return pbe_kernel<1>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    case 2:
      return pbe_kernel<2>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
    default:
      return pbe_kernel<3>(alpha, beta, d1a, d1b, d2aa, d2ab, w, d2bb, d3aaa, d3aab, d3abb, d3bbb);
  }
}

} // namespace talvero
