// Plane rotation, breadth-first order, step-length searches, selection and
// graph-map helpers: the rotated 2 x 2 block is symmetric with the largest
// trace over all rotations (and reflections for a negative determinant);
// breadth-first orders of small graphs; the searched steps have the target
// block norm.
#include "integrals/one_electron/rotation_search_helpers.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace rotation_search_helpers_test {
namespace {

class RotationSearchHelpers : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// Block M = [[a, d], [c, b]]; the columns turned by (cos, sin) and, for a
// negative determinant, the first column negated: M' = M R F.
TEST_F(RotationSearchHelpers, RotationSymmetrisesWithLargestTrace) {
  struct Case {
    double a, b, c, d, cos, sin;
  };
  const Case cases[] = {{2.0, 1.0, 0.5, 0.5, 1.0, 0.0},   // symmetric
                        {0.0, 0.0, -1.0, 1.0, 0.0, 1.0},  // [[0, 1], [-1, 0]]
                        {-1.0, 1.0, 0.0, 0.0, 1.0, 0.0},  // det < 0, b > a
                        {0.3, -0.8, 1.1, 0.4, 2.0, 2.0},  // general, det > 0
                        {0.7, 0.2, 0.9, 1.5, 2.0, 2.0}};  // general, det < 0
  for (const Case& k : cases) {
    double cs = 0.0, sn = 0.0, det = 0.0;
    const double r = int1e_rotation_2x2(&cs, &sn, &det, k.a, k.b, k.c, k.d);
    EXPECT_EQ(r, cs);
    EXPECT_DOUBLE_EQ(det, k.a * k.b - k.d * k.c);
    if (k.cos <= 1.0) {
      EXPECT_NEAR(cs, k.cos, 1e-15);
      EXPECT_NEAR(sn, k.sin, 1e-15);
    }
    EXPECT_NEAR(cs * cs + sn * sn, 1.0, 1e-15);
    // Columns rotated: col_i' = cos col_i + sin col_j, col_j' = cos col_j - sin col_i.
    auto trace_of = [&](double c0, double s0, bool reflect, double* off) {
      double m00 = k.a * c0 + k.d * s0, m10 = k.c * c0 + k.b * s0;
      const double m01 = k.d * c0 - k.a * s0, m11 = k.b * c0 - k.c * s0;
      if (reflect) {
        m00 = -m00;
        m10 = -m10;
      }
      if (off) *off = m01 - m10;
      return m00 + m11;
    };
    double asym = 0.0;
    const double best = trace_of(cs, sn, det < 0.0, &asym);
    EXPECT_NEAR(asym, 0.0, 1e-14);
    for (int t = 0; t < 64; ++t) {
      const double th = 2.0 * std::numbers::pi * t / 64;
      EXPECT_LE(trace_of(std::cos(th), std::sin(th), det < 0.0, nullptr), best + 1e-14);
    }
  }
  double cs = 0.0, sn = 0.0, det = 0.0; // undefined rotation (zero block): identity
  int1e_rotation_2x2(&cs, &sn, &det, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(cs, 1.0);
  EXPECT_EQ(sn, 0.0);
}

TEST_F(RotationSearchHelpers, BreadthFirstOrder) {
  // 0-1, 0-2, 1-3, 2-3 (repeated), 3-3 (loop); 4-5 a separate component; 6 alone.
  const std::vector<int> offsets = {0, 2, 4, 7, 11, 12, 13, 13};
  const std::vector<int> adj = {1, 2, 0, 3, 0, 3, 3, 1, 2, 2, 3, 5, 4};
  std::vector<int> order(7, -7), parent(7, -7);
  order[0] = 0;
  EXPECT_EQ(int1e_graph_bfs_order(order.data(), parent.data(), adj.data(), offsets.data(), 7), 4);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, -7, -7, -7}));
  EXPECT_EQ(parent, (std::vector<int>{-1, 0, 0, 1, -7, -7, -7}));
  order.assign(7, -7);
  order[0] = 6;
  EXPECT_EQ(int1e_graph_bfs_order(order.data(), parent.data(), adj.data(), offsets.data(), 7), 1);
  EXPECT_EQ(parent[0], -1);
  order[0] = 5;
  EXPECT_EQ(int1e_graph_bfs_order(order.data(), parent.data(), adj.data(), offsets.data(), 7), 2);
  EXPECT_EQ(order[1], 4);
  // Mapping the path 0-1-3 onto itself and onto 0-1-2 (1-2 is no edge).
  const std::vector<int> poff = {0, 1, 3, 4}, padj = {1, 0, 2, 1};
  EXPECT_EQ(int1e_graph_map_mismatches(adj.data(), offsets.data(), padj.data(), poff.data(),
                                       std::vector<int>{0, 1, 3}.data(), 3),
            0);
  EXPECT_EQ(int1e_graph_map_mismatches(adj.data(), offsets.data(), padj.data(), poff.data(),
                                       std::vector<int>{0, 1, 2}.data(), 3),
            2);
}

TEST_F(RotationSearchHelpers, StepsReachTheTargetNorm) {
  const int n = 6, b = 3;
  const std::vector<double> g = {0.3, -0.2, 0.5, 0.1, 0.4, -0.3};
  const std::vector<double> d = {0.05, 0.1, -0.02, 0.2, -0.1, 0.03};
  const std::vector<double> zero(n, 0.0);
  std::vector<double> x(n);
  for (double target : {0.05, 0.3, 1.0}) {
    SCOPED_TRACE(target);
    double s = 0.0;
    int1e_step_length_search(x.data(), g.data(), d.data(), &s, n, b, target);
    EXPECT_GT(s, 0.0);
    EXPECT_NEAR(vec_max_block_norm(x.data(), n, b), target, 1e-9 * target);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], s * g[i] + s * s * d[i], 1e-9);
    int1e_step_length_search(x.data(), g.data(), zero.data(), &s, n, b, target);
    EXPECT_NEAR(vec_max_block_norm(x.data(), n, b), target, 1e-14);
    if (target > 0.5) continue; // beyond the arc's reach 2 |d| / k^2
    const double k = 0.7;
    int1e_arc_step_search(x.data(), g.data(), d.data(), &s, n, b, k, target, 2.0 * target);
    EXPECT_NEAR(vec_max_block_norm(x.data(), n, b), target, 1e-9 * target);
    const double t = s * k, w = std::sin(0.5 * t);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(x[i], std::sin(t) / k * g[i] + 2.0 * w * w / (k * k) * d[i], 1e-9);
  }
}

TEST_F(RotationSearchHelpers, SelectLargePerColumn) {
  const std::vector<double> v = {0.1, 0.9, 0.5, 1.0, -1.0, -2.0, -0.5, -3.0};
  std::vector<int> sel(8, 9), counts(2, 9);
  int1e_select_large_per_column(v.data(), sel.data(), counts.data(), 4, 2, 0.5);
  EXPECT_EQ(counts, (std::vector<int>{3, 0}));
  EXPECT_EQ(sel, (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0}));
  int1e_select_large_per_column(v.data(), sel.data(), counts.data(), 4, 2, 0.0);
  EXPECT_EQ(counts, (std::vector<int>{4, 0})); // second column: maximum taken as 0
}

} // namespace
}  // namespace rotation_search_helpers_test
} // namespace talvero
