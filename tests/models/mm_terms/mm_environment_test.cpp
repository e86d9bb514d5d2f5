// Environment moments: the derivative arrays of A and S, the gradient and
// the Hessian of G_A . A + G_S . S against finite differences; a single
// partner has no three-body sum; direction-only entries; partners beyond
// the cut-off; sites of rank 0; S is not accumulated without A.
#include "models/mm_terms/mm_environment.hpp"

#include "mm_term_fixtures.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::mm_environment_test {
namespace {

// Direction-only (k = 1) and profiled (k = 0) entries of every rank, in
// both directions of a type pair, for bonded and near partners.
const char* const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
tb { c1 c2 c3 a o k } O 1 H 0.7 -0.4 0.3 0 0 1 H 1 O 0.5 0.6 -0.2 1.1 1.8 0
tb { c1 c2 c3 a o k } C 1 H -0.3 0.8 0.5 0.9 2.0 0 C 1 O 0.6 0.2 -0.7 0 0 1
tb { c1 c2 c3 a o k } O 1 C 0.4 -0.5 0.9 1.2 2.4 0 O 0 H 0.3 0.7 0.2 1.0 2.2 0
)";

class MmEnvironment : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    mol = test::mm_methanol_and_h(r);
    mol.near = {{1, 6}, {2, 6}};
    Lt = {3, 2, 1, 0, 2, 1, 3};
    for (int l : Lt) {
      Qt += (l + 1) * (l + 1) - 1;
      St += l;
    }
    for (int c = 0; c < Qt; ++c) GA.push_back(0.3 * std::sin(1.7 * c + 0.2));
    for (int c = 0; c < St; ++c) GS.push_back(0.2 * std::cos(1.3 * c));
  }
  std::vector<double> values(const std::vector<double>& x, bool want_S) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> A(Qt, 0.0), S(St, 0.0);
    mm_environment_io io;
    io.A = A.data();
    io.S = S.data();
    io.Lt = Lt.data();
    mm_tb_moments_mm1(io, m.lists(r));
    return want_S ? S : A;
  }
  std::vector<double> gradient(const std::vector<double>& x, double* hess = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> g(3 * m.n(), 0.0);
    mm_environment_io io;
    io.gradient = g.data();
    io.hessian = hess;
    io.GA = GA.data();
    io.GS = GS.data();
    io.Lt = Lt.data();
    mm_tb_moments_mm1(io, m.lists(r));
    return g;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<int> Lt;
  int Qt = 0, St = 0;
  std::vector<double> GA, GS;
};

// FD Jacobian (value v, coordinate k at v + m k) transposed to k m + v.
std::vector<double> by_coordinate(const std::vector<double>& J, std::size_t m) {
  const std::size_t K = J.size() / m;
  std::vector<double> t(J.size());
  for (std::size_t k = 0; k < K; ++k)
    for (std::size_t v = 0; v < m; ++v) t[k * m + v] = J[v + m * k];
  return t;
}

TEST_F(MmEnvironment, DerivativesMatchFiniteDifferences) {
  const int M = 3 * mol.n();
  std::vector<double> dA(M * Qt, 0.0), dS(M * St, 0.0);
  mm_environment_io io;
  io.dA = dA.data();
  io.dS = dS.data();
  io.Lt = Lt.data();
  mm_tb_moments_mm1(io, mol.lists(r));
  auto A = [&](const std::vector<double>& x) { return values(x, false); };
  auto S = [&](const std::vector<double>& x) { return values(x, true); };
  test::mm_expect_close(dA, by_coordinate(test::mm_fd_jacobian(A, mol.x), Qt), 1e-8, "dA");
  test::mm_expect_close(dS, by_coordinate(test::mm_fd_jacobian(S, mol.x), St), 1e-8, "dS");

  std::vector<double> hess(M * (M + 1) / 2, 0.0);
  const std::vector<double> g = gradient(mol.x, hess.data());
  auto E = [&](const std::vector<double>& x) {
    const std::vector<double> a = values(x, false), s = values(x, true);
    return std::vector<double>{std::inner_product(a.begin(), a.end(), GA.begin(), 0.0) +
                               std::inner_product(s.begin(), s.end(), GS.begin(), 0.0)};
  };
  test::mm_expect_close(g, test::mm_fd_jacobian(E, mol.x), 1e-8, "gradient");
  auto G = [&](const std::vector<double>& x) { return gradient(x); };
  test::mm_expect_close(test::unpack(hess, M), test::mm_fd_jacobian(G, mol.x), 1e-7, "hessian");
}

TEST_F(MmEnvironment, SinglePartnerDirectionsAndCutOff) {
  // H2 (rank 1) has one tb partner (O1; no H-H entry for the near H6):
  // |A|^2 = S.
  const std::vector<double> A = values(mol.x, false), S = values(mol.x, true);
  // Offsets: C0 15, O1 8, H2 3 (A); C0 3, O1 2, H2 1 (S).
  const double a2 = A[23] * A[23] + A[24] * A[24] + A[25] * A[25];
  EXPECT_NEAR(a2, S[5], 1e-14);
  EXPECT_GT(S[5], 1e-6);
  // Rank-0 site H3 takes no room; H4 (rank 2, entries 26..33) has no tb
  // entry written with H first towards C: zero entries.
  for (int c = 26; c < 34; ++c) EXPECT_EQ(A[c], 0.0) << c;
  EXPECT_EQ(S[6], 0.0);
  EXPECT_EQ(S[7], 0.0);

  // Direction-only entry (O-H, k = 1): O1's moments from H2 alone do not
  // change when H2 moves along the bond.
  test::MmTermMolecule two;
  two.add(mol.type[1], 0.0, 0.0, 0.0);
  two.add(mol.type[2], 0.6, 1.6, 0.4);
  two.bonds = {{0, 1, mm_bond_rank(r, mol.type[1], mol.type[2], 1)}};
  std::vector<int> lt{3, 0};
  auto moments = [&](double scale) {
    test::MmTermMolecule m = two;
    for (int a = 0; a < 3; ++a) m.x[3 + a] *= scale;
    std::vector<double> a(15, 0.0), s(3, 0.0);
    mm_environment_io io;
    io.A = a.data();
    io.S = s.data();
    io.Lt = lt.data();
    mm_tb_moments_mm1(io, m.lists(r));
    return a;
  };
  test::mm_expect_close(moments(1.7), moments(1.0), 1e-13, "direction only");
  // Profiled entry (H-O, k = 0): H at rank 1 against O beyond the pair's
  // cut-off (6.25 bohr) gets nothing; S without A stays untouched.
  lt = {0, 1};
  test::MmTermMolecule m = two;
  for (int a = 0; a < 3; ++a) m.x[3 + a] *= 4.0; // 7 bohr
  std::vector<double> a(3, 0.0), s(1, 0.0), s_only(1, 0.0);
  mm_environment_io io;
  io.A = a.data();
  io.S = s.data();
  io.Lt = lt.data();
  mm_tb_moments_mm1(io, m.lists(r));
  for (double v : a) EXPECT_EQ(v, 0.0);
  mm_environment_io only;
  only.S = s_only.data();
  only.Lt = lt.data();
  mm_tb_moments_mm1(only, two.lists(r));
  EXPECT_EQ(s_only[0], 0.0);
}

} // namespace
} // namespace talvero::mm_environment_test
