// Short-range pair term: for every bond form the MM_1 gradient, Hessian,
// dE/dNw and its coordinate derivatives against finite differences; closed
// forms of a single bond; the orientation of same-type pairs; the theory MM
// routine against finite differences of its energy and dot products, over
// several process ranks, and against the MM_1 routines (pair terms,
// coefficient shifts, angle energy).
#include "models/mm_terms/mm_angle.hpp"
#include "models/mm_terms/mm_charge_flux.hpp"
#include "models/mm_terms/mm_coefficient_shifts.hpp"
#include "models/mm_terms/mm_short_range.hpp"

#include "runtime/run.hpp"

#include "mm_term_fixtures.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero::mm_short_range_test {
namespace {

// Kinds in the record's table order: the head, the bond entries, then the
// sb and ub entries.
const char* const kHead = R"(ta
  1 H
  6 C
  8 O
ea { e } H -0.5 C -37.7 O -75.0
fa { s ap op ae ce r0 } H 1 1.1 1.0 0.9 0.6 6.0 C 4 0.9 1.4 1.2 0.8 7.0 O 2 1.3 1.2 1.0 0.7 6.5
qa { cq q a b u1 u2 } H 0.3 0.1 1.1 0.6 0.05 0.4 C 0.9 -0.05 0.9 0.8 -0.03 0.3 O 1.2 -0.3 1.3 1.0 0.08 0.5
)";
const char* const kBonds = R"(eb { b0 b1 b2 ci cj w a o ce ae mv m }
O 1 H 0.1 0.3 -0.2 0.04 -0.03 0.6 1.1 0.2 0.5 1.2 1 6
C 1 H -0.05 0.2 0.1 0.02 0.05 0.4 0.9 0.1 0.4 0.8 0 3
)";
const char* const kTail = R"(sb { si sj a o k } O 1 H 0.8 0.6 1.0 2.0 1 C 1 H 0.7 0.9 0 0 0
ub { c c2 a o k } O 1 H 0.05 0 1.2 1.9 1 H 1 O -0.04 0 1.0 1.8 1 C 1 H 0.03 0 1.1 2.1 1
ub { c c2 a o k } H 0 H 0.02 0 0 0 1
)";
// Angles: energy (damped and plain), charge and coordination shifts.
const char* const kAngles = R"(cb { a o m } O 1 H 1.2 1.9 2 C 1 H 1.0 2.1 2 C 1 O 0.8 2.6 0 O 1 C 0.9 2.6 2
ec { c0 c1 c2 c3 m } H 1 O 1 C 0.05 0.1 -0.08 0.03 1 H 1 C 1 H 0.02 -0.04 0.06 0.01 -1
uc { c0 c1 c2 c3 da db m } H 1 C 1 O 0.03 0.05 0.02 -0.04 0.9 -0.6 1
usc { c0 c1 c2 c3 da db m } H 1 C 1 H 0.03 0.02 -0.01 0.05 0.8 -0.4 2
)";

std::string co_bond(int m, int mv = 1) {
  return "eb { b0 b1 b2 ci cj w a o ce ae mv m } C 1 O 0.2 -0.1 0.05 0.03 0.06 0 0.8 0.3 0.6 "
         "0.9 " + std::to_string(mv) + " " + std::to_string(m) + "\n";
}

class MmShortRange : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  // The record with the C-O bond entry (and the angle entries) given.
  void build(const std::string& co_entry, const std::string& angles = "") {
    r = test::mm_record_from_text(std::string(kHead) + kBonds + co_entry + kTail + angles);
    ASSERT_NE(r, nullptr);
    mol = test::mm_methanol_and_h(r);
    mol.near = {{1, 6}, {2, 6}, {3, 4}};
    Nw = {3.1, 1.4, 0.9, 1.2, 0.8, 1.1, 0.3};
    q = {-0.2, -0.5, 0.35, 0.1, 0.05, 0.12, 0.08};
  }
  struct Out {
    double e = 0;
    std::vector<double> g, h, dN, D;
  };
  Out mm1(const std::vector<double>& x, const std::vector<double>& nw) {
    test::MmTermMolecule m = mol;
    m.x = x;
    const int n = m.n(), M = 3 * n;
    Out o{0.0, std::vector<double>(M), std::vector<double>(M * (M + 1) / 2),
          std::vector<double>(n), std::vector<double>(n * M)};
    mm_bond_pairs_hess(&o.e, o.g.data(), o.h.data(), o.dN.data(), o.D.data(), nw.data(),
                       m.lists(r));
    return o;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<double> Nw, q;
};

