// Site-multipole pair electrostatics: the MM_1 matrix derivatives
// (gradient, Hessian, both field derivatives) against central differences
// of the pair energy, for the permanent set with its self term and for the
// induced-permanent coupling; the MM short-range corrections plus the
// undamped all-pairs interaction give the MM_1 result over several process
// ranks; rotation invariance.
#include "models/mm_terms/mm_multipole_pairs.hpp"

#include "runtime/run.hpp"

#include "mm_site_fixtures.hpp"
#include "molecules.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_multipole_pairs_test {
namespace {

class MmMultipolePairs : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(test::mm_site_params_text);
    ASSERT_NE(r, nullptr);
    mol = test::mm_site_molecule(r);
    flag = GetParam();
    LB = test::mm_site_ranks_of(mol, r, false);
    LA = flag == 0 ? LB : test::mm_site_ranks_of(mol, r, true);
    moments(mol.x);
  }
  void moments(const std::vector<double>& x) {
    mu = test::mm_site_moments(x, LB);
    mu_a = test::mm_site_moments(x, LA);
    if (flag == 1)
      for (double& v : mu_a) v *= -0.6; // a set distinct from the permanent one
  }
  int n() const { return mol.n(); }
  std::size_t nA() const { return mu_a.size(); }
  std::size_t nB() const { return mu.size(); }

  // The full matrix (flag 0: symmetric nA x nA; flag 1: nA x nB), column by
  // column, at x (with no lists every pair is far).
  std::vector<double> matrix(const std::vector<double>& x, bool lists = true) {
    test::MmTermMolecule m = mol;
    m.x = x;
    if (!lists) m.bonds.clear(), m.near.clear();
    const std::size_t size = flag == 0 ? nA() * (nA() + 1) / 2 : nA() * nB();
    std::vector<double> P(size);
    mm_multipole_pair_term_mm1(P.data(), nullptr, nullptr, nullptr, nullptr, mu_a.data(),
                               mu.data(), LA.data(), LB.data(), m.lists(r), flag);
    return flag == 0 ? test::unpack(P, static_cast<int>(nA())) : P;
  }
  std::vector<double> field_a(const std::vector<double>& x, bool lists = true) { // P mu
    const std::vector<double> P = matrix(x, lists);
    std::vector<double> V(nA(), 0.0);
    for (std::size_t b = 0; b < nB(); ++b)
      for (std::size_t a = 0; a < nA(); ++a) V[a] += P[a + nA() * b] * mu[b];
    return V;
  }
  std::vector<double> field_b(const std::vector<double>& x, bool lists = true) { // P^T mu_a
    const std::vector<double> P = matrix(x, lists);
    std::vector<double> V(nB(), 0.0);
    for (std::size_t b = 0; b < nB(); ++b)
      for (std::size_t a = 0; a < nA(); ++a) V[b] += P[a + nA() * b] * mu_a[a];
    return V;
  }
  // Flag 0: 1/2 mu^T P mu; flag 1: mu_a^T P mu.
  double energy(const std::vector<double>& x) {
    const std::vector<double> V = field_a(x);
    double e = 0.0;
    for (std::size_t a = 0; a < nA(); ++a) e += mu_a[a] * V[a];
    return flag == 0 ? 0.5 * e : e;
  }
  std::vector<double> gradient(const std::vector<double>& x, bool lists = true) {
    test::MmTermMolecule m = mol;
    m.x = x;
    if (!lists) m.bonds.clear(), m.near.clear();
    std::vector<double> g(3 * n(), 0.0);
    mm_multipole_pair_term_mm1(nullptr, g.data(), nullptr, nullptr, nullptr, mu_a.data(),
                               mu.data(), LA.data(), LB.data(), m.lists(r), flag);
    return g;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  int flag = 0;
  std::vector<int> LA, LB;
  std::vector<double> mu_a, mu;
};

TEST_P(MmMultipolePairs, AllPairDerivativesMatchFiniteDifferences) {
  const int M3 = 3 * n();
  std::vector<double> grad(M3, 0.0), hess(M3 * (M3 + 1) / 2, 0.0), dVA(M3 * nA(), 0.0),
      dVB(M3 * nB(), 0.0);
  // Flag 0: one field, V = dE/dmu, takes both derivative parts.
  double* dVBout = flag == 0 ? dVA.data() : dVB.data();
  mm_multipole_pair_term_mm1(nullptr, grad.data(), hess.data(), dVA.data(), dVBout, mu_a.data(),
                             mu.data(), LA.data(), LB.data(), mol.lists(r), flag);
  test::mm_expect_close(
      grad, test::mm_fd_jacobian([&](const auto& x) { return std::vector{energy(x)}; }, mol.x),
      1e-8, "gradient");
  test::mm_expect_close(test::unpack(hess, M3),
                        test::mm_fd_jacobian([&](const auto& x) { return gradient(x); }, mol.x),
                        1e-7, "hessian");
  test::mm_expect_close(
      dVA, test::mm_fd_jacobian([&](const auto& x) { return field_a(x); }, mol.x), 1e-8, "dVA");
  if (flag == 1)
    test::mm_expect_close(
        dVB, test::mm_fd_jacobian([&](const auto& x) { return field_b(x); }, mol.x), 1e-8,
        "dVB");
}

