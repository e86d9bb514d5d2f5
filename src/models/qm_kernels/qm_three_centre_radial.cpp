// Three-centre radial functions. Each form is written once over a small
// second-order forward-derivative number (value, gradient, packed Hessian
// over N independent variables), so the derivatives are exact: N = 3 for
// the three arguments, N = 6 for the Cartesian coordinates of the two
// neighbours (the distances are then formed from the coordinates).
#include "models/qm_kernels/qm_three_centre_radial.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Truncated second-order Taylor number: v, g and h travel together through the operators below, so
// writing a formula once yields its derivatives too. h holds plain second derivatives (no factor
// 1/2) for j <= i, element (i, j) at i (i + 1)/2 + j. A default-constructed jet is the constant
// zero.
template <int N>
struct jet {
  static constexpr int NH = N * (N + 1) / 2;
  double v = 0;
  double g[N] = {};
  double h[NH] = {};

  static jet constant(double x) {
    jet r;
    r.v = x;
    return r;
  }
  // Seeds independent variable i (0 <= i < N). Each independent variable needs its own i,
  // otherwise their derivatives are added together in one slot.
  static jet variable(double x, int i) {
    jet r;
    r.v = x;
    r.g[i] = 1.0;
    return r;
  }
};

template <int N>
jet<N> operator+(const jet<N>& a, const jet<N>& b) {
  jet<N> r;
  r.v = a.v + b.v;
  for (int i = 0; i < N; ++i) r.g[i] = a.g[i] + b.g[i];
  for (int i = 0; i < jet<N>::NH; ++i) r.h[i] = a.h[i] + b.h[i];
  return r;
}
template <int N>
jet<N> operator-(const jet<N>& a, const jet<N>& b) {
  jet<N> r;
  r.v = a.v - b.v;
  for (int i = 0; i < N; ++i) r.g[i] = a.g[i] - b.g[i];
  for (int i = 0; i < jet<N>::NH; ++i) r.h[i] = a.h[i] - b.h[i];
  return r;
}
template <int N>
jet<N> operator*(double s, const jet<N>& a) {
  jet<N> r;
  r.v = s * a.v;
  for (int i = 0; i < N; ++i) r.g[i] = s * a.g[i];
  for (int i = 0; i < jet<N>::NH; ++i) r.h[i] = s * a.h[i];
  return r;
}
template <int N>
jet<N> operator+(double s, const jet<N>& a) {
  jet<N> r = a;
  r.v += s;
  return r;
}
// There is no jet minus scalar, which is why the formulas below add a negative constant instead.
template <int N>
jet<N> operator+(const jet<N>& a, double s) {
  return s + a;
}
template <int N>
jet<N> operator*(const jet<N>& a, const jet<N>& b) {
  jet<N> r;
  r.v = a.v * b.v;
  for (int i = 0; i < N; ++i) r.g[i] = a.v * b.g[i] + b.v * a.g[i];
  // s walks the packed order in step with (i, j). On the diagonal the two gradient products
  // coincide: for x * x with unit gradient they give 1 + 1 = 2, the second derivative of x^2.
  for (int i = 0, s = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j, ++s)
      r.h[s] = a.v * b.h[s] + b.v * a.h[s] + a.g[i] * b.g[j] + a.g[j] * b.g[i];
  return r;
}
// f(a) from f, f' and f'' at a.v.
template <int N>
jet<N> chain(const jet<N>& a, double f0, double f1, double f2) {
  jet<N> r;
  r.v = f0;
  for (int i = 0; i < N; ++i) r.g[i] = f1 * a.g[i];
  for (int i = 0, s = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j, ++s) r.h[s] = f1 * a.h[s] + f2 * a.g[i] * a.g[j];
  return r;
}
template <int N>
jet<N> jexp(const jet<N>& a) {
  const double e = std::exp(a.v);
  return chain(a, e, e, e);
}
template <int N>
jet<N> jlog(const jet<N>& a) {
  return chain(a, std::log(a.v), 1.0 / a.v, -1.0 / (a.v * a.v));
}
// Needs a.v > 0, since both derivatives divide by the root. s * a.v is a.v^(3/2).
template <int N>
jet<N> jsqrt(const jet<N>& a) {
  const double s = std::sqrt(a.v);
  return chain(a, s, 0.5 / s, -0.25 / (s * a.v));
}
// Formed as a times 1/b, with the derivatives -1/b^2 and 2/b^3 of the reciprocal; b.v must not be
// zero.
template <int N>
jet<N> operator/(const jet<N>& a, const jet<N>& b) {
  return a * chain(b, 1.0 / b.v, -1.0 / (b.v * b.v), 2.0 / (b.v * b.v * b.v));
}

