// Forward-mode derivative numbers for the pair kernels of the atom blocks:
// a value with N first derivatives, each of the element type T. Nesting
// them (Jet<Jet<double, 1>, 3>, ...) gives exact mixed derivatives of any
// order along independent sets of directions; all sizes are fixed at
// compile time, so the kernels allocate nothing.
#pragma once

#include <cmath>
#include <type_traits>

namespace talvero::dm_jet {

template <class T, int N> struct Jet {
  static constexpr int size = N;
  T v{};
  T d[N]{};
  Jet() = default;
  Jet(double x) : v(x) {} // NOLINT: constants enter the formulas implicitly
};

template <class T> struct is_jet : std::false_type {};
template <class T, int N> struct is_jet<Jet<T, N>> : std::true_type {};

template <class T, int N> inline Jet<T, N> operator+(const Jet<T, N>& a, const Jet<T, N>& b) {
  Jet<T, N> r;
  r.v = a.v + b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
  return r;
}
template <class T, int N> inline Jet<T, N> operator-(const Jet<T, N>& a, const Jet<T, N>& b) {
  Jet<T, N> r;
  r.v = a.v - b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}
template <class T, int N> inline Jet<T, N> operator-(const Jet<T, N>& a) {
  Jet<T, N> r;
  r.v = -a.v;
  for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
  return r;
}
template <class T, int N> inline Jet<T, N> operator*(const Jet<T, N>& a, const Jet<T, N>& b) {
  Jet<T, N> r;
  r.v = a.v * b.v;
  for (int k = 0; k < N; ++k) r.d[k] = a.v * b.d[k] + a.d[k] * b.v;
  return r;
}
template <class T, int N> inline Jet<T, N> operator*(double s, const Jet<T, N>& a) {
  Jet<T, N> r;
  r.v = s * a.v;
  for (int k = 0; k < N; ++k) r.d[k] = s * a.d[k];
  return r;
}
template <class T, int N> inline Jet<T, N> operator*(const Jet<T, N>& a, double s) { return s * a; }
template <class T, int N> inline Jet<T, N> operator+(const Jet<T, N>& a, double s) {
  Jet<T, N> r = a;
  r.v = r.v + s;
  return r;
}
template <class T, int N> inline Jet<T, N> operator+(double s, const Jet<T, N>& a) { return a + s; }
template <class T, int N> inline Jet<T, N> operator-(double s, const Jet<T, N>& a) {
  return (-a) + s;
}
template <class T, int N> inline Jet<T, N> operator-(const Jet<T, N>& a, double s) {
  return a + (-s);
}
template <class T, int N> inline Jet<T, N>& operator+=(Jet<T, N>& a, const Jet<T, N>& b) {
  a = a + b;
  return a;
}

// 1 / sqrt(x), the one non-polynomial function of the pair geometry.
inline double inv_sqrt(double x) { return std::sqrt(1.0 / x); }
template <class T, int N> inline Jet<T, N> inv_sqrt(const Jet<T, N>& x) {
  // d(x^-1/2) = -x^-3/2 dx / 2
  Jet<T, N> r;
  r.v = inv_sqrt(x.v);
  const T f = -0.5 * (r.v * r.v * r.v);
  for (int k = 0; k < N; ++k) r.d[k] = f * x.d[k];
  return r;
}

// cos and sin of an angle increment (value 0 at the base point).
inline void cos_sin(double& c, double& s, double x) {
  c = std::cos(x);
  s = std::sin(x);
}
template <class T, int N> inline void cos_sin(Jet<T, N>& c, Jet<T, N>& s, const Jet<T, N>& x) {
  T c0, s0;
  cos_sin(c0, s0, x.v);
  c.v = c0;
  s.v = s0;
  for (int k = 0; k < N; ++k) {
    c.d[k] = -(s0 * x.d[k]);
    s.d[k] = c0 * x.d[k];
  }
}

// The number that is 0 with derivative 1 with respect to variable k of
// nesting level L (level 0 the outermost).
template <class T> inline T unit(int L, int k) {
  if constexpr (is_jet<T>::value) {
    T r;
    using Inner = std::remove_cvref_t<decltype(r.v)>;
    if (L == 0) {
      if (k >= 0 && k < T::size) r.d[k] = Inner(1.0);
    } else {
      r.v = unit<Inner>(L - 1, k);
    }
    return r;
  } else {
    (void)L;
    (void)k;
    return T(0.0);
  }
}

// The innermost value.
inline double value(double x) { return x; }
template <class T, int N> inline double value(const Jet<T, N>& x) { return value(x.v); }

} // namespace talvero::dm_jet
