// Packed-block fit and its gradients: the residual against the dense model
// density, its directional derivative and Jacobian against central
// differences, the Gauss-Newton fit to idempotent diagonal blocks of the
// right total trace (and, for one block, to the spectral projector of M),
// its iteration lines and edge cases, and every gradient against central
// differences or adjoint dot-product identities, the total derivative by M
// with the fit re-solved at displaced inputs.
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"

#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "packed_block_model.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace talvero {
namespace oos_packed_fit_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::packed_at;
using test::PackedBlockCase;

class OosPackedFit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

const std::vector<std::vector<int>> layouts = {{0, 4}, {0, 1, 5}, {0, 2, 3, 6}, {0, 4, 5, 9}};

dvec residual(const PackedBlockCase& c, const dvec& P, const dvec& M) {
  dvec r(c.len);
  oos_kron_residual(r.data(), P.data(), M.data(), c.off.data(), c.nblk, c.n_total);
  return r;
}

// The packed model density of P for M.
dvec density(const PackedBlockCase& c, const dvec& P, const dvec& M) {
  dvec D(M.size());
  oos_packed_block_density(D.data(), M.data(), P.data(), nullptr, c.off.data(), c.nblk,
                           c.n_total, 1);
  return D;
}

// Full-matrix Frobenius product of packed symmetric matrices of order n.
double full_dot(const dvec& a, const dvec& b, int n) {
  double s = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) s += (p == q ? 1.0 : 2.0) * a[packed_at(p, q)] * b[packed_at(p, q)];
  return s;
}

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// A converged fit from the case's start (silent, tight tolerance).
dvec fitted(const PackedBlockCase& c, const dvec& M, dvec P) {
  std::string out = test::capture_stdout([&] {
    EXPECT_EQ(oos_kron_fit_solve(P.data(), M.data(), c.off.data(), c.nblk, 1024, -1, c.n_total,
                                 1e-13),
              0);
  });
  EXPECT_TRUE(out.empty());
  return P;
}

TEST_F(OosPackedFit, ResidualIsTheIdempotencyErrorOfTheDenseDensity) {
  for (const auto& off : layouts) {
    const PackedBlockCase c = test::packed_block_case(off, 11);
    dvec P = c.P0;
    for (double& p : P) p *= 1.1; // away from any fit
    const dvec r = residual(c, P, c.M);
    const dvec D = test::packed_block_dense_density(c, P, c.M);
    const dvec D2 = test::dense_mul(D, D, c.N, c.N, c.N);
    EXPECT_LT(test::dense_max_diff(test::dense_to_packed(D, c.N), density(c, P, c.M)), 1e-12);
    for (int b = 0; b < c.nblk; ++b)
      for (int i = 0; i < c.size(b); ++i)
        for (int j = 0; j <= i; ++j) {
          const int gi = c.off[b] + i, gj = c.off[b] + j;
          const double e = D2[dense_at(gi, gj, c.N)] - D[dense_at(gi, gj, c.N)];
          EXPECT_NEAR(r[c.poff(b) + packed_at(i, j)], i == j ? 0.5 * e : e, 1e-12);
        }
  }
}

TEST_F(OosPackedFit, DerivativeAndJacobianMatchCentralDifferences) {
  for (const auto& off : layouts) {
    const PackedBlockCase c = test::packed_block_case(off, 12);
    const dvec P = c.P0;
    const dvec dP = test::random_values(c.len, 5, -0.3, 0.3);
    dvec out(c.len), J(static_cast<std::size_t>(c.len) * c.len);
    oos_kron_residual_deriv(out.data(), P.data(), dP.data(), c.M.data(), c.off.data(), c.nblk,
                            c.n_total);
    const dvec fd = test::central_difference_vector([&](double s) {
      dvec Q = P;
      for (int k = 0; k < c.len; ++k) Q[k] += s * dP[k];
      return residual(c, Q, c.M);
    });
    EXPECT_LT(test::max_abs_difference(out, fd), 1e-8);
    oos_kron_jacobian(J.data(), P.data(), c.M.data(), c.off.data(), c.nblk, c.n_total);
    dvec Jd(c.len, 0.0), e(c.len);
    for (int p = 0; p < c.len; ++p)
      for (int k = 0; k < c.len; ++k) Jd[k] += J[static_cast<std::size_t>(p) * c.len + k] * dP[p];
    EXPECT_LT(test::max_abs_difference(Jd, out), 1e-12);
    for (int p : {0, c.len - 1}) { // single columns: unit parameter changes
      std::fill(e.begin(), e.end(), 0.0);
      e[p] = 1.0;
      oos_kron_residual_deriv(out.data(), P.data(), e.data(), c.M.data(), c.off.data(), c.nblk,
                              c.n_total);
      const dvec col(J.begin() + static_cast<std::ptrdiff_t>(p) * c.len,
                     J.begin() + static_cast<std::ptrdiff_t>(p + 1) * c.len);
      EXPECT_LT(test::max_abs_difference(col, out), 1e-12);
    }
  }
}

