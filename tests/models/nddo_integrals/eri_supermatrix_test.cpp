// The molecular NDDO supermatrix: subset gather and scatter against the
// element definition (ranges in any order), the full contraction against
// the sum over all quadruples, the Coulomb element scatter, one atom, a
// pair along z against the bond-frame correction, invariance under
// rotation and translation, and the gradient against central differences.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_integrals/pair_eri.hpp"

#include "nddo_records.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace eri_supermatrix_test {
namespace {

using Vec = std::vector<double>;

std::size_t sm_pair(int i, int j) {
  const std::size_t a = static_cast<std::size_t>(std::max(i, j)), b = static_cast<std::size_t>(std::min(i, j));
  return a * (a + 1) / 2 + b;
}
std::size_t sm_at(int p, int q, int r, int s) {
  const std::size_t P = sm_pair(p, q), Q = sm_pair(r, s);
  return sm_pair(static_cast<int>(std::max(P, Q)), static_cast<int>(std::min(P, Q)));
}
std::size_t sm_size(int n) { return sm_pair(n * (n + 1) / 2 - 1, n * (n + 1) / 2 - 1) + 1; }

TEST(NddoEriSupermatrix, SubsetMovesContractionAndCoulombScatter) {
  test::init_runtime(16, 8);
  const int N = 9;
  const Vec V = test::random_values(sm_size(N), 3);
  // Ranges {6, 7, 8}, {1, 2}, {4}: local functions 6 7 8 1 2 4.
  const int start[3] = {6, 1, 4}, len[3] = {3, 2, 1};
  const std::vector<int> r = {6, 7, 8, 1, 2, 4};
  const int n = 6;
  Vec local(sm_size(n), -1.0);
  nddo_eri_gather_subset(V.data(), local.data(), start, len, 3);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int s = 0; s < n; ++s)
        for (int t = 0; t < n; ++t) ASSERT_EQ(local[sm_at(p, q, s, t)], V[sm_at(r[p], r[q], r[s], r[t])]);
  Vec back(V.size(), 0.0);
  nddo_eri_scatter_add_subset(back.data(), local.data(), start, len, 3, 1.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int s = 0; s < N; ++s)
        for (int t = 0; t < N; ++t) {
          const bool in = p != 0 && p != 3 && p != 5 && q != 0 && q != 3 && q != 5 && s != 0 &&
                          s != 3 && s != 5 && t != 0 && t != 3 && t != 5;
          ASSERT_EQ(back[sm_at(p, q, s, t)], in ? V[sm_at(p, q, s, t)] : 0.0);
        }
  // Full contraction: the sum over all N^4 quadruples.
  const Vec W = test::random_values(V.size(), 4);
  double direct = 0.0, squares = 0.0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int s = 0; s < N; ++s)
        for (int t = 0; t < N; ++t) {
          direct += V[sm_at(p, q, s, t)] * W[sm_at(p, q, s, t)];
          squares += V[sm_at(p, q, s, t)] * V[sm_at(p, q, s, t)];
        }
  EXPECT_NEAR(nddo_eri_packed_contract(V.data(), W.data(), N), direct, 1e-11);
  EXPECT_NEAR(nddo_eri_packed_contract(V.data(), V.data(), N), squares, 1e-11);
  EXPECT_EQ(nddo_eri_packed_contract(V.data(), W.data(), 0), 0.0);
  // Coulomb elements of the ranges [0, 2) and [2, 5): every (II|JJ)
  // element once, in the documented order.
  const int bounds[3] = {0, 2, 5};
  std::vector<std::size_t> places;
  for (int I = 0; I < 2; ++I)
    for (int J = 0; J <= I; ++J)
      for (int j = bounds[I]; j < bounds[I + 1]; ++j)
        for (int jj = bounds[I]; jj <= j; ++jj)
          for (int l = bounds[J]; l < bounds[J + 1]; ++l)
            for (int ll = bounds[J]; ll <= l && sm_pair(l, ll) <= sm_pair(j, jj); ++ll)
              places.push_back(sm_at(j, jj, l, ll));
  Vec list(places.size());
  for (std::size_t k = 0; k < list.size(); ++k) list[k] = 1.0 + static_cast<double>(k);
  Vec C(sm_size(5), 0.0);
  nddo_eri_scatter_coulomb_pairs(C.data(), list.data(), bounds, 2);
  for (std::size_t k = 0; k < places.size(); ++k) EXPECT_EQ(C[places[k]], list[k]);
  // (00|11), (22|33), (00|22) ... : 3 + 6 pairs of range sizes 2 and 3.
  EXPECT_EQ(places.size(), 3u * 4 / 2 + 6u * 7 / 2 + 3u * 6);
}

