// The derivatives that the coupled Sylvester response solve returns (A_out,
// P_out, W) against central differences of its value e1 + e2, through the
// self-checks; the orbital check through densities and Fock-type matrices
// of a stored integral tensor; and the three-factor split.
#include "selfcheck/response_derivative_checks.hpp"

#include "../integrals/eri/stored_jk_test_support.hpp"
#include "../scf/scf_step_algebra_reference.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace talvero {
namespace response_derivative_checks_test {
namespace {

using test::Mat;
using test::mul;
using test::pack;
using test::transpose;
using test::unpack;

class ResponseDerivativeChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 32); }
  std::mt19937 rng{515};

  // C M C^T for an orbital-basis matrix with a separated lower block (the
  // first `low` diagonal elements near -1) and small couplings.
  Mat separated(const Mat& C, int n, int low, double shift) {
    Mat M = unpack(test::random_packed(rng, n), n);
    for (double& q : M) q *= 0.05;
    for (int i = 0; i < n; ++i) M[i + n * i] += i < low ? -1.0 - 0.1 * i : 0.8 + 0.2 * i + shift;
    return pack(mul(mul(C, M, n, n, n), transpose(C, n, n), n, n, n), n);
  }
};

TEST_F(ResponseDerivativeChecks, SolveDerivativesMatchDifferences) {
  const int n = 6;
  struct Case {
    const char* name;
    ResponseSolveShape shape;
    bool same;  // A and B one record
    int flag;
  } cases[] = {
      {"A", {n, 0, 3, 2, 1}, false, 0},
      {"B, window from column 1", {n, 1, 3, 1, 1}, false, 1},
      {"A = B without set 2", {n, 0, 2, 2, 0}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat C = test::random_orthogonal(rng, n);
    const int low = c.shape.first + c.shape.nv_start;
    test::put(rec::test::A, separated(C, n, low, 0.0));
    test::put(rec::test::B, separated(C, n, low, 0.4));
    test::put(rec::qm_C, C);
    test::put(rec::W, Mat(static_cast<std::size_t>(n) * n, 0.0));
    const ResponseSolveRecords r{rec::test::A, c.same ? rec::test::A : rec::test::B, rec::qm_C, rec::test::Aout, rec::test::Pout, rec::W};
    const char* perturbed = c.flag == 0 ? r.A : r.B;
    const Mat before = test::get(perturbed, test::pk(n));
    double worst = 1.0;
    std::string out = test::capture_stdout(
        [&] { worst = prop_check_response_matrix_deriv(r, c.shape, n, c.flag); });
    EXPECT_LT(worst, 1e-7) << out;
    EXPECT_NE(out.find("D(diff): max="), std::string::npos);
    EXPECT_EQ(test::get(perturbed, test::pk(n)), before);
    if (c.shape.first != 0) continue;
    out = test::capture_stdout([&] { worst = prop_check_response_block_deriv(r, c.shape, n); });
    EXPECT_LT(worst, 1e-7) << out;
    EXPECT_EQ(test::get(rec::qm_C, C.size()), C);
  }
}

TEST_F(ResponseDerivativeChecks, OrbitalGradientThroughDensitiesAndIntegrals) {
  // (pq|rs) = g_pq g_rs plus a small random tensor, g = C diag(gamma) C^T:
  // the Fock-type matrices are nearly diagonal over the orbitals, with the
  // occupied ones well below the virtual ones.
  const int n = 5, na = 2, nb = 1;
  const Mat C0 = test::random_orthogonal(rng, n);
  const double gamma[n] = {0.2, 0.3, 1.0, 1.2, 1.5};
  Mat G(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) G[i + n * i] = gamma[i];
  const Mat g = mul(mul(C0, G, n, n, n), transpose(C0, n, n), n, n, n);
  test::SymTensor t = test::make_sym_tensor({1, 1, 1, 1, 1}, 7);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
          double& x = t.T[((static_cast<std::size_t>(p) * n + q) * n + u) * n + v];
          x = g[p + n * q] * g[u + n * v] + 0.01 * x;
        }
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  // Orbitals slightly off the eigenvectors of g.
  Mat C = C0;
  for (double& q : C) q += 0.02 * std::uniform_real_distribution<double>(-1, 1)(rng);
  test::put(rec::qm_C, C);
  test::put(rec::W, Mat(static_cast<std::size_t>(n) * n, 0.0));
  const ResponseSolveRecords r{rec::test::A, rec::test::B, rec::qm_C, rec::test::Aout, rec::test::Pout, rec::W};
  const ResponseSolveShape s{n, 0, 2, 1, 1};
  double worst = 1.0;
  const std::string out = test::capture_stdout(
      [&] { worst = prop_check_orbital_deriv(r, s, rec::Da, rec::Db, rec::VNNNN, "grad", na, nb); });
  EXPECT_LT(worst, 1e-7) << out;
  EXPECT_NE(out.find(" E0="), std::string::npos);
  EXPECT_EQ(test::get(rec::qm_C, C.size()), C);
  EXPECT_FALSE(rec_exists(rec::Gx_a));
}

TEST(ThreeFactorSplit, LargestVolumeToSurfaceCells) {
  struct Case {
    int n;
    double a, b, c;
    int p, q, r;
  } cases[] = {
      {8, 1.0, 1.0, 1.0, 2, 2, 2},    // a cube in cubes
      {12, 1.0, 1.0, 1.0, 3, 2, 2},   // the first of the equal splits
      {4, 4.0, 1.0, 1.0, 4, 1, 1},    // a long box is cut along its length
      {7, 1.0, 1.0, 1.0, 7, 1, 1},    // a prime
      {1, 2.0, 3.0, 4.0, 1, 1, 1},
      {0, 1.0, 1.0, 1.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    int p = -1, q = -1, r = -1;
    prop_best_three_factor_split(c.n, &p, &q, &r, c.a, c.b, c.c);
    EXPECT_EQ(p, c.p);
    EXPECT_EQ(q, c.q);
    EXPECT_EQ(r, c.r);
    if (c.n > 0) {
      EXPECT_EQ(p * q * r, c.n);
    }
  }
}

} // namespace
}  // namespace response_derivative_checks_test
} // namespace talvero