TEST_F(MmShortRange, EveryBondFormMatchesFiniteDifferences) {
  for (int m : {-1, 0, 1, 2, 3, 4, 6, 7}) {
    build(co_bond(m));
    const std::string what = "m = " + std::to_string(m);
    const Out o = mm1(mol.x, Nw);
    auto E = [&](const std::vector<double>& x) { return std::vector<double>{mm1(x, Nw).e}; };
    auto G = [&](const std::vector<double>& x) { return mm1(x, Nw).g; };
    auto byN = [&](const std::vector<double>& v) { return std::vector<double>{mm1(mol.x, v).e}; };
    auto dN = [&](const std::vector<double>& x) { return mm1(x, Nw).dN; };
    test::mm_expect_close(o.g, test::mm_fd_jacobian(E, mol.x), 1e-8, (what + " gradient").c_str());
    test::mm_expect_close(test::unpack(o.h, 3 * mol.n()), test::mm_fd_jacobian(G, mol.x), 1e-7,
                          (what + " hessian").c_str());
    test::mm_expect_close(o.dN, test::mm_fd_jacobian(byN, Nw), 1e-9, (what + " dE/dNw").c_str());
    test::mm_expect_close(o.D, test::mm_fd_jacobian(dN, mol.x), 1e-8, (what + " D").c_str());
  }
}

TEST_F(MmShortRange, SingleBondClosedForms) {
  auto pair_energy = [&](const std::string& eb, double r0) {
    mmdata_rec* w = test::mm_record_from_text(
        "ta\n 1 H\n 8 O\nfa { r0 } H " + std::to_string(r0) + " O " + std::to_string(r0) +
        "\nqa { cq a b } H 0.3 1.1 0.6 O 1.2 1.3 1.0\n" + eb);
    test::MmTermMolecule m;
    m.add(test::mm_type_of(w, "O"), 0.0, 0.0, 0.0);
    m.add(test::mm_type_of(w, "H"), 1.9, 0.3, -0.2);
    m.bonds = {{0, 1, 1}};
    double e = 0.0;
    const std::vector<double> nw(2, 0.7);
    mm_bond_pairs_hess(&e, nullptr, nullptr, nullptr, nullptr, nw.data(), m.lists(w));
    return e;
  };
  const double rr = std::sqrt(1.9 * 1.9 + 0.09 + 0.04);
  // mv = 0, quadratic-over-r form, no cut-off (the pair lies beyond rc).
  EXPECT_NEAR(pair_energy("eb { b0 b1 o mv m } O 1 H 0.1 0.3 1.5 0 -1\n", 1.0),
              0.1 + 0.3 * (rr - 1.5) * (rr - 1.5) / rr, 1e-14);
  // mv = 0 and no bond form: nothing.
  EXPECT_EQ(pair_energy("eb { b0 mv m } O 1 H 0.1 0 0\n", 6.0), 0.0);
  // No eb entry: the core term alone, -cq cq (a b S - S/r) with S = e^(-a r)
  // well inside the cut-off.
  const double a = 2.0 * 1.1 * 1.3 / 2.4, b = 0.8, S = std::exp(-a * rr);
  EXPECT_NEAR(pair_energy("cb { a o } O 1 H 1 1\n", 12.0), -0.36 * (a * b * S - S / rr), 1e-14);
  // Coordination term with sb form 0: P (ci (Nw - w si) + cj (Nw - w sj)),
  // P = 1 for a = 0; ci and si belong to O, the type written first.
  EXPECT_NEAR(pair_energy("eb { ci cj w a mv m } O 1 H 0.2 0.5 0.4 0 0 0\n"
                          "sb { si sj k } O 1 H 0.8 0.6 0\n",
                          6.0),
              0.2 * (0.7 - 0.4 * 0.8) + 0.5 * (0.7 - 0.4 * 0.6), 1e-14);
}

