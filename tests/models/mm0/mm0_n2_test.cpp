// The list-based MM0 evaluation on one process: its gradient against
// central differences, translation invariance, charge conservation, the
// excluded bond, the near-list boundary and the radius check.
#include "models/mm0/mm0_n2.hpp"

#include "finite_difference.hpp"
#include "mm0_n2_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm0_n2_test {
namespace {

using test::mm0_n2_molecule;

// Sets up the runtime afresh before each test and examines the evaluation at two levels. The
// evaluate helper goes through the driver and returns energy, gradient and charges, whereas
// lists_of builds the lists from which a system is made for calling single term routines. Those
// routines add to the energy, gradient and potential they are given, so tests zero the arrays
// first and can chain calls to sum contributions.
class Mm0N2 : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 16); }
};

// Coordinates come separately from the molecule, so a displaced geometry can be evaluated with the
// same elements and bond list. The gradient and charges are handed back only when asked for.
double evaluate(const mm0data_rec* p, const mm0_n2_molecule& m, const std::vector<double>& x,
                std::vector<double>* g = nullptr, std::vector<double>* q = nullptr) {
  mm0_n2_input in;
  in.coords = x.data();
  in.z = m.z.data();
  in.klist = m.klist.data();
  in.kmult = m.kmult.data();
  in.params = p;
  in.K = m.K;
  in.n = m.n();
  double E = 0.0;
  std::vector<double> gg(3 * m.n());
  if (q) q->assign(m.n(), 0.0);
  mm0_n2_driver(&E, gg.data(), in, q ? q->data() : nullptr);
  if (g) *g = gg;
  return E;
}

mm0_n2_lists lists_of(const mm0data_rec* p, const mm0_n2_molecule& m) {
  mm0_n2_lists l;
  mm0_n2_build_lists(l, m.x.data(), m.z.data(), nullptr, m.klist.data(), m.kmult.data(), p, m.K,
                     m.n());
  return l;
}

TEST_F(Mm0N2, EveryTermContributesAndTheGradientIsTheEnergyDerivative) {
  const auto p = test::mm0_n2_params();
  const mm0_n2_molecule m = test::mm0_n2_cluster();
  const mm0_n2_lists l = lists_of(p.get(), m);
  const mm0_n2_system s = l.system(m.x.data(), p.get());
  // Each of the three geometric routines finds terms in the cluster.
  using term_fn = void (*)(double*, double*, const mm0_n2_system&);
  // Each routine gets its own zeroed energy, so a term that finds nothing cannot hide behind
  // another.
  for (term_fn f : {&mm0_n2_pair_terms, &mm0_n2_bend_terms, &mm0_n2_torsion_terms}) {
    double E = 0.0;
    std::vector<double> g(3 * m.n(), 0.0);
    f(&E, g.data(), s);
    EXPECT_GT(std::fabs(E), 1e-6);
  }
  std::vector<double> charges(m.n(), 0.0), flow(m.n(), 0.0);
  mm0_n2_charge_pairs(charges.data(), nullptr, s);
  mm0_n2_charge_triples(flow.data(), nullptr, s);
  double moved = 0.0, redistributed = 0.0;
  for (int i = 0; i < m.n(); ++i) {
    // Absolute values are summed because gains and losses of charge on different atoms could
    // cancel.
    moved += std::fabs(charges[i]);
    redistributed += std::fabs(flow[i]);
  }
  EXPECT_GT(moved, 1e-4);
  EXPECT_GT(redistributed, 1e-4);

  std::vector<double> g;
  const double E = evaluate(p.get(), m, m.x, &g);
  // Index k is axis k % 3 of atom k / 3, so 38 is the z coordinate of atom 12.
  for (int k : {0, 4, 8, 11, 20, 27, 33, 38}) {
    const double fd = test::central_difference(
        [&](double u) {
          // The driver runs anew for each displaced copy, so the difference includes whatever it
          // derives from the positions, not just the explicit distance terms.
          std::vector<double> y = m.x;
          y[k] = u;
          return evaluate(p.get(), m, y);
        },
        m.x[k], 1e-4);
    EXPECT_NEAR(g[k], fd, 1e-8) << k;
  }
  // A rigid translation changes nothing; the gradient sums to zero.
  std::vector<double> y = m.x;
  // Every atom moves by the same vector (0.7, -1.3, 2.1); only rounding may change the energy.
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += (k % 3 == 0 ? 0.7 : k % 3 == 1 ? -1.3 : 2.1);
  EXPECT_NEAR(evaluate(p.get(), m, y), E, 1e-11 * std::fabs(E));
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    // Translation invariance requires the gradient components along each axis to cancel over all
    // atoms.
    for (int a = 0; a < m.n(); ++a) sum += g[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-11);
  }
}

