/*
 * Compares neighbour lists from the box sweep with a plain all-pairs loop on random, tied and
 * degenerate point sets. boxed_lists makes the sizing call and the filling call and cuts the flat
 * result into one list per point, which brute_force must reproduce in content and order. The sweep
 * is also run directly on boxes and a sorted order built by hand, to check its division into
 * shares. The last tests check grid, bounding-box and nearest-point helpers against simple loops
 * and hand-worked results.
 */
#include "molecule/neighbour_lists.hpp"

#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/index_search.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace neighbour_lists_test {
namespace {

using Lists = std::vector<std::vector<int>>;

// All-pairs reference of the strict criterion.
Lists brute_force(const std::vector<double>& x, const std::vector<double>& r, bool self) {
  const int n = static_cast<int>(r.size());
  Lists l(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The point itself goes in at its own place, so each list is ascending; the boxed lists must
      // have that order too, as whole vectors are compared.
      if (i == j) {
        if (self) l[i].push_back(i);
        continue;
      }
      double d2 = 0;
      for (int c = 0; c < 3; ++c)
        d2 += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
      // Strict and on squares, which avoids a root: a pair exactly at the sum of radii is left
      // out, and so are coincident points of radius zero.
      if (d2 < (r[i] + r[j]) * (r[i] + r[j])) l[i].push_back(j);
    }
  return l;
}

// The first call, with null indices, returns the total and fills the offsets; the second fills an
// array of that size. List i is the range from off[i] to off[i + 1], so off needs n + 1 entries.
Lists boxed_lists(const std::vector<double>& x, const std::vector<double>& r, int self) {
  const int n = static_cast<int>(r.size());
  std::vector<int> off(n + 1, -7);
  const int total = vec_neighbour_lists_boxed(nullptr, off.data(), x.data(), r.data(), n, self);
  EXPECT_EQ(off[n], total);
  // One slot more than needed, holding a value that is no valid index, reveals a write past the
  // end.
  std::vector<int> idx(total + 1, -9);
  EXPECT_EQ(vec_neighbour_lists_boxed(idx.data(), off.data(), x.data(), r.data(), n, self), total);
  EXPECT_EQ(idx[total], -9); // nothing written past the end
  Lists l(n);
  for (int i = 0; i < n; ++i) l[i].assign(idx.begin() + off[i], idx.begin() + off[i + 1]);
  return l;
}

struct Cloud {
  std::vector<double> x, r;
};

// Coordinates are drawn before radii from one generator, so a seed fixes the whole cloud and a
// failing case can be repeated.
Cloud random_cloud(int n, double extent, double rmin, double rmax, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> ux(-extent, extent), ur(rmin, rmax);
  Cloud c;
  c.x.resize(3 * n);
  c.r.resize(n);
  for (double& v : c.x) v = ux(gen);
  for (double& v : c.r) v = ur(gen);
  return c;
}

class NeighbourListsBoxed : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

TEST_F(NeighbourListsBoxed, EqualTheAllPairsReference) {
  // Small radii (many boxes, slabs and rows with gaps), mixed radii, and radii
  // so large that every point shares one box.
  const struct {
    int n;
    double extent, rmin, rmax;
  } cases[] = {
      {300, 10.0, 0.1, 0.8}, {250, 6.0, 0.0, 1.5}, {60, 1.0, 3.0, 4.0}, {1, 1.0, 0.5, 0.5}};
  unsigned seed = 11;
  for (const auto& c : cases) {
    // Each case has its own seed. In the 60-point case no distance exceeds 2 * sqrt(3), about
    // 3.46, while radii add up to at least 6, so every pair is a neighbour.
    const Cloud cl = random_cloud(c.n, c.extent, c.rmin, c.rmax, seed++);
    for (int self = 0; self < 2; ++self)
      EXPECT_EQ(boxed_lists(cl.x, cl.r, self), brute_force(cl.x, cl.r, self != 0))
          << "n=" << c.n << " self=" << self;
  }
}

TEST_F(NeighbourListsBoxed, SharesOfTheSweepSumToTheWhole) {
  const Cloud cl = random_cloud(200, 8.0, 0.2, 1.2, 21);
  const int n = 200;
  std::vector<int> boxes(3 * n), order(n), work(n);
  // The edge 2.4 is twice the largest radius, so no neighbour lies beyond the adjoining boxes.
  vec_box_indices(boxes.data(), cl.x.data(), n, 2.4);
  // The sort permutes these indices, so they must start as 0 to n - 1.
  for (int i = 0; i < n; ++i) order[i] = i;
  // 12 is the size in bytes of one box triple, three ints.
  vec_sort_index_cmp(boxes.data(), order.data(), work.data(), vec_compare_box_triples, 12, n);
  std::vector<int> whole(n, 0), parts(n, 0);
  // Null in place of the index array makes the sweep count only; share 0 of 1 is the whole.
  vec_pairs_boxed_sweep(nullptr, whole.data(), cl.x.data(), cl.r.data(), boxes.data(), order.data(),
                        n, 1, 0, 1);
  for (int a = 0; a < 3; ++a) {
    // Each share starts from zeroed counts, so the sum does not depend on whether the sweep adds
    // to them or sets them.
    std::vector<int> share(n, 0);
    vec_pairs_boxed_sweep(nullptr, share.data(), cl.x.data(), cl.r.data(), boxes.data(),
                          order.data(), n, 1, a, 3);
    for (int i = 0; i < n; ++i) parts[i] += share[i];
  }
  EXPECT_EQ(parts, whole);
  const Lists ref = brute_force(cl.x, cl.r, true);
  for (int i = 0; i < n; ++i) EXPECT_EQ(whole[i], static_cast<int>(ref[i].size()));
}

TEST_F(NeighbourListsBoxed, StrictAtTheSumOfRadiiAndTheSelfCheckReportsIt) {
  // Distance 1.5 = 0.75 + 0.75 exactly: not neighbours in the sweep, but in
  // the all-pairs builder.
  const std::vector<double> x = {0, 0, 0, 1.5, 0, 0};
  const std::vector<double> r = {0.75, 0.75};
  // Each list holds just its own point, as 1.5 < 1.5 is false.
  EXPECT_EQ(boxed_lists(x, r, 1), (Lists{{0}, {1}}));
  const std::string out =
      test::capture_stdout([&] { vec_test_neighbour_lists(x.data(), r.data(), 2); });
  // The strict builder has 2 entries and the all-pairs builder 4. The report numbers points from
  // 1, so both points appear with neighbours 1 and 2.
  EXPECT_NE(out.find("L=2,4 NN=3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("j=   1 n=   1,   2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("j=   2 n=   1,   2\n"), std::string::npos) << out;
  // Without a tie the two builders agree and nothing is listed.
  const Cloud cl = random_cloud(40, 3.0, 0.2, 0.9, 31);
  const std::string same =
      test::capture_stdout([&] { vec_test_neighbour_lists(cl.x.data(), cl.r.data(), 40); });
  EXPECT_EQ(same.find("j="), std::string::npos) << same;
}

TEST_F(NeighbourListsBoxed, DegenerateEdgesAreSafe) {
  // All radii zero: the edge would be 0; every list holds only the point.
  Cloud cl = random_cloud(30, 2.0, 0.0, 0.0, 41);
  // Even at distance 0 these two are not neighbours, because 0 < 0 is false.
  cl.x[3] = cl.x[0], cl.x[4] = cl.x[1], cl.x[5] = cl.x[2]; // two coincident points
  EXPECT_EQ(boxed_lists(cl.x, cl.r, 1), brute_force(cl.x, cl.r, true));
  EXPECT_EQ(boxed_lists(cl.x, cl.r, 0), brute_force(cl.x, cl.r, false));
  // Tiny radii over a huge extent: box indices would not fit an int.
  cl = random_cloud(50, 1e6, 1e-12, 2e-12, 42);
  // Near 1e6 doubles are about 1e-10 apart, so adding 1e-12 can leave the coordinate unchanged.
  // Either way the pair is closer than its radii, at least 2e-12 together, and must be found.
  cl.x[3] = cl.x[0] + 1e-12, cl.x[4] = cl.x[1], cl.x[5] = cl.x[2];
  EXPECT_EQ(boxed_lists(cl.x, cl.r, 1), brute_force(cl.x, cl.r, true));
  std::vector<int> boxes(150);
  // An edge of zero must still give usable, non-negative box indices.
  vec_box_indices(boxes.data(), cl.x.data(), 50, 0.0);
  for (int b : boxes) EXPECT_GE(b, 0);
  // n = 0.
  int off[1] = {5};
  // With no points the data pointers may be null, but off[0] is still written.
  EXPECT_EQ(vec_neighbour_lists_boxed(nullptr, off, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(off[0], 0);
}

TEST(PointSetHelpers, CellListsMatchPlainLoopsAndClampBothSides) {
  const double origin[3] = {0.0, 0.0, 0.0}, h = 1.0;
  const double lo[3] = {0, 0, 0}, hi[3] = {3, 2, 0};
  int dims[3];
  // Extents 3, 2 and 0 with edge 1 give 4, 3 and 1 cells: one more than the whole edges that fit,
  // so the far edge has a cell.
  EXPECT_EQ(vec_box_grid_dims(dims, lo, hi, h), 4 * 3 * 1);
  EXPECT_EQ(dims[2], 1); // hi = lo: one cell
  std::mt19937 gen(51);
  std::uniform_real_distribution<double> u(-1.5, 4.5);
  const int n = 64;
  std::vector<double> x(3 * n);
  for (double& v : x) v = u(gen);
  // A point on the far edge, one far below the origin.
  x[0] = 3.0, x[1] = 2.0, x[2] = 0.0;
  x[3] = -5.0, x[4] = -0.3, x[5] = -7.0;
  const int ncell = dims[0] * dims[1] * dims[2];
  // One spare slot each as a guard; off itself needs ncell + 1 entries.
  std::vector<int> idx(n + 1, -3), off(ncell + 2, -3);
  vec_cell_lists(idx.data(), off.data(), dims, x.data(), origin, n, h);
  EXPECT_EQ(idx[n], -3);
  EXPECT_EQ(off[ncell + 1], -3);
  std::vector<std::vector<int>> ref(ncell);
  for (int i = 0; i < n; ++i) {
    int c[3];
    for (int k = 0; k < 3; ++k) {
      // The shift of 0.25 moves the cell borders: cell c takes positions from c - 0.25 up to c +
      // 0.75, so 2.8 falls in cell 3. Points outside the grid are then clamped into the border
      // cells.
      const double t = (x[3 * i + k] - origin[k]) / h + 0.25;
      c[k] = std::clamp(static_cast<int>(std::floor(t)), 0, dims[k] - 1);
    }
    // x runs fastest. The far-edge point (3, 2, 0) gets 3 + 4 * 2 = 11, the last of 12 cells.
    // Points are added in rising order, which the lists must match.
    ref[c[0] + dims[0] * (c[1] + dims[1] * c[2])].push_back(i);
  }
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[ncell], n);
  for (int c = 0; c < ncell; ++c)
    EXPECT_EQ(std::vector<int>(idx.begin() + off[c], idx.begin() + off[c + 1]), ref[c]) << c;
  EXPECT_EQ(ref[ncell - 1].front(), 0); // far edge: last cell
  EXPECT_EQ(ref[0].front(), 1);         // below the origin: first cell
}

TEST(PointSetHelpers, BoundingBoxAndNearestPoint) {
  const double pts[12] = {1, 2, 3, -1, 5, 0, 0, 0, 9, 2, -4, 1};
  double lo[3], hi[3];
  vec_bounding_box(lo, hi, pts, 4);
  EXPECT_EQ(std::vector<double>(lo, lo + 3), (std::vector<double>{-1, -4, 0}));
  EXPECT_EQ(std::vector<double>(hi, hi + 3), (std::vector<double>{2, 5, 9}));
  // An empty set must give finite bounds; the test checks that lo and hi add up to zero.
  vec_bounding_box(lo, hi, pts, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lo[k] + hi[k], 0.0);

  const double two[6] = {1, 0, 0, -1, 0, 0};
  const double p[3] = {0, 0.5, 0};
  double d = -1;
  EXPECT_EQ(vec_nearest_point(&d, p, two, 2), 1); // tie: the later point
  EXPECT_DOUBLE_EQ(d, std::sqrt(1.25));
  const double q[3] = {0.9, 0, 0};
  // The distance is optional, and null skips it.
  EXPECT_EQ(vec_nearest_point(nullptr, q, two, 2), 0);
  // With no points the index is 0, which names no point, so a caller must check the count itself.
  EXPECT_EQ(vec_nearest_point(&d, q, two, 0), 0);
  EXPECT_EQ(d, 0.0);
}

} // namespace
}  // namespace neighbour_lists_test
} // namespace talvero
