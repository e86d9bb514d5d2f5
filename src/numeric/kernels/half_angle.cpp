// Half-angle sine and cosine.
#include "numeric/kernels/half_angle.hpp"

#include <cmath>

namespace talvero {

void oos_half_angle_sincos(double* s, double* c, double a, double b) {
  const double r = std::hypot(a, b);
  if (r == 0.0) {
    *s = 0.0;
    *c = 1.0;
    return;
  }
  // The larger of |sin| and |cos| from the square root, the other from
  // sin(phi) = 2 sin(phi/2) cos(phi/2); phi/2 lies in (-pi/2, pi/2].
  const double big = std::sqrt(0.5 * (1.0 + std::fabs(b) / r));
  const double small = std::fabs(a) / (2.0 * r * big);
  const double sign = a < 0.0 ? -1.0 : 1.0;
  if (b >= 0.0) {
    *c = big;
    *s = sign * small;
  } else {
    *c = small;
    *s = sign * big;
  }
}

} // namespace talvero
