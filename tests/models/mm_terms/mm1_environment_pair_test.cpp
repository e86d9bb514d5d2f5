// Theory MM_1 environment-dependent pair energy: the single-partner limit,
// the derivatives by coordination numbers and environment moments, the
// gradient and Hessian at fixed inputs, and the total Hessian assembled
// from the mixed arrays (coordination numbers and moments as linear
// functions of the coordinates) against finite differences.
#include "models/mm_terms/mm1_environment_pair.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_environment.hpp"

#include "mm_term_fixtures.hpp"
#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

namespace talvero::mm1_environment_pair_test {
namespace {

// "fb" entries of both forms, "sb" of forms 1 and 0 with distinct shares,
// "tb" of both forms; bonded and near pairs.
const char *const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } O 1 H 0.2 0.3 -0.1 0.15 -0.2 0.1 0.3 0.05 -0.12 0 0 1
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } H 1 O -0.4 0.25 0.15 0.1 0.2 0.3 -0.2 0.1 0.05 1.0 1.9 0
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } C 1 H 0.35 -0.2 0.1 0.12 0.07 -0.09 0.2 -0.1 0.06 1.1 2.1 0
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } C 1 O 0.15 0.4 0.3 -0.1 0.2 0.1 0.05 0.1 0.2 0 0 1
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } O 0 H 0.1 -0.3 0.2 0.2 0.1 -0.1 0.1 0.2 0.3 1.2 2.0 0
sb { si sj a o k } O 1 H 0.8 0.6 1.0 2.0 1 C 1 H 0.7 0.9 0 0 0 C 1 O 0.5 0.4 0.9 2.2 1 H 0 O 0.3 0.2 1.1 2.4 1
tb { c1 c2 c3 a o k } O 1 H 0.7 -0.4 0.3 0 0 1 H 1 O 0.5 0.6 -0.2 1.1 1.8 0
tb { c1 c2 c3 a o k } C 1 H -0.3 0.8 0.5 0.9 2.0 0 C 1 O 0.6 0.2 -0.7 0 0 1
tb { c1 c2 c3 a o k } O 0 H 0.3 0.7 0.2 1.0 2.2 0
)";

// The coordination numbers n and moments A are made-up inputs here, not computed from the
// geometry. This lets a test vary x, n and A independently, or tie them together through the
// linear maps Gn and GA when the total derivative is wanted.
class MmFbTermMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    const int H = test::mm_type_of(r, "H"), C = test::mm_type_of(r, "C"),
              O = test::mm_type_of(r, "O");
    mol.add(C, 0.0, 0.0, 0.0);
    mol.add(O, 2.65, 0.1, -0.1);
    mol.add(H, 3.3, 1.7, 0.3);
    mol.add(H, -0.7, 1.9, 0.2);
    mol.add(H, -0.6, -1.0, 1.6);
    mol.add(H, 4.1, -1.9, 0.8);
    const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
              ch = mm_bond_rank(r, C, H, 1);
    mol.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}};
    mol.near = {{1, 5}, {2, 5}};
    // An atom of highest rank l stores ranks 1 to l without rank 0, which is (l + 1)^2 - 1 values.
    // The list gives 15 + 8 + 3 + 0 + 8 + 3 = 37 for Qt; atom 3 has no moments and covers the
    // empty case.
    Lt = {3, 2, 1, 0, 2, 1};
    for (int l : Lt)
      Qt += l > 0 ? (l + 1) * (l + 1) - 1 : 0;
    const int n = mol.n(), R = 3 * n;
    for (int a = 0; a < n; ++a)
      n0.push_back(1.2 + 0.4 * std::sin(1.7 * a));
    for (int c = 0; c < Qt; ++c)
      A0.push_back(0.3 * std::cos(0.9 * c + 0.4));
    // Both slope arrays keep the n or Qt values of one coordinate together: Gn[k * n + a] and GA[k
    // * Qt + c]. The assembled Hessian below relies on this order.
    for (int k = 0; k < R * n; ++k)
      Gn.push_back(0.04 * std::sin(0.37 * k + 0.1));
    for (int k = 0; k < R * Qt; ++k)
      GA.push_back(0.03 * std::cos(0.53 * k));
  }
  static std::vector<double> linear(const std::vector<double> &b, const std::vector<double> &G,
                                    const std::vector<double> &x) {
    // The length of b is also the stride in G, so the same routine serves n (6 values per
    // coordinate) and A (37 values per coordinate).
    std::vector<double> y = b;
    for (std::size_t k = 0; k < x.size(); ++k)
      for (std::size_t v = 0; v < b.size(); ++v)
        y[v] += G[k * b.size() + v] * x[k];
    return y;
  }
  // One call at x with inputs nn, AA (and dn, dA when given).
  void run(mm_fb_term_io io, const std::vector<double> &x, const std::vector<double> &nn,
           const std::vector<double> &AA) {
    test::MmTermMolecule m = mol;
    m.x = x;
    // io arrives by value, so filling in the inputs here does not touch the caller's struct. The
    // caller sets just the outputs it wants, and any n, A or Lt it had set is replaced.
    io.n = nn.data();
    io.A = AA.data();
    io.Lt = Lt.data();
    mm_fb_term_mm1(io, m.lists(r));
  }
  double energy(const std::vector<double> &x, const std::vector<double> &nn,
                const std::vector<double> &AA) {
    double e = 0.0;
    mm_fb_term_io io;
    io.energy = &e;
    run(io, x, nn, AA);
    return e;
  }
  mmdata_rec *r = nullptr;
  test::MmTermMolecule mol;
  std::vector<int> Lt;
  int Qt = 0;
  std::vector<double> n0, A0, Gn, GA;
};

