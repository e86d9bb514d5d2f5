// Theory MM_1 bond and angle charge flux: the charge derivatives, gradient,
// Hessian, the derivatives with respect to the coordination numbers and
// site values and their mixed derivative arrays, all against finite
// differences (coordination numbers and site values given as linear
// functions of the coordinates); charge conservation apart from the
// symmetric bond parts; agreement with the theory MM charges when the
// coordination and site coefficients are off.
#include "models/mm_terms/mm_charge_flux.hpp"

#include "mm_term_fixtures.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::mm_charge_flux_mm1_test {
namespace {

// Bond flux of every form, with coordination (own share through sb forms 1
// and 0, and w = 0) and site-value coefficients of every rank; angle flux
// in modes 0, 1 and 2, through a generic arm and between two near partners.
const char* const kAngles = R"(qcb { a o } O 1 H 1.2 1.9 C 1 H 1.0 2.1 C 1 O 0.8 2.6 O 1 C 0.9 2.6 O 0 H 1.1 2.0
qc { c0 c1 c2 c3 db c0r c1r c2r c3r ar m }
H 1 O 1 C 0.05 0.1 -0.08 0.03 0.4 0.2 0 0 0 0.7 1
H 1 C 1 H 0.02 -0.04 0.06 0.01 0.3 0.05 0.1 -0.02 0.03 0.9 2
H 1 C 1 O 0.03 0.05 0.02 -0.04 0.6 0 0 0 0 0 0
H 0 O 1 C 0.04 -0.03 0.05 0.02 -0.5 0.1 -0.1 0.05 0.02 1.2 2
H 0 O 0 H 0.02 0.06 -0.03 0.04 0.7 0.1 0.05 -0.02 0.03 0.8 2
)";
const char* const kTypes = "ta\n  1 H\n  6 C\n  8 O\nfa { r0 } H 6.0 C 7.0 O 6.5\n"
                           "qa { q } H 0.1 C -0.05 O -0.3\n";
const char* const kFull = R"(qb { qb q qi qj qii qjj qij q1i q2i q3i q1j q2j q3j w a o k }
O 1 H 0.02 0.15 0.05 -0.04 0.03 0.02 -0.01 0.06 0.02 0.01 -0.03 0.04 0.02 0.7 1.1 1.9 1
C 1 H 0.01 -0.05 0.03 0.02 -0.02 0.01 0.015 0.02 0.01 0.03 0.02 -0.01 0.01 0.5 1.3 2.2 2
C 1 O 0.03 0.12 -0.02 0.04 0.01 -0.03 0.02 0.01 -0.02 0.03 0.05 0.01 -0.02 0 0.9 2.5 3
H 0 H 0.005 0.04 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
sb { si sj a o k } O 1 H 0.8 0.6 1.0 2.0 1 C 1 H 0.7 0.9 0 0 0
)";
// The same pairs with the coordination and site coefficients off.
const char* const kPlain = R"(qb { qb q a o k } O 1 H 0.02 0.15 1.1 1.9 1 C 1 H 0.01 -0.05 1.3 2.2 2
qb { qb q a o k } C 1 O 0.03 0.12 0.9 2.5 3 H 0 H 0.005 0.04 0 0 0
)";

class MmChargeFluxMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(std::string(kTypes) + kFull + kAngles);
    ASSERT_NE(r, nullptr);
    mol = test::mm_methanol_and_h(r);
    mol.near = {{1, 6}, {2, 6}, {1, 3}};
    Lt = {2, 3, 1, 0, 1, 2, 1};
    St = std::accumulate(Lt.begin(), Lt.end(), 0);
    phi = {0.3, -0.7, 0.45, 0.2, -0.15, 0.6, -0.35};
    const int n = mol.n(), M = 3 * n;
    // Linear test functions Nw(x) = N0 + G x, sigma(x) = s0 + K x.
    G.resize(n * M);
    K.resize(St * M);
    for (int c = 0; c < M; ++c) {
      for (int a = 0; a < n; ++a) G[a + n * c] = 0.05 * std::sin(1.3 * a + 0.7 * c);
      for (int v = 0; v < St; ++v) K[v + St * c] = 0.04 * std::cos(0.9 * v + 1.1 * c);
    }
    for (int a = 0; a < n; ++a) N0.push_back(0.8 + 0.3 * std::sin(2.0 * a));
    for (int v = 0; v < St; ++v) s0.push_back(0.2 * std::cos(1.7 * v));
  }

  std::vector<double> affine(const std::vector<double>& b, const std::vector<double>& A,
                             const std::vector<double>& x) const {
    std::vector<double> y = b;
    const std::size_t m = b.size();
    for (std::size_t c = 0; c < x.size(); ++c)
      for (std::size_t v = 0; v < m; ++v) y[v] += A[v + m * c] * x[c];
    return y;
  }
  // Bond plus angle charges at x with the given Nw and sigma.
  std::vector<double> charges(const std::vector<double>& x, const std::vector<double>& Nw,
                              const std::vector<double>& sigma, mmdata_rec* rec = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> q(m.n(), 0.0);
    mm_bond_flux_io io;
    io.q = q.data();
    io.Nw = Nw.data();
    io.sigma = sigma.data();
    io.Lt = Lt.data();
    const mm_term_lists l = m.lists(rec ? rec : r);
    mm_bond_charge_flux_mm1(io, l);
    mm_angle_charge_flux_mm1(q.data(), nullptr, nullptr, nullptr, nullptr, l);
    return q;
  }
  double potential_energy(const std::vector<double>& x, const std::vector<double>& Nw,
                          const std::vector<double>& sigma) {
    const std::vector<double> q = charges(x, Nw, sigma);
    return std::inner_product(q.begin(), q.end(), phi.begin(), 0.0);
  }
  // The derivative pass at x with fixed Nw and sigma (and dNw when given).
  struct Derivs {
    std::vector<double> grad, hess, dEdNw, dEdsigma, Hw, Hs;
  };
  Derivs derivatives(const std::vector<double>& x, const std::vector<double>& Nw,
                     const std::vector<double>& sigma, const double* dNw) {
    test::MmTermMolecule m = mol;
    m.x = x;
    const int n = m.n(), M = 3 * n;
    Derivs d{std::vector<double>(M), std::vector<double>(M * (M + 1) / 2), std::vector<double>(n),
             std::vector<double>(St), std::vector<double>(n * M), std::vector<double>(St * M)};
    mm_bond_flux_io io;
    io.gradient = d.grad.data();
    io.hessian = d.hess.data();
    io.phi = phi.data();
    io.dEdNw = d.dEdNw.data();
    io.dEdsigma = d.dEdsigma.data();
    io.Hw = d.Hw.data();
    io.Hs = d.Hs.data();
    io.Nw = Nw.data();
    io.sigma = sigma.data();
    io.dNw = dNw;
    io.Lt = Lt.data();
    const mm_term_lists l = m.lists(r);
    mm_bond_charge_flux_mm1(io, l);
    mm_angle_charge_flux_mm1(nullptr, nullptr, d.grad.data(), d.hess.data(), phi.data(), l);
    return d;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<int> Lt;
  int St = 0;
  std::vector<double> phi, G, K, N0, s0;
};

TEST_F(MmChargeFluxMm1, ChargeDerivativesAreTotal) {
  const int n = mol.n(), M = 3 * n;
  const std::vector<double> Nw = affine(N0, G, mol.x), sg = affine(s0, K, mol.x);
  std::vector<double> dq(n * M, 0.0);
  mm_bond_flux_io io;
  io.dq = dq.data();
  io.Nw = Nw.data();
  io.sigma = sg.data();
  io.dNw = G.data();
  io.dsigma = K.data();
  io.Lt = Lt.data();
  const mm_term_lists l = mol.lists(r);
  mm_bond_charge_flux_mm1(io, l);
  mm_angle_charge_flux_mm1(nullptr, dq.data(), nullptr, nullptr, nullptr, l);
  auto q = [&](const std::vector<double>& x) {
    return charges(x, affine(N0, G, x), affine(s0, K, x));
  };
  test::mm_expect_close(dq, test::mm_fd_jacobian(q, mol.x), 1e-8, "dq");
  for (int c = 0; c < M; ++c) {
    double column = 0.0;
    for (int a = 0; a < n; ++a) column += dq[a + n * c];
    EXPECT_NEAR(column, 0.0, 1e-13) << c;
  }
}