TEST_F(OosPackedFit, FitReachesIdempotentBlocksOfTheTotalTrace) {
  for (const auto& off : layouts) {
    const PackedBlockCase c = test::packed_block_case(off, 13);
    const dvec P = fitted(c, c.M, c.P0);
    const dvec D = test::packed_block_dense_density(c, P, c.M);
    EXPECT_LT(test::diagonal_block_idempotency_error(c, D), 1e-12);
    double tr = 0.0;
    for (int i = 0; i < c.N; ++i) tr += D[dense_at(i, i, c.N)];
    EXPECT_NEAR(tr, c.n_total, 1e-12);
    EXPECT_LT(test::dense_max_diff(test::dense_to_packed(D, c.N), density(c, P, c.M)), 1e-12);
  }
  // One block: the density is the projector on the n_total lowest
  // eigenvectors of M.
  const PackedBlockCase c = test::packed_block_case({0, 4}, 14);
  dvec P0 = c.P0;
  for (double& p : P0) p *= 1.2; // |M| itself is a solution
  const dvec D = density(c, fitted(c, c.M, P0), c.M);
  const dvec proj =
      test::packed_matrix_function(c.M, c.N, [](double x) { return x < 0.0 ? 1.0 : 0.0; });
  EXPECT_LT(test::dense_max_diff(D, proj), 1e-10);
}

