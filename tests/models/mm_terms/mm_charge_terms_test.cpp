// Second-order charge terms: the gradient, Hessian and J q derivatives of
// the all-pairs form against finite differences of 1/2 q^T J q; the
// listed-pair corrections plus the plain point-charge sum give the same
// J q and gradient, also dealt over several process ranks; excluded,
// rank-0, beyond-cut-off and isolated elements; a damped element against
// its closed form; zero charge widths give undamped point-charge elements.
#include "models/mm_terms/mm_charge_terms.hpp"

#include "models/mm/mm_entries.hpp"
#include "packed_matrix.hpp"
#include "runtime/run.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace talvero::mm_charge_terms_test {
namespace {

// Every field the charge terms read is switched on: damping of the charges,
// hardness, neighbour shifts in both directions and for near neighbours,
// an excluded explicit bond, an explicit bond kept, and a generic entry
// with mv = 0 (a rank-0 bond is damped all the same).
const char* const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 7.0 C 8.0 O 7.5
qa { cq q a b u2 } H 0.3 0.4 1.1 0.6 0.45 C 1.2 -0.1 0.9 0.8 0.35 O 1.5 -0.8 1.3 1.0 0.55
eb { b0 mv m } O 1 H 0.1 0 0 C 1 H 0.2 1 0 C 0 O 0.3 0 0
ub { c c2 a o k } O 1 H 0.0 0.12 1.4 1.8 1 H 1 O 0.0 -0.07 1.1 1.9 1 C 0 H 0.0 0.05 0.9 2.1 1
ub { c c2 a o k } H 0 C 0.0 0.09 1.2 2.4 1 C 0 O 0.0 0.04 0.0 2.0 1
)";

class MmChargeTerms : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    const int H = test::mm_type_of(r, "H"), C = test::mm_type_of(r, "C"),
              O = test::mm_type_of(r, "O");
    mol.add(O, 0.0, 0.0, 0.1);   // 0
    mol.add(H, 1.8, 0.1, -0.2);  // 1
    mol.add(H, -0.5, 1.7, 0.3);  // 2
    mol.add(C, 3.9, 2.6, 0.4);   // 3
    mol.add(H, 5.2, 1.5, 1.3);   // 4
    mol.add(O, 4.6, 4.4, -0.6);  // 5
    mol.add(H, 30.0, -2.0, 1.0); // 6: near-listed with 1, far beyond the cut-off
    mol.add(H, -9.0, 7.0, 5.0);  // 7: no neighbours
    mol.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}, {0, 2, 0}, {3, 4, 1}, {3, 5, 0}};
    mol.near = {{2, 3}, {0, 3}, {1, 4}, {1, 6}};
    q = {-0.7, 0.35, 0.4, 0.1, 0.15, -0.45, 0.2, -0.05};
  }
  int n() const { return mol.n(); }

  // J q and the energy 1/2 q^T J q of the all-pairs form at x.
  std::vector<double> Jq(const std::vector<double>& x, double* energy = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> J(n() * (n() + 1) / 2);
    mm_charge_second_order_hess(J.data(), nullptr, nullptr, nullptr, q.data(), m.lists(r));
    const std::vector<double> A = test::unpack(J, n());
    std::vector<double> out(n(), 0.0);
    double e = 0.0;
    for (int i = 0; i < n(); ++i) {
      for (int j = 0; j < n(); ++j) out[i] += A[i + n() * j] * q[j];
      e += 0.5 * q[i] * out[i];
    }
    if (energy) *energy = e;
    return out;
  }
  std::vector<double> J(const std::vector<double>& x) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> out(n() * (n() + 1) / 2);
    mm_charge_second_order_hess(out.data(), nullptr, nullptr, nullptr, q.data(), m.lists(r));
    return out;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<double> q;
};

TEST_F(MmChargeTerms, AllPairDerivativesMatchFiniteDifferences) {
  const int N = n(), M = 3 * N;
  std::vector<double> grad(M, 0.0), hess(M * (M + 1) / 2, 0.0), dphi(N * M, 0.0);
  mm_charge_second_order_hess(nullptr, grad.data(), hess.data(), dphi.data(), q.data(),
                              mol.lists(r));
  auto energy = [&](const std::vector<double>& x) {
    double e = 0.0;
    Jq(x, &e);
    return std::vector<double>{e};
  };
  auto gradient = [&](const std::vector<double>& x) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> g(M, 0.0);
    mm_charge_second_order_hess(nullptr, g.data(), nullptr, nullptr, q.data(), m.lists(r));
    return g;
  };
  test::mm_expect_close(grad, test::mm_fd_jacobian(energy, mol.x), 1e-8, "gradient");
  test::mm_expect_close(test::unpack(hess, M), test::mm_fd_jacobian(gradient, mol.x), 1e-7,
                        "hessian");
  test::mm_expect_close(dphi, test::mm_fd_jacobian([&](const auto& x) { return Jq(x); }, mol.x),
                        1e-8, "dphi");
}

TEST_F(MmChargeTerms, ListedCorrectionsPlusPointChargesGiveTheSameJ) {
  const int N = n(), M = 3 * N;
  std::vector<double> g1(M, 0.0);
  mm_charge_second_order_hess(nullptr, g1.data(), nullptr, nullptr, q.data(), mol.lists(r));
  const std::vector<double> ref = Jq(mol.x);
  const RunState saved = run_state;
  for (int P : {1, 3}) {
    std::vector<double> phi(N, 0.0), g(M, 0.0);
    for (int rank = 0; rank < P; ++rank) {
      run_state.nproc = P;
      run_state.rank = rank;
      mm_charge_second_order(phi.data(), g.data(), q.data(), mol.lists(r));
      mm_point_charge_pairs(phi.data(), g.data(), q.data(), mol.x.data(), N);
    }
    run_state = saved;
    test::mm_expect_close(phi, ref, 1e-12, "phi");
    test::mm_expect_close(g, g1, 1e-12, "gradient");
  }
}

