// Complex vector kernels. Complex products go through cmul (plain form, with
// the Annex G recomputation when a part comes out NaN). The dot products run
// the plain arithmetic first and redo the sum term by term under the rule
// only when the result holds a NaN, which a NaN term always causes; both
// passes add the terms in the same order, so the fast path is exact.
#include "numeric/kernels/complex_vector.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Running sum of n terms: the n mod 4 leading terms one by one, then each
// group of four as ((t0 + t1) + (t2 + t3)) added to the sum. term(k, re, im)
// writes term k.
template <class Term> inline std::complex<double> grouped_sum(int n, Term term) {
  double sr = 0.0, si = 0.0;
  if (n < 1) return {0.0, 0.0};
  const int r = n & 3;
  for (int k = 0; k < r; ++k) {
    double tr, ti;
    term(k, tr, ti);
    sr += tr;
    si += ti;
  }
  for (int k = r; k < n; k += 4) {
    double r0, i0, r1, i1, r2, i2, r3, i3;
    term(k, r0, i0);
    term(k + 1, r1, i1);
    term(k + 2, r2, i2);
    term(k + 3, r3, i3);
    sr += (r0 + r1) + (r2 + r3);
    si += (i0 + i1) + (i2 + i3);
  }
  return {sr, si};
}

inline bool has_nan(std::complex<double> z) { return std::isnan(z.real()) || std::isnan(z.imag()); }

} // namespace

std::complex<double> cmul_recompute(double a, double b, double c, double d) {
  const double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
  double x = ac - bd, y = ad + bc;
  if (!std::isnan(x) && !std::isnan(y)) return {x, y};
  bool recalc = false;
  // Box infinities to +-1 (other part to +-0) and NaN partners to +-0.
  if (std::isinf(a) || std::isinf(b)) {
    a = std::copysign(std::isinf(a) ? 1.0 : 0.0, a);
    b = std::copysign(std::isinf(b) ? 1.0 : 0.0, b);
    if (std::isnan(c)) c = std::copysign(0.0, c);
    if (std::isnan(d)) d = std::copysign(0.0, d);
    recalc = true;
  }
  if (std::isinf(c) || std::isinf(d)) {
    c = std::copysign(std::isinf(c) ? 1.0 : 0.0, c);
    d = std::copysign(std::isinf(d) ? 1.0 : 0.0, d);
    if (std::isnan(a)) a = std::copysign(0.0, a);
    if (std::isnan(b)) b = std::copysign(0.0, b);
    recalc = true;
  }
  // Overflow of a partial product of finite factors.
  if (!recalc && (std::isinf(ac) || std::isinf(bd) || std::isinf(ad) || std::isinf(bc))) {
    if (std::isnan(a)) a = std::copysign(0.0, a);
    if (std::isnan(b)) b = std::copysign(0.0, b);
    if (std::isnan(c)) c = std::copysign(0.0, c);
    if (std::isnan(d)) d = std::copysign(0.0, d);
    recalc = true;
  }
  if (recalc) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    x = inf * (a * c - b * d);
    y = inf * (a * d + b * c);
  }
  return {x, y};
}

void vec_cfill(double* z, int n, double re, double im) {
  for (i64 k = 0; k < n; ++k) {
    z[2 * k] = re;
    z[2 * k + 1] = im;
  }
}

void vec_ccopy(double* dst, const double* src, int n) {
  for (i64 k = 0; k < n; ++k) {
    const double re = src[2 * k], im = src[2 * k + 1];
    dst[2 * k] = re;
    dst[2 * k + 1] = im;
  }
}

void vec_conj(double* z, int n) {
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  for (i64 k = 0; k < n; ++k)
    z[2 * k + 1] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(z[2 * k + 1]) ^ sign);
}

void vec_cscale(double* z, int n, double ar, double ai) {
  if (n < 1) return;
  if (ar == 0.0 && ai == 0.0) {
    for (i64 k = 0; k < 2 * i64{n}; ++k) z[k] = 0.0;
    return;
  }
  if (ar == 1.0 && ai == 0.0) return;
  for (i64 k = 0; k < n; ++k) {
    const auto p = cmul(ar, ai, z[2 * k], z[2 * k + 1]);
    z[2 * k] = p.real();
    z[2 * k + 1] = p.imag();
  }
}

void vec_caxpy(double* y, const double* x, int n, double ar, double ai) {
  for (i64 k = 0; k < n; ++k) {
    const auto p = cmul(ar, ai, x[2 * k], x[2 * k + 1]);
    y[2 * k] += p.real();
    y[2 * k + 1] += p.imag();
  }
}

