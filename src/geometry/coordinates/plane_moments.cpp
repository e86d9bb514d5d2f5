/*
 * Sums powers of the in-plane complex position of each point and uses them to turn a frame about
 * an axis. path_orient_about_axis builds a provisional frame, has path_plane_moments evaluate the
 * moments in it, and turns it by the phase of the first moment that reaches the threshold, so the
 * lowest such order sets the direction. path_rotation_rows is independent of both and fills its
 * rows from coordinates alone.
 */
#include "geometry/coordinates/plane_moments.hpp"

#include "molecule/point_group_detection.hpp"

#include <cmath>
#include <vector>

namespace talvero {

void path_plane_moments(double* m, const double* frame, const double* centre, const double* points,
                        int np, int K) {
  for (int k = 0; k < 2 * K; ++k) m[k] = 0.0;
  const double* e1 = frame;
  const double* e2 = frame + 3;
  for (int p = 0; p < np; ++p) {
    double d[3];
    for (int r = 0; r < 3; ++r) d[r] = points[3 * p + r] - centre[r];
    const double x = e1[0] * d[0] + e1[1] * d[1] + e1[2] * d[2];
    const double y = e2[0] * d[0] + e2[1] * d[1] + e2[2] * d[2];
    double re = 1.0, im = 0.0;
    for (int k = 0; k < K; ++k) {
      // t holds the new real part until im has used the old one.
      const double t = re * x - im * y;
      im = re * y + im * x;
      re = t;
      m[2 * k] += re;
      m[2 * k + 1] += im;
    }
  }
}

int path_orient_about_axis(double threshold, double* moduli, double* frame, const double* axis,
                           const double* centre, const double* points, int np, int K) {
  double f[9];
  sym_frame_from_axis(f, f + 3, axis);
  for (int r = 0; r < 3; ++r) f[6 + r] = axis[r];
  std::vector<double> m(2 * static_cast<std::size_t>(K > 0 ? K : 1));
  path_plane_moments(m.data(), f, centre, points, np, K);
  int order = 0;
  for (int k = 0; k < K; ++k) {
    const double modulus = std::hypot(m[2 * k], m[2 * k + 1]);
    if (moduli) moduli[k] = modulus;
    if (order == 0 && modulus >= threshold) order = k + 1;
  }
  if (order > 0) {
    // Turning the frame by alpha multiplies m_k by exp(-i k alpha), so the phase divided by k
    // brings it onto the positive real axis. A square of points centred on the axis cancels k = 1
    // to 3 and, with a threshold above rounding, gives order 4.
    const double alpha = std::atan2(m[2 * order - 1], m[2 * order - 2]) / order;
    const double c = std::cos(alpha), s = std::sin(alpha);
    for (int r = 0; r < 3; ++r) {
      const double e1 = f[r], e2 = f[3 + r];
      f[r] = c * e1 + s * e2;
      f[3 + r] = c * e2 - s * e1;
    }
  }
  if (frame)
    for (int r = 0; r < 9; ++r) frame[r] = f[r];
  return order;
}

void path_rotation_rows(double* rows, const double* v, int n) {
  if (n < 1) return;
  double* r0 = rows;
  double* r1 = rows + n;
  double* r2 = rows + 2 * static_cast<long long>(n);
  for (int a = 0; 3 * a + 2 < n; ++a) {
    const double x = v[3 * a], y = v[3 * a + 1], z = v[3 * a + 2];
    r0[3 * a] = 0.0, r0[3 * a + 1] = z, r0[3 * a + 2] = -y;
    r1[3 * a] = -z, r1[3 * a + 1] = 0.0, r1[3 * a + 2] = x;
    r2[3 * a] = y, r2[3 * a + 1] = -x, r2[3 * a + 2] = 0.0;
  }
}

} // namespace talvero
