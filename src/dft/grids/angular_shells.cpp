// Angular shells of grid points from the Lebedev rules.
#include "dft/grids/angular_shells.hpp"

#include "dft/grids/lebedev.hpp"

namespace talvero {

void bfg_angular_shell(double* xyz, double* w, const double* centre, const double* M, int n,
                       double r, double f) {
  if (n <= 0) return;
  // An unsupported count leaves the arrays untouched rather than
  // transforming whatever they held.
  if (grid_lebedev_points(xyz, w, n) != n) return;
  const double g = 12.566370614359172 * f;
  for (int i = 0; i < n; ++i) {
    double* x = xyz + 3 * i;
    const double u0 = x[0], u1 = x[1], u2 = x[2];
    for (int k = 0; k < 3; ++k) {
      x[k] = r * (M[k] * u0 + M[3 + k] * u1 + M[6 + k] * u2);
      if (centre) x[k] += centre[k];
    }
    w[i] *= g;
  }
}

} // namespace talvero