TEST_F(MmShortRange, SameTypePairsTakeSidesByIndex) {
  mmdata_rec* w = test::mm_record_from_text(
      "ta\n 1 H\nfa { r0 } H 6\nqa { cq } H 0\neb { ci cj a mv m } H 0 H 0.3 0.7 0 0 0\n");
  test::MmTermMolecule m;
  const int H = test::mm_type_of(w, "H");
  m.add(H, 0.0, 0.0, 0.0);
  m.add(H, 1.4, 0.0, 0.0);
  m.near = {{0, 1}};
  double e = 0.0;
  std::vector<double> nw(2, 1.0), dN(2, 0.0);
  mm_bond_pairs_hess(&e, nullptr, nullptr, dN.data(), nullptr, nw.data(), m.lists(w));
  EXPECT_NEAR(dN[0], 0.3, 1e-15);
  EXPECT_NEAR(dN[1], 0.7, 1e-15);
}

TEST_F(MmShortRange, TheoryMmMatchesFiniteDifferencesAndTheMm1Routines) {
  build(co_bond(7), kAngles);
  const int n = mol.n(), M = 3 * n;
  const std::vector<double>& N = Nw; // plain coordination numbers
  auto run = [&](const std::vector<double>& x, std::vector<double>* g, std::vector<double>* gn,
                 std::vector<double>* phi) {
    test::MmTermMolecule m = mol;
    m.x = x;
    double e = 0.0;
    std::vector<double> gg(M, 0.0), gnn(n, 0.0), ph(n, 0.0);
    mm_bonded_terms(&e, gg.data(), gnn.data(), ph.data(), N.data(), q.data(), m.lists(r));
    if (g) *g = gg;
    if (gn) *gn = gnn;
    if (phi) *phi = ph;
    return e;
  };
  std::vector<double> g, gn, phi;
  const double e = run(mol.x, &g, &gn, &phi);
  auto total = [&](const std::vector<double>& x) {
    std::vector<double> a, b;
    const double ee = run(x, nullptr, &a, &b);
    return std::vector<double>{ee + std::inner_product(a.begin(), a.end(), N.begin(), 0.0) +
                               std::inner_product(b.begin(), b.end(), q.begin(), 0.0)};
  };
  test::mm_expect_close(g, test::mm_fd_jacobian(total, mol.x), 1e-8, "gradient");

  const RunState saved = run_state;
  double es = 0.0;
  std::vector<double> gs(M, 0.0), gns(n, 0.0), phis(n, 0.0);
  for (int rank = 0; rank < 3; ++rank) {
    run_state.nproc = 3;
    run_state.rank = rank;
    mm_bonded_terms(&es, gs.data(), gns.data(), phis.data(), N.data(), q.data(), mol.lists(r));
  }
  run_state = saved;
  EXPECT_NEAR(es, e, 1e-12);
  test::mm_expect_close(gs, g, 1e-13, "gradient over ranks");
  test::mm_expect_close(gns, gn, 1e-14, "gn over ranks");
  test::mm_expect_close(phis, phi, 1e-14, "phi over ranks");

  // The MM_1 shifts give the same coefficients.
  std::vector<double> u(n, 0.0), gn1(n, 0.0);
  const mm_term_lists l = mol.lists(r);
  mm_pair_coefficient_shifts(u.data(), nullptr, nullptr, nullptr, q.data(), l);
  mm_angle_coefficient_shifts(u.data(), nullptr, nullptr, nullptr, q.data(), l, 0);
  mm_angle_coefficient_shifts(gn1.data(), nullptr, nullptr, nullptr, N.data(), l, 1);
  test::mm_expect_close(phi, u, 1e-14, "charge coefficients");
  test::mm_expect_close(gn, gn1, 1e-14, "coordination coefficients");
}

