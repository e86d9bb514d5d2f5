// Fits of the orbital-value model with known solutions, shared by the serial
// and the multi-process tests of the Gauss-Newton fit.
//
// Pair case: two one-function blocks, F = [[0, c], [c, 0]], total trace 1 (or
// targets 1/2, 1/2): the residual vanishes exactly when a_0 + a_1 = 2c.
//
// Projector case: blocks of 1, 4 and 1 functions, D* = C C^T a random
// projector of rank 2 and shell-constant values a*; F = (I/2 - D*) o (a_k +
// a_l) makes the model with one total trace 2 reproduce D* at a*, so the
// residual vanishes there.
#pragma once

#include "random_data.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

struct OrbitalValueFitCase {
  std::vector<int> offs;
  int nblk = 0, n = 0;
  std::vector<double> F, q, x0, solution;
  double N = 0.0;
};

inline OrbitalValueFitCase orbital_value_pair_case(double c, double start0, double start1) {
  OrbitalValueFitCase fc;
  fc.offs = {0, 1, 2};
  fc.nblk = 2;
  fc.n = 2;
  fc.F = {0.0, c, 0.0};
  fc.q = {0.5, 0.5};
  fc.N = 1.0;
  fc.x0 = {start0, start1};
  fc.solution = {c, c};
  return fc;
}

inline OrbitalValueFitCase orbital_value_projector_case(double shift) {
  OrbitalValueFitCase fc;
  fc.offs = {0, 1, 5, 6};
  fc.nblk = 3;
  fc.n = 6;
  fc.N = 2.0;
  const int n = 6, r = 2;
  // Orthonormal columns by Gram-Schmidt.
  std::vector<double> C = random_vec(static_cast<std::size_t>(n) * r, 77);
  for (int j = 0; j < r; ++j) {
    double* cj = C.data() + j * n;
    for (int i = 0; i < j; ++i) {
      const double* ci = C.data() + i * n;
      double d = 0.0;
      for (int k = 0; k < n; ++k) d += ci[k] * cj[k];
      for (int k = 0; k < n; ++k) cj[k] -= d * ci[k];
    }
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += cj[k] * cj[k];
    for (int k = 0; k < n; ++k) cj[k] /= std::sqrt(s);
  }
  // Shells: {0}, {1}, {2, 3, 4}, {5}.
  const double shell_values[4] = {0.9, 1.3, 0.7, 1.1};
  const int shell_of[6] = {0, 1, 2, 2, 2, 3};
  for (int k = 0; k < n; ++k) {
    fc.solution.push_back(shell_values[shell_of[k]]);
    fc.x0.push_back(shell_values[shell_of[k]] + shift * (k % 2 == 0 ? 1.0 : -1.0));
  }
  for (int k = 0; k < n; ++k)
    for (int l = 0; l <= k; ++l) {
      double d = 0.0;
      for (int j = 0; j < r; ++j) d += C[k + j * n] * C[l + j * n];
      fc.F.push_back(((k == l ? 0.5 : 0.0) - d) * (fc.solution[k] + fc.solution[l]));
    }
  return fc;
}

} // namespace talvero::test
