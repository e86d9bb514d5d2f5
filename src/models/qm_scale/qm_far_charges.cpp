// Coulomb interaction of shell charges over a list of distant atom pairs.
#include "models/qm_scale/qm_far_charges.hpp"

#include <cmath>

namespace talvero {

// Every listed entry feeds both atoms, so one direction per pair is enough: listing (i, k) and
// also (k, i) would count that pair twice.
void qm_far_charge_potential(double* out, const double* c, const double* coords, const int* col, const int* rowptr,
                             int n) {
  for (int i = 0; i < n; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int k = col[e];
      // A self entry has r2 = 0, and the division below would put an infinity or NaN into out.
      if (k == i) continue;
      double r2 = 0.0;
      for (int a = 0; a < 3; ++a) r2 += (coords[3 * k + a] - coords[3 * i + a]) * (coords[3 * k + a] - coords[3 * i + a]);
      const double inv = 1.0 / std::sqrt(r2);
      out[k] += c[i] * inv;
      out[i] += c[k] * inv;
    }
}

void qm_far_charge_gradient(double* grad, const double* c, const double* coords, const int* col, const int* rowptr,
                            int n) {
  for (int i = 0; i < n; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int k = col[e];
      if (k == i) continue;
      double d[3], r2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        d[a] = coords[3 * k + a] - coords[3 * i + a];
        r2 += d[a] * d[a];
      }
      // d(c_i c_k / r)/dx_k = -c_i c_k (x_k - x_i)/r^3.
      const double w = -c[i] * c[k] / (r2 * std::sqrt(r2));
      // The two atoms get opposite shares, so a pair adds no net force. With c_i = 1, c_k = -1 and
      // d = (2, 0, 0), w = 1/8 and grad of k gains 0.25 along x.
      for (int a = 0; a < 3; ++a) {
        grad[3 * k + a] += w * d[a];
        grad[3 * i + a] -= w * d[a];
      }
    }
}

} // namespace talvero
