// The damped inverse-sixth pair term: the pair kernels against finite
// differences and their closed limits (undamped beyond the cut-off, the
// plain Tang-Toennies series inside it); the MM_1 pass (pair matrix,
// gradient, Hessian, coefficient derivatives) against closed forms and
// finite differences; the two dealt MM passes against finite differences,
// over several ranks, and against the MM_1 energy and gradient with unit
// c6 coefficients.
#include "models/mm_terms/mm_inverse_sixth.hpp"

#include "runtime/run.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::mm_inverse_sixth_test {
namespace {

// 1 - e^-y sum_{k <= n} y^k / k!.
double tang_toennies(int n, double y) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= n; ++k) sum += (term *= y / k);
  return 1.0 - std::exp(-y) * sum;
}

// Types H and O; the O-H bond class is excluded (mv 0), the H-H one is not.
std::string params(double c6_h, double c6_o) {
  return "ta\n 1 H\n 8 O\nfa { r0 } H 4.0 O 5.0\nqa { a c6 m6 } H 1.3 " + std::to_string(c6_h) +
         " 1 O 1.1 " + std::to_string(c6_o) + " 2\neb { mv } O 1 H 0 H 1 H 1\n";
}

class MmInverseSixth : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  // A water dimer: O-H bonds (excluded), an H-H bond of the first water
  // (listed), near pairs H2-O3 (inside its cut-off 4.5) and O0-O3 (beyond
  // 5.0), the other pairs far.
  void build(double c6_h, double c6_o) {
    r = test::mm_record_from_text(params(c6_h, c6_o));
    ASSERT_NE(r, nullptr);
    const int H = test::mm_type_of(r, "H"), O = test::mm_type_of(r, "O");
    mol = {};
    mol.add(O, 0.0, 0.0, 0.0);
    mol.add(H, 1.81, 0.0, 0.1);
    mol.add(H, -0.45, 1.75, -0.05);
    mol.add(O, 0.3, 5.3, 0.4);
    mol.add(H, 1.1, 6.8, 0.2);
    mol.add(H, -1.4, 5.9, -0.3);
    const int oh = mm_bond_rank(r, O, H, 1), hh = mm_bond_rank(r, H, H, 1);
    mol.bonds = {{0, 1, oh}, {0, 2, oh}, {3, 4, oh}, {3, 5, oh}, {1, 2, hh}};
    mol.near = {{2, 3}, {0, 3}};
    gamma = {1.3, 0.7, 0.9, 1.1, 0.6, 0.8};
  }
  double mm1_energy(const std::vector<double>& x, const std::vector<double>& g) {
    const int n = mol.n();
    std::vector<double> P(n * (n + 1) / 2, 0.0);
    test::MmTermMolecule m = mol;
    m.x = x;
    mm_c6_mm1_out out;
    out.pair = P.data();
    mm_c6_term_mm1(out, g.data(), m.lists(r));
    double e = 0.0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k) e += g[i] * g[k] * P[i * (i + 1) / 2 + k];
    return e;
  }
  // Both MM passes on the ranks 0 .. P-1 in turn; returns the energy.
  double mm_energy(const std::vector<double>& x, std::vector<double>* dEdg,
                   std::vector<double>* grad, int P = 1) {
    const int n = mol.n();
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> d(n, 0.0), gr(3 * n, 0.0);
    const RunState saved = run_state;
    for (int rank = 0; rank < P; ++rank) {
      run_state.nproc = P;
      run_state.rank = rank;
      mm_c6_all_pairs_term(d.data(), gr.data(), gamma.data(), m.x.data(), n);
      mm_c6_damped_term(d.data(), gr.data(), gamma.data(), m.lists(r));
    }
    run_state = saved;
    double e = 0.0;
    for (int i = 0; i < n; ++i) e += 0.5 * gamma[i] * d[i];
    if (dEdg) *dEdg = d;
    if (grad) *grad = gr;
    return e;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<double> gamma;
};

