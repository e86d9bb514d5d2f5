// Coordination numbers and pair multipole descriptors of the DM model:
// every derivative against central differences, zero total force, and the
// descriptor identity |V_l|^2 + S_l = sum over j != k of E_aj,l . E_ak,l.
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_params.hpp"
#include "runtime/memory_stack.hpp"

#include "finite_difference.hpp"
#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {
namespace {

const double kOrigin[3] = {0, 0, 0};
const double kR[3] = {0.7, -1.1, 1.6};

// Four atoms: types of lmax 3, 1, -1 (no descriptors) and 0, two named types.
class DmPairKernels : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(8, 2); }
  void SetUp() override {
    r_ = dm_dmdata_alloc(3, 2, 0, 0);
    r_->type[0] = {8, 6, 1, 0, 0, 3};
    r_->type[1] = {1, 1, 0, 0, 0, 1};
    r_->type[2] = {7, 5, 1, 0, 0, -1};
    for (int p = 0; p < 6; ++p) {
      r_->ob[p][0] = 1.5 + 0.2 * p;
      r_->ob[p][2] = 1.8 + 0.1 * p;
    }
    for (int e = 0; e < 4; ++e)
      for (int l = 0; l < 4; ++l) {
        r_->zb[e][l] = 0.7 - 0.1 * l + 0.05 * e;
        r_->zb[e][4 + l] = 1.1 + 0.15 * l + 0.1 * e;
        r_->zb[e][8 + l] = 1.7 + 0.1 * e - 0.05 * l;
      }
  }
  void TearDown() override { mem(r_, 0, -1); }
  dmdata_rec* r_ = nullptr;
  static constexpr int n_ = 4, NV = 16 + 4 + 4, NS = 4 + 2 + 2;
  const int t_[4] = {0, 1, 2, 1}, b_[4] = {0, 1, 1, 0};
  const std::vector<double> R0_ = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 0.6, 1.8, 1.2,
                                   -1.2, 0.9, -0.6};
  std::vector<double> full(const std::vector<double>& H) const {
    const int N = 3 * n_;
    std::vector<double> F(N * N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) F[i * N + j] = test::packed_at(H, i, j);
    return F;
  }
};

TEST_F(DmPairKernels, CoordinationDerivatives) {
  const std::vector<double> w = {0.4, -1.1, 0.7, 1.3};
  auto cn = [&](const std::vector<double>& R) {
    std::vector<double> c(n_, 0.0);
    dm_coord_numbers(c.data(), nullptr, R.data(), t_, r_, n_);
    return c;
  };
  auto energy = [&](const std::vector<double>& R) {
    const std::vector<double> c = cn(R);
    return std::vector<double>{std::inner_product(c.begin(), c.end(), w.begin(), 0.0)};
  };
  auto grad = [&](const std::vector<double>& R) {
    std::vector<double> G(3 * n_, 0.0);
    dm_coord_gradient(G.data(), w.data(), R.data(), t_, r_, n_);
    return G;
  };
  std::vector<double> c(n_, 0.0), D(3 * n_ * n_, 0.0), H(78, 0.0);
  dm_coord_numbers(c.data(), D.data(), R0_.data(), t_, r_, n_);
  dm_coord_hessian(H.data(), w.data(), R0_.data(), t_, r_, n_);
  EXPECT_EQ(c, cn(R0_));
  const double tol = 1e-7;
  test::mm_expect_close(D, test::mm_fd_jacobian_rows(cn, R0_), tol, "dc/dR");
  test::mm_expect_close(grad(R0_), test::mm_fd_jacobian_rows(energy, R0_), tol, "cn grad");
  test::mm_expect_close(full(H), test::mm_fd_jacobian_rows(grad, R0_), tol, "cn hess");
  const std::vector<double> G = grad(R0_);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k] + G[9 + k], 0.0, 1e-13);
  // Two atoms share one switch value.
  std::vector<double> c2(2, 0.0);
  dm_coord_numbers(c2.data(), nullptr, R0_.data(), t_, r_, 2);
  EXPECT_EQ(c2[0], c2[1]);
  EXPECT_GT(c2[0], 0.0);
}

