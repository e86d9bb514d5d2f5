/*
 * Builds Legendre and Laguerre values or packed coefficient rows upwards from degree 0, each
 * degree from the two below it. The value routines run the recurrence on plain numbers. The
 * coefficient routines run it on whole rows, where multiplying by the variable shifts a row by one
 * column. For n >= 0 a table needs (n+1)(n+2)/2 entries, and nothing is kept between calls.
 */
#include "numeric/kernels/orthogonal_polynomials.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

// Start of row l of a packed coefficient triangle.
inline std::int64_t row(std::int64_t l) { return l * (l + 1) / 2; }

} // namespace

void spf_legendre(double* P, int n, double x) {
  P[0] = 1.0;
  if (n <= 0) return;
  P[1] = x;
  for (int l = 2; l <= n; ++l)
    P[l] = ((2 * l - 1) * x * P[l - 1] - (l - 1) * P[l - 2]) / l;
}

void spf_legendre_coeffs(double* T, int n) {
  T[0] = 1.0;
  if (n <= 0) return;
  T[1] = 0.0;
  T[2] = 1.0;
  for (std::int64_t l = 2; l <= n; ++l) {
    const double d = static_cast<double>(2 * l - 1) / static_cast<double>(l);
    const double g = static_cast<double>(l - 1) / static_cast<double>(l);
    double* t = T + row(l);
    const double* t1 = T + row(l - 1);
    const double* t2 = T + row(l - 2);
    t[0] = -g * t2[0];
    // Row l-2 ends at column l-2, so the two top columns are set apart below. For l = 2, d = 1.5
    // and g = 0.5 give the row -0.5, 0, 1.5.
    for (std::int64_t k = 1; k <= l - 2; ++k) t[k] = d * t1[k - 1] - g * t2[k];
    t[l - 1] = d * t1[l - 2];
    t[l] = d * t1[l - 1];
  }
}

void spf_laguerre(double* L, int a, int n, double x) {
  L[0] = std::exp(-0.5 * x);
  if (n <= 0) return;
  L[1] = (a + 1 - x) * L[0];
  for (int k = 2; k <= n; ++k)
    L[k] = ((2 * k - 1 + a - x) * L[k - 1] - (k - 1 + a) * L[k - 2]) / k;
}

void spf_laguerre_coeffs(double* T, int a, int n, double b, double c) {
  T[0] = 1.0;
  if (n <= 0) return;
  // Coefficients in u = c v of L_k^(a)(u - y), y = b c.
  const double y = b * c;
  T[1] = a + 1 + y;
  T[2] = -1.0;
  for (std::int64_t k = 2; k <= n; ++k) {
    const double kd = static_cast<double>(k);
    const double s = (static_cast<double>(2 * k - 1 + a) + y) / kd;
    const double h = 1.0 / kd;
    const double m = static_cast<double>(a + k - 1) / kd;
    double* t = T + row(k);
    const double* t1 = T + row(k - 1);
    const double* t2 = T + row(k - 2);
    t[0] = s * t1[0] - m * t2[0];
    for (std::int64_t j = 1; j <= k - 2; ++j) t[j] = s * t1[j] - h * t1[j - 1] - m * t2[j];
    t[k - 1] = s * t1[k - 1] - h * t1[k - 2];
    t[k] = -h * t1[k - 1];
  }
  // Back to powers of v: column j gains c^j.
  for (std::int64_t k = 1; k <= n; ++k) {
    // Scaling waits until all rows exist, because the recurrence reads earlier rows in powers of
    // u.
    double* t = T + row(k);
    double cj = 1.0;
    for (std::int64_t j = 1; j <= k; ++j) {
      cj *= c;
      t[j] *= cj;
    }
  }
}

} // namespace talvero
