// The record-based subspace solver on an in-test symmetric positive
// definite operator: the solutions converge to A^-1 (-z) for two right-hand
// sides; identical right-hand sides give one first vector; a system already
// solved gets no new vector; a trust radius shortens the step and its level
// shift enters the residual.
#include "scf/response/krylov_subspace_solver.hpp"

#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace krylov_subspace_solver_test {
namespace {

using Vec = std::vector<double>;

class KrylovSolver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

constexpr int kN = 24;

// A = diag(1 .. 3) + a small symmetric coupling.
Vec make_operator() {
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  Vec A(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) A[i * kN + j] = A[j * kN + i] = i == j ? 1.0 + 2.0 * i / kN : u(gen);
  return A;
}

Vec product(const Vec& A, const double* x) {
  Vec y(kN, 0.0);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) y[i] += A[i * kN + j] * x[j];
  return y;
}

const lri_krylov_records kRec{"kX", "kZ", "kXK", "kYK", "kA", "kXY", "kXZ"};

void setup_records(const Vec& A, const Vec& z, int m, int kmax) {
  Vec inv(kN);
  for (int i = 0; i < kN; ++i) inv[i] = 1.0 / A[i * kN + i];
  rec_write(kRec.Z, 0, z.data(), 8 * m * kN);
  rec_write(kRec.A, 0, inv.data(), 8 * kN);
  rec_alloc(kRec.XK, 8 * (kmax + m) * kN);
  rec_alloc(kRec.YK, 8 * (kmax + m) * kN);
  rec_alloc(kRec.XY, 8 * (kmax + m) * (kmax + m + 1) / 2);
  rec_alloc(kRec.XZ, 8 * (kmax + m) * m);
  rec_alloc(kRec.X, 8 * m * kN);
}

// Runs the protocol; returns the number of solver calls.
int solve(const Vec& A, int m, double threshold, const double* radius, Vec& rnorm, int* first_new) {
  int old = 0, fresh = 0, calls = 0;
  lri_krylov_subspace_solver(kRec, nullptr, rnorm.data(), &threshold, radius, &old, &fresh, m, kN);
  *first_new = fresh;
  while (fresh > 0 && old + fresh < kN) {
    Vec x(kN);
    for (int j = old; j < old + fresh; ++j) {
      rec_read(kRec.XK, 8 * j * kN, x.data(), 8 * kN);
      const Vec y = product(A, x.data());
      rec_write(kRec.YK, 8 * j * kN, y.data(), 8 * kN);
    }
    lri_krylov_subspace_solver(kRec, nullptr, rnorm.data(), &threshold, radius, &old, &fresh, m,
                               kN);
    ++calls;
  }
  return calls;
}

TEST_F(KrylovSolver, ConvergesToTheSolutions) {
  const Vec A = make_operator();
  Vec z(2 * kN);
  for (int i = 0; i < kN; ++i) {
    z[i] = std::sin(1.0 + i);
    z[kN + i] = std::cos(0.3 * i);
  }
  setup_records(A, z, 2, kN);
  Vec rnorm(2);
  int first = 0;
  const int calls = solve(A, 2, 1e-10, nullptr, rnorm, &first);
  EXPECT_EQ(first, 2);
  EXPECT_GT(calls, 1);
  Vec X(2 * kN);
  rec_read(kRec.X, 0, X.data(), 8 * 2 * kN);
  for (int s = 0; s < 2; ++s) {
    const Vec ax = product(A, X.data() + s * kN);
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(ax[i], -z[s * kN + i], 1e-9) << s << " " << i;
    EXPECT_LE(rnorm[s], 1e-10);
  }
}

TEST_F(KrylovSolver, DependentAndSmallRightHandSides) {
  const Vec A = make_operator();
  Vec z(3 * kN);
  for (int i = 0; i < kN; ++i) z[i] = z[kN + i] = 1.0 / (1.0 + i);
  z[2 * kN] = 1e-12; // below the threshold after preconditioning
  setup_records(A, z, 3, kN);
  double threshold = 1e-8;
  int old = 0, fresh = 0;
  Vec rnorm(3);
  lri_krylov_subspace_solver(kRec, nullptr, rnorm.data(), &threshold, nullptr, &old, &fresh, 3,
                             kN);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(fresh, 1);
}

TEST_F(KrylovSolver, TrustRadiusShortensTheStep) {
  const Vec A = make_operator();
  Vec z(kN);
  for (int i = 0; i < kN; ++i) z[i] = 1.0;
  setup_records(A, z, 1, kN);
  const double radius = 0.5;
  Vec rnorm(1);
  int first = 0;
  solve(A, 1, 1e-10, &radius, rnorm, &first);
  Vec X(kN);
  rec_read(kRec.X, 0, X.data(), 8 * kN);
  double norm = 0.0;
  for (double v : X) norm += v * v;
  EXPECT_NEAR(std::sqrt(norm), radius, 1e-8);
  // The shifted system (A + mu) x = -z is solved: x is parallel to the
  // shifted solution, so A x + z is parallel to x.
  const Vec ax = product(A, X.data());
  double mu = 0.0, xx = 0.0;
  for (int i = 0; i < kN; ++i) {
    mu += -(ax[i] + z[i]) * X[i];
    xx += X[i] * X[i];
  }
  mu /= xx;
  EXPECT_GT(mu, 0.0);
  for (int i = 0; i < kN; ++i) EXPECT_NEAR(ax[i] + mu * X[i], -z[i], 1e-8) << i;
}

} // namespace
}  // namespace krylov_subspace_solver_test
} // namespace talvero