TEST_F(DmPairKernels, DescriptorBlockAgainstDifferences) {
  for (int L = 0; L <= 3; ++L) {
    const int w = (L + 1) * (L + 1);
    test::expect_vector_set_derivatives(
        [&](double* o, const double* d, int k) {
          dm_pair_mpole_block(o, d, kOrigin, r_->zb[1], L, k);
        },
        kR, {w, 1, w}, 1e-7);
  }
  double E[1] = {5.0};
  dm_pair_mpole_block(E, kR, kOrigin, r_->zb[1], -1, 0);
  EXPECT_EQ(E[0], 5.0);
}

TEST_F(DmPairKernels, DescriptorsAgainstDifferences) {
  std::vector<double> U(NV), W(NS);
  for (int i = 0; i < NV; ++i) U[i] = std::sin(0.8 * i + 0.3);
  for (int i = 0; i < NS; ++i) W[i] = 0.5 * std::cos(1.1 * i);
  auto vs = [&](const std::vector<double>& R, bool want_s) {
    std::vector<double> V(NV, 0.0), S(NS, 0.0);
    dm_pair_mpole_energy(V.data(), S.data(), nullptr, nullptr, R.data(), t_, b_, r_, n_);
    return want_s ? S : V;
  };
  auto energy = [&](const std::vector<double>& R) {
    const std::vector<double> V = vs(R, false), S = vs(R, true);
    return std::vector<double>{std::inner_product(V.begin(), V.end(), U.begin(), 0.0) +
                               std::inner_product(S.begin(), S.end(), W.begin(), 0.0)};
  };
  auto grad = [&](const std::vector<double>& R) {
    std::vector<double> G(3 * n_, 0.0);
    dm_pair_mpole_grad(G.data(), U.data(), W.data(), R.data(), t_, b_, r_, n_);
    return G;
  };
  std::vector<double> V(NV, 0.0), S(NS, 0.0), DV(3 * n_ * NV, 0.0), DS(3 * n_ * NS, 0.0),
      H(78, 0.0);
  dm_pair_mpole_energy(V.data(), S.data(), DV.data(), DS.data(), R0_.data(), t_, b_, r_, n_);
  dm_pair_mpole_hess(H.data(), U.data(), W.data(), R0_.data(), t_, b_, r_, n_);
  const double tol = 1e-7;
  test::mm_expect_close(DV, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) {
                          return vs(R, false);
                        }, R0_), tol, "dV/dR");
  test::mm_expect_close(DS, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) {
                          return vs(R, true);
                        }, R0_), tol, "dS/dR");
  test::mm_expect_close(grad(R0_), test::mm_fd_jacobian_rows(energy, R0_), tol, "grad");
  test::mm_expect_close(full(H), test::mm_fd_jacobian_rows(grad, R0_), tol, "hess");
  // The atom without descriptors still has no force from nothing: total force zero.
  const std::vector<double> G = grad(R0_);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k] + G[9 + k], 0.0, 1e-13);
  EXPECT_EQ(G[6] * G[6] + G[7] * G[7] + G[8] * G[8], 0.0);
  // Identity of atom 0 (rank 3) from its pair blocks with atoms 1 and 3.
  double E1[16], E3[16];
  dm_pair_mpole_block(E1, R0_.data(), R0_.data() + 3, r_->zb[0 + 2 * 1], 3, 0);
  dm_pair_mpole_block(E3, R0_.data(), R0_.data() + 9, r_->zb[0 + 2 * 0], 3, 0);
  for (int l = 0; l <= 3; ++l) {
    double vv = 0, cross = 0;
    for (int i = l * l; i < (l + 1) * (l + 1); ++i) vv += V[i] * V[i], cross += 2 * E1[i] * E3[i];
    EXPECT_NEAR(vv + S[l], cross, 1e-13) << l;
  }
}

} // namespace
} // namespace talvero
