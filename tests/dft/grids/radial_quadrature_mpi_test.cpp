// Broadcasting a radial-grid descriptor: every process ends with an
// identical copy, the others in a block of their own.
#include "dft/grids/radial_quadrature.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace radial_quadrature_mpi_test {
namespace {

// Broadcasts a small descriptor from the master and compares it, field by field, with one built
// locally. The same filling routine serves the master's input and the reference on every process,
// so the expected values need no communication of their own. Comparisons are exact because the
// broadcast must copy values without changing them.
void fill(radial_grid_rec* d) {
  d->partition_exponent = 10.5;
  d->partition_scale_factor = 0.25;
  d->spacing = 0.075;
  d->accuracy = 1e-8;
  d->threshold = 1e-9;
  d->first_points[0] = 0;
  d->first_points[1] = 2;
  d->first_points[2] = 3;
  for (int k = 0; k < 3; ++k) {
    d->radii[k] = 0.5 * (k + 1);
    d->weights[k] = 1.5 + k;
    d->angular_counts[k] = 6 + 20 * k;
  }
  for (int i = 0; i < 2; ++i) {
    d->base_orders[i] = 4 + 4 * i;
    d->orientation_exponents[i] = 0.3 + i;
    d->partition_scales[i] = 0.075 + i;
    d->cutoff_radii[i] = 40.0 + i;
    for (int c = 0; c < 9; ++c) d->rotations[9 * i + c] = 0.1 * c - i;
  }
  // The total matches the angular counts set above: 6 + 26 + 46 = 78.
  d->total_points = 78;
}

TEST(RadialDescriptorMpi, BroadcastGivesEveryProcessACopy) {
  // Processes other than the master pass null and receive their descriptor from the call.
  radial_grid_rec* mine = nullptr;
  if (run_state.master) {
    mine = grid_radial_desc_alloc(2, 3);
    fill(mine);
  }
  radial_grid_rec* d = grid_radial_desc_bcast(mine);
  ASSERT_NE(d, nullptr);
  if (run_state.master) {
    // The master gets its own block back, not a second copy.
    EXPECT_EQ(d, mine);
  }
  // Allocated after the broadcast, so the reference lies above d on the memory stack.
  radial_grid_rec* ref = grid_radial_desc_alloc(2, 3);
  fill(ref);
  ASSERT_EQ(d->natom, 2);
  ASSERT_EQ(d->nradial, 3);
  EXPECT_EQ(d->total_points, ref->total_points);
  EXPECT_EQ(d->partition_exponent, ref->partition_exponent);
  EXPECT_EQ(d->partition_scale_factor, ref->partition_scale_factor);
  EXPECT_EQ(d->spacing, ref->spacing);
  EXPECT_EQ(d->accuracy, ref->accuracy);
  EXPECT_EQ(d->threshold, ref->threshold);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->first_points[i], ref->first_points[i]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(d->radii[k], ref->radii[k]);
    EXPECT_EQ(d->weights[k], ref->weights[k]);
    EXPECT_EQ(d->angular_counts[k], ref->angular_counts[k]);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d->base_orders[i], ref->base_orders[i]);
    EXPECT_EQ(d->orientation_exponents[i], ref->orientation_exponents[i]);
    EXPECT_EQ(d->partition_scales[i], ref->partition_scales[i]);
    EXPECT_EQ(d->cutoff_radii[i], ref->cutoff_radii[i]);
  }
  for (int c = 0; c < 18; ++c) EXPECT_EQ(d->rotations[c], ref->rotations[c]);
  // Releasing d also gives back the reference above it.
  mem(d, 0, -1);
}

} // namespace
}  // namespace radial_quadrature_mpi_test
} // namespace talvero