TEST_F(MmChargeFluxMm1, EnergyDerivativesMatchFiniteDifferences) {
  const int n = mol.n();
  const std::vector<double> Nw = affine(N0, G, mol.x), sg = affine(s0, K, mol.x);
  const Derivs d = derivatives(mol.x, Nw, sg, nullptr);
  auto E = [&](const std::vector<double>& x) {
    return std::vector<double>{potential_energy(x, Nw, sg)};
  };
  test::mm_expect_close(d.grad, test::mm_fd_jacobian(E, mol.x), 1e-8, "gradient");
  auto grad = [&](const std::vector<double>& x) { return derivatives(x, Nw, sg, nullptr).grad; };
  test::mm_expect_close(test::unpack(d.hess, 3 * n), test::mm_fd_jacobian(grad, mol.x), 1e-7,
                        "hessian");
  auto byN = [&](const std::vector<double>& v) {
    return std::vector<double>{potential_energy(mol.x, v, sg)};
  };
  auto byS = [&](const std::vector<double>& v) {
    return std::vector<double>{potential_energy(mol.x, Nw, v)};
  };
  test::mm_expect_close(d.dEdNw, test::mm_fd_jacobian(byN, Nw), 1e-9, "dE/dNw");
  test::mm_expect_close(d.dEdsigma, test::mm_fd_jacobian(byS, sg), 1e-9, "dE/dsigma");

  // Hs is twice the mixed derivative; Hw without dNw is the derivative at
  // fixed Nw, and the dNw part it adds is half of the total.
  auto dEdS = [&](const std::vector<double>& x) { return derivatives(x, Nw, sg, nullptr).dEdsigma; };
  std::vector<double> twice = test::mm_fd_jacobian(dEdS, mol.x);
  for (double& v : twice) v *= 2.0;
  test::mm_expect_close(d.Hs, twice, 1e-8, "Hs");
  auto dEdNfixed = [&](const std::vector<double>& x) {
    return derivatives(x, Nw, sg, nullptr).dEdNw;
  };
  test::mm_expect_close(d.Hw, test::mm_fd_jacobian(dEdNfixed, mol.x), 1e-8, "Hw at fixed Nw");
  const Derivs dn = derivatives(mol.x, Nw, sg, G.data());
  auto dEdNtotal = [&](const std::vector<double>& x) {
    return derivatives(x, affine(N0, G, x), sg, nullptr).dEdNw;
  };
  std::vector<double> rebuilt(dn.Hw.size());
  for (std::size_t k = 0; k < rebuilt.size(); ++k) rebuilt[k] = 2.0 * dn.Hw[k] - d.Hw[k];
  test::mm_expect_close(rebuilt, test::mm_fd_jacobian(dEdNtotal, mol.x), 1e-8, "Hw with dNw");
}

TEST_F(MmChargeFluxMm1, ConservationAndAgreementWithTheoryMm) {
  const std::vector<double> Nw = affine(N0, G, mol.x), sg = affine(s0, K, mol.x);
  const std::vector<double> q = charges(mol.x, Nw, sg);
  const double sym = 2 * (0.03 + 0.02 + 3 * 0.01 + 0.005);
  EXPECT_NEAR(std::accumulate(q.begin(), q.end(), 0.0), sym, 1e-14);

  // The angle of the two near partners H3 and H6 at O1 moves charge among
  // those three atoms only, and conserves it.
  std::string angles = kAngles;
  angles = angles.substr(0, angles.find("H 0 O 0 H"));
  mmdata_rec* without = test::mm_record_from_text(std::string(kTypes) + kFull + angles);
  ASSERT_NE(without, nullptr);
  const std::vector<double> q0 = charges(mol.x, Nw, sg, without);
  double moved = 0.0;
  for (int a = 0; a < mol.n(); ++a) {
    const double d = q[a] - q0[a];
    moved += d;
    if (a == 1 || a == 3 || a == 6) EXPECT_GT(std::fabs(d), 1e-6) << a;
    else EXPECT_EQ(d, 0.0) << a;
  }
  EXPECT_NEAR(moved, 0.0, 1e-15);

  // Coordination and site coefficients off: the theory MM charges less the
  // bare charges, at any Nw and sigma.
  mmdata_rec* plain = test::mm_record_from_text(std::string(kTypes) + kPlain + kAngles);
  ASSERT_NE(plain, nullptr);
  const std::vector<double> q1 = charges(mol.x, Nw, sg, plain);
  std::vector<int> formal(mol.n(), 0);
  std::vector<double> qmm(mol.n());
  mm_charge_flux(qmm.data(), nullptr, nullptr, formal.data(), mol.lists(plain));
  const double bare[] = {-0.05, -0.3, 0.1, 0.1, 0.1, 0.1, 0.1};
  for (int a = 0; a < mol.n(); ++a) EXPECT_NEAR(q1[a], qmm[a] - bare[a], 1e-14) << a;
}

} // namespace
} // namespace talvero::mm_charge_flux_mm1_test
