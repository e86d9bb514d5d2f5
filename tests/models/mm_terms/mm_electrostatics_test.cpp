// Charge-site electrostatics: the MM_1 matrix derivatives (gradient,
// Hessian, field and potential derivatives) against central differences
// of q^T B mu; the MM short-range corrections plus the undamped all-pairs
// interaction give the MM_1 result, dealt over several process ranks;
// pair classes; blocks beyond the cut-off; rotation invariance.
#include "models/mm_terms/mm_electrostatics.hpp"

#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "runtime/run.hpp"

#include "mm_site_fixtures.hpp"
#include "molecules.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_electrostatics_test {
namespace {

// Each test runs for both values of flag, which select the site ranks in SetUp and are handed on
// to the term. The helpers read the members q, mu and ranks, so a test that replaces mu changes
// what they return.
class MmElectrostatics : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(test::mm_site_params_text);
    ASSERT_NE(r, nullptr);
    mol = test::mm_site_molecule(r);
    flag = GetParam();
    ranks = test::mm_site_ranks_of(mol, r, flag == 1);
    q = test::mm_site_charges();
    // The moments need the ranks, which fix how many components each atom has. They are stacked
    // atom by atom in mu, whose length is then the number of columns of B.
    mu = test::mm_site_moments(mol.x, ranks);
  }
  int n() const { return mol.n(); }
  std::size_t sites() const { return mu.size(); }

  // Bm of the MM_1 form at x (all pairs; with no lists every pair is far).
  std::vector<double> matrix(const std::vector<double>& x, bool lists = true) {
    test::MmTermMolecule m = mol;
    m.x = x;
    if (!lists) m.bonds.clear(), m.near.clear();
    std::vector<double> B(n() * sites());
    mm_multipole_charge_term_mm1(B.data(), nullptr, nullptr, nullptr, nullptr, mu.data(),
                                 q.data(), ranks.data(), m.lists(r), flag);
    return B;
  }
  std::vector<double> field(const std::vector<double>& x, bool lists = true) { // B^T q
    const std::vector<double> B = matrix(x, lists);
    std::vector<double> V(sites(), 0.0);
    for (int f = 0; f < n(); ++f)
      for (std::size_t c = 0; c < sites(); ++c) V[c] += q[f] * B[f * sites() + c];
    return V;
  }
  std::vector<double> potential(const std::vector<double>& x, bool lists = true) { // B mu
    const std::vector<double> B = matrix(x, lists);
    std::vector<double> phi(n(), 0.0);
    for (int f = 0; f < n(); ++f)
      for (std::size_t c = 0; c < sites(); ++c) phi[f] += B[f * sites() + c] * mu[c];
    return phi;
  }
  // The energy is q^T B mu with q and mu as they stand in the fixture. Moving x does not update
  // the moments, so differences of it give derivatives at fixed moments.
  double energy(const std::vector<double>& x) {
    const std::vector<double> phi = potential(x);
    double e = 0.0;
    for (int f = 0; f < n(); ++f) e += q[f] * phi[f];
    return e;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  int flag = 0;
  std::vector<int> ranks;
  std::vector<double> q, mu;
};

TEST_P(MmElectrostatics, AllPairDerivativesMatchFiniteDifferences) {
  const int N = n(), M3 = 3 * N;
  std::vector<double> grad(M3, 0.0), hess(M3 * (M3 + 1) / 2, 0.0), dV(M3 * sites(), 0.0),
      dphi(M3 * N, 0.0);
  // One call fills the four derivative outputs, while the lambda below asks for the gradient
  // alone. The Hessian is compared with differences of that gradient, which loses fewer digits
  // than second differences of the energy.
  mm_multipole_charge_term_mm1(nullptr, grad.data(), hess.data(), dV.data(), dphi.data(),
                               mu.data(), q.data(), ranks.data(), mol.lists(r), flag);
  auto gradient = [&](const std::vector<double>& x) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> g(M3, 0.0);
    mm_multipole_charge_term_mm1(nullptr, g.data(), nullptr, nullptr, nullptr, mu.data(),
                                 q.data(), ranks.data(), m.lists(r), flag);
    return g;
  };
  test::mm_expect_close(
      grad, test::mm_fd_jacobian([&](const auto& x) { return std::vector{energy(x)}; }, mol.x),
      1e-8, "gradient");
  test::mm_expect_close(test::unpack(hess, M3), test::mm_fd_jacobian(gradient, mol.x), 1e-7,
                        "hessian");
  test::mm_expect_close(dV, test::mm_fd_jacobian([&](const auto& x) { return field(x); }, mol.x),
                        1e-8, "dV/dx");
  test::mm_expect_close(dphi,
                        test::mm_fd_jacobian([&](const auto& x) { return potential(x); }, mol.x),
                        1e-8, "dphi/dx");
}

