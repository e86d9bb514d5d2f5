// The coupled Sylvester response solve on every process count: records on
// the master only, a basis large enough for the products to be split over
// the processes, results against the dense reference.
#include "scf/response/orbital_response_algebra.hpp"

#include "../scf_step_algebra_reference.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <random>

namespace talvero {
namespace orbital_response_algebra_mpi_test {
namespace {

using test::cols;
using test::Mat;
using test::mul;
using test::pack;
using test::transpose;
using test::unpack;

TEST(OrbitalResponseAlgebraMpi, ResponseSolveMatchesTheDenseReference) {
  const int n = 136, first = 2, m1 = 2, m2 = 1, nv_start = 4;
  const int nV = n - first - nv_start;
  std::mt19937 rng(2026);
  const Mat C = test::random_orthogonal(rng, n);
  auto mo_matrix = [&](double shift) {
    Mat M = unpack(test::random_packed(rng, n), n);
    for (double& q : M) q *= 0.01;
    for (int i = 0; i < n; ++i)
      M[i + n * i] += i < first + nv_start ? -1.0 : 1.0 + 0.01 * i + shift;
    return mul(mul(C, M, n, n, n), transpose(C, n, n), n, n, n);
  };
  const Mat a = mo_matrix(0.0), b = mo_matrix(0.2);
  if (run_state.master) {
    test::put(rec::qm_C, C);
    test::put(rec::test::A, pack(a, n));
    test::put(rec::test::B, pack(b, n));
    test::put(rec::W, Mat(static_cast<std::size_t>(n) * n, 0.0));
  }
  double e1 = 0.0, e2 = 0.0;
  scf_orbital_response_solve(rec::test::A, rec::test::B, rec::qm_C, rec::test::Aout, rec::test::Pout, rec::W, &e1, &e2, n, first, nv_start, m1,
                             m2);

  Mat p = a;
  for (std::size_t q = 0; q < p.size(); ++q) p[q] = 0.5 * (a[q] + b[q]);
  auto sandwich = [&](const Mat& L, const Mat& M, const Mat& R, int rl, int rr) {
    return mul(transpose(L, n, rl), mul(M, R, n, n, rr), rl, n, rr);
  };
  const Mat C1 = cols(C, n, first, m1), C2 = cols(C, n, first + m1, m2),
            CV = cols(C, n, first + nv_start, nV);
  const Mat S = sandwich(CV, p, CV, nV, nV);
  const Mat R1 = sandwich(CV, p, C1, nV, m1), R2 = sandwich(CV, a, C2, nV, m2);
  const Mat X1 = test::solve_sylvester(sandwich(C1, p, C1, m1, m1), S, R1, nV, m1);
  const Mat X2 = test::solve_sylvester(sandwich(C2, a, C2, m2, m2), S, R2, nV, m2);
  double d1 = 0.0, d2 = 0.0;
  for (int q = 0; q < nV * m1; ++q) d1 += X1[q] * R1[q];
  for (int q = 0; q < nV * m2; ++q) d2 += X2[q] * R2[q];
  // Every process receives the two energies.
  EXPECT_NEAR(e1, 2.0 * d1, 1e-10);
  EXPECT_NEAR(e2, d2, 1e-10);
  if (run_state.master) {
    // P_out restricted to the first set: its C_1 C_1^T part is -C_1 X1^T X1 C_1^T.
    const Mat Pout = unpack(test::get(rec::test::Pout, test::pk(n)), n);
    const Mat K1 = mul(transpose(X1, nV, m1), X1, m1, nV, m1);
    const Mat block = sandwich(C1, Pout, C1, m1, m1);
    Mat minus_K1 = K1;
    for (double& q : minus_K1) q = -q;
    EXPECT_LT(test::max_diff(block, minus_K1), 1e-9);
    // ... and its C_V^T P_out C_1 block is X1.
    EXPECT_LT(test::max_diff(sandwich(CV, Pout, C1, nV, m1), X1), 1e-9);
  }
  run_barrier();
}

} // namespace
}  // namespace orbital_response_algebra_mpi_test
} // namespace talvero