TEST_F(MmChargeTerms, ElementClasses) {
  const std::vector<double> Jp = J(mol.x);
  auto dist = [&](int i, int j) {
    double s = 0;
    for (int a = 0; a < 3; ++a) s += (mol.x[3 * i + a] - mol.x[3 * j + a]) * (mol.x[3 * i + a] - mol.x[3 * j + a]);
    return std::sqrt(s);
  };
  auto at = [&](int i, int j) { return Jp[i * (i + 1) / 2 + j]; };
  EXPECT_EQ(at(1, 0), 0.0);                            // explicit bond with mv = 0
  EXPECT_EQ(at(6, 1), 1.0 / dist(6, 1));               // near pair beyond the cut-off
  EXPECT_EQ(at(7, 7), 0.45);                           // no neighbours: the bare hardness
  EXPECT_NEAR(at(5, 2), 1.0 / dist(5, 2), 1e-15);      // in no list: plain

  // Damped elements against their closed form: well inside the cut-off the
  // damping is e^(-a r), a the harmonic mean of the exponents, b the mean.
  auto damped = [&](int i, int j) {
    const double ai = i == 3 ? 0.9 : i == 4 || i == 2 ? 1.1 : 1.3;
    const double aj = j == 3 ? 0.9 : j == 4 || j == 2 ? 1.1 : 1.3;
    const double bi = i == 3 ? 0.8 : i == 4 || i == 2 ? 0.6 : 1.0;
    const double bj = j == 3 ? 0.8 : j == 4 || j == 2 ? 0.6 : 1.0;
    const double a = 2.0 * ai * aj / (ai + aj), b = 0.5 * (bi + bj), rr = dist(i, j);
    const double S = std::exp(-a * rr);
    return a * b * S + (1.0 - S) / rr;
  };
  EXPECT_NEAR(at(2, 0), damped(2, 0), 1e-14); // rank-0 bond
  EXPECT_NEAR(at(5, 3), damped(5, 3), 1e-14); // rank-0 bond, generic entry with mv = 0
  EXPECT_NEAR(at(4, 3), damped(4, 3), 1e-14); // explicit bond kept

  // The MM correction of the excluded pair is exactly -1/r on the potentials.
  test::MmTermMolecule pair;
  pair.add(mol.type[0], 0.0, 0.0, 0.0);
  pair.add(mol.type[1], 1.9, 0.0, 0.0);
  pair.bonds = {{0, 1, 1}};
  std::vector<double> phi(2, 0.0), qq{1.0, 0.0};
  mm_charge_second_order(phi.data(), nullptr, qq.data(), pair.lists(r));
  EXPECT_EQ(phi[1], -1.0 / 1.9);
}

// Zero charge widths (the field left out, or given as 0) leave a pair
// undamped: its element is the point-charge 1/r, for two zero widths as for
// one zero width and a positive partner, and the gradient stays finite.
TEST_F(MmChargeTerms, ZeroChargeWidthsGivePointChargeElements) {
  const std::string qa = "qa { cq q a b u2 } H 0.3 0.4 1.1 0.6 0.45 C 1.2 -0.1 0.9 0.8 0.35 O 1.5 -0.8 1.3 1.0 0.55";
  struct Case {
    std::string qa;
    std::vector<std::pair<int, int>> plain; // pairs whose element is 1/r
  };
  const Case cases[] = {
      // No widths at all: O-H (rank-0 bond), C-O (rank-0 bond), O-C (near), H-C.
      {"qa { cq q b u2 } H 0.3 0.4 0.6 0.45 C 1.2 -0.1 0.8 0.35 O 1.5 -0.8 1.0 0.55",
       {{2, 0}, {5, 3}, {3, 0}, {4, 3}}},
      // Zero for H only: its pairs with O and C.
      {"qa { cq q a b u2 } H 0.3 0.4 0 0.6 0.45 C 1.2 -0.1 0.9 0.8 0.35 O 1.5 -0.8 1.3 1.0 0.55",
       {{2, 0}, {4, 3}}},
  };
  auto dist = [&](int i, int j) {
    double s = 0;
    for (int a = 0; a < 3; ++a) s += (mol.x[3 * i + a] - mol.x[3 * j + a]) * (mol.x[3 * i + a] - mol.x[3 * j + a]);
    return std::sqrt(s);
  };
  const int N = n(), M = 3 * N;
  const std::string params = kParams;
  for (const Case& c : cases) {
    std::string text = params;
    text.replace(text.find(qa), qa.size(), c.qa);
    mmdata_rec* z = test::mm_record_from_text(text);
    ASSERT_NE(z, nullptr);
    std::vector<double> Jz(N * (N + 1) / 2), g(M, 0.0);
    mm_charge_second_order_hess(Jz.data(), g.data(), nullptr, nullptr, q.data(), mol.lists(z));
    for (double v : g) EXPECT_TRUE(std::isfinite(v)) << c.qa;
    for (auto [i, j] : c.plain)
      EXPECT_NEAR(Jz[i * (i + 1) / 2 + j], 1.0 / dist(i, j), 1e-15) << c.qa << ": " << i << " " << j;
  }
  EXPECT_EQ(mm_harmonic_mean(0.0, 0.0), 0.0);
  EXPECT_EQ(mm_harmonic_mean(0.0, 1.3), 0.0);
  EXPECT_DOUBLE_EQ(mm_harmonic_mean(0.9, 1.3), 2.0 * 0.9 * 1.3 / 2.2);
}

} // namespace
} // namespace talvero::mm_charge_terms_test
