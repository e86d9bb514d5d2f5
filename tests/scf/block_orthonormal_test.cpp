// Block-orthonormal starting orbitals: orthonormal in the overlap metric,
// the core columns inside the first permuted functions and the core plus
// occupied columns inside the first nc + no, for a random positive-definite
// overlap and a shuffled order; the unit overlap in basis order gives the
// unit matrix.
#include "scf/block_orthonormal.hpp"

#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

std::vector<double> orbitals(const std::vector<double>& S, const std::vector<int>& perm, int nc,
                             int no) {
  const int n = static_cast<int>(perm.size());
  test::init_runtime(16, 16);
  const char* out = "block orbitals";
  rec_alloc(rec::S, 8 * i64(S.size()));
  rec_write(rec::S, 0, S.data(), 8 * i64(S.size()));
  rec_alloc(rec::n_cov, 4 * i64(n));
  rec_write(rec::n_cov, 0, perm.data(), 4 * i64(n));
  rec_alloc(out, 8 * i64(n) * n);
  ri_block_orthonormal_orbitals(out, rec::S, rec::n_cov, nc, no, n);
  std::vector<double> B(i64(n) * n);
  rec_read(out, 0, B.data(), 8 * i64(n) * n);
  return B;
}

TEST(BlockOrthonormalOrbitals, MetricAndSpans) {
  const int n = 7, nc = 2, no = 3;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(i64(n) * n), Sf(i64(n) * n, 0.0), S;
  for (double& x : A) x = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < n; ++k) s += 0.3 * A[i + n * k] * A[j + n * k];
      Sf[i + n * j] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S.push_back(Sf[i + n * j]);
  const std::vector<int> perm = {4, 1, 6, 0, 3, 5, 2};
  const std::vector<double> B = orbitals(S, perm, nc, no);
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < n; ++l) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += B[i + n * k] * Sf[i + n * j] * B[j + n * l];
      EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-12) << k << " " << l;
    }
  // Column k of a group has no weight on functions placed after the group.
  for (int k = 0; k < nc + no; ++k)
    for (int j = k < nc ? nc : nc + no; j < n; ++j) EXPECT_EQ(B[perm[j] + n * k], 0.0) << k << j;
}

TEST(BlockOrthonormalOrbitals, UnitOverlapGivesUnitMatrix) {
  const int n = 4;
  std::vector<double> S;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) S.push_back(i == j ? 1.0 : 0.0);
  const std::vector<double> B = orbitals(S, {0, 1, 2, 3}, 1, 2);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) EXPECT_NEAR(B[i + n * k], i == k ? 1.0 : 0.0, 1e-14);
}

} // namespace
} // namespace talvero
