// A value with its gradient and packed Hessian (xx, yx, yy, zx, zy, zz) in
// three variables: the small forward-mode arithmetic of the bond model's
// many-variable forms.
#pragma once

namespace talvero {

struct Jet3 {
  double v = 0, g[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};

  static Jet3 constant(double c) {
    Jet3 j;
    j.v = c;
    return j;
  }
  static Jet3 variable(int k, double x) {
    Jet3 j;
    j.v = x;
    j.g[k] = 1;
    return j;
  }
};

inline Jet3 operator+(const Jet3& a, const Jet3& b) {
  Jet3 c;
  c.v = a.v + b.v;
  for (int k = 0; k < 3; ++k) c.g[k] = a.g[k] + b.g[k];
  for (int k = 0; k < 6; ++k) c.h[k] = a.h[k] + b.h[k];
  return c;
}

inline Jet3 operator*(double s, const Jet3& a) {
  Jet3 c;
  c.v = s * a.v;
  for (int k = 0; k < 3; ++k) c.g[k] = s * a.g[k];
  for (int k = 0; k < 6; ++k) c.h[k] = s * a.h[k];
  return c;
}

inline Jet3 operator+(double s, const Jet3& a) {
  Jet3 c = a;
  c.v += s;
  return c;
}

inline Jet3 operator+(const Jet3& a, double s) { return s + a; }

inline Jet3 operator*(const Jet3& a, const Jet3& b) {
  Jet3 c;
  c.v = a.v * b.v;
  for (int k = 0; k < 3; ++k) c.g[k] = a.g[k] * b.v + a.v * b.g[k];
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k)
      c.h[k] = a.h[k] * b.v + a.v * b.h[k] + a.g[p] * b.g[q] + a.g[q] * b.g[p];
  return c;
}

// f(a) given f, f', f'' at a.v.
inline Jet3 compose(const Jet3& a, double f, double f1, double f2) {
  Jet3 c;
  c.v = f;
  for (int k = 0; k < 3; ++k) c.g[k] = f1 * a.g[k];
  int k = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q, ++k) c.h[k] = f1 * a.h[k] + f2 * a.g[p] * a.g[q];
  return c;
}

inline Jet3 inverse(const Jet3& a) {
  const double r = 1 / a.v;
  return compose(a, r, -r * r, 2 * r * r * r);
}

inline Jet3 operator/(const Jet3& a, const Jet3& b) { return a * inverse(b); }

} // namespace talvero
