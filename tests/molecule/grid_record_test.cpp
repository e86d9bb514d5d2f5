// The grid record "Grid" (packed stream, loader rebuilding the pointers) and
// the "Radial" list.
#include "molecule/grid_record.hpp"

#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {
namespace grid_record_test {
namespace {

using test::record_has_size;

class GridRecordTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// A grid of the given radial counts, every field filled with values that
// tell atom and shell apart.
grid_rec* make_grid(const std::vector<int>& counts) {
  // The caller gets a grid whose pair pointers are set and point into its own block.
  int r = 0;
  for (int c : counts) r += c;
  const int n = static_cast<int>(counts.size());
  grid_rec* g = mol_grid_alloc(n, r);
  g->accuracy[0] = 1e-8;
  g->accuracy[1] = 1e-5;
  g->cutoff[0] = 1e-10;
  g->cutoff[1] = 1e-7;
  g->type = 4;
  g->npoints[0] = 5810 * r;
  g->npoints[1] = 5810 * r + 1;
  g->construct[0] = 7;
  g->construct[1] = 8;
  g->nlebedev = GRID_LEBEDEV_TABLE;
  for (int k = 0; k < GRID_LEBEDEV_TABLE; ++k) {
    g->lebedev_order[k] = 2 * k + 3;
    g->lebedev_points[k] = 100 + k;
  }
  g->use43 = 1;
  for (int i = 0; i < n; ++i) {
    g->nradial[i] = counts[i];
    for (int k = 0; k < 9; ++k) g->orientation[9 * i + k] = i + 0.1 * k;
    g->radial_scale[i] = 5.0 + i;
    g->max_points[2 * i] = 10 * i;
    g->max_points[2 * i + 1] = 10 * i + 1;
  }
  // Needs nradial of every atom, so it comes after the loop above and before any write through
  // shell_sizes.
  mol_grid_set_shell_pointers(g);
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < counts[i]; ++s) {
      // The two numbers of a pair differ in sign, so exchanged halves are noticed, and the factor
      // 1000 keeps atoms apart.
      g->shell_sizes[i][2 * s] = 1000 * i + s;
      g->shell_sizes[i][2 * s + 1] = -(1000 * i + s);
    }
  return g;
}

void expect_same(const grid_rec* a, const grid_rec* b) {
  // Compares the leading part of the header byte by byte. Pointers differ from block to block, so
  // the arrays behind them are compared element by element below.
  EXPECT_EQ(std::memcmp(a, b, offsetof(grid_rec, reserved_244)), 0);
  // An ASSERT leaves this function at once, which keeps the loops from running over arrays of
  // different length.
  ASSERT_EQ(a->natom, b->natom);
  for (int i = 0; i < a->natom; ++i) {
    EXPECT_EQ(a->nradial[i], b->nradial[i]);
    EXPECT_EQ(a->radial_scale[i], b->radial_scale[i]);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a->orientation[9 * i + k], b->orientation[9 * i + k]);
    EXPECT_EQ(a->max_points[2 * i], b->max_points[2 * i]);
    EXPECT_EQ(a->max_points[2 * i + 1], b->max_points[2 * i + 1]);
    for (int s = 0; s < 2 * a->nradial[i]; ++s)
      EXPECT_EQ(a->shell_sizes[i][s], b->shell_sizes[i][s]) << i << " " << s;
  }
}

TEST_F(GridRecordTest, OneAtomOfThirtyShells) {
  grid_rec* g = make_grid({30});
  // The block takes 288 bytes of header, 100 per atom and 8 per shell (two ints), here 628.
  EXPECT_EQ(mol_grid_block_size(1, 30), 288 + 100 + 240);
  // The stream holds 68 fixed bytes, 8 per table entry (an order and a point count), 92 per atom
  // and 8 per shell: 68 + 176 + 92 + 240 = 576. An atom needs 8 bytes less than in memory because
  // its pointer is not stored.
  EXPECT_EQ(mol_grid_stored_size(g), 68 + 8 * 22 + 92 + 240);
  mol_store_grid(rec::Grid, g);
  EXPECT_TRUE(record_has_size(rec::Grid, 68 + 8 * 22 + 92 + 240));
  // One more pair, 8 bytes, must be refused, which shows that the size check is exact.
  EXPECT_FALSE(record_has_size(rec::Grid, 68 + 8 * 22 + 92 + 248));
  grid_rec* h = mol_load_grid(0, rec::Grid);
  expect_same(g, h);
  // The pairs start right after the per-atom arrays of the block.
  EXPECT_EQ(reinterpret_cast<char*>(h->shell_sizes[0]), reinterpret_cast<char*>(h) + 288 + 100);
  mem(g, 0, -1);
}

