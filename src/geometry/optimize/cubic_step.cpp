/*
 * Solves for the cubic's two unknown coefficients in closed form, then picks its stationary point
 * or the fallback.
 */
#include "geometry/optimize/cubic_step.hpp"

#include <cmath>

namespace talvero {

void opt_cubic_step(double* s_out, double* de_out, double a, double b, double c, double d) {
  const double A = (a * (c + d) - 2.0 * b) / (a * a * a);
  const double B = (3.0 * b - 2.0 * a * c - a * d) / (a * a);
  const double q = B * B - 3.0 * A * c;
  double s = 0.0;
  double de = 0.0;
  if (A == 0.0) {
    // A parabola: its stationary point is a minimum only when B > 0.
    if (B > 0.0) {
      s = -c / (2.0 * B);
      de = c * s + B * s * s;
    } else {
      s = b < 0.0 ? a : 0.0;
    }
  } else if (q > 0.0) {
    // This root has curvature 2B + 6As = 2 sqrt(q) > 0, so it is the minimum for either sign of A.
    s = (std::sqrt(q) - B) / (3.0 * A);
    de = ((A * s + B) * s + c) * s;
  } else {
    s = b < 0.0 ? a : 0.0;
  }
  *s_out = s;
  *de_out = de;
}

} // namespace talvero