TEST_F(OosPackedFit, IterationLinesDumpAndEdgeCases) {
  const PackedBlockCase c = test::packed_block_case({0, 1, 5}, 15);
  // A fit to 2^-24: every line in the fixed format, the last one negative.
  dvec P = c.P0;
  int rc = -1;
  std::string out = test::capture_stdout([&] {
    rc = oos_kron_fit_solve(P.data(), c.M.data(), c.off.data(), c.nblk, 1024, 1, c.n_total,
                            5.960464477539063e-8);
  });
  EXPECT_EQ(rc, 0);
  std::istringstream in(out);
  std::string s, last;
  int lines = 0;
  while (std::getline(in, s))
    if (s.rfind(" It=", 0) == 0) {
      int k = 0;
      double E = 0.0, g = 0.0;
      ASSERT_EQ(std::sscanf(s.c_str(), " It=%d: E=%lf g=%lf", &k, &E, &g), 3) << s;
      char buf[96];
      std::snprintf(buf, sizeof buf, " It=%4d: E=%16.12lf g=%13.10lf", k, E, g);
      EXPECT_EQ(s, buf); // the fixed format, numbers printed again
      last = s;
      ++lines;
    }
  EXPECT_EQ(last.rfind(" It=" + std::string(4 - std::to_string(1 - lines).size(), ' ') +
                           std::to_string(1 - lines) + ":",
                       0),
            0u)
      << last;
  for (const char* label : {"\ng:\n", "\nd:\n", "\nh:\n", "\nC:\n"})
    EXPECT_EQ(test::count_of(out, label), 1) << label;

  // Already fitted: lines 0 and -1, result 0, no dump at print level 0.
  const dvec Pfit = P;
  out = test::capture_stdout([&] {
    rc = oos_kron_fit_solve(P.data(), c.M.data(), c.off.data(), c.nblk, 1024, 0, c.n_total, 1e-6);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::count_of(out, " It="), 2);
  EXPECT_NE(out.find(" It=   0:"), std::string::npos);
  EXPECT_NE(out.find(" It=  -1:"), std::string::npos);
  EXPECT_EQ(test::count_of(out, "g:\n"), 0);
  EXPECT_LT(test::dense_max_diff(P, Pfit), 1e-6);

  // maxit <= 0: nothing printed, P untouched, result 1; maxit reached: 1.
  for (int maxit : {0, -3}) {
    dvec Q = c.P0;
    out = test::capture_stdout([&] {
      rc = oos_kron_fit_solve(Q.data(), c.M.data(), c.off.data(), c.nblk, maxit, 1, c.n_total, 1.0);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Q, c.P0);
  }
  dvec Q = c.P0;
  out = test::capture_stdout([&] {
    rc = oos_kron_fit_solve(Q.data(), c.M.data(), c.off.data(), c.nblk, 2, 1, c.n_total, 0.0);
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(test::count_of(out, " It="), 2);
  EXPECT_EQ(test::count_of(out, "C:\n"), 1); // the last permitted iteration
}

TEST_F(OosPackedFit, BadInputStops) {
  const PackedBlockCase c = test::packed_block_case({0, 1, 5}, 16);
  const std::vector<int> bad{0, 3, 2};
  dvec P = c.P0;
  const test::ChildResult r = test::run_in_child([&] {
    oos_kron_fit_solve(P.data(), c.M.data(), bad.data(), 2, 10, 0, c.n_total, 1e-6);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("packed-block fit: unusable block offsets (2 blocks)"), std::string::npos);
  // A broken coupling element gives a residual that no step can mend.
  dvec M = c.M;
  M[packed_at(3, 0)] = std::nan("");
  const test::ChildResult r2 = test::run_in_child([&] {
    oos_kron_fit_solve(P.data(), M.data(), c.off.data(), c.nblk, 10, -1, c.n_total, 1e-6);
  });
  EXPECT_NE(r2.status, 0);
  EXPECT_NE(r2.out.find("packed-block fit: the residual is not finite at iteration 0"),
            std::string::npos);
}

TEST_F(OosPackedFit, ParameterAndMatrixGradientsOfTheDensityProduct) {
  for (const auto& off : layouts) {
    const PackedBlockCase c = test::packed_block_case(off, 17);
    const dvec W = test::random_symmetric(c.N, 3);
    const dvec P = c.P0;
    auto L = [&](const dvec& Q, const dvec& M) { return full_dot(density(c, Q, M), W, c.N); };
    dvec g(c.len), G(W.size());
    oos_kron_density_dot_param_grad(g.data(), P.data(), W.data(), c.M.data(), c.off.data(),
                                    c.nblk, c.n_total);
    std::vector<int> all(c.len);
    for (int k = 0; k < c.len; ++k) all[k] = k;
    test::expect_gradient_coordinates([&](const dvec& Q) { return L(Q, c.M); }, P, g, all, 1e-8);
    // By M at fixed P: the packed derivative is G (diagonal) or 2 G.
    oos_kron_density_dot_matrix_grad(G.data(), W.data(), P.data(), c.off.data(), c.nblk);
    dvec Gp = G;
    for (int i = 0; i < c.N; ++i)
      for (int j = 0; j < i; ++j) Gp[packed_at(i, j)] *= 2.0;
    const int m = static_cast<int>(W.size());
    test::expect_gradient_coordinates([&](const dvec& M) { return L(P, M); }, c.M, Gp,
                                      {0, 1, m / 2, m - 1}, 1e-8);
  }
}

TEST_F(OosPackedFit, ResidualMatrixAdjointPairsWithTheResidualChange) {
  for (const auto& off : layouts) {
    const PackedBlockCase c = test::packed_block_case(off, 18);
    const dvec lam = test::random_values(c.len, 6);
    const dvec dM = test::random_symmetric(c.N, 7);
    dvec G = test::random_symmetric(c.N, 8); // accumulated into
    const dvec G0 = G;
    oos_kron_residual_matrix_adjoint(G.data(), c.M.data(), lam.data(), c.P0.data(), c.off.data(),
                                     c.nblk, c.n_total);
    for (std::size_t k = 0; k < G.size(); ++k) G[k] -= G0[k];
    const dvec dr = test::central_difference_vector([&](double s) {
      dvec M = c.M;
      for (std::size_t k = 0; k < M.size(); ++k) M[k] += s * dM[k];
      return residual(c, c.P0, M);
    });
    EXPECT_NEAR(full_dot(G, dM, c.N), dot(lam, dr), 1e-8);
  }
}

TEST_F(OosPackedFit, BlockPenaltyValueAndGradient) {
  const std::vector<int> off{0, 1, 5};
  const int len = 11;
  dvec half(len, 0.0);
  half[0] = 0.5;
  for (int i = 0; i < 4; ++i) half[1 + packed_at(i, i)] = 0.5;
  double E = 0.25;
  dvec g(len, 9.0);
  oos_kron_block_penalty(&E, g.data(), half.data(), off.data(), 2, 3.0);
  EXPECT_EQ(E, 0.25);
  EXPECT_EQ(g, dvec(len, 0.0));
  const dvec A = test::random_values(len, 9);
  E = 0.0;
  oos_kron_block_penalty(&E, g.data(), A.data(), off.data(), 2, 1.7);
  // Dense value of 1.7 sum_b ||A_b - I/2||^2.
  double ref = 1.7 * (A[0] - 0.5) * (A[0] - 0.5);
  const dvec B = test::packed_to_dense(dvec(A.begin() + 1, A.end()), 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double t = B[dense_at(i, j, 4)] - (i == j ? 0.5 : 0.0);
      ref += 1.7 * t * t;
    }
  EXPECT_NEAR(E, ref, 1e-13);
  EXPECT_NEAR(g[0], 2.0 * 1.7 * (A[0] - 0.5), 1e-13); // a block of one function
  std::vector<int> all(len);
  for (int k = 0; k < len; ++k) all[k] = k;
  test::expect_gradient_coordinates(
      [&](const dvec& a) {
        double e = 0.0;
        dvec t(len);
        oos_kron_block_penalty(&e, t.data(), a.data(), off.data(), 2, 1.7);
        return e;
      },
      A, g, all, 1e-9);
}

// The total derivative with the fit re-solved at displaced M, for blocks
// 1 + 4 (J^T J has null directions that leave D unchanged) with the
// density term alone, and for blocks 2 + 1 + 3 (J regular) with a block
// penalty on P added.
TEST_F(OosPackedFit, TotalMatrixGradientFollowsTheRefit) {
  for (const double wb : {0.0, 0.7}) {
    const PackedBlockCase c = test::packed_block_case(wb == 0.0 ? layouts[1] : layouts[2], 20);
    const dvec W = test::random_symmetric(c.N, 4);
    const dvec P = fitted(c, c.M, c.P0);
    // L_total = Tr(D W) + wb sum ||P_b - I/2||^2 along the fitted P(M).
    auto total = [&](const dvec& M) {
      const dvec Q = fitted(c, M, P);
      double e = 0.0;
      dvec t(c.len);
      oos_kron_block_penalty(&e, t.data(), Q.data(), c.off.data(), c.nblk, wb);
      return full_dot(density(c, Q, M), W, c.N) + e;
    };
    double e = 0.0;
    dvec g0(c.len), G(W.size());
    oos_kron_block_penalty(&e, g0.data(), P.data(), c.off.data(), c.nblk, wb);
    oos_kron_fit_matrix_grad(G.data(), P.data(), wb == 0.0 ? nullptr : g0.data(), W.data(),
                             c.M.data(), c.off.data(), c.n_total, c.nblk);
    dvec Gp = G;
    for (int i = 0; i < c.N; ++i)
      for (int j = 0; j < i; ++j) Gp[packed_at(i, j)] *= 2.0;
    const int m = static_cast<int>(W.size());
    test::expect_gradient_coordinates(total, c.M, Gp, {0, 2, m - 2}, 1e-7);
    // Without weights nothing moves.
    const dvec zero(W.size(), 0.0);
    oos_kron_fit_matrix_grad(G.data(), P.data(), nullptr, zero.data(), c.M.data(), c.off.data(),
                             c.n_total, c.nblk);
    EXPECT_LT(test::dense_max_diff(G, zero), 1e-14);
  }
}

} // namespace oos_packed_fit_test
} // namespace talvero