TEST_F(MmInverseSixth, PairKernelsMatchFiniteDifferences) {
  struct Case {
    int n, full;
    double beta, rc;
    std::vector<double> A;
  };
  const std::vector<double> B{0.2, -0.3, 0.1};
  const Case cases[] = {
      {6, 1, 1.2, 6.0, {1.9, 0.8, -0.6}},  // inside, plain series
      {6, 0, 1.2, 6.0, {1.9, 0.8, -0.6}},  // remainder
      {7, 1, 0.9, 4.0, {2.9, 1.6, 1.1}},   // inside, in the cut-off blend
      {5, 0, 1.0, 3.0, {3.1, 1.2, -0.4}},  // beyond: zero remainder
      {6, 1, 1.0, 3.0, {3.1, 1.2, -0.4}},  // beyond: plain 1/r^6
  };
  for (const Case& c : cases) {
    auto value = [&](const std::vector<double>& A) {
      double o[10];
      mm_damped_inverse_sixth(o, A.data(), B.data(), c.n, c.full, 0, c.beta, c.rc);
      return std::vector<double>{o[0]};
    };
    auto grad = [&](const std::vector<double>& A) {
      double o[10];
      mm_damped_inverse_sixth(o, A.data(), B.data(), c.n, c.full, 1, c.beta, c.rc);
      return std::vector<double>{o[1], o[2], o[3]};
    };
    double o[10];
    mm_damped_inverse_sixth(o, c.A.data(), B.data(), c.n, c.full, 2, c.beta, c.rc);
    test::mm_expect_close({o[1], o[2], o[3]}, test::mm_fd_jacobian(value, c.A, 1e-4), 1e-8,
                          "damped gradient");
    const auto J = test::mm_fd_jacobian(grad, c.A, 1e-4); // J[a + 3 b] = d g_a / d A_b
    std::vector<double> H(6);
    for (int a = 0, t = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b) H[t++] = J[a + 3 * b];
    test::mm_expect_close(std::vector<double>(o + 4, o + 10), H, 1e-7, "damped second derivatives");
  }
  // The undamped kernel.
  const std::vector<double> A{1.4, -0.9, 0.7};
  auto value = [&](const std::vector<double>& X) {
    double o[10];
    mm_inverse_sixth_derivs(o, X.data(), B.data(), 0);
    return std::vector<double>{o[0]};
  };
  auto grad = [&](const std::vector<double>& X) {
    double o[10];
    mm_inverse_sixth_derivs(o, X.data(), B.data(), 1);
    return std::vector<double>{o[1], o[2], o[3]};
  };
  double o[10];
  mm_inverse_sixth_derivs(o, A.data(), B.data(), 2);
  const double r2 = 1.2 * 1.2 + 0.6 * 0.6 + 0.6 * 0.6;
  EXPECT_NEAR(o[0], 1.0 / (r2 * r2 * r2), 1e-15);
  test::mm_expect_close({o[1], o[2], o[3]}, test::mm_fd_jacobian(value, A, 1e-5), 1e-8,
                        "gradient");
  const auto J = test::mm_fd_jacobian(grad, A, 1e-5);
  std::vector<double> H(6);
  for (int a = 0, t = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) H[t++] = J[a + 3 * b];
  test::mm_expect_close(std::vector<double>(o + 4, o + 10), H, 1e-7, "second derivatives");
}

