// Lebedev order table, cubic radial map and radial-grid descriptor storage.
#include "dft/grids/grid_counts.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace talvero {
namespace grid_counts_test {
namespace {

// Even orders round up, so 2 gives the 6 points of order 3, while orders outside the table give 0.
// A negative count marks a rule that is listed but not usable: order 13 gives -74, and looking up
// either 74 or -6 yields -1.
TEST(GridCounts, LebedevCountAndOrder) {
  struct Case {
    int order, count;
  } counts[] = {{1, 0}, {2, 6}, {3, 6}, {13, -74}, {29, 302}, {33, -386},
                {59, 1202}, {131, 5810}, {132, 0}, {-3, 0}};
  for (const Case& c : counts) EXPECT_EQ(grid_lebedev_count(c.order), c.count) << c.order;
  struct Back {
    int n, order;
  } orders[] = {{6, 3}, {302, 29}, {5810, 131}, {74, -1}, {0, -1}, {100, -1}, {-6, -1}, {386, -1}};
  for (const Back& c : orders) EXPECT_EQ(grid_lebedev_order(c.n), c.order) << c.n;
  // Every usable count is found again from its order.
  for (int o = 3; o <= 131; o += 2) {
    if (grid_lebedev_count(o) > 0) {
      EXPECT_EQ(grid_lebedev_order(grid_lebedev_count(o)), o);
    }
  }
}

TEST(GridCounts, CubicRadialMap) {
  double r = 0.0, dr = 0.0;
  grid_radial_log3(&r, &dr, 1, 0, 1.0);
  // The single point sits at x = 1/2, where -log(1 - x^3) = log(8/7). Its derivative 3 x^2 / (1 -
  // x^3) = 6/7 times the step 1/2 gives 3/7, so dr already contains the step.
  EXPECT_NEAR(r, std::log(8.0 / 7.0), 1e-16);
  EXPECT_NEAR(dr, 3.0 / 7.0, 1e-16);
  // The rule integrates exp(-r^2) over space: pi^(3/2).
  const int n = 300;
  double sum = 0.0, last = 0.0;
  for (int i = 0; i < n; ++i) {
    grid_radial_log3(&r, &dr, n, i, 5.0);
    // Radii must rise strictly with i, and the first must be above 0.
    EXPECT_GT(r, last);
    last = r;
    sum += 4.0 * std::numbers::pi * r * r * dr * std::exp(-r * r);
  }
  EXPECT_NEAR(sum, std::pow(std::numbers::pi, 1.5), 1e-9);
}

TEST(GridCounts, DescriptorStoredLayout) {
  test::init_runtime();
  const int a = 2, b = 3;
  radial_grid_rec* d = grid_radial_desc_alloc(a, b);
  EXPECT_EQ(d->natom, a);
  EXPECT_EQ(d->nradial, b);
  EXPECT_EQ(d->total_points, 0);
  EXPECT_EQ(d->spacing, 0.0);
  d->partition_exponent = 1.5;
  d->threshold = 2.5;
  // One entry more than there are atoms: atom 0 owns radial point 0, atom 1 owns points 1 and 2.
  d->first_points[0] = 0;
  d->first_points[1] = 1;
  d->first_points[2] = 3;
  for (int i = 0; i < a; ++i) {
    // Values differ between elements, so a wrong offset or stride shows up when the stream is read
    // back.
    d->base_orders[i] = 10 + i;
    d->orientation_exponents[i] = 0.5 + i;
    d->partition_scales[i] = 1.5 + i;
    d->cutoff_radii[i] = 2.5 + i;
    for (int k = 0; k < 9; ++k) d->rotations[9 * i + k] = 100 * i + k;
  }
  for (int k = 0; k < b; ++k) {
    d->radii[k] = 0.1 * (k + 1);
    d->weights[k] = 0.2 * (k + 1);
    d->angular_counts[k] = 6 + k;
  }
  // The sum of the angular counts 6 + 7 + 8.
  d->total_points = 21;
  grid_radial_desc_store(rec::test::desc, d);
  // The fixed 56 bytes are three counts, one first point and five doubles. An atom adds two ints
  // and twelve doubles, a radial point one int and two doubles: 324 bytes here.
  const std::int64_t size = 56 + 104 * a + 20 * b;
  EXPECT_EQ(grid_radial_desc_stored_size(a, b), size);

  // Read the stream back by the offsets of the stored layout.
  std::vector<char> raw(static_cast<std::size_t>(size));
  rec_read(rec::test::desc, 0, raw.data(), size);
  // Copied bytewise because the stream has no padding: the first double begins at offset 44, which
  // is not a multiple of 8.
  auto i32 = [&](std::int64_t off) {
    int v;
    std::memcpy(&v, raw.data() + off, 4);
    return v;
  };
  auto f64 = [&](std::int64_t off) {
    double v;
    std::memcpy(&v, raw.data() + off, 8);
    return v;
  };
  EXPECT_EQ(i32(0), a);
  EXPECT_EQ(i32(4), b);
  EXPECT_EQ(i32(8), 21);
  EXPECT_EQ(i32(12 + 4 * 2), 3);        // first points[a]
  EXPECT_EQ(i32(16 + 4 * a + 4), 11);   // base orders[1]
  EXPECT_EQ(i32(16 + 8 * a + 8), 8);    // angular counts[2]
  EXPECT_EQ(f64(16 + 8 * a + 4 * b), 1.5);
  EXPECT_EQ(f64(16 + 8 * a + 4 * b + 32), 2.5);
  EXPECT_EQ(f64(56 + 8 * a + 4 * b + 8), 1.5);   // orientation exponents[1]
  EXPECT_EQ(f64(56 + 16 * a + 4 * b), 1.5);      // partition scales[0]
  EXPECT_EQ(f64(56 + 24 * a + 4 * b + 8), 3.5);  // cut-off radii[1]
  // Offset 236: the rotations start at 132, atom 0's nine doubles take 72 bytes and four entries
  // 32.
  EXPECT_EQ(f64(56 + 32 * a + 4 * b + 8 * 9 + 8 * 4), 104.0);  // rotation of atom 1, entry 4
  EXPECT_EQ(f64(56 + 104 * a + 4 * b + 16), 0.1 * 3);
  EXPECT_EQ(f64(56 + 104 * a + 12 * b), 0.2);
  mem(d, 0, -1);

  // No atoms: the three counts, one first point and the five doubles.
  radial_grid_rec* e = grid_radial_desc_alloc(0, 0);
  // The array has one entry even without atoms, and it is stored, so it needs a value first.
  e->first_points[0] = 0;
  grid_radial_desc_store(rec::test::empty, e);
  EXPECT_EQ(grid_radial_desc_stored_size(0, 0), 56);
  mem(e, 0, -1);
}

} // namespace
}  // namespace grid_counts_test
} // namespace talvero
