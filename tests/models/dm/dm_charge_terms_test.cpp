// Screened-Coulomb and core-correction charge terms: closed-form values,
// gradients, Hessians and potential derivatives against central
// differences, and zero total force.
#include "models/dm/dm_charge_terms.hpp"
#include "models/dm/dm_params.hpp"
#include "runtime/memory_stack.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace {

class DmChargeTerms : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(8, 2); }
  void SetUp() override {
    r_ = dm_dmdata_alloc(2, 0, 0, 0);
    r_->type[0] = {1, 1, 0, 1, 0, 0};
    r_->type[1] = {6, 4, 1, 4, 1, 1};
    r_->ua[0][2] = 1.0;
    r_->ua[1][2] = 1.7;
  }
  void TearDown() override { mem(r_, 0, -1); }
  dmdata_rec* r_ = nullptr;
};

TEST_F(DmChargeTerms, ClosedFormsAtUnitDistance) {
  const double R[6] = {0, 0, 0, 0, 0, 1};
  const int tix[2] = {0, 0};
  double J[3];
  dm_coulomb_matrix(J, R, tix, r_, 2);
  EXPECT_NEAR(J[1], 1 - 1.5 / std::numbers::e, 1e-15);
  EXPECT_NEAR(J[1], 0.448181, 1e-6);
  EXPECT_EQ(J[0], 0.0);
  EXPECT_EQ(J[2], 0.0);
  double E = 0;
  dm_core_energy(&E, R, tix, r_, 2);
  EXPECT_NEAR(E, 1.5 / std::numbers::e, 1e-15);
  // Carbon pair: charges 4 and 4, same exponent 1.7 at r = 1.
  const int cc[2] = {1, 1};
  E = 0;
  dm_core_energy(&E, R, cc, r_, 2);
  EXPECT_NEAR(E, 16 * (1 + 0.85) * std::exp(-1.7), 1e-14);
  dm_coulomb_matrix(J, R, tix, r_, 1);
  EXPECT_EQ(J[0], 0.0);
}

TEST_F(DmChargeTerms, DerivativesAgainstDifferences) {
  const int n = 3, tix[3] = {0, 1, 0};
  const std::vector<double> R0 = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 2.6, 1.8, 0.7};
  const double x[3] = {0.3, -0.5, 0.2};
  auto coulomb = [&](const std::vector<double>& R) {
    std::vector<double> J(6);
    dm_coulomb_matrix(J.data(), R.data(), tix, r_, n);
    return J;
  };
  auto energy_j = [&](const std::vector<double>& R) {
    const std::vector<double> J = coulomb(R);
    double e = 0;
    for (int a = 1; a < n; ++a)
      for (int b = 0; b < a; ++b) e += x[a] * x[b] * J[a * (a + 1) / 2 + b];
    return std::vector<double>{e};
  };
  auto grad_j = [&](const std::vector<double>& R) {
    std::vector<double> G(9, 0.0);
    dm_coulomb_grad(G.data(), x, R.data(), tix, r_, n);
    return G;
  };
  auto potentials = [&](const std::vector<double>& R) {
    const std::vector<double> J = coulomb(R);
    std::vector<double> V(n, 0.0);
    for (int c = 0; c < n; ++c)
      for (int b = 0; b < n; ++b) V[c] += test::packed_at(J, c, b) * x[b];
    return V;
  };
  auto core_e = [&](const std::vector<double>& R) {
    double e = 0;
    dm_core_energy(&e, R.data(), tix, r_, n);
    return std::vector<double>{e};
  };
  auto core_g = [&](const std::vector<double>& R) {
    std::vector<double> G(9, 0.0);
    dm_core_grad(G.data(), R.data(), tix, r_, n);
    return G;
  };
  // Full Hessians from the packed ones.
  auto full = [](const std::vector<double>& H) {
    std::vector<double> F(81);
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) F[i * 9 + j] = test::packed_at(H, i, j);
    return F;
  };
  std::vector<double> H(45, 0.0), Q(27, 0.0), HC(45, 0.0);
  dm_coulomb_hess(H.data(), Q.data(), x, R0.data(), tix, r_, n);
  dm_core_hess(HC.data(), R0.data(), tix, r_, n);
  const double tol = 1e-7;
  test::mm_expect_close(grad_j(R0), test::mm_fd_jacobian_rows(energy_j, R0), tol, "coulomb grad");
  test::mm_expect_close(full(H), test::mm_fd_jacobian_rows(grad_j, R0), tol, "coulomb hess");
  test::mm_expect_close(Q, test::mm_fd_jacobian_rows(potentials, R0), tol, "potential derivs");
  test::mm_expect_close(core_g(R0), test::mm_fd_jacobian_rows(core_e, R0), tol, "core grad");
  test::mm_expect_close(full(HC), test::mm_fd_jacobian_rows(core_g, R0), tol, "core hess");
  // No net force of either family.
  for (const auto& G : {grad_j(R0), core_g(R0)})
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k], 0.0, 1e-14);
}

} // namespace
} // namespace talvero