// Legendre polynomials P0..P4 at t.
template <class T>
void legendre(T* P, const T& t) {
  const T t2 = t * t;
  P[0] = T::constant(1.0);
  P[1] = t;
  P[2] = 1.5 * t2 + (-0.5);
  P[3] = (2.5 * t2 + (-1.5)) * t;
  P[4] = (4.375 * t2 + (-3.75)) * t2 + 0.375;
}

// e^(-a (r - d)) (r/d)^(e d) for d > 0, e^(-a (r - d)) otherwise.
template <class T>
T power_factor(const T& r, double a, double d, double e) {
  // The factor is 1 at r = d. For a, d, e > 0 it peaks at r = e d/a, hence at d itself when e = a.
  // With a = e = 2 and d = 1.5, r = 3 gives e^-3 * 2^3, about 0.398.
  T f = jexp((-a) * (r + (-d)));
  // The power goes through the logarithm, so r must be positive here; the test on d also keeps 1/d
  // and the logarithm defined.
  if (d > 0) f = f * jexp((e * d) * jlog((1.0 / d) * r));
  return f;
}

template <class T>
T legendre_series(const double* c, const T& mu) {
  T P[5];
  legendre(P, mu);
  T s = T::constant(0.0);
  for (int l = 0; l < 5; ++l) s = s + c[l] * P[l];
  return s;
}

// The 30 coefficients are six Legendre series of five in mu, weighted by 1, O, L1, L1 O, L2 and L2
// O in that order. r3 must not be zero because mu divides by it.
template <class T>
T power_legendre(const qm_triad_rec& p, const T& r1, const T& r2, const T& r3) {
  const double a1 = p.h[0], a2 = p.h[1], a3 = p.h[2];
  // For a1 = 1, a2 = 3, a3 = 0.5: beta = 2 and gamma = 2.5, so x = 5 r3 and y = 4 (r1 + r2 - r3).
  const double beta = 0.5 * (a1 + a2), gamma = a3 + beta;
  // Only the power changes, the decay stays a3. In the same example the third factor then peaks at
  // 5 d3 instead of d3.
  const double e3 = p.extra != 0 ? gamma : a3;
  const T A = power_factor(r1, a1, p.h[3], a1) * power_factor(r2, a2, p.h[4], a2) * power_factor(r3, a3, p.h[5], e3);
  const T x = (2.0 * gamma) * r3;
  const T y = (2.0 * beta) * (r1 + r2 - r3);
  // L1 and L2 are the associated Laguerre polynomials of upper index 2 in x, and O is the first of
  // them in y.
  const T L1 = 3.0 + (-1.0) * x;
  const T L2 = 6.0 + ((-4.0) * x + 0.5 * (x * x));
  const T O = 3.0 + (-1.0) * y;
  const T mu = (r1 - r2) / r3;
  T S[6];
  for (int g = 0; g < 6; ++g) S[g] = legendre_series(p.b + 5 * g, mu);
  const T U = S[0] + O * S[1] + L1 * (S[2] + O * S[3]) + L2 * (S[4] + O * S[5]);
  return A * U;
}

// Each factor equals 1/(2 cosh(a (r - d))), at most 1/2 and reached at r = d, so K never exceeds
// 1/8.
template <class T>
T sech_legendre(const qm_triad_rec& p, const T& r1, const T& r2, const T& r3) {
  const T* r[3] = {&r1, &r2, &r3};
  T K = T::constant(1.0);
  for (int i = 0; i < 3; ++i) {
    const T E = jexp((-p.h[i]) * (*r[i] + (-p.h[3 + i])));
    K = K * (E / (1.0 + E * E));
  }
  return K * legendre_series(p.b, (r1 - r2) / r3);
}

