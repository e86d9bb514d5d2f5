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
namespace dm_charge_terms_test {
namespace {

// Checks pair-sum routines over atoms by comparing them with hand-derived values at unit distance,
// then with central differences of each other's output. The fixture gives every test a newly
// allocated two-type record, so parameters that one test writes do not reach the next. Within a
// difference test the checks form a chain: values are differenced to test gradients, and gradients
// are differenced to test Hessians, so a wrong value routine can fail several comparisons. The
// lambdas return vectors because the difference helper needs a function from coordinates (or
// charges) to a list of numbers.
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
  // With both exponents 1 the pair value is 1/r - (1/r + 1/2) exp(-r), which at r = 1 is 1 - 1.5/e
  // = 0.448181. J is packed by lower triangle, so J[1] is the pair and J[0], J[2] are the
  // diagonal.
  EXPECT_NEAR(J[1], 1 - 1.5 / std::numbers::e, 1e-15);
  EXPECT_NEAR(J[1], 0.448181, 1e-6);
  EXPECT_EQ(J[0], 0.0);
  EXPECT_EQ(J[2], 0.0);
  double E = 0;
  dm_core_energy(&E, R, tix, r_, 2);
  // The core term is the part that screening removes from 1/r: for unit charges it and J[1] add up
  // to exactly 1 here.
  EXPECT_NEAR(E, 1.5 / std::numbers::e, 1e-15);
  // Carbon pair: charges 4 and 4, same exponent 1.7 at r = 1.
  const int cc[2] = {1, 1};
  // Cleared again so that the expected value holds whether the routine adds to E or overwrites it.
  E = 0;
  dm_core_energy(&E, R, cc, r_, 2);
  // Charge product 4 * 4 = 16 times (1/r + 1.7/2) exp(-1.7 r), about 5.407 at r = 1.
  EXPECT_NEAR(E, 16 * (1 + 0.85) * std::exp(-1.7), 1e-14);
  // A single atom has no pairs, so only the diagonal element exists and it must still be set to
  // zero.
  dm_coulomb_matrix(J, R, tix, r_, 1);
  EXPECT_EQ(J[0], 0.0);
}

TEST_F(DmChargeTerms, DerivativesAgainstDifferences) {
  // The type order 0, 1, 0 gives both like and unlike pairs, and the geometry has no symmetry that
  // could hide a swapped component.
  const int n = 3, tix[3] = {0, 1, 0};
  const std::vector<double> R0 = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 2.6, 1.8, 0.7};
  const double x[3] = {0.3, -0.5, 0.2};
  auto coulomb = [&](const std::vector<double>& R) {
    std::vector<double> J(6);
    dm_coulomb_matrix(J.data(), R.data(), tix, r_, n);
    return J;
  };
  // Each pair counts once, without a factor 1/2; the gradient and Hessian under test must use the
  // same convention. The charges x stay fixed while R moves.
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
  // The sum may include b = c because the diagonal of J is zero.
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
  // Sizes for 9 coordinates: 9 * 10 / 2 = 45 packed Hessian elements, and 9 * 3 = 27 potential
  // derivatives.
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

// The bond-switch sums with ordered "ub" entries of two types: every
// derivative against central differences, the charges following the
// coordinates linearly for the total derivative.
TEST_F(DmChargeTerms, BondSwitchAgainstDifferences) {
  r_->ua[0][3] = 1.1, r_->ua[0][4] = 1.9;
  r_->ua[1][3] = 0.8, r_->ua[1][4] = 2.6;
  // One row for each ordered pair of the two types. All rows differ, so reading the pair in the
  // wrong order changes the sums.
  const double ub[4][4] = {{0.3, 0.2, -0.4, 0.5}, {0.7, -0.1, 0.6, 0.2}, {-0.2, 0.4, 0.3, -0.6},
                           {0.1, 0.3, 0.2, 0.4}};
  for (int e = 0; e < 4; ++e)
    for (int k = 0; k < 4; ++k) r_->ub[e][k] = ub[e][k];
  const int n = 3, tix[3] = {0, 1, 0};
  const std::vector<double> R0 = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 2.6, 1.8, 0.7};
  const std::vector<double> x0 = {0.3, -0.5, 0.2};
  const double p[3] = {0.9, -0.4, 1.3}, y[3] = {0.2, 0.7, -0.5};
  std::vector<double> D(27);
  // The sine of a whole number from 1 to 27 is never zero, so every coordinate shifts every
  // charge; D[0] is about 0.042.
  for (int k = 0; k < 27; ++k) D[k] = 0.05 * std::sin(1.0 + k);
  auto charges = [&](const std::vector<double>& R) {
    std::vector<double> x = x0;
    // D[r * n + c] is the slope of charge c along coordinate r. At R0 the shift vanishes and the
    // charges equal x0.
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < n; ++c) x[c] += D[r * n + c] * (R[r] - R0[r]);
    return x;
  };
  auto sums = [&](const std::vector<double>& R, const std::vector<double>& x, bool t) {
    std::vector<double> S(n, 0.0), T(n, 0.0);
    dm_bond_switch_sums(S.data(), T.data(), x.data(), R.data(), tix, r_, n);
    return t ? T : S;
  };
  // The weights p and y fold both sums into one scalar, so a single gradient call tests S and T
  // together.
  auto energy = [&](const std::vector<double>& R, const std::vector<double>& x) {
    const std::vector<double> S = sums(R, x, false), T = sums(R, x, true);
    double e = 0;
    for (int a = 0; a < n; ++a) e += p[a] * S[a] + y[a] * T[a];
    return e;
  };
  auto grads = [&](const std::vector<double>& R, bool want_gx) {
    std::vector<double> G(9, 0.0), gx(n, 0.0);
    dm_bond_switch_grad(G.data(), gx.data(), p, y, x0.data(), R.data(), tix, r_, n);
    return want_gx ? gx : G;
  };
  std::vector<double> H(45, 0.0), Q(27, 0.0), P(27, 0.0), X(27, 0.0);
  dm_bond_switch_hess(H.data(), Q.data(), P.data(), X.data(), p, y, x0.data(), D.data(), R0.data(),
                      tix, r_, n);
  std::vector<double> Hf(81);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) Hf[i * 9 + j] = test::packed_at(H, i, j);
  const double tol = 1e-7;
  test::mm_expect_close(
      grads(R0, false),
      test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return std::vector<double>{energy(R, x0)}; }, R0),
      tol, "switch grad");
  test::mm_expect_close(
      grads(R0, true),
      test::mm_fd_jacobian_rows([&](const std::vector<double>& x) { return std::vector<double>{energy(R0, x)}; }, x0),
      tol, "switch charge grad");
  test::mm_expect_close(Hf, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return grads(R, false); }, R0),
                        tol, "switch hess");
  // Only this reference lets the charges follow R, so Q must contain the chain-rule part through
  // D; the other references hold them at x0.
  test::mm_expect_close(
      Q, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return sums(R, charges(R), false); }, R0),
      tol, "dS/dR");
  test::mm_expect_close(
      P, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return sums(R, x0, true); }, R0), tol,
      "dT/dR");
  test::mm_expect_close(X, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return grads(R, true); }, R0),
                        tol, "d2E/dR dx");
  const std::vector<double> G = grads(R0, false);
  // Moving all atoms together leaves the distances unchanged, so the gradient must cancel per
  // axis. This needs no differences, hence the much tighter bound.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k], 0.0, 1e-14);
}

} // namespace
}  // namespace dm_charge_terms_test
} // namespace talvero
