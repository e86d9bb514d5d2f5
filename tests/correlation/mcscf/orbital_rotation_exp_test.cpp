// Orbital rotation by exp(K): zero blocks give the unit matrix, one angle in
// B32 a plane rotation, random blocks an orthogonal U equal to the Taylor
// series of exp(K); the record form rotates stored orbitals.
#include "correlation/mcscf/orbital_rotation_exp.hpp"

#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace orbital_rotation_exp_test {
namespace {

// Sums exp(K) for a column-major n by n matrix as the unit matrix plus 39 series terms. It makes
// no use of antisymmetry, so it is an independent reference for corr_exp_antisymmetric.
std::vector<double> taylor_exp(const std::vector<double>& K, int n) {
  std::vector<double> U(n * n, 0.0), term(n * n, 0.0), next(n * n);
  for (int i = 0; i < n; ++i) U[i * (n + 1)] = term[i * (n + 1)] = 1.0;
  for (int k = 1; k < 40; ++k) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int l = 0; l < n; ++l) s += term[i + l * n] * K[l + j * n];
        next[i + j * n] = s / k;
      }
    // The product reads whole rows of term, so the new term is built in next and copied only once
    // complete.
    term = next;
    for (int x = 0; x < n * n; ++x) U[x] += term[x];
  }
  return U;
}

TEST(OrbitalRotationExp, MatchesSeriesAndIsOrthogonal) {
  test::init_runtime(16, 16);
  const int n = 6;
  std::vector<double> K(n * n, 0.0), U(n * n);
  const std::vector<double> r = test::random_vec(n * n, 3u);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // Only the strict lower triangle is drawn; the mirrored element gets the opposite sign and
      // the diagonal stays zero. All orbital pairs are filled, so this K has none of the zero
      // diagonal blocks that K has in the record form.
      K[i + j * n] = 0.7 * r[i * n + j];
      K[j + i * n] = -K[i + j * n];
    }
  corr_exp_antisymmetric(K.data(), U.data(), n);
  const std::vector<double> T = taylor_exp(K, n);
  for (int x = 0; x < n * n; ++x) EXPECT_NEAR(U[x], T[x], 1e-12) << x;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      // Dot product of columns i and j of U, so the loop checks U^T U against the unit matrix.
      for (int l = 0; l < n; ++l) s += U[l + i * n] * U[l + j * n];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
    }
}

TEST(OrbitalRotationExp, RecordsZeroBlocksAndPlaneRotation) {
  test::init_runtime(16, 16);
  const int n = 5, m1 = 1, m2 = 2, m3 = 2;
  const std::vector<double> R = test::random_vec(n * n, 9u);
  rec_write(rec::test::rot_R, 0, R.data(), 8 * n * n);
  std::vector<double> zero(m3 * m2, 0.0), b32(m3 * m2, 0.0), out(n * n);
  rec_write(rec::test::rot_Z, 0, zero.data(), 8 * zero.size());
  // B21 and B31 are absent while B32 is a real record of zeros; K is then zero and the output must
  // reproduce R.
  corr_rotate_orbitals_exp(rec::test::rot_O, rec::test::rot_R, no_record, no_record, rec::test::rot_Z, n, m1, m2, m3);
  rec_read(rec::test::rot_O, 0, out.data(), 8 * n * n);
  for (int x = 0; x < n * n; ++x) EXPECT_NEAR(out[x], R[x], 1e-15);
  // One angle between orbital 1 (P2, column 0) and orbital 4 (P3, row 1).
  const double t = 0.3;
  // Row-major index 1 * 2 + 0 = 2: the row stands for orbital m1 + m2 + 1 = 4, the column for
  // orbital m1 + 0 = 1.
  b32[1 * m2 + 0] = t;
  rec_write(rec::test::rot_B, 0, b32.data(), 8 * b32.size());
  corr_rotate_orbitals_exp(rec::test::rot_O, rec::test::rot_R, no_record, no_record, rec::test::rot_B, n, m1, m2, m3);
  rec_read(rec::test::rot_O, 0, out.data(), 8 * n * n);
  for (int i = 0; i < n; ++i) {
    // K holds t at (4, 1) and -t at (1, 4), so R exp(K) mixes columns 1 and 4 of R, with +sin in
    // column 1 and -sin in column 4.
    EXPECT_NEAR(out[i + 1 * n], std::cos(t) * R[i + 1 * n] + std::sin(t) * R[i + 4 * n], 1e-14);
    EXPECT_NEAR(out[i + 4 * n], -std::sin(t) * R[i + 1 * n] + std::cos(t) * R[i + 4 * n], 1e-14);
    for (int j : {0, 2, 3}) EXPECT_NEAR(out[i + j * n], R[i + j * n], 1e-14);
  }
}

} // namespace
}  // namespace orbital_rotation_exp_test
} // namespace talvero
