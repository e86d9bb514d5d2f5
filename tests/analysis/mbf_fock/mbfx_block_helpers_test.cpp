// Block-structure helpers of the minimal-basis Fock analysis: the distance
// switch against its closed form, the block spreading and scaling against
// element-by-element references, index selection at the threshold, the
// neighbour graph against a brute-force adjacency, and the block
// polarisability against central differences of the block populations.
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_block_helpers_test {
namespace {

using test::pk;

// Switch of the test written out: (1 - tanh(sqrt(3) x / (1 - x^2)))/2 with
// x = 2l/w - 1 inside the switching zone.
double switch_reference(double R, double r0, double w) {
  const double l = R - r0 + w;
  if (l <= 0.0) return 1.0;
  if (l >= w) return 0.0;
  const double x = 2.0 * l / w - 1.0;
  return 0.5 * (1.0 - std::tanh(std::sqrt(3.0) * x / (1.0 - x * x)));
}

// Atom of each function for the offsets.
std::vector<int> atom_of(const std::vector<int>& offs) {
  std::vector<int> a;
  for (std::size_t b = 0; b + 1 < offs.size(); ++b)
    for (int u = offs[b]; u < offs[b + 1]; ++u) a.push_back(static_cast<int>(b));
  return a;
}

TEST(MbfxBlockHelpers, SwitchValuesAtTheEdgesHalfwayAndInside) {
  struct Case {
    double R, r0, w, value;
    int counted;
  };
  const Case cases[] = {
      {2.0, 3.0, 1.0, 1.0, 1},  // R = r0 - w
      {2.5, 3.0, 1.0, 0.5, 1},  // halfway
      {3.0, 3.0, 1.0, 0.0, 0},  // R = r0
      {7.0, 3.0, 1.0, 0.0, 0},
      {0.0, 1.0, 2.0, 0.5, 1},  // w > r0: R = 0 inside the zone
      {3.0, 3.0, 0.0, 1.0, 1},  // hard step: R = r0 - w = r0
      {3.1, 3.0, 0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    int counted = -1;
    EXPECT_DOUBLE_EQ(mbfx_switch_value(c.R, c.r0, c.w, &counted), c.value) << c.R;
    EXPECT_EQ(counted, c.counted) << c.R;
  }
  for (double R : {2.1, 2.37, 2.81, 2.999})
    EXPECT_NEAR(mbfx_switch_value(R, 3.0, 1.0, nullptr), switch_reference(R, 3.0, 1.0), 1e-15) << R;
}

TEST(MbfxBlockHelpers, PairSwitchAsTriangleAndSpreadOverBlockPairs) {
  const std::vector<double> xyz = {0, 0, 0, 1.2, 0.4, 0, -0.3, 2.9, 0.5, 4.0, 0, 0};
  const std::vector<int> offs = {0, 4, 5, 5, 14};  // an empty block too
  const int nblk = 4, n = 14;
  const double r0 = 3.5, w = 1.5;
  auto dist = [&](int a, int b) {
    return std::hypot(xyz[3 * a] - xyz[3 * b], xyz[3 * a + 1] - xyz[3 * b + 1],
                      xyz[3 * a + 2] - xyz[3 * b + 2]);
  };
  std::vector<double> tri(nblk * (nblk + 1) / 2, -1.0);
  const int count = mbfx_block_pair_switch(tri.data(), xyz.data(), nullptr, nblk, r0, w);
  int expected = 0;
  for (int a = 0; a < nblk; ++a)
    for (int b = 0; b <= a; ++b) {
      const double R = dist(a, b);
      EXPECT_NEAR(tri[pk(a, b)], switch_reference(R, r0, w), 1e-15) << a << "," << b;
      expected += R < r0 ? 1 : 0;
    }
  EXPECT_EQ(count, expected);
  // Spread over the packed matrix: element (i, j) carries the switch of the
  // atoms of i and j.
  std::vector<double> P(n * (n + 1) / 2, -7.0);
  EXPECT_EQ(mbfx_block_pair_switch(P.data(), xyz.data(), offs.data(), nblk, r0, w), expected);
  const std::vector<int> at = atom_of(offs);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(P[pk(i, j)], tri[pk(at[i], at[j])]) << i << "," << j;
}

TEST(MbfxBlockHelpers, ScaleBlockPairsClearsDiagonalBlocksWithFlagZero) {
  const std::vector<int> offs = {0, 1, 5, 6};
  const int nblk = 3, n = 6;
  const std::vector<double> f = {2.0, 3.0, 5.0, 7.0, 11.0, 13.0};
  const std::vector<double> P0 = test::random_symmetric(n, 5);
  const std::vector<int> at = atom_of(offs);
  for (int flag : {0, 1}) {
    std::vector<double> P = P0;
    mbfx_scale_block_pairs(P.data(), f.data(), offs.data(), flag, nblk);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const bool diagonal = at[i] == at[j];
        const double s = diagonal && flag == 0 ? 0.0 : f[pk(at[i], at[j])];
        EXPECT_EQ(P[pk(i, j)], s * P0[pk(i, j)]) << flag << ": " << i << "," << j;
      }
  }
}

// The pair norms sum the squares of each off-diagonal block's elements;
// the diagonal blocks do not enter.
TEST(MbfxBlockHelpers, BlockPairNormsAreTheOffDiagonalBlockSums) {
  const std::vector<int> offs = {0, 1, 5, 6};
  const int nblk = 3, n = 6;
  const std::vector<double> P = test::random_symmetric(n, 9);
  const std::vector<int> at = atom_of(offs);
  std::vector<double> want(3, 0.0), got(3, -1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (at[i] != at[j]) want[pk(at[i], at[j]) - at[i]] += P[pk(i, j)] * P[pk(i, j)];
  mbfx_block_pair_norms(got.data(), P.data(), offs.data(), nblk);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-15) << k;
}

TEST(MbfxBlockHelpers, SelectIndicesAtTheThreshold) {
  test::init_runtime();
  const std::vector<double> x = {0.5, -1.0, 0.25, 0.5, 2.0};
  struct Case {
    int flag;
    double t;
    std::vector<int> want;
  };
  const Case cases[] = {{0, 0.5, {0, 1, 2, 3}}, {1, 0.5, {4}}, {1, -2.0, {0, 1, 2, 3, 4}},
                        {0, -2.0, {}}};
  for (const Case& c : cases) {
    int* list = nullptr;
    const int m = mbfx_select_indices(&list, x.data(), c.flag, 5, c.t);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<int>(list, list + m), c.want) << c.flag << " " << c.t;
    mem(list, 0, -1);
  }
  int* list = nullptr;
  EXPECT_EQ(mbfx_select_indices(&list, x.data(), 1, 0, 0.0), 0);
  mem(list, 0, -1);
}

// Both passes; the lists against the adjacency of the test.
std::vector<std::vector<int>> graph_of(const std::vector<double>& P, const std::vector<int>& offs,
                                       double t, int* total) {
  const int nblk = static_cast<int>(offs.size()) - 1;
  std::vector<int> cnt(nblk + 1, -5);
  const int m = mbfx_block_pair_graph(nullptr, cnt.data(), offs.data(), P.data(), nblk, t);
  std::vector<int> list(std::max(m, 1), -1);
  *total = mbfx_block_pair_graph(list.data(), cnt.data(), offs.data(), P.data(), nblk, t);
  EXPECT_EQ(*total, m);
  std::vector<std::vector<int>> lists(nblk);
  for (int k = 0; k < nblk; ++k) lists[k].assign(list.begin() + cnt[k], list.begin() + cnt[k + 1]);
  return lists;
}

TEST(MbfxBlockHelpers, NeighbourGraphAgainstAdjacency) {
  const std::vector<int> offs = {0, 4, 4, 5, 9, 10};  // block 1 empty
  const int nblk = 5, n = 10;
  const std::vector<int> at = atom_of(offs);
  int total = 0;
  // Block diagonal: each nonempty block is its own only neighbour.
  std::vector<double> P(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      if (at[i] == at[j]) P[pk(i, j)] = 0.3;
  std::vector<std::vector<int>> lists = graph_of(P, offs, 0.0, &total);
  EXPECT_EQ(total, 4);
  for (int k = 0; k < nblk; ++k)
    EXPECT_EQ(lists[k], k == 1 ? std::vector<int>{} : std::vector<int>{k}) << k;
  // Full matrix: every nonempty block with every nonempty block.
  std::fill(P.begin(), P.end(), 1.0);
  lists = graph_of(P, offs, 0.5, &total);
  EXPECT_EQ(total, 16);
  // A sparse pattern: one element per chosen pair decides.
  std::vector<double> S = test::random_symmetric(n, 9);
  for (double& x : S) x *= 0.1;
  S[pk(9, 1)] = -0.8;  // blocks 4, 0
  S[pk(5, 2)] = 0.9;   // blocks 3, 0
  S[pk(8, 7)] = 0.7;   // block 3 with itself
  lists = graph_of(S, offs, 0.5, &total);
  const std::vector<std::vector<int>> want = {{3, 4}, {}, {}, {0, 3}, {0}};
  EXPECT_EQ(lists, want);
  EXPECT_EQ(total, 5);
}

TEST(MbfxBlockHelpers, ColumnNormsZeroDiagonalAndNormPrint) {
  const std::vector<int> offs = {0, 1, 4};
  const std::vector<double> C = {1, 2, 0, -2, 0.5, 0, 0, 0};
  std::vector<double> out(4, -1.0);
  mbfx_block_column_norms(out.data(), C.data(), offs.data(), 2, 2);
  EXPECT_EQ(out, (std::vector<double>{1.0, 8.0, 0.25, 0.0}));
  const std::string printed =
      test::capture_stdout([&] { mbfx_print_block_norms(C.data(), offs.data(), 2, 2); });
  EXPECT_EQ(printed, "\n  1 1.00000 0.25000\n  2 8.00000 0.00000\n");
  std::vector<double> P = {1, 2, 3, 4, 5, 6};
  mbfx_zero_packed_diagonal(P.data(), 3);
  EXPECT_EQ(P, (std::vector<double>{0, 2, 0, 4, 5, 0}));
}

// Block populations of the No lowest eigenvectors of the packed F.
std::vector<double> populations(const std::vector<double>& F, const std::vector<int>& offs,
                                int No) {
  const int n = offs.back(), nblk = static_cast<int>(offs.size()) - 1;
  std::vector<double> A = F, V(n * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  std::vector<double> pop(nblk, 0.0);
  for (int i = 0; i < No; ++i)
    for (int b = 0; b < nblk; ++b)
      for (int u = offs[b]; u < offs[b + 1]; ++u) pop[b] += V[i * n + u] * V[i * n + u];
  return pop;
}

TEST(MbfxBlockHelpers, PolarizabilityIsTheResponseOfThePopulationsToBlockShifts) {
  test::init_runtime();
  const std::vector<int> offs = {0, 4, 5, 6, 10};
  const int nblk = 4, n = 10, No = 4;
  std::vector<double> F = test::random_symmetric(n, 21);
  for (int i = 0; i < n; ++i) F[pk(i, i)] += 0.6 * i;  // a clear gap
  std::vector<double> A = F, V(n * n), e(n);
  eig_sym(A.data(), V.data(), e.data(), n);
  std::vector<double> pop(nblk, 0.0), pol(nblk * (nblk + 1) / 2, 0.0);
  EXPECT_EQ(mbfx_block_polarizability(pop.data(), pol.data(), V.data(), e.data(), offs.data(), No,
                                      nblk),
            0);
  const std::vector<double> pop0 = populations(F, offs, No);
  for (int k = 0; k < nblk; ++k) EXPECT_NEAR(pop[k], pop0[k], 1e-13);
  // d pop_k / d v_l for F + v_l (identity on block l).
  const double h = 1e-4;
  for (int l = 0; l < nblk; ++l) {
    auto shifted = [&](double v) {
      std::vector<double> G = F;
      for (int u = offs[l]; u < offs[l + 1]; ++u) G[pk(u, u)] += v;
      return populations(G, offs, No);
    };
    const std::vector<double> up = shifted(h), down = shifted(-h);
    for (int k = 0; k < nblk; ++k)
      EXPECT_NEAR(pol[pk(k, l)], (up[k] - down[k]) / (2 * h), 1e-7) << k << "," << l;
  }
  // The populations add up to No whatever the shift: the rows sum to zero.
  for (int k = 0; k < nblk; ++k) {
    double row = 0.0;
    for (int l = 0; l < nblk; ++l) row += pol[pk(k, l)];
    EXPECT_NEAR(row, 0.0, 1e-13) << k;
  }
  // Adding accumulates; all orbitals occupied adds populations only.
  std::vector<double> pop2 = pop, pol2(pol.size(), 0.0);
  mbfx_block_polarizability(pop2.data(), pol2.data(), V.data(), e.data(), offs.data(), n, nblk);
  for (double x : pol2) EXPECT_EQ(x, 0.0);
  for (int b = 0; b < nblk; ++b)
    EXPECT_NEAR(pop2[b], pop[b] + (offs[b + 1] - offs[b]), 1e-12) << b;
}

TEST(MbfxBlockHelpers, DegenerateOccupiedAndVirtualLevelsAreCountedNotDivided) {
  test::init_runtime();
  // Two blocks of one function, F = 0: both levels at 0.
  const std::vector<int> offs = {0, 1, 2};
  const std::vector<double> C = {1, 0, 0, 1}, e = {0.0, 0.0};
  std::vector<double> pop(2, 0.0), pol(3, 0.0);
  EXPECT_EQ(
      mbfx_block_polarizability(pop.data(), pol.data(), C.data(), e.data(), offs.data(), 1, 2), 1);
  for (double x : pol) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(pop, (std::vector<double>{1.0, 0.0}));
}

} // namespace
}  // namespace mbfx_block_helpers_test
} // namespace talvero