TEST_F(Mm0N2, AlikeArmsDoNotDependOnNumbering) {
  // The three-bonded oxygen's two order-1 hydrogens form an H-O-H angle
  // with a three-centre charge phase; numbering them the other way round
  // keeps the energy and charges and permutes the gradient.
  const auto p = test::mm0_n2_params();
  const mm0_n2_molecule m = test::mm0_n2_cluster(), w = test::mm0_n2_cluster(true);
  const int a = m.n() - 3, b = m.n() - 2;
  // The map swaps two indices and is its own inverse, so it serves for either direction of
  // renumbering.
  auto old_of = [&](int i) { return i == a ? b : i == b ? a : i; };
  std::vector<double> g, gw, q, qw;
  const double E = evaluate(p.get(), m, m.x, &g, &q), Ew = evaluate(p.get(), w, w.x, &gw, &qw);
  EXPECT_NEAR(Ew, E, 1e-12 * std::fabs(E));
  for (int i = 0; i < m.n(); ++i) {
    EXPECT_NEAR(qw[i], q[old_of(i)], 1e-12) << i;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gw[3 * i + k], g[3 * old_of(i) + k], 1e-12) << i;
  }
}

TEST_F(Mm0N2, ChargeIsConservedButForTwoQbPerOrderSpecificBond) {
  const auto p = test::mm0_n2_params();
  for (const mm0_n2_molecule& m : {test::mm0_n2_cluster(), test::mm0_n2_water_box(50)}) {
    std::vector<double> q;
    evaluate(p.get(), m, m.x, nullptr, &q);
    // Reference charges q0, plus 2 qb for every bond of order 1 or 2 between
    // O and H (qb 0.01 and -0.02); the O-O bond has qb 0.
    double expected = 0.0, total = 0.0;
    for (int i = 0; i < m.n(); ++i) {
      expected += m.z[i] == 8 ? -0.4 : 0.2;
      total += q[i];
      // A row ends at the first negative entry or after K slots; the test on k comes first so that
      // a full row is not read past its end.
      for (int k = 0; k < m.K && m.klist[m.K * i + k] >= 0; ++k) {
        const int j = m.klist[m.K * i + k], mult = m.kmult[m.K * i + k];
        // Bonds are listed from both ends, and j < i counts each once. Nuclear charges adding up
        // to 9 mean O with H. A water with one bond of each order contributes 0.02 - 0.04 = -0.02
        // to its neutral reference charges.
        if (j < i && m.z[i] + m.z[j] == 9) expected += mult == 1 ? 0.02 : -0.04;
      }
    }
    EXPECT_NEAR(total, expected, 1e-12);
  }
}

TEST_F(Mm0N2, ExcludedBondLeavesNoCoulombInteraction) {
  const auto p = test::mm0_n2_params();
  const mm0_n2_molecule m = test::mm0_n2_cluster();
  const mm0_n2_lists l = lists_of(p.get(), m);
  const mm0_n2_system s = l.system(m.x.data(), p.get());
  // Atoms 0 and 1 (O and H of order 1) carry charges, all others none.
  std::vector<double> q(m.n(), 0.0), V(m.n(), 0.0), g(3 * m.n(), 0.0);
  q[0] = -0.7;
  q[1] = 0.45;
  double E = 0.0;
  // The near routine supplies a correction to the full 1/r sum that follows. For the excluded bond
  // it must be exactly minus the bare interaction, so the two calls together leave energy,
  // potential and forces at zero.
  mm0_n2_near_coulomb(&E, g.data(), V.data(), q.data(), s);
  mm0_n2_coulomb_all_pairs(&E, g.data(), V.data(), q.data(), m.x.data(), m.n());
  EXPECT_NEAR(E, 0.0, 1e-14);
  EXPECT_NEAR(V[0], 0.0, 1e-14);
  EXPECT_NEAR(V[1], 0.0, 1e-14);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], 0.0, 1e-13) << k;
  // The second bond of the water (order 2) keeps its penetrated interaction.
  std::fill(q.begin(), q.end(), 0.0);
  // The potential and energy accumulate, so both are cleared before the second bond; the gradient
  // is not read again.
  std::fill(V.begin(), V.end(), 0.0);
  q[0] = -0.7;
  q[2] = 0.45;
  E = 0.0;
  mm0_n2_near_coulomb(&E, g.data(), V.data(), q.data(), s);
  mm0_n2_coulomb_all_pairs(&E, g.data(), V.data(), q.data(), m.x.data(), m.n());
  // Opposite charges attract, so an interaction that survives must give a negative energy.
  EXPECT_LT(E, -1e-3);
}

