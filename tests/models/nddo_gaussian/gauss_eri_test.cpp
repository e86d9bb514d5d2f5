// Two-electron supermatrix over the Gaussian atom functions: s-function
// elements against the closed form through F0, the 8-fold packing read the
// same from every index order, the set limit k, the shell restrictions of
// the block, the gradient contraction against finite differences and for a
// unit density element, and the one-centre-row forms stopping with a
// message.
#include "models/nddo_gaussian/gauss_eri.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace gauss_eri_test {
namespace {

using Vec = std::vector<double>;

std::size_t super_index(int p, int q, int r, int s) {
  const std::size_t P = test::packed_index(p, q), R = test::packed_index(r, s);
  return std::max(P, R) * (std::max(P, R) + 1) / 2 + std::min(P, R);
}

int functions(const test::GaussMolecule& m, bool with_v) {
  int N = 0;
  for (const auto* e : m.atoms) N += e->no + (with_v ? e->nv : 0);
  return N;
}

std::size_t super_size(int N) {
  const std::size_t M = static_cast<std::size_t>(N) * (N + 1) / 2;
  return M * (M + 1) / 2;
}

TEST(NddoGaussEri, HydrogenElementsEqualTheClosedForm) {
  test::init_runtime(16, 8);
  const auto m = test::hydrogen_molecule(3);
  const auto shells = test::reference_shells(m, true); // six s functions
  const int N = functions(m, true);
  ASSERT_EQ(N, 6);
  for (int k : {4, 1}) {
    Vec S(super_size(N), -9.0);
    nddo_eri_full_packed(S.data(), m.xyz.data(), m.atoms.data(), m.n(), k);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            const int nv = (p >= 3) + (q >= 3) + (r >= 3) + (s >= 3);
            const double ref = nv > k ? 0.0
                                      : test::s_repulsion(shells[p].shell, shells[q].shell,
                                                          shells[r].shell, shells[s].shell);
            ASSERT_NEAR(S[super_index(p, q, r, s)], ref, 1e-12) << p << q << r << s << " k=" << k;
          }
  }
  // n = 0 writes nothing.
  double untouched = 3.0;
  nddo_eri_full_packed(&untouched, m.xyz.data(), m.atoms.data(), 0, 0);
  EXPECT_EQ(untouched, 3.0);
}

TEST(NddoGaussEri, BlockRestrictionsAndSetLimit) {
  test::init_runtime(32, 8);
  const auto m = test::gauss_molecule();
  const double* A = m.xyz.data();
  const double* B = m.xyz.data() + 6;
  const nddo_atom_type_rec* O = m.el.O.get();
  const nddo_atom_type_rec* C = m.el.C.get();
  // (AA|BB) with same_ab and same_cd against the full block.
  nddo_gauss_eri_args full;
  full.pos[0] = A;
  full.pos[1] = A;
  full.pos[2] = B;
  full.pos[3] = B;
  full.atom[0] = O;
  full.atom[1] = O;
  full.atom[2] = C;
  full.atom[3] = C;
  const int nA = O->no, nB = C->no;
  Vec all(static_cast<std::size_t>(nA) * nA * nB * nB), some(all.size());
  nddo_gauss_eri_block(all.data(), full);
  nddo_gauss_eri_args restricted = full;
  restricted.same_ab = 1;
  restricted.same_cd = 1;
  nddo_gauss_eri_block(some.data(), restricted);
  auto lof = [](int f) { return f == 0 ? 0 : f < 4 ? 1 : 2; };
  for (int d = 0; d < nB; ++d)
    for (int c = 0; c < nB; ++c)
      for (int b = 0; b < nA; ++b)
        for (int a = 0; a < nA; ++a) {
          const std::size_t at = a + nA * (b + static_cast<std::size_t>(nA) * (c + nB * d));
          const bool kept = lof(a) == lof(b) && lof(c) == lof(d);
          EXPECT_EQ(some[at], kept ? all[at] : 0.0) << a << b << c << d;
        }
  // Supermatrix with v functions: k = 1 zeroes exactly the elements with two
  // or more v indices and keeps the others equal to k = 4.
  const int N = functions(m, true);
  Vec S4(super_size(N)), S1(super_size(N));
  nddo_eri_full_packed(S4.data(), m.xyz.data(), m.atoms.data(), m.n(), 4);
  nddo_eri_full_packed(S1.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
  const int no = functions(m, false);
  int checked = 0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s <= r; ++s) {
          const int nv = (p >= no) + (q >= no) + (r >= no) + (s >= no);
          const std::size_t at = super_index(p, q, r, s);
          if (nv >= 2) EXPECT_EQ(S1[at], 0.0);
          else EXPECT_EQ(S1[at], S4[at]);
          ++checked;
        }
  EXPECT_GT(checked, 0);
  // Every index order reads one element; (pq|rs) = (qp|sr) = (rs|pq) is the
  // packing, so the o-set block against the v-extended one checks values.
  Vec S0(super_size(no));
  nddo_eri_full_packed(S0.data(), m.xyz.data(), m.atoms.data(), m.n(), 0);
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int r = 0; r < no; ++r) EXPECT_EQ(S0[super_index(p, q, r, 1)], S4[super_index(q, p, 1, r)]);
}

