// Loading the grid record and the "Radial" list with broadcast on every
// process: each process gets its own block with the pointers rebuilt.
#include "molecule/grid_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace grid_record_mpi_test {
namespace {

// Unequal counts, 14 in total, so pointers computed with a wrong atom's count would not match.
const std::vector<int> kCounts = {3, 5, 2, 4};

// Master: stores a grid of four atoms whose values tell atom and shell apart.
void store_test_grid(const char* name) {
  // The other processes return without a grid, so what they see later can only have come through
  // the load.
  if (!run_state.master) return;
  int r = 0;
  for (int c : kCounts) r += c;
  const int n = static_cast<int>(kCounts.size());
  grid_rec* g = mol_grid_alloc(n, r);
  g->accuracy[0] = 1e-6;
  g->accuracy[1] = 1e-4;
  g->cutoff[0] = 1e-8;
  g->cutoff[1] = 1e-8;
  g->type = -1;
  g->use43 = 1;
  g->npoints[0] = 3;
  g->npoints[1] = 4;
  g->construct[0] = 5;
  g->construct[1] = 6;
  g->nlebedev = GRID_LEBEDEV_TABLE;
  for (int k = 0; k < GRID_LEBEDEV_TABLE; ++k) {
    g->lebedev_order[k] = 7 + 6 * k;
    g->lebedev_points[k] = 26 + k;
  }
  for (int i = 0; i < n; ++i) {
    g->nradial[i] = kCounts[i];
    for (int k = 0; k < 9; ++k) g->orientation[9 * i + k] = 0.5 * i - k;
    g->radial_scale[i] = 5.0 + 0.5 * i;
    g->max_points[2 * i] = 5810 * kCounts[i];
    g->max_points[2 * i + 1] = 5810 * kCounts[i] + i;
  }
  // The counts must be set before this call, since the place of an atom's pairs depends on the
  // counts of the atoms before it. Only afterwards can shell_sizes be written through.
  mol_grid_set_shell_pointers(g);
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < kCounts[i]; ++s) {
      g->shell_sizes[i][2 * s] = 1202 + 10 * i + s;
      g->shell_sizes[i][2 * s + 1] = 302 - 10 * i - s;
    }
  mol_store_grid(name, g);
  mem(g, 0, -1);
}

TEST(GridRecordMpi, BroadcastLoadGivesEveryProcessTheGrid) {
  store_test_grid(rec::test::GridB);
  // The first argument asks for the broadcast, so every process makes this call and must get a
  // grid.
  grid_rec* g = mol_load_grid(1, rec::test::GridB);
  ASSERT_NE(g, nullptr);
  const int n = static_cast<int>(kCounts.size());
  EXPECT_EQ(g->natom, n);
  EXPECT_EQ(g->nradial_total, 14);
  EXPECT_EQ(g->accuracy[1], 1e-4);
  EXPECT_EQ(g->cutoff[0], 1e-8);
  EXPECT_EQ(g->type, -1);
  EXPECT_EQ(g->use43, 1);
  EXPECT_EQ(g->npoints[1], 4);
  EXPECT_EQ(g->construct[0], 5);
  EXPECT_EQ(g->nlebedev, GRID_LEBEDEV_TABLE);
  // Entry 21 is the last of the 22 table entries, so a table cut short in the broadcast would show
  // here.
  EXPECT_EQ(g->lebedev_order[21], 7 + 6 * 21);
  EXPECT_EQ(g->lebedev_points[21], 26 + 21);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(g->nradial[i], kCounts[i]);
    EXPECT_EQ(g->orientation[9 * i + 8], 0.5 * i - 8);
    EXPECT_EQ(g->radial_scale[i], 5.0 + 0.5 * i);
    EXPECT_EQ(g->max_points[2 * i + 1], 5810 * kCounts[i] + i);
    for (int s = 0; s < kCounts[i]; ++s) {
      EXPECT_EQ(g->shell_sizes[i][2 * s], 1202 + 10 * i + s);
      EXPECT_EQ(g->shell_sizes[i][2 * s + 1], 302 - 10 * i - s);
    }
  }
  // Atom 2's pairs start 2 (3 + 5) ints after atom 0's, in this process's block.
  EXPECT_EQ(g->shell_sizes[2], g->shell_sizes[0] + 2 * (3 + 5));
  // The 100 bytes per atom are the radial count (4), orientation (72), radial scale (8), two
  // largest point counts (8) and the pair pointer (8). For four atoms the pairs start 400 bytes
  // after the header.
  EXPECT_EQ(reinterpret_cast<char*>(g->shell_sizes[0]),
            reinterpret_cast<char*>(g) + GRID_HEADER_BYTES + 100 * n);
  mem(g, 0, -1);
  // Only the master stored the record, so only the master removes it.
  if (run_state.master) rec_free(rec::test::GridB);
}

TEST(GridRecordMpi, LoadWithoutBroadcastIsTheMastersAlone) {
  store_test_grid(rec::test::GridM);
  // Without the broadcast the other processes get a null pointer, so the result may be used only
  // on the master.
  grid_rec* g = mol_load_grid(0, rec::test::GridM);
  if (run_state.master) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->shell_sizes[3][0], 1202 + 30);
    mem(g, 0, -1);
    rec_free(rec::test::GridM);
  } else {
    EXPECT_EQ(g, nullptr);
  }
}

TEST(GridRecordMpi, RadialListLoadIsCollective) {
  const int n = 2;
  if (run_state.master) {
    std::vector<double> values = {0.5, 1.5, 2.5, 9.0};
    std::vector<int> ints = {1, 2, 3, 4};
    // The first member is the last valid index, not a length: entry 0 owns three values and entry
    // 1 owns one. Their arrays are consecutive parts of the same two vectors.
    radial_list_entry e[n] = {{2, {1, 2}, 3, values.data(), ints.data()},
                              {0, {3, 4}, 5, values.data() + 3, ints.data() + 3}};
    mol_store_radial_list(rec::test::RadialB, e, n);
  }
  radial_list_entry got[n];
  int total = 0;
  // Outside the master-only block, because all processes take part in this load. The result is the
  // sum of the entries' fourth members, 3 + 5 = 8, also returned through total.
  EXPECT_EQ(mol_load_radial_list(rec::test::RadialB, got, &total, n), 8);
  EXPECT_EQ(total, 8);
  EXPECT_EQ(got[0].last, 2);
  EXPECT_EQ(got[1].field[1], 4);
  EXPECT_EQ(got[0].values[2], 2.5);
  EXPECT_EQ(got[1].values[0], 9.0);
  // The loaded arrays lie back to back: entry 1 begins after the three indices of entry 0,
  // whatever addresses the master had when storing.
  EXPECT_EQ(got[1].indices, got[0].indices + 3);
  EXPECT_EQ(got[1].indices[0], 4);
  mem(got[0].values, 0, -1);
  if (run_state.master) rec_free(rec::test::RadialB);
}

} // namespace
}  // namespace grid_record_mpi_test
} // namespace talvero
