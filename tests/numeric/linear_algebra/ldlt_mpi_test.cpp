/*
 * Compares the distributed packed LDL^T factorisation and solve with the serial routines. All
 * processes run the same loops and so make the same calls with the same sizes in the same order,
 * while the results are examined on the master alone. The other processes pass arrays of the right
 * size filled with NaN.
 */
#include "numeric/linear_algebra/ldlt.hpp"

#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace talvero {
namespace ldlt_mpi_test {
namespace {

using Vec = std::vector<double>;

// The same packed positive definite matrix on every process (M M^T + n I).
Vec spd(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec M(static_cast<std::size_t>(n) * n);
  for (auto& x : M) x = u(rng);
  Vec A(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // M M^T is positive semidefinite, and adding n on the diagonal makes it definite, so the
      // factorisation needs no pivoting.
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += M[i + k * n] * M[j + k * n];
      A[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
    }
  return A;
}

// NaN spreads through arithmetic, so if data from another process entered the computation, the
// master's comparison would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PackedLdltMpi, MasterGetsTheSerialFactor) {
  for (int n : {1, 2, 3, 5, 18, 37, 80}) {
    const Vec A = spd(n, 100 + n);
    // Only the master's matrix is significant.
    Vec F = run_state.master ? A : Vec(A.size(), kNaN);
    mat_packed_ldlt_mpi(F.data(), n);
    if (run_state.master) {
      Vec S = A;
      mat_packed_ldlt(S.data(), n);
      // Comparing bit patterns demands identical rounding from the serial and distributed factors
      // and also tells signed zeros apart.
      for (std::size_t q = 0; q < S.size(); ++q)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(F[q]), std::bit_cast<std::uint64_t>(S[q]))
            << "n=" << n << " slot " << q;
    }
  }
  Vec none;
  mat_packed_ldlt_mpi(none.data(), 0);
}

TEST(PackedLdltMpi, DistributedSolveEqualsSerialSolve) {
  for (int n : {1, 4, 23}) {
    const Vec A = spd(n, 200 + n);
    Vec F = A;
    mat_packed_ldlt(F.data(), n);
    // m = 0, m < P (idle processes), m = P +- 1 and a larger m.
    for (int m : {0, 1, 2, run_state.nproc + 1, 9}) {
      // The seed depends on n and m but not on the process, so B is the same everywhere.
      std::mt19937_64 rng(n * 31 + m);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      Vec B(static_cast<std::size_t>(n) * m);
      for (auto& x : B) x = u(rng);
      Vec X = run_state.master ? B : Vec(B.size(), kNaN);
      const Vec Fm = run_state.master ? F : Vec(F.size(), kNaN);
      // X carries the right-hand sides in and the solutions out.
      mat_packed_ldlt_mpi2(Fm.data(), X.data(), n, m);
      if (run_state.master) {
        Vec Y(B.size());
        mat_packed_ldlt_solve(F.data(), Y.data(), B.data(), n, m);
        // The limit is absolute for values below one and relative above; unlike the factor, the
        // solution need not match bit for bit.
        for (std::size_t q = 0; q < Y.size(); ++q)
          EXPECT_NEAR(X[q], Y[q], 1e-14 * std::max(1.0, std::abs(Y[q])))
              << "n=" << n << " m=" << m << " at " << q;
      }
    }
  }
}

} // namespace
}  // namespace ldlt_mpi_test
} // namespace talvero