TEST_F(MmInverseSixth, ClosedLimitsOfTheDampedKernel) {
  const double A[3] = {2.0, 1.0, -0.5}, B[3] = {0.0, 0.0, 0.0};
  const double r = std::sqrt(5.25), s = 1.0 / (5.25 * 5.25 * 5.25);
  double d[10], u[10];
  mm_inverse_sixth_derivs(u, A, B, 2);
  // Beyond the cut-off: the whole kernel is 1/r^6 exactly, the remainder 0.
  mm_damped_inverse_sixth(d, A, B, 6, 1, 2, 1.2, r);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(d[k], u[k]) << k;
  mm_damped_inverse_sixth(d, A, B, 6, 0, 2, 1.2, 2.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(d[k], 0.0) << k;
  // Well inside (beta r far below the blend of the cut-off): the
  // Tang-Toennies series.
  for (int n : {5, 6, 8}) {
    mm_damped_inverse_sixth(d, A, B, n, 1, 0, 1.1, 9.0);
    EXPECT_NEAR(d[0], tang_toennies(n, 1.1 * r) * s, 1e-15 * s) << n;
    mm_damped_inverse_sixth(d, A, B, n, 0, 0, 1.1, 9.0);
    EXPECT_NEAR(d[0], (tang_toennies(n, 1.1 * r) - 1.0) * s, 1e-15 * s) << n;
  }
}

TEST_F(MmInverseSixth, Mm1PairMatrixAndDerivatives) {
  build(0.8, 1.2);
  const int n = mol.n(), M = 3 * n;
  std::vector<double> P(n * (n + 1) / 2, -7.0), g(M, 0.0), H(M * (M + 1) / 2, 0.0),
      G(static_cast<std::size_t>(M) * n, 0.0);
  mm_c6_mm1_out out{P.data(), g.data(), H.data(), G.data()};
  mm_c6_term_mm1(out, gamma.data(), mol.lists(r));
  auto at = [&](int i, int k) { return P[i * (i + 1) / 2 + k]; };
  auto r6 = [&](int i, int k) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c) s += std::pow(mol.x[3 * i + c] - mol.x[3 * k + c], 2);
    return s * s * s;
  };
  // Closed forms: excluded O-H bonds 0; far pairs -c6 c6 / r^6; the near
  // O-O pair beyond its cut-off undamped; the diagonal 0.
  EXPECT_EQ(at(1, 0), 0.0);
  EXPECT_EQ(at(5, 3), 0.0);
  EXPECT_NEAR(at(4, 1), -0.8 * 0.8 / r6(4, 1), 1e-15);
  EXPECT_NEAR(at(5, 0), -1.2 * 0.8 / r6(5, 0), 1e-15);
  EXPECT_NEAR(at(3, 0), -1.2 * 1.2 / r6(3, 0), 1e-15);
  for (int i = 0; i < n; ++i) EXPECT_EQ(at(i, i), 0.0);
  // The listed H-H bond and the H-O near pair: damping of order
  // (1 + 1) / 2 + 5 = 6 and (1 + 2) / 2 + 5 = 6 (integer halves), steepness
  // the harmonic mean, cut-off the mean r0.
  double v[10];
  mm_damped_inverse_sixth(v, &mol.x[3], &mol.x[6], 6, 1, 0, 1.3, 4.0);
  EXPECT_NEAR(at(2, 1), -0.64 * v[0], 1e-15);
  mm_damped_inverse_sixth(v, &mol.x[6], &mol.x[9], 6, 1, 0, 2.0 * 1.3 * 1.1 / 2.4, 4.5);
  EXPECT_NEAR(at(3, 2), -0.96 * v[0], 1e-15);
  EXPECT_LT(std::fabs(at(3, 2)), 0.96 / r6(3, 2)); // damped

  auto energy = [&](const std::vector<double>& x) {
    return std::vector<double>{mm1_energy(x, gamma)};
  };
  test::mm_expect_close(g, test::mm_fd_jacobian(energy, mol.x), 1e-8, "gradient");
  auto gradient = [&](const std::vector<double>& x) {
    std::vector<double> gg(M, 0.0);
    test::MmTermMolecule m = mol;
    m.x = x;
    mm_c6_mm1_out o;
    o.gradient = gg.data();
    mm_c6_term_mm1(o, gamma.data(), m.lists(r));
    return gg;
  };
  const auto J = test::mm_fd_jacobian(gradient, mol.x);
  std::vector<double> Hfd(H.size());
  for (int a = 0; a < M; ++a)
    for (int b = 0; b <= a; ++b) Hfd[a * (a + 1) / 2 + b] = J[a + M * b];
  test::mm_expect_close(H, Hfd, 1e-7, "second derivatives");
  auto by_gamma = [&](const std::vector<double>& y) {
    std::vector<double> gg(M, 0.0);
    mm_c6_mm1_out o;
    o.gradient = gg.data();
    mm_c6_term_mm1(o, y.data(), mol.lists(r));
    return gg;
  };
  // G row 3a + c, column b = d grad / d gamma_b = J[(3a + c) + M b].
  const auto Jg = test::mm_fd_jacobian(by_gamma, gamma);
  std::vector<double> Gfd(G.size());
  for (int row = 0; row < M; ++row)
    for (int b = 0; b < n; ++b) Gfd[row * n + b] = Jg[row + M * b];
  test::mm_expect_close(G, Gfd, 1e-8, "gradient by the coefficients");
}

