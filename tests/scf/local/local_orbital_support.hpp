// Shared pieces of the local-orbital SCF tests: a record written whole
// (created when missing), a model one-electron problem and start orbitals
// with a rotated occupied block.
#pragma once

#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {

inline void put_allocated(const char* name, const std::vector<double>& v) {
  if (!rec_exists(name)) rec_alloc(name, 8 * static_cast<std::int64_t>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

// Model one-electron problem over n functions: S = 1 and a fixed H, written
// with three random symmetric "dipole" matrices (seeds seed, seed + 1,
// seed + 2) that give the localisation a rotation to make; returns H.
inline std::vector<double> put_model_problem(int n, unsigned seed) {
  using i64 = std::int64_t;
  const i64 U = i64{n} * (n + 1) / 2;
  std::vector<double> S(U, 0.0), H(U, 0.0);
  for (int m = 0; m < n; ++m)
    for (int k = 0; k <= m; ++k) {
      S[i64{m} * (m + 1) / 2 + k] = m == k ? 1.0 : 0.0;
      H[i64{m} * (m + 1) / 2 + k] = m == k ? -100.0 + 40.0 * m : 0.5 / (1 + m - k);
    }
  put_allocated(rec::S, S);
  put_allocated(rec::H, H);
  std::vector<double> X;
  for (unsigned c = 0; c < 3; ++c) {
    const std::vector<double> x = random_symmetric(n, seed + c);
    X.insert(X.end(), x.begin(), x.end());
  }
  put_allocated(rec::Sxyz, X);
  return H;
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
