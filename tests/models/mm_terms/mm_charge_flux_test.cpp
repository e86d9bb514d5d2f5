// Theory MM charges: the gradient pass against finite differences of
// phi . q; total charge conserved apart from the symmetric bond parts; the
// same charges and gradient dealt over several process ranks; the bare
// charges without flux records; closed forms of the angle flux weights; the
// equivalence of the two antisymmetric modes; the atom numbering matters
// only between atoms of the same type.
#include "models/mm_terms/mm_charge_flux.hpp"

#include "runtime/run.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero::mm_charge_flux_test {
namespace {

// Every bond flux form (peaked, Fermi step, exponential saturation,
// constant), the symmetric part, angle flux in modes 0, 1 and 2 on bonded
// arms, and a generic arm that brings a near partner into an angle.
const char* const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
qa { q } H 0.1 C -0.05 O -0.3
qb { qb q a o k } O 1 H 0.02 0.15 1.1 1.9 1 C 1 H 0.01 -0.05 1.3 2.2 2
qb { qb q a o k } C 1 O 0.03 0.12 0.9 2.5 3 H 0 H 0.005 0.04 0 0 0
qcb { a o } O 1 H 1.2 1.9 C 1 H 1.0 2.1 C 1 O 0.8 2.6 O 1 C 0.9 2.6 O 0 H 1.1 2.0
qc { c0 c1 c2 c3 db c0r c1r c2r c3r ar m }
H 1 O 1 C 0.05 0.1 -0.08 0.03 0.4 0.2 0 0 0 0.7 1
H 1 C 1 H 0.02 -0.04 0.06 0.01 0.3 0.05 0.1 -0.02 0.03 0.9 2
H 1 C 1 O 0.03 0.05 0.02 -0.04 0.6 0 0 0 0 0 0
H 0 O 1 C 0.04 -0.03 0.05 0.02 -0.5 0.1 -0.1 0.05 0.02 1.2 2
)";

class MmChargeFlux : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    H = test::mm_type_of(r, "H");
    C = test::mm_type_of(r, "C");
    O = test::mm_type_of(r, "O");
    // Methanol with a second molecule's hydrogen near the oxygen.
    mol.add(C, 0.0, 0.0, 0.0);    // 0
    mol.add(O, 2.65, 0.1, -0.1);  // 1
    mol.add(H, 3.3, 1.7, 0.3);    // 2
    mol.add(H, -0.7, 1.9, 0.2);   // 3
    mol.add(H, -0.6, -1.0, 1.6);  // 4
    mol.add(H, -0.8, -1.1, -1.5); // 5
    mol.add(H, 4.1, -1.9, 0.8);   // 6
    const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
              ch = mm_bond_rank(r, C, H, 1);
    mol.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}, {0, 5, ch}};
    mol.near = {{1, 6}, {2, 6}};
    formal = {0, 0, 0, 0, 0, 0, 1};
  }

  std::vector<double> charges(test::MmTermMolecule& m, mmdata_rec* rec) {
    std::vector<double> q(m.n());
    mm_charge_flux(q.data(), nullptr, nullptr, formal.data(), m.lists(rec));
    return q;
  }
  std::vector<double> gradient(test::MmTermMolecule& m, const std::vector<double>& phi) {
    std::vector<double> g(3 * m.n(), 0.0);
    mm_charge_flux(nullptr, phi.data(), g.data(), formal.data(), m.lists(r));
    return g;
  }

  mmdata_rec* r = nullptr;
  int H = 0, C = 0, O = 0;
  test::MmTermMolecule mol;
  std::vector<int> formal;
};

TEST_F(MmChargeFlux, GradientMatchesFiniteDifferencesOfPotentialEnergy) {
  const std::vector<double> phi{0.3, -0.7, 0.45, 0.2, -0.15, 0.6, -0.35};
  auto energy = [&](const std::vector<double>& x) {
    test::MmTermMolecule m = mol;
    m.x = x;
    const std::vector<double> q = charges(m, r);
    return std::vector<double>{std::inner_product(q.begin(), q.end(), phi.begin(), 0.0)};
  };
  test::mm_expect_close(gradient(mol, phi), test::mm_fd_jacobian(energy, mol.x), 1e-8,
                        "gradient");
}

TEST_F(MmChargeFlux, TotalChargeAndProcessDistribution) {
  const std::vector<double> q = charges(mol, r);
  // formal + reference charges, plus 2 qb for each pair with a record
  // (C-O, O-H, three C-H and the near H-H).
  const double bare = 1.0 + (-0.05) + (-0.3) + 5 * 0.1;
  const double sym = 2 * (0.03 + 0.02 + 3 * 0.01 + 0.005);
  EXPECT_NEAR(std::accumulate(q.begin(), q.end(), 0.0), bare + sym, 1e-14);

  const std::vector<double> phi{0.3, -0.7, 0.45, 0.2, -0.15, 0.6, -0.35};
  const std::vector<double> g = gradient(mol, phi);
  const RunState saved = run_state;
  for (int P : {2, 3}) {
    std::vector<double> qs(q.size(), 0.0), gs(g.size(), 0.0);
    for (int rank = 0; rank < P; ++rank) {
      run_state.nproc = P;
      run_state.rank = rank;
      const std::vector<double> part = charges(mol, r);
      const std::vector<double> gp = gradient(mol, phi);
      for (std::size_t k = 0; k < qs.size(); ++k) qs[k] += part[k];
      for (std::size_t k = 0; k < gs.size(); ++k) gs[k] += gp[k];
    }
    run_state = saved;
    test::mm_expect_close(qs, q, 1e-14, "charges");
    test::mm_expect_close(gs, g, 1e-14, "gradient");
  }
}

