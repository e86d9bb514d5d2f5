// A small chain of atoms for the tests of the masked and cut-off densities:
// blocks of 1, 4, 4 and 1 functions 2 bohr apart along x, a Fock matrix
// whose couplings decay with the atom distance (so that the far elements
// are small and a density without them exists), and dense references of
// its eigen-decomposition and projector.
#pragma once

#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

struct MaskdenChain {
  std::vector<int> offs{0, 1, 5, 9, 10};
  std::vector<double> xyz{0, 0, 0, 2, 0, 0, 4, 0, 0, 6, 0, 0};
  int nblk = 4, n = 10, No = 5;
  std::vector<double> F; // packed
  std::vector<double> w, V; // ascending eigenvalues, column-major eigenvectors

  explicit MaskdenChain(unsigned seed = 3, double decay = 0.8) {
    const std::vector<double> r = random_symmetric(n, seed);
    F.assign(r.size(), 0.0);
    std::vector<int> atom(n);
    for (int b = 0; b < nblk; ++b)
      for (int p = offs[b]; p < offs[b + 1]; ++p) atom[p] = b;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        const double R = 2.0 * (atom[p] - atom[q]);
        if (p == q)
          F[pk(p, q)] = -1.0 + 0.6 * (p - offs[atom[p]] > 0 ? 1.0 : 0.0) + 0.1 * r[pk(p, q)];
        else if (atom[p] == atom[q])
          F[pk(p, q)] = 0.05 * r[pk(p, q)];
        else
          F[pk(p, q)] = -0.4 * std::exp(-decay * (R - 2.0)) * (0.6 + 0.4 * r[pk(p, q)]);
      }
    jacobi_eigen(dense(F), n, w, &V);
  }

  // The full n x n matrix of a packed one.
  std::vector<double> dense(const std::vector<double>& P) const {
    std::vector<double> A(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) A[i + j * n] = P[pk(i, j)];
    return A;
  }

  // Packed projector onto the m lowest eigenvectors.
  std::vector<double> projector(int m) const {
    std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < m; ++k) P[pk(i, j)] += V[i + k * n] * V[j + k * n];
    return P;
  }

  double lowest_sum(int m) const {
    double s = 0.0;
    for (int k = 0; k < m; ++k) s += w[k];
    return s;
  }
};

} // namespace talvero::test
