// Orbital rotation by exp(K): zero blocks give the reference orbitals, one
// parameter a plane rotation, and random blocks the exponential summed as a
// Taylor series (an orthogonal matrix).
#include "correlation/mcscf/orbital_rotation_exp.hpp"

#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace orbital_exponential_test {
namespace {

using i64 = std::int64_t;

// Writes R and the three blocks to records, runs corr_rotate_orbitals_exp on them and reads the
// rotated matrix back. R is n by n and column-major; each block is row-major with the later space
// as its rows (b21 is m2 by m1), and n must equal m1 + m2 + m3. An empty b21 or b31 goes in as
// no_record, but b32 is written and passed on every call, so callers give it at full size.
std::vector<double> rotate(const std::vector<double>& R, const std::vector<double>& b21,
                           const std::vector<double>& b31, const std::vector<double>& b32, int n,
                           int m1, int m2, int m3) {
  rec_alloc(rec::test::Rref, 8 * i64(n) * n);
  rec_alloc(rec::test::Rout, 8 * i64(n) * n);
  // One spare element keeps the size above zero when the block is empty.
  rec_alloc(rec::test::B21, 8 * i64(b21.size() + 1));
  rec_alloc(rec::test::B31, 8 * i64(b31.size() + 1));
  rec_alloc(rec::test::B32, 8 * i64(b32.size() + 1));
  rec_write(rec::test::Rref, 0, R.data(), 8 * i64(R.size()));
  if (!b21.empty()) rec_write(rec::test::B21, 0, b21.data(), 8 * i64(b21.size()));
  if (!b31.empty()) rec_write(rec::test::B31, 0, b31.data(), 8 * i64(b31.size()));
  rec_write(rec::test::B32, 0, b32.data(), 8 * i64(b32.size()));
  corr_rotate_orbitals_exp(rec::test::Rout, rec::test::Rref, b21.empty() ? no_record : rec::test::B21,
                           b31.empty() ? no_record : rec::test::B31, rec::test::B32, n, m1, m2, m3);
  std::vector<double> out(R.size());
  rec_read(rec::test::Rout, 0, out.data(), 8 * i64(out.size()));
  // Every call allocates these records anew, so they are released before returning, last allocated
  // first.
  for (const char* name : {"B32", "B31", "B21", "Rout", "Rref"}) rec_free(name);
  return out;
}

TEST(OrbitalExponential, ZeroBlocksPlaneRotationAndSeries) {
  test::init_runtime(16, 16);
  const int n = 5, m1 = 2, m2 = 1, m3 = 2;
  std::vector<double> I(n * n, 0.0);
  for (int k = 0; k < n; ++k) I[k * (n + 1)] = 1.0;
  const std::vector<double> same = rotate(I, {0.0, 0.0}, {0, 0, 0, 0}, {0.0, 0.0}, n, m1, m2, m3);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(same[k], I[k], 1e-14);

  // theta in B32 row 1 (orbital 4), column 0 (orbital 2): a plane rotation.
  const double th = 0.3;
  // B32 has m3 = 2 rows and m2 = 1 column, so th sits at index 1 * 1 + 0 = 1. The empty b21 and
  // b31 exercise the no_record arguments.
  const std::vector<double> plane = rotate(I, {}, {}, {0.0, th}, n, m1, m2, m3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double e = i == j ? 1.0 : 0.0;
      if ((i == 2 && j == 2) || (i == 4 && j == 4)) e = std::cos(th);
      if (i == 4 && j == 2) e = std::sin(th);
      if (i == 2 && j == 4) e = -std::sin(th);
      EXPECT_NEAR(plane[i + n * j], e, 1e-14) << i << " " << j;
    }

  // Random blocks and orbitals: R exp(K) against R times the Taylor series.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  std::vector<double> R(n * n), b21(m2 * m1), b31(m3 * m1), b32(m3 * m2);
  // R is not orthogonal; exp(K) multiplies it from the right, so the comparison holds for any R.
  for (double& x : R) x = u(gen);
  for (double& x : b21) x = u(gen);
  for (double& x : b31) x = u(gen);
  for (double& x : b32) x = u(gen);
  std::vector<double> K(n * n, 0.0);
  auto put = [&](const std::vector<double>& B, int r0, int rows, int c0, int cols) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        // Copies row-major B into column-major K and negates the mirrored element, which makes K
        // antisymmetric. For b31, i = 1 and j = 0 send B[2] to K[4] and -B[2] to K[20].
        K[(r0 + i) + n * (c0 + j)] = B[i * cols + j];
        K[(c0 + j) + n * (r0 + i)] = -B[i * cols + j];
      }
  };
  put(b21, m1, m2, 0, m1);
  put(b31, m1 + m2, m3, 0, m1);
  put(b32, m1 + m2, m3, m1, m2);
  std::vector<double> E = I, term = I, next(n * n);
  // Term p is term p - 1 times K / p. A row of K has at most four nonzero entries of size up to
  // 0.4, so its norm is at most 1.6 and the terms left out, from 1.6^40 / 40! on, are far below
  // the tolerance.
  for (int p = 1; p < 40; ++p) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double x = 0.0;
        for (int k = 0; k < n; ++k) x += term[i + n * k] * K[k + n * j];
        next[i + n * j] = x / p;
      }
    term = next;
    for (int k = 0; k < n * n; ++k) E[k] += term[k];
  }
  const std::vector<double> out = rotate(R, b21, b31, b32, n, m1, m2, m3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double x = 0.0;
      for (int k = 0; k < n; ++k) x += R[i + n * k] * E[k + n * j];
      EXPECT_NEAR(out[i + n * j], x, 1e-13);
    }
}

} // namespace
}  // namespace orbital_exponential_test
} // namespace talvero
