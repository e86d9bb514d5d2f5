// Rotation-vector layouts of the three occupation cases (block shapes,
// offsets, lengths, empty blocks) and orbital-column transfers at their
// record offsets.
#include "scf/steps/scf_records.hpp"

#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace scf_records_test {
namespace {

// One row holds the arguments of scf_rotation_layout_of and the expected blocks in their stored
// order. Offsets and total length are left out because the test derives them from the block
// counts.
struct LayoutCase {
  const char* name;
  int nmo, na, nb, restricted;
  scf_occupation occ;
  std::vector<std::vector<int>> blocks; // upper_first, upper_count, lower_first, lower_count, spin
};

// In the 7, 3, 1 restricted row, orbital 0 is closed, 1 and 2 are open and 3 to 6 virtual, giving
// blocks of 2 x 1, 4 x 1 and 4 x 2, 14 elements in all. Empty blocks stay in the list with a zero
// count, so a block's index does not depend on the occupation.
const LayoutCase kCases[] = {
    {"closed", 7, 3, 3, 1, scf_occupation::closed_shell, {{3, 4, 0, 3, 0}}},
    {"closed, no virtuals", 4, 4, 4, 1, scf_occupation::closed_shell, {{4, 0, 0, 4, 0}}},
    {"restricted open",
     7,
     3,
     1,
     1,
     scf_occupation::restricted_open,
     {{1, 2, 0, 1, 0}, {3, 4, 0, 1, 0}, {3, 4, 1, 2, 0}}},
    {"restricted open, no closed",
     5,
     2,
     0,
     1,
     scf_occupation::restricted_open,
     {{0, 2, 0, 0, 0}, {2, 3, 0, 0, 0}, {2, 3, 0, 2, 0}}},
    {"unrestricted", 6, 3, 1, 0, scf_occupation::unrestricted, {{3, 3, 0, 3, 0}, {1, 5, 0, 1, 1}}},
    {"unrestricted, equal counts", 5, 2, 2, 0, scf_occupation::unrestricted,
     {{2, 3, 0, 2, 0}, {2, 3, 0, 2, 1}}},
};

TEST(ScfRecords, RotationLayoutsOfTheOccupationCases) {
  for (const LayoutCase& c : kCases) {
    const scf_rotation_layout r = scf_rotation_layout_of(c.nmo, c.na, c.nb, c.restricted);
    EXPECT_EQ(r.occupation, c.occ) << c.name;
    EXPECT_EQ(scf_occupation_case(c.na, c.nb, c.restricted), c.occ) << c.name;
    // Fatal on mismatch, since the loop below indexes c.blocks up to r.nblocks.
    ASSERT_EQ(r.nblocks, static_cast<int>(c.blocks.size())) << c.name;
    // Running sum of the block sizes: blocks must follow each other without gaps, and an empty
    // block shares its offset with the next one.
    std::int64_t offset = 0;
    for (int b = 0; b < r.nblocks; ++b) {
      const auto& e = c.blocks[b];
      EXPECT_EQ(r.block[b].upper_first, e[0]) << c.name << " " << b;
      EXPECT_EQ(r.block[b].upper_count, e[1]) << c.name << " " << b;
      EXPECT_EQ(r.block[b].lower_first, e[2]) << c.name << " " << b;
      EXPECT_EQ(r.block[b].lower_count, e[3]) << c.name << " " << b;
      EXPECT_EQ(r.block[b].spin, e[4]) << c.name << " " << b;
      EXPECT_EQ(r.block[b].offset, offset) << c.name << " " << b;
      offset += static_cast<std::int64_t>(e[1]) * e[3];
    }
    EXPECT_EQ(r.length, offset) << c.name;
    EXPECT_EQ(scf_rotation_length(c.nmo, c.na, c.nb, c.restricted), offset) << c.name;
  }
  // The closed-form lengths: Na(nmo - Na) + Nb(Na - Nb) restricted open,
  // (nmo - Na) Na + (nmo - Nb) Nb unrestricted.
  EXPECT_EQ(scf_rotation_length(10, 4, 2, 1), 4 * 6 + 2 * 2);
  EXPECT_EQ(scf_rotation_length(10, 4, 2, 0), 6 * 4 + 8 * 2);
  EXPECT_EQ(scf_rotation_length(10, 10, 10, 1), 0);
}

TEST(ScfRecords, ColumnsAtTheirOffsetsKeepTheRecordSize) {
  test::init_runtime(4, 4);
  const int n = 4;
  std::vector<double> C(n * n);
  // Distinct, nonzero values make a misplaced column or a lost sign visible, and halves are exact
  // in double, so equality can be tested.
  for (int i = 0; i < n * n; ++i) C[i] = i + 0.5;
  rec_write(rec::Ca, 0, C.data(), 8 * n * n);
  EXPECT_EQ(scf_column_offset(n, 2), 8 * n * 2);
  EXPECT_EQ(scf_slot_offset(6, 2), 96);
  EXPECT_EQ(scf_packed_size(n), 10);
  std::vector<double> two(2 * n);
  scf_read_columns(rec::Ca, two.data(), n, 1, 2);
  for (int i = 0; i < 2 * n; ++i) EXPECT_EQ(two[i], C[n + i]);
  for (double& v : two) v = -v;
  // Columns 1 and 2 go back negated one place further on, as columns 2 and 3, so element 8 becomes
  // -C[4] while elements 0 to 7 stay untouched.
  scf_write_columns(rec::Ca, two.data(), n, 2, 2);
  std::vector<double> all(n * n);
  rec_read(rec::Ca, 0, all.data(), 8 * n * n);
  for (int i = 0; i < n * n; ++i) EXPECT_EQ(all[i], i < 2 * n ? C[i] : -C[i - n]) << i;
  // Still n*n doubles: one double more does not fit.
  const test::ChildResult r =
      test::run_in_child([&] { rec_write(rec::Ca, 0, C.data(), 8 * n * n + 8); });
  // The oversized write ends its process with status 1, hence the child.
  EXPECT_EQ(r.status, 1);
}

} // namespace
}  // namespace scf_records_test
} // namespace talvero