TEST_P(MmElectrostatics, ShortRangePartsPlusUndampedPairsGiveTheFullInteraction) {
  const int N = n(), M3 = 3 * N;
  const std::vector<double> V1 = field(mol.x), phi1 = potential(mol.x);
  // Without lists each pair counts as far and enters undamped. The short-range term must add
  // exactly what separates this start from V1, phi1 and g1; for an excluded bond that means
  // cancelling the bare interaction.
  const std::vector<double> V0 = field(mol.x, false), phi0 = potential(mol.x, false);
  std::vector<double> g1(M3, 0.0), g0(M3, 0.0);
  mm_multipole_charge_term_mm1(nullptr, g1.data(), nullptr, nullptr, nullptr, mu.data(),
                               q.data(), ranks.data(), mol.lists(r), flag);
  {
    test::MmTermMolecule m = mol;
    m.bonds.clear(), m.near.clear();
    mm_multipole_charge_term_mm1(nullptr, g0.data(), nullptr, nullptr, nullptr, mu.data(),
                                 q.data(), ranks.data(), m.lists(r), flag);
  }
  const RunState saved = run_state;
  for (int P : {1, 2, 3}) {
    // Fresh copies of the undamped parts for each P. The term adds to its outputs, so calling it
    // once per simulated rank on the same arrays does the work of the sum over processes; a pair
    // taken twice or left out would show as a difference.
    std::vector<double> V = V0, phi = phi0, g = g0;
    for (int rank = 0; rank < P; ++rank) {
      run_state.nproc = P;
      run_state.rank = rank;
      mm_multipole_charge_term(V.data(), phi.data(), g.data(), mu.data(), q.data(),
                               ranks.data(), mol.lists(r), flag);
    }
    // The true rank and process count come back before the checks, so the next P and the later
    // tests do not start from a simulated rank.
    run_state = saved;
    test::mm_expect_close(V, V1, 1e-12, "V");
    test::mm_expect_close(phi, phi1, 1e-12, "phi");
    test::mm_expect_close(g, g1, 1e-12, "gradient");
  }
  // The field pass alone reads no moments.
  std::vector<double> V = V0;
  mm_multipole_charge_term(V.data(), nullptr, nullptr, nullptr, q.data(), ranks.data(),
                           mol.lists(r), flag);
  test::mm_expect_close(V, V1, 1e-12, "V without moments");
}

TEST_P(MmElectrostatics, EnergyIsInvariantUnderRigidMotion) {
  std::vector<double> x = mol.x;
  test::move_rigidly(x.data(), n(), 5u, {1.2, -0.7, 0.4});
  const double e0 = energy(mol.x);
  // The moments are rebuilt from the moved coordinates, since the old ones would keep their
  // orientation while the molecule turns. e0 must be taken before this, because energy() reads the
  // member mu.
  mu = test::mm_site_moments(x, ranks);
  // Guards against a vacuous pass, where both energies would agree by being nearly zero.
  EXPECT_GT(std::fabs(e0), 1e-3);
  EXPECT_NEAR(energy(x), e0, 1e-12);
}