void vec_caxpy_real(double* y, const double* x, int n, double a) {
  for (i64 k = 0; k < 2 * i64{n}; ++k) y[k] += a * x[k];
}

std::complex<double> vec_cdotc(const double* x, const double* y, int n) {
  // conj(x)*y = (xr*yr + xi*yi, xr*yi - xi*yr), bit for bit the plain product
  // of (xr, -xi) and (yr, yi).
  const auto s = grouped_sum(n, [&](int k, double& tr, double& ti) {
    const double xr = x[2 * k], xi = x[2 * k + 1], yr = y[2 * k], yi = y[2 * k + 1];
    tr = xr * yr + xi * yi;
    ti = xr * yi - xi * yr;
  });
  if (!has_nan(s)) [[likely]]
    return s;
  return grouped_sum(n, [&](int k, double& tr, double& ti) {
    const auto p = cmul(x[2 * k], -x[2 * k + 1], y[2 * k], y[2 * k + 1]);
    tr = p.real();
    ti = p.imag();
  });
}

std::complex<double> vec_cdotu(const double* x, const double* y, int n) {
  return grouped_sum(n, [&](int k, double& tr, double& ti) {
    const auto p = cmul(x[2 * k], x[2 * k + 1], y[2 * k], y[2 * k + 1]);
    tr = p.real();
    ti = p.imag();
  });
}

std::complex<double> vec_rcdot(const double* x, const double* z, int n) {
  return grouped_sum(n, [&](int k, double& tr, double& ti) {
    tr = x[k] * z[2 * k];
    ti = x[k] * z[2 * k + 1];
  });
}

double vec_cmax_abs(const double* z, int n) {
  double m = 0.0;
  for (i64 k = 0; k < n; ++k) {
    const double a = std::hypot(z[2 * k], z[2 * k + 1]);
    if (a > m) m = a;
  }
  return m;
}

int vec_cindex_max_abs(const double* z, int n) {
  double m = 0.0;
  int best = 0;
  for (int k = 0; k < n; ++k) {
    const double re = z[2 * i64{k}], im = z[2 * i64{k} + 1];
    const double a = re * re + im * im;
    if (a > m) {
      m = a;
      best = k;
    }
  }
  return best;
}

void vec_real_to_complex(double* dst, const double* src, int n) {
  for (i64 k = i64{n} - 1; k >= 0; --k) {
    const double v = src[k];
    dst[2 * k + 1] = 0.0;
    dst[2 * k] = v;
  }
}

void vec_complex_to_real(double* dst, const double* z, int n) {
  for (i64 k = 0; k < n; ++k) dst[k] = z[2 * k];
}

void vec_cmul_real(double* dst, const double* z, const double* x, int n) {
  for (i64 k = 0; k < n; ++k) {
    const double a = x[k], re = z[2 * k], im = z[2 * k + 1];
    dst[2 * k] = a * re;
    dst[2 * k + 1] = a * im;
  }
}

void vec_cmul_elementwise(double* dst, const double* x, const double* y, int n) {
  for (i64 k = 0; k < n; ++k) {
    const auto p = cmul(x[2 * k], x[2 * k + 1], y[2 * k], y[2 * k + 1]);
    dst[2 * k] = p.real();
    dst[2 * k + 1] = p.imag();
  }
}

void vec_crot(double* x, double* y, int n, double sr, double si, double cr, double ci) {
  for (i64 k = 0; k < n; ++k) {
    const double xr = x[2 * k], xi = x[2 * k + 1], yr = y[2 * k], yi = y[2 * k + 1];
    std::complex<double> cx, cy;
    if (ci == 0.0) {
      cx = {cr * xr, cr * xi};
      cy = {cr * yr, cr * yi};
    } else {
      cx = cmul(cr, ci, xr, xi);
      cy = cmul(cr, ci, yr, yi);
    }
    const auto sy = cmul(sr, si, yr, yi);
    const auto sx = cmul(sr, -si, xr, xi);
    x[2 * k] = cx.real() + sy.real();
    x[2 * k + 1] = cx.imag() + sy.imag();
    y[2 * k] = cy.real() - sx.real();
    y[2 * k + 1] = cy.imag() - sx.imag();
  }
}

void vec_cscatter_segments(double* dst, const double* src, const int* off, const int* list, int n) {
  i64 p = 0;
  for (int i = 0; i < n; ++i) {
    const int s = list[i];
    for (i64 k = off[s]; k < off[s + 1]; ++k, ++p) {
      dst[2 * k] = src[2 * p];
      dst[2 * k + 1] = src[2 * p + 1];
    }
  }
}

} // namespace talvero