TEST_F(MmInverseSixth, TheoryMmPassesMatchDifferencesRanksAndMm1) {
  build(1.0, 1.0); // unit c6: the MM_1 pair matrix is the MM one
  const int n = mol.n();
  std::vector<double> dEdg, grad;
  const double e = mm_energy(mol.x, &dEdg, &grad);
  EXPECT_NEAR(e, mm1_energy(mol.x, gamma), 1e-14);
  std::vector<double> g1(3 * n, 0.0);
  mm_c6_mm1_out o;
  o.gradient = g1.data();
  mm_c6_term_mm1(o, gamma.data(), mol.lists(r));
  test::mm_expect_close(grad, g1, 1e-12, "gradient against MM_1");

  auto energy = [&](const std::vector<double>& x) {
    return std::vector<double>{mm_energy(x, nullptr, nullptr)};
  };
  test::mm_expect_close(grad, test::mm_fd_jacobian(energy, mol.x), 1e-8, "gradient");
  const std::vector<double> g0 = gamma;
  auto by_gamma = [&](const std::vector<double>& y) {
    gamma = y;
    const double ee = mm_energy(mol.x, nullptr, nullptr);
    gamma = g0;
    return std::vector<double>{ee};
  };
  test::mm_expect_close(dEdg, test::mm_fd_jacobian(by_gamma, g0), 1e-9, "dE/dgamma");

  std::vector<double> d3, g3;
  EXPECT_NEAR(mm_energy(mol.x, &d3, &g3, 3), e, 1e-14);
  test::mm_expect_close(d3, dEdg, 1e-13, "dE/dgamma over three ranks");
  test::mm_expect_close(g3, grad, 1e-13, "gradient over three ranks");
}

TEST_F(MmInverseSixth, RemainderPassDropsPairsBeyondTheCutoffAndUndoesExcluded) {
  build(1.0, 1.0);
  const int O = test::mm_type_of(r, "O"), H = test::mm_type_of(r, "H");
  // A listed O-O pair beyond its cut-off: no remainder.
  test::MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.0);
  m.add(O, 0.0, 0.0, 5.5);
  m.near = {{0, 1}};
  std::vector<double> d(2, 0.0), g(6, 0.0), one{1.0, 1.0};
  mm_c6_damped_term(d.data(), g.data(), one.data(), m.lists(r));
  for (int k = 0; k < 2; ++k) EXPECT_EQ(d[k], 0.0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(g[k], 0.0);
  // An excluded O-H bond: the remainder cancels the all-pairs pass.
  test::MmTermMolecule b;
  b.add(O, 0.0, 0.0, 0.0);
  b.add(H, 0.3, 0.2, 1.8);
  b.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}};
  mm_c6_damped_term(d.data(), g.data(), one.data(), b.lists(r));
  mm_c6_all_pairs_term(d.data(), g.data(), one.data(), b.x.data(), 2);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(d[k], 0.0, 1e-15);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], 0.0, 1e-15);
}

} // namespace
} // namespace talvero::mm_inverse_sixth_test