TEST(NddoEriSupermatrix, OneAtomAndAPairAlongZ) {
  test::init_runtime(64, 8);
  const auto data = test::nddo_test_record();
  // One O atom: its one-centre terms, no gradient.
  const int Z1[1] = {8};
  const double x1[3] = {0.2, 0.1, -0.3};
  const int n1 = 10;
  Vec V1(sm_size(n1)), ref(sm_size(n1), 0.0);
  nddo_eri_supermatrix(V1.data(), x1, Z1, data.get(), 1);
  nddo_onecentre_eri_add(ref.data(), n1, &data->onecentre[2], 0, 9, 2, 0, 1.0);
  EXPECT_EQ(V1, ref);
  Vec g(3, 0.0);
  nddo_eri_supermatrix_gradient(V1.data(), g.data(), x1, Z1, data.get(), 1);
  EXPECT_EQ(g, Vec(3, 0.0));
  // C above O on z: V minus both one-centre terms is the bond-frame pair
  // correction (the same function order).
  const int Z[2] = {6, 8};
  const double R = 2.3, x[6] = {0, 0, R, 0, 0, 0};
  const int n = 4 + 9 + 4 + 1;
  Vec V(sm_size(n)), B(sm_size(n));
  nddo_eri_supermatrix(V.data(), x, Z, data.get(), 2);
  nddo_onecentre_eri_add(V.data(), n, &data->onecentre[1], 0, 13, 1, 1, -1.0);
  nddo_onecentre_eri_add(V.data(), n, &data->onecentre[2], 4, 17, 2, 0, -1.0);
  nddo_pair_eri_orthogonalised(B.data(), nullptr, &data->onecentre[1], &data->onecentre[2],
                               &data->pair[nddo_pair_index(1, 2)], 1, R, 2, 1, 0);
  double diff = 0.0;
  for (std::size_t k = 0; k < V.size(); ++k) diff = std::max(diff, std::fabs(V[k] - B[k]));
  EXPECT_LT(diff, 1e-14);
}

// sum over all quadruples of V_pqrs S_pq S_rs: unchanged by any orthogonal
// change of the functions applied to V and S alike.
double mixed_invariant(const Vec& V, const Vec& S, int n) {
  double e = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t) e += V[sm_at(p, q, r, t)] * S[sm_pair(p, q)] * S[sm_pair(r, t)];
  return e;
}

TEST(NddoEriSupermatrix, PairBlocksTurnAsTheOverlapBlocks) {
  test::init_runtime(64, 8);
  const auto data = test::nddo_test_record();
  // C and O along a general direction: molecular order = pair order.
  const int Z[2] = {6, 8};
  const double x[6] = {0.4, -1.1, 1.3, -0.2, 0.3, -0.5};
  const int n = 18;
  const double d[3] = {x[0] - x[3], x[1] - x[4], x[2] - x[5]};
  const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const nddo_pair_rec* pair = &data->pair[nddo_pair_index(1, 2)];
  Vec Vm(sm_size(n)), Vb(sm_size(n)), Sm(n * (n + 1) / 2), Sb(Sm.size());
  nddo_pair_eri_molecular(Vm.data(), x, x + 3, &data->onecentre[1], &data->onecentre[2], pair, 1, 2,
                          1, 0, 0);
  nddo_pair_eri_orthogonalised(Vb.data(), nullptr, &data->onecentre[1], &data->onecentre[2], pair,
                               1, R, 2, 1, 0);
  nddo_overlap_matrix(Sm.data(), x, Z, data.get(), 2);
  nddo_pair_overlap_bond_frame(Sb.data(), pair, 1, 2, 1, 0, R, 0);
  const double eb = mixed_invariant(Vb, Sb, n);
  EXPECT_NEAR(mixed_invariant(Vm, Sm, n), eb, 1e-12 * std::fabs(eb));
  // Large enough that a block turned the other way would show.
  EXPECT_GT(std::fabs(eb), 1e-3);
}