TEST_P(MmElectrostatics, PairClasses) {
  const std::vector<double> B = matrix(mol.x), B0 = matrix(mol.x, false);
  const std::size_t S = sites();
  // Start of each atom's components in a row of B, with the total at the end. Rank L takes (L +
  // 1)^2 - 1 places, that is ranks 1 to L without the charge: 3 for L = 1, 8 for L = 2. A rank
  // below 1 takes none.
  const std::vector<std::size_t> off = [&] {
    std::vector<std::size_t> o(1, 0);
    for (int L : ranks) o.push_back(o.back() + (L < 1 ? 0 : (L + 1) * (L + 1) - 1));
    return o;
  }();
  auto block = [&](const std::vector<double>& m, int f, int i, std::size_t c) {
    // Element for charge f and component c of the site on atom i; c must stay below off[i + 1] -
    // off[i], or it runs into the next atom's site.
    return m[f * S + off[i] + c];
  };
  // The columns of atom 0's site against the charges of the other atoms. Pairs the damping does
  // not reach are compared exactly, because they must take the same path with and without lists.
  for (std::size_t c = 0; c < off[1]; ++c) {
    EXPECT_EQ(block(B, 1, 0, c), 0.0);           // excluded bond: nothing
    EXPECT_NE(block(B, 2, 0, c), block(B0, 2, 0, c)); // generic bond: damped
    EXPECT_NE(block(B, 3, 0, c), block(B0, 3, 0, c)); // near pair: damped
    EXPECT_EQ(block(B, 5, 0, c), block(B0, 5, 0, c)); // near, beyond the cut-off
    EXPECT_EQ(block(B, 4, 0, c), block(B0, 4, 0, c)); // far pair: bare
    EXPECT_NE(block(B, 3, 0, c), 0.0);                // a site-less atom is a partner
  }
  // The columns of atom 1's site. The bond to atom 0 must vanish here as well, since the charge on
  // 0 and the site on 1 form a separate block from the one tested above.
  for (std::size_t c = 0; c < off[2] - off[1]; ++c) {
    EXPECT_EQ(block(B, 0, 1, c), 0.0);                // excluded from both ends
    EXPECT_EQ(block(B, 6, 1, c), block(B0, 6, 1, c)); // near, beyond the cut-off
  }
  EXPECT_EQ(off[4], off[3]); // the C atom has no site
}

INSTANTIATE_TEST_SUITE_P(Passes, MmElectrostatics, ::testing::Values(0, 1));

TEST(MmElectrostaticsBlocks, BeyondTheCutOffTheDampingIsExactlyOff) {
  // The points differ by (3.7, 2.5, -2.1), a distance of about 4.93, beyond the cut-off of 4.0
  // passed below. M = 15 is (3 + 1)^2 - 1, the components of ranks 1 to 3.
  const double A[3] = {0.4, -0.3, 0.2}, Bf[3] = {4.1, 2.2, -1.9}, p[3] = {1.3, 1.1, 0.9};
  const int L = 3, M = 15;
  // Ten rows for derivative order 2: the value, 3 first and 6 second derivatives.
  double bare[10 * 15], full[10 * 15], rest[10 * 15];
  // The argument after p picks the form: 0 the bare interaction, 1 the damped one, -1 only the
  // correction that turns bare into damped. Beyond the cut-off the second must equal the first bit
  // for bit and the third must be zero.
  mm_multipole_charge_blocks(bare, A, Bf, nullptr, 0, L, 0.0, 0.0, 2);
  mm_multipole_charge_blocks(full, A, Bf, p, 1, L, 1.2, 4.0, 2);
  mm_multipole_charge_blocks(rest, A, Bf, p, -1, L, 1.2, 4.0, 2);
  for (int k = 0; k < 10 * M; ++k) {
    EXPECT_EQ(full[k], bare[k]) << k;
    EXPECT_EQ(rest[k], 0.0) << k;
  }
  // The stack holds each rank's site-point block in its place.
  double one[10 * 7];
  for (int l = 1; l <= L; ++l) {
    mm_site_pair_block(one, A, Bf, 0, l, 0, 0.0, 0.0, 0.0, 2);
    for (int k = 0; k < 10; ++k)
      for (int m = 0; m < 2 * l + 1; ++m) EXPECT_EQ(bare[k * M + l * l - 1 + m], one[k * (2 * l + 1) + m]);
  }
}

} // namespace
} // namespace talvero::mm_electrostatics_test