TEST_F(MmChargeFlux, WithoutFluxRecordsTheChargesAreBare) {
  mmdata_rec* bare = test::mm_record_from_text("ta\n 1 H\n 6 C\n 8 O\n"
                                               "fa { r0 } H 6.0 C 7.0 O 6.5\n"
                                               "qa { q } H 0.1 C -0.05 O -0.3\n");
  ASSERT_NE(bare, nullptr);
  const std::vector<double> q = charges(mol, bare);
  const std::vector<double> expect{-0.05, -0.3, 0.1, 0.1, 0.1, 0.1, 1.1};
  test::mm_expect_close(q, expect, 1e-15, "charges");
}

// One angle H-O-H without bond flux: the increments of the closed form.
TEST_F(MmChargeFlux, AngleWeightsInClosedForm) {
  auto water = [&](const std::string& qc) {
    mmdata_rec* w = test::mm_record_from_text(
        "ta\n 1 H\n 8 O\nfa { r0 } H 6.0 O 6.5\nqa { q } H 0 O 0\n"
        "qcb { a o } O 1 H 1.2 1.9\nqc { c0 c1 c2 c3 db c0r c1r c2r c3r ar m }\n" + qc);
    test::MmTermMolecule m;
    m.add(test::mm_type_of(w, "O"), 0.0, 0.0, 0.0);
    m.add(test::mm_type_of(w, "H"), 1.8, 0.0, 0.2);
    m.add(test::mm_type_of(w, "H"), -0.5, 1.7, -0.1);
    m.bonds = {{0, 1, 1}, {0, 2, 1}};
    std::vector<int> f(3, 0);
    std::vector<double> q(3);
    mm_charge_flux(q.data(), nullptr, nullptr, f.data(), m.lists(w));
    return q;
  };
  // cos of the angle at O and the Legendre series of (c0..c3).
  const double ux = 1.8, uz = 0.2, vx = -0.5, vy = 1.7, vz = -0.1;
  const double x = (ux * vx + uz * vz) / std::sqrt((ux * ux + uz * uz) * (vx * vx + vy * vy + vz * vz));
  const double V = 0.3 + 0.2 * x + 0.1 * (1.5 * x * x - 0.5) - 0.05 * (2.5 * x * x - 1.5) * x;
  // db = 1, mode 0: V moves from one hydrogen to the other, the centre keeps
  // its charge; which hydrogen gains is the earlier-listed one (equal types
  // and bond codes).
  const std::vector<double> full = water("H 1 O 1 H 0.3 0.2 0.1 -0.05 1 0 0 0 0 0 0\n");
  EXPECT_NEAR(full[0], 0.0, 1e-15);
  EXPECT_NEAR(full[1], V, 1e-14);
  EXPECT_NEAR(full[2], -V, 1e-14);
  // db = 0: each hydrogen loses V/2, the centre gains V.
  const std::vector<double> half = water("H 1 O 1 H 0.3 0.2 0.1 -0.05 0 0 0 0 0 0 0\n");
  EXPECT_NEAR(half[0], V, 1e-14);
  EXPECT_NEAR(half[1], -0.5 * V, 1e-14);
  EXPECT_NEAR(half[2], -0.5 * V, 1e-14);
  // Mode 1 with c0r = kappa equals mode 2 with kappa times the coefficients.
  const std::vector<double> m1 = water("H 1 O 1 H 0.3 0.2 0.1 -0.05 0.4 0.7 0 0 0 1.3 1\n");
  const std::vector<double> m2 =
      water("H 1 O 1 H 0.3 0.2 0.1 -0.05 0.4 0.21 0.14 0.07 -0.035 1.3 2\n");
  test::mm_expect_close(m1, m2, 1e-14, "modes");
  EXPECT_NEAR(m1[0] + m1[1] + m1[2], 0.0, 1e-15);
  EXPECT_GT(std::fabs(m1[1] - m1[2]), 1e-3); // the antisymmetric part is on
}

TEST_F(MmChargeFlux, NumberingDecidesOnlyBetweenEqualTypes) {
  const std::vector<double> q = charges(mol, r);
  // Reverse the atom order (and with it every list order).
  const int n = mol.n();
  test::MmTermMolecule rev;
  for (int i = n - 1; i >= 0; --i)
    rev.add(mol.type[i], mol.x[3 * i], mol.x[3 * i + 1], mol.x[3 * i + 2]);
  for (const auto& b : mol.bonds) rev.bonds.push_back({n - 1 - b[0], n - 1 - b[1], b[2]});
  for (const auto& p : mol.near) rev.near.push_back({n - 1 - p.first, n - 1 - p.second});
  const std::vector<int> keep = formal;
  formal.assign(keep.rbegin(), keep.rend());
  const std::vector<double> qr = charges(rev, r);
  formal = keep;
  // Pairs of different types keep their transfer; of the same-type pair
  // H2-H6 (constant transfer 0.04) the lower-index atom receives it, so it
  // changes hands.
  for (int i = 0; i < n; ++i) {
    const double moved = i == 6 ? 0.08 : i == 2 ? -0.08 : 0.0;
    EXPECT_NEAR(qr[n - 1 - i], q[i] + moved, 1e-14) << i;
  }
}

} // namespace
} // namespace talvero::mm_charge_flux_test
