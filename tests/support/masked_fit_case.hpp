// A small masked orbital fit problem shared by the tests of the masked
// objective, its Hessian and its solvers: three atoms (blocks of 4, 1 and 1
// functions, water-like geometry in bohr), a random symmetric Fock matrix
// with a dominant ascending diagonal, random rows and centroids near the
// atoms, a sphere whose switching zone cuts through the farther atoms, and
// weights that switch on every term.
#pragma once

#include "random_data.hpp"

#include <vector>

namespace talvero::test {

struct MaskedFitCase {
  std::vector<int> offs{0, 4, 5, 6};
  int nblk = 3;
  int n = 6;
  int m = 3;
  std::vector<double> R{0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11};
  std::vector<double> F;
  std::vector<double> B;
  std::vector<double> b;
  double a = 2.6, d = 1.4;
  double wE = 1.0, wf = 0.7, ws = 1.3, wc = 0.9, wr = 0.4, wq = 0.6;

  explicit MaskedFitCase(unsigned seed = 7) {
    F = random_symmetric(n, seed);
    for (int i = 0; i < n; ++i) F[i * (i + 3) / 2] = -2.0 + 0.6 * i;
    B = random_values(static_cast<std::size_t>(n) * m, seed + 1);
    // Centroids 0.3 bohr or so from atoms 0, 1 and 0.
    const std::vector<double> shift = random_values(3 * m, seed + 2, -0.3, 0.3);
    const int atom[3] = {0, 1, 0};
    b.resize(3 * m);
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < 3; ++k) b[3 * i + k] = R[3 * atom[i % 3] + k] + shift[3 * i + k];
  }
};

} // namespace talvero::test