TEST(NddoGaussEri, GradientContractionAgainstFiniteDifferences) {
  test::init_runtime(64, 8);
  auto m = test::gauss_molecule();
  m.atoms.pop_back(); // O, H, C
  m.xyz.resize(9);
  const int N = functions(m, true);
  const std::size_t size = super_size(N);
  std::vector<double> G = test::random_vec(size, 3);
  for (int k : {0, 2}) {
    const int n = k == 0 ? functions(m, false) : N;
    const std::size_t sz = super_size(n);
    // Energy: sum over all quadruples = sum over stored elements times their
    // multiplicity; G_pqrs = G[stored], so the same weighting.
    auto energy = [&](const Vec& x) {
      Vec S(sz);
      nddo_eri_full_packed(S.data(), x.data(), m.atoms.data(), m.n(), k);
      double e = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          for (int r = 0; r < n; ++r)
            for (int s = 0; s < n; ++s) {
              const std::size_t at = super_index(p, q, r, s);
              e += G[at] * S[at];
            }
      return e;
    };
    Vec g(m.xyz.size(), 0.0);
    nddo_eri_full_packed_grad(G.data(), g.data(), m.xyz.data(), m.atoms.data(), m.n(), k);
    test::expect_gradient_coordinates(energy, m.xyz, g, {1, 3, 8}, 1e-7);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-10);
  }
  // A unit element: its multiplicity times the derivative of the integral.
  // (p q | r s) = (O s, H s | C px, C s): 8-fold unique, multiplicity 8.
  const int no = functions(m, false);
  const int Os = 0, Hs = 9, Cs = 10, Cx = 12;
  ASSERT_EQ(no, 14);
  Vec unit(super_size(no), 0.0);
  unit[super_index(Os, Hs, Cx, Cs)] = 1.0;
  Vec g(9, 0.0);
  nddo_eri_full_packed_grad(unit.data(), g.data(), m.xyz.data(), m.atoms.data(), m.n(), 0);
  auto element = [&](const Vec& x) {
    Vec S(super_size(no));
    nddo_eri_full_packed(S.data(), x.data(), m.atoms.data(), m.n(), 0);
    return 8.0 * S[super_index(Os, Hs, Cx, Cs)];
  };
  test::expect_gradient_coordinates(element, m.xyz, g, {0, 4, 7}, 1e-8);
  // One atom: nothing.
  Vec g1(3, 0.0);
  nddo_eri_full_packed_grad(unit.data(), g1.data(), m.xyz.data(), m.atoms.data(), 1, 0);
  EXPECT_EQ(g1, Vec(3, 0.0));
}

TEST(NddoGaussEri, OneCentreRowFormsAreNotAvailable) {
  test::init_runtime(8, 8);
  const auto m = test::hydrogen_molecule(2);
  double V = 0.0;
  nddo_eri_onecentre_rows(&V, m.xyz.data(), m.atoms.data(), 0); // n <= 0: returns
  const int neighbours[4] = {1, 1, 1, 1}, owner[2] = {0, 0};
  const std::function<void()> calls[] = {
      [&] { nddo_eri_onecentre_rows(&V, m.xyz.data(), m.atoms.data(), 2); },
      [&] { nddo_eri_onecentre_rows_grad(&V, &V, m.xyz.data(), m.atoms.data(), 2); },
      [&] { nddo_eri_pair_onecentre_dist(&V, m.xyz.data(), m.atoms.data(), neighbours, owner, 2); },
      [&] {
        nddo_eri_pair_onecentre_dist_grad(&V, &V, m.xyz.data(), m.atoms.data(), neighbours, owner, 2);
      }};
  for (const auto& call : calls) {
    const auto r = test::run_in_child(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not available in this version: "), std::string::npos) << r.out;
  }
  // No neighbour flag on an owned atom: the distributed form returns.
  const int none[4] = {0, 0, 0, 0};
  nddo_eri_pair_onecentre_dist(&V, m.xyz.data(), m.atoms.data(), none, owner, 2);
}

} // namespace
}  // namespace gauss_eri_test
} // namespace talvero
