// Reference densities for the tests of the sparse orbital analyses: the
// density of the lowest eigenvectors of a packed Fock matrix, and a smeared
// density of the same trace (by the slow Jacobi reference solver).
#pragma once

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"

#include <vector>

namespace talvero::test {

// Packed density sum_k occ[k] v_k v_k^T over the eigenvectors of the packed
// F (ascending eigenvalues); occ shorter than n leaves the rest empty.
inline std::vector<double> occupied_density(const std::vector<double>& F, int n,
                                            const std::vector<double>& occ) {
  std::vector<double> w, V;
  jacobi_eigen(packed_to_dense(F, n), n, w, &V);
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int k = 0; k < n && k < static_cast<int>(occ.size()); ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) D[packed_at(i, j)] += occ[k] * V[i + k * n] * V[j + k * n];
  return D;
}

// The density of the No lowest eigenvectors.
inline std::vector<double> lowest_density(const std::vector<double>& F, int n, int No) {
  return occupied_density(F, n, std::vector<double>(static_cast<std::size_t>(No), 1.0));
}

} // namespace talvero::test
