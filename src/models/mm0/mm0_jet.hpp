// Forward-mode derivatives of the many-centre valence kernels: a value with
// its gradient (order O >= 1) and packed lower-triangle Hessian (O = 2,
// element (i, j), i >= j, at i(i+1)/2 + j) in N variables. Fixed-size, on
// the stack; the kernels are written once over this type and instantiated
// for the derivative level asked.
#pragma once

#include <cmath>

namespace talvero {

template <int N, int O>
struct Mm0Jet {
  static constexpr int NH = N * (N + 1) / 2;
  double v = 0.0;
  double g[O >= 1 ? N : 1] = {};
  double h[O >= 2 ? NH : 1] = {};

  static Mm0Jet variable(int k, double x) {
    Mm0Jet j;
    j.v = x;
    if constexpr (O >= 1) j.g[k] = 1.0;
    return j;
  }
  static Mm0Jet constant(double x) {
    Mm0Jet j;
    j.v = x;
    return j;
  }
};

template <int N, int O>
inline Mm0Jet<N, O> operator+(const Mm0Jet<N, O>& a, const Mm0Jet<N, O>& b) {
  Mm0Jet<N, O> c;
  c.v = a.v + b.v;
  if constexpr (O >= 1)
    for (int i = 0; i < N; ++i) c.g[i] = a.g[i] + b.g[i];
  if constexpr (O >= 2)
    for (int i = 0; i < Mm0Jet<N, O>::NH; ++i) c.h[i] = a.h[i] + b.h[i];
  return c;
}

template <int N, int O>
inline Mm0Jet<N, O> operator-(const Mm0Jet<N, O>& a, const Mm0Jet<N, O>& b) {
  Mm0Jet<N, O> c;
  c.v = a.v - b.v;
  if constexpr (O >= 1)
    for (int i = 0; i < N; ++i) c.g[i] = a.g[i] - b.g[i];
  if constexpr (O >= 2)
    for (int i = 0; i < Mm0Jet<N, O>::NH; ++i) c.h[i] = a.h[i] - b.h[i];
  return c;
}

template <int N, int O>
inline Mm0Jet<N, O> operator*(double s, const Mm0Jet<N, O>& a) {
  Mm0Jet<N, O> c;
  c.v = s * a.v;
  if constexpr (O >= 1)
    for (int i = 0; i < N; ++i) c.g[i] = s * a.g[i];
  if constexpr (O >= 2)
    for (int i = 0; i < Mm0Jet<N, O>::NH; ++i) c.h[i] = s * a.h[i];
  return c;
}

template <int N, int O>
inline Mm0Jet<N, O> operator+(double s, const Mm0Jet<N, O>& a) {
  Mm0Jet<N, O> c = a;
  c.v += s;
  return c;
}

template <int N, int O>
inline Mm0Jet<N, O> operator*(const Mm0Jet<N, O>& a, const Mm0Jet<N, O>& b) {
  Mm0Jet<N, O> c;
  c.v = a.v * b.v;
  if constexpr (O >= 1)
    for (int i = 0; i < N; ++i) c.g[i] = a.v * b.g[i] + b.v * a.g[i];
  if constexpr (O >= 2) {
    int k = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j, ++k)
        c.h[k] = a.v * b.h[k] + b.v * a.h[k] + a.g[i] * b.g[j] + a.g[j] * b.g[i];
  }
  return c;
}

// f(a) from f, f' and f'' at a.v.
template <int N, int O>
inline Mm0Jet<N, O> mm0_jet_chain(const Mm0Jet<N, O>& a, double f0, double f1, double f2) {
  Mm0Jet<N, O> c;
  c.v = f0;
  if constexpr (O >= 1)
    for (int i = 0; i < N; ++i) c.g[i] = f1 * a.g[i];
  if constexpr (O >= 2) {
    int k = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j, ++k) c.h[k] = f1 * a.h[k] + f2 * a.g[i] * a.g[j];
  }
  return c;
}

template <int N, int O>
inline Mm0Jet<N, O> mm0_jet_sqrt(const Mm0Jet<N, O>& a) {
  const double s = std::sqrt(a.v);
  return mm0_jet_chain(a, s, 0.5 / s, -0.25 / (s * a.v));
}

template <int N, int O>
inline Mm0Jet<N, O> mm0_jet_inverse(const Mm0Jet<N, O>& a) {
  const double r = 1.0 / a.v;
  return mm0_jet_chain(a, r, -r * r, 2.0 * r * r * r);
}

} // namespace talvero
