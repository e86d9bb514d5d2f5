// A value with its gradient and packed Hessian (xx, yx, yy, zx, zy, zz) in
// three variables: the small forward-mode arithmetic of the bond model's
// many-variable forms.
#pragma once

#include "models/bond_model/bm_dual.hpp"

#include <type_traits>

namespace talvero {

template <class T>
struct Jet3T {
  // Second derivative (p, q) with q <= p is h[p (p + 1) / 2 + q], so (2, 1) is h[4]. A default jet
  // is the constant zero.
  T v = 0, g[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};

  static Jet3T constant(T c) {
    Jet3T j;
    j.v = c;
    return j;
  }
  static Jet3T variable(int k, T x) {
    Jet3T j;
    j.v = x;
    // A unit slope in direction k, which must be 0, 1 or 2, with zero curvature.
    j.g[k] = 1;
    return j;
  }
};

using Jet3 = Jet3T<double>;

template <class T>
inline Jet3T<T> operator+(const Jet3T<T>& a, const Jet3T<T>& b) {
  Jet3T<T> c;
  c.v = a.v + b.v;
  for (int k = 0; k < 3; ++k) c.g[k] = a.g[k] + b.g[k];
  for (int k = 0; k < 6; ++k) c.h[k] = a.h[k] + b.h[k];
  return c;
}

// type_identity_t keeps s out of template deduction, so a plain double converts to T.
template <class T>
inline Jet3T<T> operator*(std::type_identity_t<T> s, const Jet3T<T>& a) {
  Jet3T<T> c;
  c.v = s * a.v;
  for (int k = 0; k < 3; ++k) c.g[k] = s * a.g[k];
  for (int k = 0; k < 6; ++k) c.h[k] = s * a.h[k];
  return c;
}

template <class T>
inline Jet3T<T> operator+(std::type_identity_t<T> s, const Jet3T<T>& a) {
  Jet3T<T> c = a;
  c.v += s;
  return c;
}

template <class T>
inline Jet3T<T> operator+(const Jet3T<T>& a, std::type_identity_t<T> s) {
  return s + a;
}

template <class T>
inline Jet3T<T> operator*(const Jet3T<T>& a, const Jet3T<T>& b) {
  Jet3T<T> c;
  c.v = a.v * b.v;
  for (int k = 0; k < 3; ++k) c.g[k] = a.g[k] * b.v + a.v * b.g[k];
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k)
      c.h[k] = a.h[k] * b.v + a.v * b.h[k] + a.g[p] * b.g[q] + a.g[q] * b.g[p];
  return c;
}

// f(a) given f, f', f'' at a.v.
template <class T>
inline Jet3T<T> compose(const Jet3T<T>& a, const std::type_identity_t<T>& f,
                        const std::type_identity_t<T>& f1, const std::type_identity_t<T>& f2) {
  Jet3T<T> c;
  c.v = f;
  for (int k = 0; k < 3; ++k) c.g[k] = f1 * a.g[k];
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k) c.h[k] = f1 * a.h[k] + f2 * a.g[p] * a.g[q];
  return c;
}

template <class T>
inline Jet3T<T> inverse(const Jet3T<T>& a) {
  const T r = 1 / a.v;
  // For a.v = 2 the three numbers are 0.5, -0.25 and 0.25. a.v must be nonzero.
  return compose(a, r, -r * r, 2 * r * r * r);
}

template <class T>
inline Jet3T<T> operator/(const Jet3T<T>& a, const Jet3T<T>& b) {
  return a * inverse(b);
}

} // namespace talvero