TEST_F(MmShortRange, TheoryMmPairEnergyEqualsMm1WithoutCoordinationTerms) {
  // Coordination coefficients off, no angles: the MM energy is the MM_1
  // pair energy plus the per-atom constants.
  build(co_bond(1));
  r = test::mm_record_from_text(std::string(kHead) + R"(eb { b0 b1 b2 a o ce ae mv m }
O 1 H 0.1 0.3 -0.2 1.1 0.2 0.5 1.2 1 6
C 1 H -0.05 0.2 0.1 0.9 0.1 0.4 0.8 0 3
C 1 O 0.2 -0.1 0.05 0.8 0.3 0.6 0.9 1 1
)" + kTail);
  ASSERT_NE(r, nullptr);
  double e1 = 0.0, e = 0.0;
  mm_bond_pairs_hess(&e1, nullptr, nullptr, nullptr, nullptr, Nw.data(), mol.lists(r));
  std::vector<double> g(3 * mol.n(), 0.0), gn(mol.n(), 0.0), phi(mol.n(), 0.0);
  mm_bonded_terms(&e, g.data(), gn.data(), phi.data(), Nw.data(), q.data(), mol.lists(r));
  // ea e - (u2 q^2 / 2 + u1 q) per atom: C, O and five H.
  auto c = [](double ea, double u1, double u2, double q0) {
    return ea - (0.5 * u2 * q0 * q0 + u1 * q0);
  };
  const double consts = c(-37.7, -0.03, 0.3, -0.05) + c(-75.0, 0.08, 0.5, -0.3) +
                        5 * c(-0.5, 0.05, 0.4, 0.1);
  EXPECT_NEAR(e, e1 + consts, 1e-12);
}

TEST_F(MmShortRange, TheoryMmAngleEnergyEqualsTheMm1AngleTerm) {
  // The angle share of the MM bonded terms (with angles less without)
  // against the MM_1 angle kernel on the same record, damped and plain
  // angles (the coefficient shifts, which add gradient terms of their own,
  // left out).
  const std::string angles(kAngles);
  build(co_bond(7));
  const int M = 3 * mol.n();
  double e0 = 0.0;
  std::vector<double> g0(M, 0.0), gn(mol.n(), 0.0), phi(mol.n(), 0.0);
  mm_bonded_terms(&e0, g0.data(), gn.data(), phi.data(), Nw.data(), q.data(), mol.lists(r));
  build(co_bond(7), angles.substr(0, angles.find("uc {")));
  double e = 0.0, ea = 0.0;
  std::vector<double> g(M, 0.0), ga(M, 0.0);
  mm_bonded_terms(&e, g.data(), gn.data(), phi.data(), Nw.data(), q.data(), mol.lists(r));
  mm_bond_angles_hess(&ea, ga.data(), nullptr, mol.lists(r));
  ASSERT_NE(ea, 0.0);
  EXPECT_NEAR(e - e0, ea, 1e-12 * (1 + std::fabs(ea)));
  for (int k = 0; k < M; ++k) EXPECT_NEAR(g[k] - g0[k], ga[k], 1e-12) << k;
}

TEST_F(MmShortRange, SbFormOtherThanZeroOrOneStops) {
  // The coordination share of a bond needs an sb form 0 or 1; form 2 is
  // refused with exit status 1 by both kernels that read it.
  mmdata_rec* w = test::mm_record_from_text(
      "ta\n 1 H\n 8 O\nfa { r0 } H 6 O 6\nqa { cq } H 0 O 0\n"
      "eb { ci w a mv m } O 1 H 0.2 0.5 0 0 0\nqb { q w a o k } O 1 H 0.1 0.5 1 2 1\n"
      "sb { si sj a o k } O 1 H 0.8 0.6 1 2 2\n");
  test::MmTermMolecule m;
  m.add(test::mm_type_of(w, "O"), 0.0, 0.0, 0.0);
  m.add(test::mm_type_of(w, "H"), 1.8, 0.0, 0.0);
  m.bonds = {{0, 1, 1}};
  const mm_term_lists l = m.lists(w);
  std::vector<double> nw(2, 0.5), q(2, 0.0);
  double e = 0.0;
  EXPECT_EXIT(mm_bond_pairs_hess(&e, nullptr, nullptr, nullptr, nullptr, nw.data(), l),
              ::testing::ExitedWithCode(1), "");
  mm_bond_flux_io io;
  io.q = q.data();
  io.Nw = nw.data();
  EXPECT_EXIT(mm_bond_charge_flux_mm1(io, l), ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace talvero::mm_short_range_test