TEST_P(MmMultipolePairs, ShortRangePartsPlusUndampedPairsGiveTheFullInteraction) {
  const std::vector<double> VA1 = field_a(mol.x), VB1 = field_b(mol.x), g1 = gradient(mol.x);
  std::vector<double> VA0 = field_a(mol.x, false), VB0 = field_b(mol.x, false);
  const std::vector<double> g0 = gradient(mol.x, false);
  if (flag == 0) {
    // The all-pairs part holds no self term: take the diagonal of the
    // pa entries (v1, v2, v3 by rank) out again.
    const int O = test::mm_type_of(r, "O");
    std::size_t k = 0;
    for (int i = 0; i < n(); ++i)
      for (int l = 1; l <= LB[i]; ++l)
        for (int m = 0; m < 2 * l + 1; ++m, ++k) {
          const double v = mol.type[i] == O ? (l == 1 ? 0.7 : l == 2 ? 0.6 : 0.5)
                                            : (l == 1 ? 0.9 : l == 2 ? 0.4 : 0.3);
          VA0[k] -= v * mu[k];
        }
  }
  const RunState saved = run_state;
  for (int P : {1, 2, 3}) {
    std::vector<double> VA = VA0, VB = VB0, g = g0;
    for (int rank = 0; rank < P; ++rank) {
      run_state.nproc = P;
      run_state.rank = rank;
      if (flag == 0) // one field: V = dE/dmu
        mm_multipole_pair_term(VA.data(), VA.data(), g.data(), mu_a.data(), mu.data(),
                               LA.data(), LB.data(), mol.lists(r), flag);
      else
        mm_multipole_pair_term(VA.data(), VB.data(), g.data(), mu_a.data(), mu.data(),
                               LA.data(), LB.data(), mol.lists(r), flag);
    }
    run_state = saved;
    test::mm_expect_close(VA, VA1, 1e-12, "VA");
    if (flag == 1) test::mm_expect_close(VB, VB1, 1e-12, "VB");
    test::mm_expect_close(g, g1, 1e-12, "gradient");
  }
  if (flag == 1) { // the field pass at the induced sites reads no induced moments
    std::vector<double> VA = VA0;
    mm_multipole_pair_term(VA.data(), nullptr, nullptr, nullptr, mu.data(), LA.data(),
                           LB.data(), mol.lists(r), flag);
    test::mm_expect_close(VA, VA1, 1e-12, "VA without induced moments");
  }
}

TEST_P(MmMultipolePairs, EnergyIsInvariantUnderRigidMotion) {
  const double e0 = energy(mol.x);
  std::vector<double> x = mol.x;
  test::move_rigidly(x.data(), n(), 9u, {-0.8, 1.5, 0.3});
  moments(x);
  EXPECT_GT(std::fabs(e0), 1e-3);
  EXPECT_NEAR(energy(x), e0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Passes, MmMultipolePairs, ::testing::Values(0, 1));

TEST(MmMultipolePairBlocks, StackHoldsEachRankPairInItsPlace) {
  const double A[3] = {0.4, -0.3, 0.2}, B[3] = {1.9, 1.2, -0.9};
  const double pA[3] = {1.3, 1.1, 0.9}, pB[3] = {0.8, 1.4, 1.0};
  const int LA = 3, LB = 2, MA = 15, MB = 8;
  std::vector<double> stack(10 * MA * MB), one(10 * 49);
  mm_multipole_pair_blocks(stack.data(), A, B, pA, pB, 1, 6.0, LA, LB, 2);
  for (int h = 1; h <= LB; ++h)
    for (int g = 1; g <= LA; ++g) {
      const double p1 = 2.0 * pA[g - 1] * pB[h - 1] / (pA[g - 1] + pB[h - 1]);
      mm_site_pair_block(one.data(), A, B, 1, g, h, p1, 0.0, 6.0, 2);
      const int ng = 2 * g + 1, nh = 2 * h + 1;
      for (int k = 0; k < 10; ++k)
        for (int b = 0; b < nh; ++b)
          for (int a = 0; a < ng; ++a)
            EXPECT_EQ(stack[k * MA * MB + (g * g - 1 + a) + MA * (h * h - 1 + b)],
                      one[k * ng * nh + a + ng * b]);
    }
}

} // namespace
} // namespace talvero::mm_multipole_pairs_test
