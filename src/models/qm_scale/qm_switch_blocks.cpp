// Smooth distance switch of sparse block matrices and its nuclear gradient.
#include "models/qm_scale/qm_switch_blocks.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <cmath>
#include <cstddef>

namespace talvero {

namespace {

// Distance, the switch argument x = 2d/w - 1 and the unit vector i -> j;
// false when the pair is not in the switching range (d <= 0).
bool switch_argument(double& r, double& x, double* u, const double* coords, const double* radii, double w, int i,
                     int j) {
  double v[3], r2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    v[k] = coords[3 * j + k] - coords[3 * i + k];
    r2 += v[k] * v[k];
  }
  r = std::sqrt(r2);
  // The zone begins a width w below the sum of the two radii. With radii 6 and 6 and w = 2 it
  // starts at 10; a pair at 11 has d = 1 and x = 0, the middle, and at 12 x reaches 1. Larger
  // distances pass x > 1 on to the step function unclamped.
  const double d = r - (radii[i] + radii[j] - w);
  // The negated test also turns away a NaN distance, which a plain d <= 0 would let through.
  if (!(d > 0.0)) return false;
  x = w > 0.0 ? 2.0 * d / w - 1.0 : -1.0;
  // An atom paired with itself has r = 0 and still gets here when w exceeds twice its radius, so
  // the division needs the guard.
  for (int k = 0; k < 3; ++k) u[k] = r > 0.0 ? v[k] / r : 0.0;
  return true;
}

} // namespace

void qm_switch_blocks(double** B1, double** B2, double* E, const double* coords, const double* radii,
                      const int* offsets, double w, double c, const int* cols, const int* rowptr, int natoms,
                      int mode) {
  if (E) *E = 0.0;
  // With w <= 0 nothing is switched: truncation leaves blocks alone and the
  // penalty adds nothing.
  if (!(w > 0.0)) return;
  for (int i = 0; i < natoms; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int j = cols[e];
      double r = 0.0, x = 0.0, u[3];
      if (!switch_argument(r, x, u, coords, radii, w, i, j)) continue;
      double s = 0.0;
      spf_smooth_step(&s, 0, x);
      const double tau = 0.5 * (1.0 - s), sigma = 1.0 - tau;
      const std::size_t len = static_cast<std::size_t>(offsets[i + 1] - offsets[i]) * (offsets[j + 1] - offsets[j]);
      double* b1 = B1[e];
      if (mode >= 1) {
        for (std::size_t k = 0; k < len; ++k) b1[k] *= tau;
      } else if (!B2) {
        for (std::size_t k = 0; k < len; ++k) b1[k] += c * sigma;
      } else {
        const double* b2 = B2[e];
        double sq = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
          b1[k] += c * sigma * b2[k];
          sq += b2[k] * b2[k];
        }
        // A full diagonal block already holds both orders of its elements, hence the half weight:
        // c sigma = 0.1 and sq = 4 add 0.4 off the diagonal and 0.2 on it.
        if (E) *E += (j == i ? 0.5 : 1.0) * c * sigma * sq;
      }
    }
}

void qm_switch_blocks_gradient(double* grad, double** B2, double** B3, const double* coords, const double* radii,
                               const int* offsets, double w, double c, const int* cols, const int* rowptr,
                               int natoms, int mode) {
  if (!(w > 0.0)) return;
  for (int i = 0; i < natoms; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int j = cols[e];
      if (j == i) continue;
      double r = 0.0, x = 0.0, u[3];
      if (!switch_argument(r, x, u, coords, radii, w, i, j)) continue;
      double s[2] = {0.0, 0.0};
      spf_smooth_step(s, 1, x);
      const std::size_t len = static_cast<std::size_t>(offsets[i + 1] - offsets[i]) * (offsets[j + 1] - offsets[j]);
      double q = 0.0;
      for (std::size_t k = 0; k < len; ++k) q += B2[e][k] * B3[e][k];
      double gamma = 0.0;
      if (mode < 1) {
        // Since sigma = (1 + s)/2 and dx/dR = 2/w, the slope of sigma with distance is s'/w.
        gamma = c * q * s[1] / w;
      } else {
        const double tau = 0.5 * (1.0 - s[0]);
        // The next line divides by tau squared, so a pair that is almost fully switched off must
        // leave before it.
        if (tau <= 1e-10) continue;
        gamma = -2.0 * c * q * (s[1] / w) / (tau * tau);
      }
      for (int k = 0; k < 3; ++k) {
        // Equal and opposite shares keep the sum over atoms unchanged; grad is added to and never
        // cleared here.
        grad[3 * j + k] += gamma * u[k];
        grad[3 * i + k] -= gamma * u[k];
      }
    }
}

} // namespace talvero
