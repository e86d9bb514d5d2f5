// Path-point wave-function slots: which records a theory swaps, the slot
// names, and that a restored record equals the saved one.
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/path_point_store.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talvero {
namespace path_point_store_test {
namespace {

using Vec = std::vector<double>;

void set_theory(const char* word, int nbasis, int closed) {
  char theory[64] = {};
  std::strncpy(theory, word, sizeof theory - 1);
  rec_write_as(rec::theory, theory, sizeof theory);
  rec_write_as(rec::Nbasis, &nbasis, 1);
  rec_write_as(rec::closed, &closed, 1);
  const int grid = 0;
  rec_write_as(rec::grid, &grid, 1);
}

Vec read(const char* name, int n) {
  Vec v(n);
  rec_read(name, 0, v.data(), 8LL * n);
  return v;
}

TEST(PathPointStore, SavesAndRestoresTheOrbitalsOfASlot) {
  test::init_runtime();
  set_theory("HF", 2, 1);
  const Vec ca = {1, 2, 3, 4}, ea = {-1, 0.5};
  rec_write_as(rec::Ca, ca.data(), 4);
  rec_write_as(rec::ea, ea.data(), 2);
  path_point_records(7, -1);
  EXPECT_EQ(read(rec::test::Ca_007, 4), ca);
  EXPECT_EQ(read(rec::test::ea_007, 2), ea);
  EXPECT_FALSE(rec_exists(rec::test::Cb_007));
  // Other orbitals in the working records; restoring slot 7 brings them back.
  const Vec other = {9, 9, 9, 9};
  rec_write_as(rec::Ca, other.data(), 4);
  path_point_records(1000, 7);
  EXPECT_EQ(read(rec::test::Ca_1000, 4), other);
  EXPECT_EQ(read(rec::Ca, 4), ca);
  // Equal slots refresh the slot and keep the working records.
  rec_write_as(rec::Ca, other.data(), 4);
  path_point_records(7, 7);
  EXPECT_EQ(read(rec::test::Ca_007, 4), other);
  EXPECT_EQ(read(rec::Ca, 4), other);
}

TEST(PathPointStore, OpenShellModelAndForceFieldTheories) {
  test::init_runtime();
  // QM_N3 open shell: one record "C" of 2 n^2 doubles.
  set_theory("QM_N3", 10, 0);
  const Vec c(200, 0.25);
  rec_write_as(rec::qm_C, c.data(), 200);
  path_point_records(3, -1);
  EXPECT_EQ(read(rec::test::C_003, 200), c);
  EXPECT_FALSE(rec_exists(rec::test::Ca_003));
  // The 6-12 surface and force fields have no orbitals: nothing is written.
  for (const char* word : {"6-12", "MM0"}) {
    set_theory(word, 10, 0);
    path_point_records(5, -1);
    EXPECT_FALSE(rec_exists(rec::test::C_005)) << word;
    EXPECT_FALSE(rec_exists(rec::test::Ca_005)) << word;
  }
}

} // namespace
}  // namespace path_point_store_test
} // namespace talvero