TEST_F(GridRecordTest, StoredStreamFollowsTheTable) {
  grid_rec* g = make_grid({2, 1});
  g->nlebedev = 3;  // only k entries are stored
  mol_store_grid(rec::test::G_grid, g);
  // 68 + 24 + 184 + 24 = 300 bytes.
  const std::int64_t size = 68 + 8 * 3 + 92 * 2 + 8 * 3;
  std::vector<char> raw(static_cast<std::size_t>(size));
  rec_read(rec::test::G_grid, 0, raw.data(), size);
  // Values are copied out with memcpy because the stream is packed: the doubles of the atom
  // section start at byte 100, which is not a multiple of 8.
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
  EXPECT_EQ(i32(0), 2);        // n
  EXPECT_EQ(i32(4), 3);        // R
  EXPECT_EQ(f64(16), 1e-5);    // second accuracy
  EXPECT_EQ(f64(32), 1e-7);    // second cut-off
  EXPECT_EQ(i32(40), 4);       // type
  EXPECT_EQ(i32(44), 1);       // use43
  EXPECT_EQ(i32(52), 5810 * 3 + 1);
  EXPECT_EQ(i32(60), 8);       // second construction count
  EXPECT_EQ(i32(64), 3);       // k
  EXPECT_EQ(i32(68 + 8), 7);   // orders[2]
  EXPECT_EQ(i32(80 + 4), 101); // counts[1]
  // Here, at byte 92, the atom section starts. Each quantity is stored for all atoms before the
  // next one: 8 bytes of radial counts, 144 of orientations, 16 of scales and 16 of largest
  // counts, then the pairs.
  const std::int64_t atoms = 68 + 24;
  EXPECT_EQ(i32(atoms + 4), 1);                       // radial count of atom 1
  EXPECT_DOUBLE_EQ(f64(atoms + 8 + 72 + 8), 1.1);           // 3 x 3 block of atom 1, entry 1
  EXPECT_EQ(f64(atoms + 8 + 144 + 8), 6.0);           // radial scale of atom 1
  EXPECT_EQ(i32(atoms + 8 + 144 + 16 + 12), 11);      // largest counts of atom 1
  // Atom 0's two pairs take the last 16 bytes skipped here. The offset is 292, so this pair is the
  // final 8 bytes of the stream.
  EXPECT_EQ(i32(atoms + 8 + 144 + 16 + 16 + 16), 1000);  // pair of atom 1, shell 0
  mem(g, 0, -1);
}

TEST_F(GridRecordTest, PairsInSeparateBlocksStoreThroughTheirPointers) {
  grid_rec* g = make_grid({2, 3, 4});
  // Move atom 1's pairs elsewhere: only the pointers count.
  std::vector<int> moved(g->shell_sizes[1], g->shell_sizes[1] + 6);
  // Shifting the values by 7 tells the moved pairs from the ones still in the grid's block. The
  // vector has to outlive expect_same, which reads it through g.
  for (int& v : moved) v += 7;
  g->shell_sizes[1] = moved.data();
  mol_store_grid(rec::test::Grid2, g);
  grid_rec* h = mol_load_grid(0, rec::test::Grid2);
  expect_same(g, h);
  // The loader packs the pairs again: atom 2 starts 2 * 5 = 10 ints after atom 0, although the
  // stored grid had atom 1 elsewhere.
  EXPECT_EQ(h->shell_sizes[2], h->shell_sizes[0] + 2 * (2 + 3));
  mem(g, 0, -1);
}

TEST_F(GridRecordTest, InconsistentCountsStopTheLoad) {
  grid_rec* g = make_grid({2, 3});
  mol_store_grid(rec::test::Bad, g);
  const int r = 4;  // the counts sum to 5
  // Overwrites the total shell count, the int at byte 4 of the stream, and leaves the per-atom
  // counts as they are.
  rec_write(rec::test::Bad, 4, &r, 4);
  // The load ends the process with status 1, so it runs in a child and the message is read from
  // the child's output.
  const test::ChildResult c = test::run_in_child([] { mol_load_grid(0, rec::test::Bad); });
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("inconsistent grid counts"), std::string::npos) << c.out;
  mem(g, 0, -1);
}

TEST_F(GridRecordTest, RadialListRoundTrip) {
  const int n = 3;
  // These are last indices, so the arrays hold 3, 1 and 5 elements; 0 still means one element.
  const int last[n] = {2, 0, 4};
  std::vector<double> values;
  std::vector<int> ints;
  radial_list_entry e[n];
  for (int i = 0; i < n; ++i) {
    e[i].last = last[i];
    e[i].field[0] = 10 + i;
    e[i].field[1] = 20 + i;
    e[i].nparam = 3 * i + 1;
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= last[i]; ++k) {
      values.push_back(i + 0.25 * k);
      ints.push_back(100 * i + k);
    }
  // The pointers are set only after both vectors are complete, since a growing vector moves its
  // elements and would leave earlier pointers dangling.
  std::int64_t at = 0;
  for (int i = 0; i < n; ++i) {
    e[i].values = values.data() + at;
    e[i].indices = ints.data() + at;
    at += last[i] + 1;
  }
  mol_store_radial_list(rec::Radial, e, n);
  // 32 bytes per entry and 12 per element, a double and an int: 96 + 108 = 204.
  EXPECT_TRUE(record_has_size(rec::Radial, 32 * n + 12 * (3 + 1 + 5)));

  radial_list_entry got[n];
  int total = -1;
  // Both results are the sum of nparam, 1 + 4 + 7, and do not depend on the array lengths.
  EXPECT_EQ(mol_load_radial_list(rec::Radial, got, &total, n), 1 + 4 + 7);
  EXPECT_EQ(total, 12);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[i].last, last[i]);
    EXPECT_EQ(got[i].field[0], 10 + i);
    EXPECT_EQ(got[i].field[1], 20 + i);
    for (int k = 0; k <= last[i]; ++k) {
      EXPECT_EQ(got[i].values[k], i + 0.25 * k);
      EXPECT_EQ(got[i].indices[k], 100 * i + k);
    }
  }
  // Entry i + 1's arrays follow entry i's.
  EXPECT_EQ(got[1].values, got[0].values + 3);
  // Entry 1 holds a single index, so entry 2 starts one int later.
  EXPECT_EQ(got[2].indices, got[1].indices + 1);
  mem(got[0].values, 0, -1);
}

} // namespace
}  // namespace grid_record_test
} // namespace talvero
