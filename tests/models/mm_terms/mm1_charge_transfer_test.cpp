// Theory MM_1 charge-coupled bond transfer: charge conservation, the
// charge-independent and distance-independent limits, the first side of a
// same-type pair, and the charge derivatives, potentials, their coordinate
// derivatives, gradient and Hessian against finite differences (charges
// given as linear functions of the coordinates).
#include "models/mm_terms/mm1_charge_transfer.hpp"

#include "mm_term_fixtures.hpp"
#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::mm1_charge_transfer_test {
namespace {

// Every radial form (0 constant, 1 peaked, 2 saturated, 3 exp-saturated),
// bonded and near pairs, both orientations of the unordered entries.
const char *const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
qb { hi hj g a o k }
O 1 H 0.3 0.2 0.05 1.1 1.9 1
C 1 H 0.15 -0.1 -0.03 1.3 2.2 2
C 1 O 0.25 0.35 0.04 0.9 2.5 3
H 0 O 0.12 0.08 0.02 0.7 3.0 2
H 0 H 0.1 0.05 0.01 0 0 0
)";

// Six atoms (C, O and four H) give M = 18 coordinates. gtest builds a fresh fixture for each test,
// so SetUp can append to mol and q0 without clearing them. Helpers that move atoms work on a copy
// of mol, so finite differences leave the reference geometry alone.
class MmChargeTransferMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    const int H = test::mm_type_of(r, "H"), C = test::mm_type_of(r, "C"),
              O = test::mm_type_of(r, "O");
    // The order of these calls fixes the atom indices used by the pair lists below: C is 0, O is 1
    // and the hydrogens are 2 to 5.
    mol.add(C, 0.0, 0.0, 0.0);
    mol.add(O, 2.65, 0.1, -0.1);
    mol.add(H, 3.3, 1.7, 0.3);
    mol.add(H, -0.7, 1.9, 0.2);
    mol.add(H, -0.6, -1.0, 1.6);
    mol.add(H, 4.1, -1.9, 0.8);
    const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
              ch = mm_bond_rank(r, C, H, 1);
    mol.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}};
    // Pair {1, 5} is O then H while its entry is written H 0 O, so it exercises the reversed
    // orientation. The two H-H pairs use the constant form.
    mol.near = {{1, 5}, {2, 5}, {3, 4}};
    const int n = mol.n(), M = 3 * n;
    // G[a + n * k] is the derivative of charge a by coordinate k, with the atom running fastest:
    // for n = 6, atom 2 by coordinate 5 (z of atom 1) sits at 2 + 30 = 32.
    G.resize(n * M);
    for (int k = 0; k < M; ++k)
      for (int a = 0; a < n; ++a)
        G[a + n * k] = 0.05 * std::sin(1.3 * a + 0.7 * k);
    for (int a = 0; a < n; ++a)
      q0.push_back(0.4 * std::cos(1.9 * a + 0.2));
    phi = {0.3, -0.7, 0.45, 0.2, -0.15, -0.35};
  }
  // The map acts on absolute coordinates, not on displacements, so q0 is the charge set at the
  // origin of coordinate space and not at mol.x. Its slope is G at any x.
  std::vector<double> charges_at(const std::vector<double> &x) const {
    std::vector<double> q = q0;
    for (std::size_t k = 0; k < x.size(); ++k)
      for (std::size_t a = 0; a < q.size(); ++a)
        q[a] += G[a + q.size() * k] * x[k];
    return q;
  }
  // Transferred charges at x with the given input charges.
  std::vector<double> transfer(const std::vector<double> &x, const std::vector<double> &q) {
    test::MmTermMolecule m = mol;
    m.x = x;
    // Starting from the input charges, out holds input plus transfer after the call. The io struct
    // takes raw pointers, so both vectors must outlive the call.
    std::vector<double> out = q;
    mm_charge_transfer_io io;
    io.qout = out.data();
    io.q = q.data();
    mm_charge_transfer_mm1(io, m.lists(r));
    return out;
  }
  mmdata_rec *r = nullptr;
  test::MmTermMolecule mol;
  std::vector<double> G, q0, phi;
};

TEST_F(MmChargeTransferMm1, ConservesChargeAndColumnsOfDqSumToZero) {
  const std::vector<double> q = charges_at(mol.x), out = transfer(mol.x, q);
  EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0),
              std::accumulate(q.begin(), q.end(), 0.0), 1e-14);
  // A call that moved nothing would pass the sum check too, hence this second measure.
  double moved = 0.0;
  for (std::size_t a = 0; a < q.size(); ++a)
    moved += std::fabs(out[a] - q[a]);
  EXPECT_GT(moved, 1e-3); // the pairs do transfer
  const int n = mol.n();
  // Seeded with G for the same reason that out is seeded with q: the result is the total
  // derivative, input part included.
  std::vector<double> dq = G;
  mm_charge_transfer_io io;
  io.dqout = dq.data();
  io.q = q.data();
  io.dq = G.data();
  mm_charge_transfer_mm1(io, mol.lists(r));
  // A column sum is the derivative of the total charge by coordinate k. What one atom of a pair
  // gains the other loses, so the sum must stay what it was in G, which need not be zero.
  for (int k = 0; k < 3 * n; ++k) {
    double s = 0.0, s0 = 0.0;
    for (int a = 0; a < n; ++a) {
      s += dq[a + n * k];
      s0 += G[a + n * k];
    }
    EXPECT_NEAR(s, s0, 1e-14) << k;
  }
}

