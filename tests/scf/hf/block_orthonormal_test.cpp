// Block-orthonormal starting orbitals: orthonormal in the overlap metric,
// the core columns inside the first permuted functions and the core plus
// occupied columns inside the first nc + no, for a random positive-definite
// overlap and a shuffled order; the unit overlap in basis order gives the
// unit matrix. The block Lagrangian is the derivative of a linear function
// of the orbitals by the overlap, the orbitals following the overlap by
// block orthonormalisation (central differences).
#include "scf/hf/block_orthonormal.hpp"

#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace block_orthonormal_test {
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

// A basis function repeated inside the occupied group: a clear stop.
TEST(BlockOrthonormalOrbitals, DependentGroupStops) {
  const test::ChildResult r = test::run_in_child([] {
    std::vector<double> S;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) S.push_back(i == j || (i == 2 && j == 1) ? 1.0 : 0.1);
    orbitals(S, {0, 1, 2, 3}, 1, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("linearly dependent"), std::string::npos) << r.out;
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

// Random symmetric positive-definite packed overlap, near the unit matrix.
std::vector<double> random_overlap(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(i64(n) * n), S;
  for (double& x : A) x = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < n; ++k) s += 0.2 * A[i + n * k] * A[j + n * k];
      S.push_back(s);
    }
  return S;
}

std::vector<double> backtransform(const std::vector<double>& R, const std::vector<double>& U,
                                  int nc, int no, int n) {
  const char* out = "block lagrangian";
  rec_alloc(rec::Y, 8 * i64(n) * n);
  rec_write(rec::Y, 0, R.data(), 8 * i64(n) * n);
  rec_alloc(rec::Ca, 8 * i64(n) * n);
  rec_write(rec::Ca, 0, U.data(), 8 * i64(n) * n);
  rec_alloc(out, 4 * i64(n) * (n + 1));
  ri_block_lagrangian_backtransform(out, rec::Y, rec::Ca, nc, no, n);
  std::vector<double> X(i64(n) * (n + 1) / 2);
  rec_read(out, 0, X.data(), 8 * i64(X.size()));
  return X;
}

TEST(BlockLagrangian, DerivativeOfLinearEnergyByOverlap) {
  const int n = 6;
  struct Case {
    int nc, no;
  } cases[] = {{2, 3}, {0, 4}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nc) + " " + std::to_string(c.no));
    std::mt19937 gen(3 + c.nc);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int> id(n);
    for (int k = 0; k < n; ++k) id[k] = k;
    const std::vector<double> S = random_overlap(n, gen);
    const std::vector<double> U = orbitals(S, id, c.nc, c.no);
    std::vector<double> R(i64(n) * n), dS(S.size());
    for (double& x : R) x = u(gen);
    for (double& x : dS) x = u(gen);
    const std::vector<double> X = backtransform(R, U, c.nc, c.no, n);
    // Tr(X dS) over the full symmetric matrices.
    double predicted = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        predicted += (i == j ? 1.0 : 2.0) * X[i64(i) * (i + 1) / 2 + j] * dS[i64(i) * (i + 1) / 2 + j];
    // E(e) = sum R_ik U(e)_ik with U(e) = U T(e), T(e) the block orthonormal
    // orbitals of the orbital overlap U^T (S + e dS) U = 1 + e U^T dS U.
    auto full = [&](const std::vector<double>& P, int i, int j) {
      return i >= j ? P[i64(i) * (i + 1) / 2 + j] : P[i64(j) * (j + 1) / 2 + i];
    };
    auto energy = [&](double e) {
      std::vector<double> M;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) {
          double s = 0.0;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
              s += U[i + n * a] * (full(S, i, j) + e * full(dS, i, j)) * U[j + n * b];
          M.push_back(s);
        }
      const std::vector<double> T = orbitals(M, id, c.nc, c.no);
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) s += R[i + n * k] * U[i + n * j] * T[j + n * k];
      return s;
    };
    const double h = 1e-5;
    EXPECT_NEAR(predicted, (energy(h) - energy(-h)) / (2 * h), 1e-8);
    // R = 0 gives a zero matrix.
    test::init_runtime(16, 16);
    for (double x : backtransform(std::vector<double>(i64(n) * n, 0.0), U, c.nc, c.no, n))
      EXPECT_EQ(x, 0.0);
  }
}

} // namespace
}  // namespace block_orthonormal_test
} // namespace talvero