TEST_F(MmFbTermMm1, SinglePartnerWithItsOwnMomentsHasNoEnergyButAMomentDerivative) {
  const int H = test::mm_type_of(r, "H"), O = test::mm_type_of(r, "O");
  test::MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.0);
  m.add(H, 1.1, 1.3, -0.4);
  m.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}};
  std::vector<int> lt = {2, 0};
  // O has rank 2 and so 3 + 5 = 8 moments, while H has none. The same A is first output of the
  // moment call and then input of the pair term, so the two calls cannot be swapped.
  std::vector<double> A(8, 0.0), GAv(8, 0.0), nn = {1.3, 0.7};
  mm_environment_io env;
  env.A = A.data();
  env.Lt = lt.data();
  mm_tb_moments_mm1(env, m.lists(r));
  double e = 0.0;
  mm_fb_term_io io;
  io.energy = &e;
  io.GA = GAv.data();
  io.n = nn.data();
  io.A = A.data();
  io.Lt = lt.data();
  mm_fb_term_mm1(io, m.lists(r));
  // O's moments consist of nothing but the contribution of its one partner, and the term does not
  // let a partner act on itself through them, so the energy cancels.
  EXPECT_NEAR(e, 0.0, 1e-15);
  // The cancellation holds at this value of A only. GA varies A with the geometry fixed, so it
  // must not vanish along with the energy.
  double norm = 0.0;
  for (double v : GAv)
    norm += v * v;
  EXPECT_GT(norm, 1e-4);
}