TEST_F(Mm0N2, OnePassElectrostaticsEqualTheCorrectionsPlusTheBlockedSum) {
  const auto p = test::mm0_n2_params();
  const mm0_n2_molecule m = test::mm0_n2_water_box(60);
  const mm0_n2_lists l = lists_of(p.get(), m);
  const mm0_n2_system s = l.system(m.x.data(), p.get());
  const int n = m.n();
  std::vector<double> q(n);
  // The charges are arbitrary and need not come from the model, since only the electrostatic
  // routines are compared.
  for (int i = 0; i < n; ++i) q[i] = std::sin(1.0 + 0.3 * i);
  std::vector<double> V(n, 0.0), g(3 * n, 0.0), V1(n, 0.0), g1(3 * n, 0.0), V2(n, 0.0),
      g2(3 * n, 0.0);
  double E = 0.0, E1 = 0.0, E2 = 0.0;
  mm0_n2_near_coulomb(&E, g.data(), V.data(), q.data(), s);
  mm0_n2_coulomb_all_pairs(&E, g.data(), V.data(), q.data(), m.x.data(), n);
  mm0_n2_coulomb_one_pass(&E1, g1.data(), V1.data(), q.data(), s);
  // The plain routine has no near corrections and is therefore compared with the bare double loop,
  // not with the other two.
  mm0_coulomb_all_pairs_plain(&E2, g2.data(), V2.data(), q.data(), m.x.data(), n);
  double bare = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double dx = m.x[3 * i] - m.x[3 * j], dy = m.x[3 * i + 1] - m.x[3 * j + 1],
                   dz = m.x[3 * i + 2] - m.x[3 * j + 2];
      bare += q[i] * q[j] / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  EXPECT_NEAR(E2, bare, 1e-11 * std::fabs(bare));
  EXPECT_NEAR(E1, E, 1e-11 * std::fabs(E));
  // The corrections must be noticeable; otherwise the one-pass routine could ignore them and still
  // agree.
  EXPECT_GT(std::fabs(E - bare), 1e-3);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(V1[i], V[i], 1e-11) << i;
  for (int k = 0; k < 3 * n; ++k) EXPECT_NEAR(g1[k], g[k], 1e-11) << k;
}

TEST_F(Mm0N2, NearPairsReachTheMeanRadiusInclusively) {
  const auto p = test::mm0_n2_params();
  // r0 of O and H: 6.0 and 4.0; the mean 5.0 is the pair cut-off.
  for (double d : {5.0, std::nextafter(5.0, 9.0), 4.999}) {
    mm0_n2_molecule m;
    m.add(8, 0.0, 0.0, 0.0);
    m.add(1, 0.0, 0.0, d);
    // The third atom is far outside the cut-off of both others, so its row must stay empty.
    m.add(1, 40.0, 0.0, 0.0);
    const mm0_n2_lists l = lists_of(p.get(), m);
    const int expected = d <= 5.0 ? 1 : 0;
    // The number of near partners of atom i is the difference of successive offsets. The pair
    // appears in the rows of both atoms, so two rows are checked.
    EXPECT_EQ(l.near_offsets[1] - l.near_offsets[0], expected) << d;
    EXPECT_EQ(l.near_offsets[2] - l.near_offsets[1], expected) << d;
    EXPECT_EQ(l.near_offsets[3] - l.near_offsets[2], 0);
  }
  // A listed neighbour of multiplicity 0 is neither a bond nor a near pair.
  mm0_n2_molecule m;
  m.add(8, 0.0, 0.0, 0.0);
  m.add(1, 0.0, 0.0, 1.8);
  // At 1.8 the pair is well within the cut-off of 5.0, so only the listing can keep it out of the
  // near list.
  m.bond(0, 1, 0);
  const mm0_n2_lists l = lists_of(p.get(), m);
  EXPECT_EQ(l.bond_offsets[2], 0);
  // The offset after the last of the two atoms is the total number of entries, so zero means both
  // rows are empty.
  EXPECT_EQ(l.near_offsets[2], 0);
}

TEST_F(Mm0N2, RadiusBelowHalfABohrStops) {
  auto p = test::mm0_n2_params();
  std::vector<int> type = {0, 1};
  std::vector<double> r(2);
  EXPECT_EQ(mm0_atom_radii(r.data(), type.data(), p.get(), 2), 0);
  EXPECT_EQ(r[0], 6.0);
  // Slot 23 of an atom row holds r0; lowering it for type 1 alone takes it just under the limit of
  // 0.5.
  p->atom[1][23] = 0.49;
  EXPECT_EQ(mm0_atom_radii(r.data(), type.data(), p.get(), 2), -1);
  const mm0_n2_molecule m = test::mm0_n2_cluster();
  // The radius routine reports the failure by its return value, whereas building the lists ends
  // the process with status 1. The exit is checked in a child process, so the test run itself
  // carries on.
  EXPECT_EXIT(lists_of(p.get(), m), ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace talvero::mm0_n2_test
