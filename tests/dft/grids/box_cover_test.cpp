// Box cover of atomic spheres: the boxes near one sphere (count, order and
// the strict distance test), the cover of two atoms with its counts and its
// order, the listing, and the half-distance radii.
#include "dft/grids/box_cover.hpp"

#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace talvero {
namespace box_cover_test {
namespace {

using Box = std::array<int, 3>;

std::vector<Box> near_sphere(const double* centre, double r, double s) {
  const int n = grid_boxes_near_sphere(nullptr, centre, r, s);
  std::vector<int> raw(3 * static_cast<std::size_t>(n) + 1);
  EXPECT_EQ(grid_boxes_near_sphere(raw.data(), centre, r, s), n);
  std::vector<Box> boxes;
  for (int b = 0; b < n; ++b) boxes.push_back({raw[3 * b], raw[3 * b + 1], raw[3 * b + 2]});
  return boxes;
}

TEST(BoxCover, BoxesNearOneSphere) {
  const double mid[3] = {0.8, 0.8, 0.8};
  EXPECT_EQ(near_sphere(mid, 0.1, 1.6), (std::vector<Box>{{0, 0, 0}}));
  EXPECT_EQ(near_sphere(mid, 0.3, 1.6), (std::vector<Box>{{0, 0, -1},
                                                         {0, -1, 0},
                                                         {-1, 0, 0},
                                                         {0, 0, 0},
                                                         {1, 0, 0},
                                                         {0, 1, 0},
                                                         {0, 0, 1}}));
  const double origin[3] = {0.0, 0.0, 0.0};
  const std::vector<Box> eight = near_sphere(origin, 1.0, 1.6);
  ASSERT_EQ(eight.size(), 8u);
  for (const Box& b : eight)
    for (int c : b) EXPECT_TRUE(c == -1 || c == 0);
  // The test is strict: a box centre exactly r + sqrt(3) s / 2 away is out.
  // With s = 2, box (1, 0, 0) has its centre 2 from the middle of box
  // (0, 0, 0), and r + sqrt(3) = 2 exactly.
  const double centre[3] = {1.0, 1.0, 1.0};
  const double r = 2.0 - 0.8660254037844386 * 2.0;
  for (const Box& b : near_sphere(centre, r, 2.0)) EXPECT_NE(b, (Box{1, 0, 0}));
  bool found = false;
  for (const Box& b : near_sphere(centre, r + 1e-9, 2.0)) found = found || b == Box{1, 0, 0};
  EXPECT_TRUE(found);
}

TEST(BoxCover, CoverOfTwoAtomsIsSortedAndDistinct) {
  test::init_runtime(16, 16);
  const double coords[6] = {0.8, 0.8, 0.8, 2.4, 0.8, 0.8};
  const double radii[2] = {1.0, 1.0};
  EXPECT_EQ(grid_boxes_near_sphere(nullptr, coords, 1.0, 1.6), 19);
  int* list = nullptr;
  int M = 0;
  const std::string out =
      test::capture_stdout([&] { M = grid_box_cover(&list, coords, radii, 2, 1.6); });
  EXPECT_EQ(out, " L=38 M=28\n");
  ASSERT_EQ(M, 28);
  std::set<Box> seen;
  for (int b = 0; b < M; ++b) {
    const Box box{list[3 * b], list[3 * b + 1], list[3 * b + 2]};
    EXPECT_TRUE(seen.insert(box).second);
    if (b > 0) {
      EXPECT_LT(grid_box_compare(list + 3 * (b - 1), list + 3 * b), 0);
    }
  }
  // Every box near either sphere is in the cover.
  for (int a = 0; a < 2; ++a)
    for (const Box& b : near_sphere(coords + 3 * a, 1.0, 1.6)) EXPECT_TRUE(seen.count(b));

  // The listing: atoms, boxes as atomic number 0 (centres in angstrom), " #".
  const int z[2] = {6, 1};
  const std::string listing =
      test::capture_stdout([&] { grid_box_cover_print(z, coords, list, 2, M, 1.6); });
  EXPECT_EQ(listing.rfind("\n Atomic Coordinates:\n  6   0.42334180   0.42334180   0.42334180\n"
                          "  1   1.27002540   0.42334180   0.42334180\n0 ",
                          0),
            0u)
      << listing;
  EXPECT_EQ(listing.substr(listing.size() - 3), " #\n");
  int zero_lines = 0;
  for (std::size_t p = listing.find("\n0 "); p != std::string::npos; p = listing.find("\n0 ", p + 1))
    ++zero_lines;
  EXPECT_EQ(zero_lines, 28);
  mem(list, 0, -1);

  // No atoms: nothing counted, an empty list.
  const std::string none = test::capture_stdout([&] { M = grid_box_cover(&list, coords, radii, 0, 1.6); });
  EXPECT_EQ(none, " L=0 M=0\n");
  EXPECT_EQ(M, 0);
  mem(list, 0, -1);
}

TEST(BoxCover, HalfDistancesToNearestAtom) {
  const double coords[9] = {0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 20.0, 0.0};
  double radii[3];
  grid_atom_half_distances(radii, coords, 5, 3);
  EXPECT_EQ(radii[0], 1.5);
  EXPECT_EQ(radii[1], 1.5);
  EXPECT_EQ(radii[2], 5.0);
}

} // namespace
}  // namespace box_cover_test
} // namespace talvero
