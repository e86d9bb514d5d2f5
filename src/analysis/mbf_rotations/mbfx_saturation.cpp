// The saturating exponential term and its derivatives.
#include "analysis/mbf_rotations/mbfx_saturation.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

// Writes only the entries that k asks for, so a caller wanting f and f' may pass an array of two.
// For a = 3, b = 2, c = 0, d = 1, s is 0.5, f is 3 and f' is 1 - 0.375 = 0.625.
void mbfx_saturation_term_order(double* out, int k, double a, double b, double c, double d) {
  const double w = 1.0 / (a + d), s = std::sqrt(w);
  if (c != 0.0) {
    // g = c a s; f = (b/c)(1 - e^-g) through expm1 so that small g keeps
    // its precision.
    const double g = c * a * s, r = b / c;
    out[0] = -r * std::expm1(-g);
    if (k <= 0) return;
    const double e = std::exp(-g);
    // g1 and g2 are the first and second derivatives of g, and the chain rule gives f' = r e g1
    // and f'' = r e (g2 - g1^2).
    const double g1 = c * s - 0.5 * c * a * s * w;
    out[1] = r * e * g1;
    if (k < 2) return;
    const double g2 = -c * s * w + 0.75 * c * a * s * w * w;
    out[2] = r * e * (g2 - g1 * g1);
    return;
  }
  out[0] = a * b * s;
  if (k <= 0) return;
  out[1] = b * s - 0.5 * a * b * s * w;
  if (k < 2) return;
  out[2] = -b * s * w + 0.75 * a * b * s * w * w;
}

void mbfx_saturation_term(double* out, double a, double b, double c, double d) {
  mbfx_saturation_term_order(out, 2, a, b, c, d);
}

void mbfx_saturation_term_check(double s, double a, double b, double c) {
  // The step is a power of two, so h and 1/(2h) are exact. The caller must keep s - h + c
  // positive.
  constexpr double h = 1.0 / 65536.0, inv2h = 32768.0;
  double f[3], fp[2], fm[2];
  mbfx_saturation_term(f, s, a, b, c);
  mbfx_saturation_term_order(fp, 1, s + h, a, b, c);
  mbfx_saturation_term_order(fm, 1, s - h, a, b, c);
  std::printf("f  = %12.10lf\n", f[0]);
  std::printf("f1 = %15.10lf (%15.10lf)\n", f[1], f[1] - (fp[0] - fm[0]) * inv2h);
  std::printf("f2 = %15.10lf (%15.10lf)\n", f[2], f[2] - (fp[1] - fm[1]) * inv2h);
  std::fflush(stdout);
}

} // namespace talvero