template <class T>
T laguerre_cube(const qm_triad_rec& p, const T& r1, const T& r2, const T& r3) {
  const T x[3] = {p.h[0] * r1, p.h[1] * r2, p.h[2] * r3};
  T M[3][3];
  for (int i = 0; i < 3; ++i) {
    M[i][0] = T::constant(1.0);
    // With the constant 1 above, these are the associated Laguerre polynomials of upper index 1 at
    // 2x, orders 1 and 2.
    M[i][1] = 2.0 + (-2.0) * x[i];
    M[i][2] = 3.0 + ((-6.0) * x[i] + 2.0 * (x[i] * x[i]));
  }
  T s = T::constant(0.0);
  for (int i3 = 0; i3 < 3; ++i3)
    for (int i2 = 0; i2 < 3; ++i2)
      for (int i1 = 0; i1 < 3; ++i1) {
        // The order in r1 runs fastest: b[5] belongs to i1 = 2, i2 = 1, i3 = 0.
        const double c = p.b[9 * i3 + 3 * i2 + i1];
        if (c != 0.0) s = s + c * (M[0][i1] * M[1][i2] * M[2][i3]);
      }
  return jexp((-1.0) * (x[0] + x[1] + x[2])) * s;
}

// The cosine is rebuilt from q, so derivatives by r1 and r2 at fixed q include its 1/(r1 r2)
// dependence. h[2] and h[5] are not read.
template <class T>
T angular_three_centre_radial(const qm_triad_rec& p, const T& r1, const T& r2, const T& q) {
  const T A = power_factor(r1, p.h[0], p.h[3], p.h[0]) * power_factor(r2, p.h[1], p.h[4], p.h[1]);
  const T c = q / (r1 * r2);
  const T B = p.b[0] + (p.b[1] * c + p.b[2] * (1.5 * (c * c) + (-0.5)));
  return A * B;
}

// The meaning of x3 follows the form: the scalar product for form 0, the distance between the
// neighbours otherwise. The caller must pass the matching one.
template <class T>
T by_form(const qm_triad_rec& p, const T& x1, const T& x2, const T& x3) {
  switch (p.form) {
  case 0: return angular_three_centre_radial(p, x1, x2, x3);
  case 3: return laguerre_cube(p, x1, x2, x3);
  case 5: return sech_legendre(p, x1, x2, x3);
  default: return power_legendre(p, x1, x2, x3);
  }
}

using jet3 = jet<3>;
using jet6 = jet<6>;

// Plain copies suffice because jet3 packs its Hessian in the order of the result: 11, 12, 22, 13,
// 23, 33.
qm_three_centre_values values_of(const jet3& f) {
  qm_three_centre_values r;
  r.value = f.v;
  std::copy(f.g, f.g + 3, r.g);
  std::copy(f.h, f.h + 6, r.h);
  return r;
}

template <class F>
qm_three_centre_values args3(F&& f, double x1, double x2, double x3) {
  return values_of(f(jet3::variable(x1, 0), jet3::variable(x2, 1), jet3::variable(x3, 2)));
}

} // namespace

qm_three_centre_values qm_three_centre_power_legendre(const qm_triad_rec& p, double r1, double r2, double r3) {
  return args3([&](const jet3& a, const jet3& b, const jet3& c) { return power_legendre(p, a, b, c); }, r1, r2, r3);
}
qm_three_centre_values qm_three_centre_sech_legendre(const qm_triad_rec& p, double r1, double r2, double r3) {
  return args3([&](const jet3& a, const jet3& b, const jet3& c) { return sech_legendre(p, a, b, c); }, r1, r2, r3);
}
qm_three_centre_values qm_three_centre_laguerre_cube(const qm_triad_rec& p, double r1, double r2, double r3) {
  return args3([&](const jet3& a, const jet3& b, const jet3& c) { return laguerre_cube(p, a, b, c); }, r1, r2, r3);
}
qm_three_centre_values qm_three_centre_angular(const qm_triad_rec& p, double r1, double r2, double q) {
  return args3([&](const jet3& a, const jet3& b, const jet3& c) { return angular_three_centre_radial(p, a, b, c); }, r1, r2, q);
}