TEST(NddoEriSupermatrix, RotationInvarianceAndGradient) {
  test::init_runtime(64, 8);
  const auto data = test::nddo_test_record();
  const test::NddoTestMolecule m = test::nddo_test_molecule();
  const int natom = m.natom(), N = nddo_layout(data.get(), m.Z.data(), natom).n();
  auto supermatrix = [&](const std::vector<double>& xyz) {
    Vec V(sm_size(N));
    nddo_eri_supermatrix(V.data(), xyz.data(), m.Z.data(), data.get(), natom);
    return V;
  };
  const Vec V = supermatrix(m.xyz);
  // The sum of squares of all integrals does not change when the molecule
  // turns (the functions rotate orthogonally) or moves.
  const double c = std::cos(1.1), s = std::sin(1.1), u = std::cos(0.3), v = std::sin(0.3);
  const double Rm[9] = {c, -s, 0, u * s, u * c, -v, v * s, v * c, u};
  std::vector<double> turned(m.xyz.size());
  for (int a = 0; a < natom; ++a)
    for (int i = 0; i < 3; ++i) {
      double t = 1.0 - 0.4 * i;
      for (int j = 0; j < 3; ++j) t += Rm[3 * i + j] * m.xyz[3 * a + j];
      turned[3 * a + i] = t;
    }
  const Vec T = supermatrix(turned);
  EXPECT_NEAR(nddo_eri_packed_contract(T.data(), T.data(), N),
              nddo_eri_packed_contract(V.data(), V.data(), N), 1e-10);
  // E = sum Gamma V: the gradient against central differences; the forces
  // sum to zero.
  const Vec Gamma = test::random_values(V.size(), 17);
  Vec g(m.xyz.size(), 0.0);
  nddo_eri_supermatrix_gradient(Gamma.data(), g.data(), m.xyz.data(), m.Z.data(), data.get(), natom);
  double sum[3] = {0, 0, 0};
  for (std::size_t k = 0; k < g.size(); ++k) {
    std::vector<double> p = m.xyz, q = m.xyz;
    p[k] += 1e-4;
    q[k] -= 1e-4;
    const Vec Vp = supermatrix(p), Vq = supermatrix(q);
    const double fd = (nddo_eri_packed_contract(Gamma.data(), Vp.data(), N) -
                       nddo_eri_packed_contract(Gamma.data(), Vq.data(), N)) / 2e-4;
    EXPECT_NEAR(g[k], fd, 1e-7 * (1 + std::fabs(fd))) << k;
    sum[k % 3] += g[k];
  }
  for (double t : sum) EXPECT_NEAR(t, 0.0, 1e-11);
  // The built-in check of one pair's derivative blocks.
  double worst = 1.0;
  test::capture_stdout([&] {
    worst = nddo_check_pair_molecular_gradient(&data->onecentre[1], &data->onecentre[2],
                                               &data->pair[nddo_pair_index(1, 2)], &m.xyz[6],
                                               &m.xyz[0], 1, 2, 1, 0);
  });
  EXPECT_LT(worst, 1e-7);
}

} // namespace
}  // namespace eri_supermatrix_test
} // namespace talvero
