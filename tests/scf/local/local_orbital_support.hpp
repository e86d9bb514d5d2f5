// Shared pieces of the local-orbital SCF tests: a record written whole
// (created when missing) and start orbitals with a rotated occupied block.
#pragma once

#include "runtime/scratch_store.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {

inline void put_allocated(const char* name, const std::vector<double>& v) {
  if (!rec_exists(name)) rec_alloc(name, 8 * static_cast<std::int64_t>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

// The identity with its first No columns mixed by a random orthogonal
// matrix (Gram-Schmidt): the same occupied space, other orbitals.
inline std::vector<double> rotated_start(int n, int No, unsigned seed) {
  using i64 = std::int64_t;
  std::vector<double> C(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) C[static_cast<std::size_t>(k) * n + k] = 1.0;
  if (seed == 0) return C;
  std::vector<double> Q = random_vector(static_cast<std::size_t>(No) * No, seed);
  for (int j = 0; j < No; ++j) {
    double* q = Q.data() + static_cast<i64>(j) * No;
    for (int i = 0; i < j; ++i) {
      const double* p = Q.data() + static_cast<i64>(i) * No;
      double d = 0.0;
      for (int m = 0; m < No; ++m) d += p[m] * q[m];
      for (int m = 0; m < No; ++m) q[m] -= d * p[m];
    }
    double s = 0.0;
    for (int m = 0; m < No; ++m) s += q[m] * q[m];
    for (int m = 0; m < No; ++m) q[m] /= std::sqrt(s);
    for (int m = 0; m < No; ++m) C[static_cast<std::size_t>(j) * n + m] = q[m];
  }
  return C;
}

} // namespace talvero::test