// Any order other than 0 and 1 is handled as 2, so out must then hold 21 values. All derivatives
// are computed whatever the order, which only selects what is copied.
int qm_three_centre_term(double* out, const double* x1, const double* x2, const double* xc, const qm_triad_rec& p,
                         int order) {
  const int count = order == 0 ? 1 : order == 1 ? 6 : 21;
  std::fill(out, out + count, 0.0);
  // The zeros are written first, so a skipped record still leaves a defined result. The negated
  // comparison also skips a NaN exponent.
  if (!(p.h[0] > 0)) return 0;
  // Coordinates of the two neighbours relative to the centre as variables.
  jet6 u[3], w[3];
  // Variables 0..2 belong to x1 and 3..5 to x2. With xc held fixed, derivatives by the relative
  // coordinates equal those by the positions.
  for (int k = 0; k < 3; ++k) {
    u[k] = jet6::variable(x1[k] - xc[k], k);
    w[k] = jet6::variable(x2[k] - xc[k], 3 + k);
  }
  jet6 s1 = jet6::constant(0.0), s2 = s1, s3 = s1, dot = s1;
  for (int k = 0; k < 3; ++k) {
    s1 = s1 + u[k] * u[k];
    s2 = s2 + w[k] * w[k];
    const jet6 d = u[k] - w[k];
    s3 = s3 + d * d;
    dot = dot + u[k] * w[k];
  }
  const jet6 r1 = jsqrt(s1), r2 = jsqrt(s2);
  // The root of s3 is taken only for forms that use the distance, so the angular form does not
  // divide by zero when the neighbours coincide.
  const jet6 f = by_form(p, r1, r2, p.form == 0 ? dot : jsqrt(s3));
  if (order == 0) {
    out[0] = f.v;
  } else if (order == 1) {
    std::copy(f.g, f.g + 6, out);
  } else {
    // Ordering the indices lets either triangle be asked for: h(1, 4) and h(4, 1) both read
    // f.h[11].
    auto h = [&](int i, int j) { return f.h[std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j)]; };
    for (int a = 0, s = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b, ++s) {
        out[s] = h(a, b);
        out[15 + s] = h(3 + a, 3 + b);
      }
    // The mixed block is not symmetric in general, so all nine elements are stored: a = 2, b = 1
    // puts f.h[12] into out[11].
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) out[6 + a + 3 * b] = h(a, 3 + b);
  }
  return 1;
}

// First derivatives are compared with differences of values, second derivatives with differences
// of analytic gradients, so an error in the gradient can show up in both. Results are only
// printed; nothing is returned or asserted.
void qm_check_three_centre_derivs_of(qm_three_centre_function f, const qm_triad_rec& p, double r1,
                                     double r2, double r3) {
  // The central difference has an error of order step^2, so small nonzero differences are normal.
  constexpr double step = 1e-4;
  const double x0[3] = {r1, r2, r3};
  const qm_three_centre_values a = f(p, r1, r2, r3);
  // Packed Hessian (11, 12, 22, 13, 23, 33): element (i, j).
  auto hess = [&a](int i, int j) {
    const int hi = std::max(i, j), lo = std::min(i, j);
    return a.h[hi * (hi + 1) / 2 + lo];
  };
  for (int i = 0; i < 3; ++i) {
    // Fresh copies in each pass keep the other two arguments at their reference values.
    double xp[3] = {x0[0], x0[1], x0[2]}, xm[3] = {x0[0], x0[1], x0[2]};
    xp[i] += step;
    xm[i] -= step;
    const qm_three_centre_values vp = f(p, xp[0], xp[1], xp[2]), vm = f(p, xm[0], xm[1], xm[2]);
    const double g = (vp.value - vm.value) / (2.0 * step);
    double h[3], dh[3];
    for (int j = 0; j < 3; ++j) {
      h[j] = hess(j, i);
      dh[j] = h[j] - (vp.g[j] - vm.g[j]) / (2.0 * step);
    }
    std::printf("g%c=%13.10lf (%13.10lf)", "ijk"[i], a.g[i], a.g[i] - g);
    std::printf(" h=%13.10lf,%13.10lf,%13.10lf (%13.10lf,%13.10lf,%13.10lf)\n", h[0], h[1], h[2], dh[0], dh[1],
                dh[2]);
  }
  std::fflush(stdout);
}

void qm_check_three_centre_derivs(const qm_triad_rec& p, double r1, double r2, double r3) {
  qm_check_three_centre_derivs_of(qm_three_centre_power_legendre, p, r1, r2, r3);
}

} // namespace talvero
