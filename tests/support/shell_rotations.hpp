// Rotations of atom function sets: the 3x3 rotation about an axis and the
// block-diagonal rotation of the real solid harmonics of shells 0..L (in
// the QM model's order m = 0, +1, -1, ...) that it induces.
#pragma once

#include "numeric/kernels/harmonic_rotations.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

// Q (column-major) = rotation by angle t about the unit axis ax.
inline void axis_rotation(double* Q, const double* ax, double t) {
  const double c = std::cos(t), s = std::sin(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cross = (i == j) ? 0.0 : ((j == (i + 1) % 3) ? -ax[(i + 2) % 3] : ax[(i + 1) % 3]);
      Q[i + 3 * j] = c * (i == j) + (1 - c) * ax[i] * ax[j] + s * cross;
    }
}

// Block-diagonal rotation over shells 0..L (n x n, row-major).
inline std::vector<double> shell_rotation(const double* Q, int L) {
  double tables[4][490];
  double* tp[4] = {tables[0], tables[1], tables[2], tables[3]};
  spf_harmonic_tables(tp, Q, L, 0);
  const int n = (L + 1) * (L + 1);
  std::vector<double> D(static_cast<std::size_t>(n * n), 0.0);
  for (int l = 0; l <= L; ++l)
    for (int i = 0; i < 2 * l + 1; ++i)
      for (int j = 0; j < 2 * l + 1; ++j) D[(l * l + i) * n + l * l + j] = tables[l][(2 * l + 1) * i + j];
  return D;
}

} // namespace talvero::test