TEST_F(MmChargeTransferMm1, ClosedFormsOfTheConstantForm) {
  // Two hydrogens, the generic H-H entry (k = 0): the transfer is
  // g - hi q_A + hj q_B at any distance, A the lower-index atom.
  const int H = test::mm_type_of(r, "H");
  // The same expected numbers serve at both distances, so a cut-off or distance factor applied to
  // k = 0 would show up at 40.
  for (double d : {1.5, 40.0}) {
    test::MmTermMolecule m;
    m.add(H, 0.0, 0.0, 0.0);
    m.add(H, d, 0.2, 0.0);
    m.near = {{0, 1}};
    const std::vector<double> q = {0.3, -0.2};
    std::vector<double> out = q, grad(6, 0.0), p = {0.4, -0.1};
    mm_charge_transfer_io io;
    io.qout = out.data();
    io.q = q.data();
    // The differentiated energy is 0.4 tau - 0.1 (-tau) = 0.5 tau. The potentials must differ,
    // since equal ones would make the gradient vanish for any radial form.
    io.gradient = grad.data();
    io.phi = p.data();
    mm_charge_transfer_mm1(io, m.lists(r));
    // This is 0.01 - 0.03 - 0.01 = -0.03, so the charges go from 0.3 and -0.2 to 0.27 and -0.17
    // and their sum stays 0.1.
    const double tau = 0.01 - 0.1 * 0.3 + 0.05 * (-0.2);
    EXPECT_NEAR(out[0], q[0] + tau, 1e-15) << d;
    EXPECT_NEAR(out[1], q[1] - tau, 1e-15) << d;
    for (double g : grad)
      EXPECT_EQ(g, 0.0);
  }
}

TEST_F(MmChargeTransferMm1, ChargeDerivativesAgainstFiniteDifferences) {
  const std::vector<double> q = charges_at(mol.x);
  std::vector<double> dq = G;
  mm_charge_transfer_io io;
  io.dqout = dq.data();
  io.q = q.data();
  io.dq = G.data();
  mm_charge_transfer_mm1(io, mol.lists(r));
  // The charges are recomputed at each displaced x, because dqout also contains the part that
  // arrives through the input derivatives dq.
  const std::vector<double> fd = test::mm_fd_jacobian(
      [&](const std::vector<double> &x) { return transfer(x, charges_at(x)); }, mol.x);
  test::mm_expect_close(dq, fd, 1e-8, "dqout");
}

TEST_F(MmChargeTransferMm1, DerivativePassAgainstFiniteDifferences) {
  const int n = mol.n(), M = 3 * n;
  const std::vector<double> q = charges_at(mol.x);
  // E(x, q) = sum phi_a (qout_a - q_a) at fixed potentials.
  auto energy = [&](const std::vector<double> &x, const std::vector<double> &qq) {
    const std::vector<double> out = transfer(x, qq);
    double e = 0.0;
    for (int a = 0; a < n; ++a)
      e += phi[a] * (out[a] - qq[a]);
    return e;
  };
  // q is captured at mol.x and does not follow x, so the outputs are partial derivatives at fixed
  // charges. Outputs that are not wanted are passed as null.
  auto pass = [&](const std::vector<double> &x, std::vector<double> *grad,
                  std::vector<double> *hess, std::vector<double> *Hq) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> pout(n, 0.0);
    mm_charge_transfer_io io;
    io.gradient = grad ? grad->data() : nullptr;
    io.hessian = hess ? hess->data() : nullptr;
    io.phi = phi.data();
    io.phiout = pout.data();
    io.Hq = Hq ? Hq->data() : nullptr;
    io.q = q.data();
    mm_charge_transfer_mm1(io, m.lists(r));
    return pout;
  };
  // The Hessian is a packed triangle of 18 * 19 / 2 = 171 values; Hq has one value per atom and
  // coordinate, 108 in all.
  std::vector<double> grad(M, 0.0), hess(M * (M + 1) / 2, 0.0), Hq(n * M, 0.0);
  const std::vector<double> pout = pass(mol.x, &grad, &hess, &Hq);
  // phiout is the derivative of the transfer energy by an input charge. For the H-H pair of the
  // closed-form test it would be -0.1 * (0.4 + 0.1) = -0.05 on the first atom.
  for (int a = 0; a < n; ++a) {
    std::vector<double> p = q, m = q;
    p[a] += 1e-5;
    m[a] -= 1e-5;
    EXPECT_NEAR(pout[a], (energy(mol.x, p) - energy(mol.x, m)) / 2e-5, 1e-9) << a;
  }
  for (int k = 0; k < M; ++k)
    EXPECT_NEAR(grad[k],
                test::mm_coordinate_difference(
                    [&](const std::vector<double> &x) { return energy(x, q); }, mol.x, k),
                1e-8)
        << k;
  // Differencing the analytic gradient, rather than the energy twice, keeps rounding low enough
  // for the 1e-7 tolerance. These calls leave the Hessian pointer null.
  const std::vector<double> fg = test::mm_fd_jacobian(
      [&](const std::vector<double> &x) {
        std::vector<double> g(M, 0.0);
        pass(x, &g, nullptr, nullptr);
        return g;
      },
      mol.x);
  for (int a = 0; a < M; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(test::packed_at(hess, a, b), fg[a + M * b], 1e-7) << a << "," << b;
  // Hq is checked as the coordinate derivative of phiout at fixed charges.
  test::mm_expect_close(
      Hq,
      test::mm_fd_jacobian(
          [&](const std::vector<double> &x) { return pass(x, nullptr, nullptr, nullptr); }, mol.x),
      1e-8, "Hq");
}

} // namespace
} // namespace talvero::mm1_charge_transfer_test