TEST_F(MmFbTermMm1, DerivativesAtFixedInputsAgainstFiniteDifferences) {
  const int n = mol.n(), M = 3 * n;
  // One call fills all four outputs; the checks below then compare them with separate calls that
  // request the energy or the gradient alone.
  std::vector<double> g(M, 0.0), H(M * (M + 1) / 2, 0.0), dEdn(n, 0.0), G(Qt, 0.0);
  mm_fb_term_io io;
  io.gradient = g.data();
  io.hessian = H.data();
  io.dEdn = dEdn.data();
  io.GA = G.data();
  run(io, mol.x, n0, A0);
  // As the energy is linear in n, a central difference has no truncation error. The fairly large
  // step of 1e-3 therefore costs no accuracy and keeps rounding below the 1e-10 tolerance.
  for (int a = 0; a < n; ++a) {
    std::vector<double> p = n0, m = n0;
    p[a] += 1e-3; // linear in n
    m[a] -= 1e-3;
    EXPECT_NEAR(dEdn[a], (energy(mol.x, p, A0) - energy(mol.x, m, A0)) / 2e-3, 1e-10) << a;
  }
  for (int c = 0; c < Qt; ++c) {
    std::vector<double> p = A0, m = A0;
    p[c] += 1e-3; // linear in A
    m[c] -= 1e-3;
    EXPECT_NEAR(G[c], (energy(mol.x, n0, p) - energy(mol.x, n0, m)) / 2e-3, 1e-10) << c;
  }
  // n0 and A0 stay fixed while x moves, so this is the explicit coordinate part of the gradient.
  // The tolerance grows with the size of the component.
  for (int k = 0; k < M; ++k)
    EXPECT_NEAR(g[k],
                test::mm_coordinate_difference(
                    [&](const std::vector<double> &x) { return energy(x, n0, A0); }, mol.x, k),
                1e-8 * (1 + std::fabs(g[k])))
        << k;
  const std::vector<double> fg = test::mm_fd_jacobian(
      [&](const std::vector<double> &x) {
        std::vector<double> gx(M, 0.0);
        mm_fb_term_io j;
        j.gradient = gx.data();
        run(j, x, n0, A0);
        return gx;
      },
      mol.x);
  // The packed array stores one triangle, so b stops at a; fg is a full M by M array with the
  // gradient component running fastest.
  for (int a = 0; a < M; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(test::packed_at(H, a, b), fg[a + M * b], 1e-7) << a << "," << b;
}

TEST_F(MmFbTermMm1, AssembledTotalHessianAgainstFiniteDifferences) {
  // n(x) and A(x) linear: the total Hessian is the fixed-input Hessian plus
  // the symmetrised products of dn with Dn and of dA with X.
  const int n = mol.n(), M = 3 * n;
  // Unlike the preceding test, n and A are recomputed at each x, and the chain rule adds their
  // slopes times dEdn and GA to the explicit gradient.
  auto total_gradient = [&](const std::vector<double> &x) {
    const std::vector<double> nn = linear(n0, Gn, x), AA = linear(A0, GA, x);
    std::vector<double> g(M, 0.0), dEdn(n, 0.0), G(Qt, 0.0);
    mm_fb_term_io io;
    io.gradient = g.data();
    io.dEdn = dEdn.data();
    io.GA = G.data();
    run(io, x, nn, AA);
    for (int k = 0; k < M; ++k) {
      for (int a = 0; a < n; ++a)
        g[k] += Gn[k * n + a] * dEdn[a];
      for (int c = 0; c < Qt; ++c)
        g[k] += GA[k * Qt + c] * G[c];
    }
    return g;
  };
  // The analytic side must use n and A at mol.x, the point about which the finite differences are
  // taken, and not n0 and A0.
  const std::vector<double> nn = linear(n0, Gn, mol.x), AA = linear(A0, GA, mol.x);
  std::vector<double> g(M, 0.0), H(M * (M + 1) / 2, 0.0), Dn(M * n, 0.0), X(M * Qt, 0.0);
  mm_fb_term_io io;
  io.gradient = g.data();
  io.hessian = H.data();
  io.Dn = Dn.data();
  io.X = X.data();
  // The slopes are passed in as well. The assembly below has no separate term coupling n with A,
  // so any such cross derivative has to arrive inside Dn and X.
  io.dn = Gn.data();
  io.dA = GA.data();
  run(io, mol.x, nn, AA);
  const std::vector<double> fg = test::mm_fd_jacobian(total_gradient, mol.x);
  // Each product appears with k and l exchanged to keep the sum symmetric; on the diagonal the two
  // halves are equal and count twice. Because the maps are linear, no second derivatives of n or A
  // are needed.
  for (int k = 0; k < M; ++k)
    for (int l = 0; l <= k; ++l) {
      double h = test::packed_at(H, k, l);
      for (int a = 0; a < n; ++a)
        h += Gn[k * n + a] * Dn[l * n + a] + Dn[k * n + a] * Gn[l * n + a];
      for (int c = 0; c < Qt; ++c)
        h += GA[k * Qt + c] * X[l * Qt + c] + X[k * Qt + c] * GA[l * Qt + c];
      EXPECT_NEAR(h, fg[k + M * l], 1e-7) << k << "," << l;
    }
}

TEST_F(MmFbTermMm1, CoordinationFormOtherThanConstantOrPeakIsRefused) {
  const int H = test::mm_type_of(r, "H"), C = test::mm_type_of(r, "C");
  const mm_kind_desc sb = *mm_param_kind(r, MM_SB);
  const mm_entry e = mm_slot_entry(sb, mm_pair_bond_class(r, C, H, mm_bond_rank(r, C, H, 1)));
  // The next line writes through this entry, so a failed lookup has to stop the test first.
  ASSERT_TRUE(e);
  // The first integer of the entry is its form k. The record is edited in place, which the call
  // below sees because run builds its lists from the same r.
  const_cast<int32_t *>(e.i)[0] = 2;
  // The statement runs in a child process whose standard error gtest matches, hence the
  // redirection. Atoms are numbered from 1 in the message, so "1 and 4" is the bond {0, 3}, the
  // first C-H bond in the list.
  EXPECT_EXIT(
      {
        dup2(2, 1); // the message goes to standard output
        energy(mol.x, n0, A0);
      },
      ::testing::ExitedWithCode(1), "atoms 1 and 4: sb form k = 2 is not 0 or 1");
}

} // namespace
} // namespace talvero::mm1_environment_pair_test
