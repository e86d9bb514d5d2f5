// A value with one directional derivative. The bond model's kernels are
// written once for a scalar type T: with T = double they give energies and
// analytic gradients, with T = bm_dual they also carry the derivative of
// every quantity along one Cartesian direction, so that one pass over the
// analytic gradient gives one exact column of the Hessian. The bm_* maths
// functions below take either type.
#pragma once

#include <cmath>
#include <type_traits>

namespace talvero {

struct bm_dual {
  double v = 0, d = 0;
  constexpr bm_dual() = default;
  constexpr bm_dual(double x) : v(x) {} // NOLINT: a constant has no derivative
  constexpr bm_dual(double x, double dx) : v(x), d(dx) {}

  bm_dual& operator+=(const bm_dual& b) {
    v += b.v;
    d += b.d;
    return *this;
  }
  bm_dual& operator-=(const bm_dual& b) {
    v -= b.v;
    d -= b.d;
    return *this;
  }
  bm_dual& operator*=(const bm_dual& b) {
    d = d * b.v + v * b.d;
    v *= b.v;
    return *this;
  }
  bm_dual& operator/=(const bm_dual& b) {
    const double q = v / b.v;
    d = (d - q * b.d) / b.v;
    v = q;
    return *this;
  }
};

inline bm_dual operator-(const bm_dual& a) { return {-a.v, -a.d}; }
inline bm_dual operator+(bm_dual a, const bm_dual& b) { return a += b; }
inline bm_dual operator-(bm_dual a, const bm_dual& b) { return a -= b; }
inline bm_dual operator*(bm_dual a, const bm_dual& b) { return a *= b; }
inline bm_dual operator/(bm_dual a, const bm_dual& b) { return a /= b; }
inline bm_dual operator+(bm_dual a, double b) { return {a.v + b, a.d}; }
inline bm_dual operator+(double b, bm_dual a) { return {a.v + b, a.d}; }
inline bm_dual operator-(bm_dual a, double b) { return {a.v - b, a.d}; }
inline bm_dual operator-(double b, bm_dual a) { return {b - a.v, -a.d}; }
inline bm_dual operator*(bm_dual a, double b) { return {a.v * b, a.d * b}; }
inline bm_dual operator*(double b, bm_dual a) { return {a.v * b, a.d * b}; }
inline bm_dual operator/(bm_dual a, double b) { return {a.v / b, a.d / b}; }
inline bm_dual operator/(double b, const bm_dual& a) {
  const double q = b / a.v;
  return {q, -q * a.d / a.v};
}

// Comparisons look at the values only.
inline double bm_value(double x) { return x; }
inline double bm_value(const bm_dual& x) { return x.v; }
#define TALVERO_BM_DUAL_COMPARE(op)                                                  \
  inline bool operator op(const bm_dual& a, const bm_dual& b) { return a.v op b.v; } \
  inline bool operator op(const bm_dual& a, double b) { return a.v op b; }           \
  inline bool operator op(double a, const bm_dual& b) { return a op b.v; }
TALVERO_BM_DUAL_COMPARE(<)
TALVERO_BM_DUAL_COMPARE(<=)
TALVERO_BM_DUAL_COMPARE(>)
TALVERO_BM_DUAL_COMPARE(>=)
TALVERO_BM_DUAL_COMPARE(==)
TALVERO_BM_DUAL_COMPARE(!=)
#undef TALVERO_BM_DUAL_COMPARE

inline double bm_exp(double x) { return std::exp(x); }
inline double bm_expm1(double x) { return std::expm1(x); }
inline double bm_log(double x) { return std::log(x); }
inline double bm_sqrt(double x) { return std::sqrt(x); }
inline double bm_cbrt(double x) { return std::cbrt(x); }
inline double bm_fabs(double x) { return std::fabs(x); }
inline double bm_trunc(double x) { return std::trunc(x); }
inline double bm_pow(double x, double p) { return std::pow(x, p); }

inline bm_dual bm_exp(const bm_dual& x) {
  const double e = std::exp(x.v);
  return {e, e * x.d};
}
inline bm_dual bm_expm1(const bm_dual& x) { return {std::expm1(x.v), std::exp(x.v) * x.d}; }
inline bm_dual bm_log(const bm_dual& x) { return {std::log(x.v), x.d / x.v}; }
inline bm_dual bm_sqrt(const bm_dual& x) {
  const double r = std::sqrt(x.v);
  return {r, x.d / (2 * r)};
}
inline bm_dual bm_cbrt(const bm_dual& x) {
  const double r = std::cbrt(x.v);
  return {r, x.d / (3 * r * r)};
}
inline bm_dual bm_fabs(const bm_dual& x) { return x.v < 0 ? -x : x; }
inline bm_dual bm_trunc(const bm_dual& x) { return {std::trunc(x.v), 0}; }
inline bm_dual bm_pow(const bm_dual& x, double p) {
  const double r = std::pow(x.v, p);
  return {r, p == 0 ? 0 : p * std::pow(x.v, p - 1) * x.d};
}

// A scalar argument of a kernel template, not used to deduce T.
template <class T>
using bm_arg = std::type_identity_t<T>;

} // namespace talvero
