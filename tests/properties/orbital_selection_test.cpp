// Orbital selection by overlap with a reference set on synthetic records.
#include "properties/orbital_selection.hpp"

#include "records.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace orbital_selection_test {
namespace {

// Four orthonormal-basis functions (S = 1); orbital j is column j.
class OrbitalSelection : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    test::write_doubles(rec::S, {1, 0, 1, 0, 0, 1, 0, 0, 0, 1});
    // Reference: functions 2 and 3.
    test::write_doubles(rec::C_core, {0, 0, 1, 0, 0, 0, 0, 1});
    // Projections onto the reference space: 0, 0.5, 1, 0.5 (squared norms).
    const double r = std::sqrt(0.5);
    test::write_doubles(rec::Ca, {1, 0, 0, 0, r, 0, r, 0, 0, 0, 0, 1, 0, r, 0, r});
    test::write_doubles(rec::ea, {-3, -2, -1, 0});
  }
};

TEST_F(OrbitalSelection, BestOverlapsLeadEnergiesFollowTiesByIndex) {
  prop_select_orbitals_by_overlap(rec::S, rec::C_core, rec::Ca, rec::ea, 4, 2, 4);
  // Orbital 2 (weight 1) and orbital 1 (weight 0.5, lower index than 3),
  // in their incoming order, then 0 and 3.
  const double r = std::sqrt(0.5);
  EXPECT_EQ(test::read_doubles(rec::Ca, 16),
            (std::vector<double>{r, 0, r, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, r, 0, r}));
  EXPECT_EQ(test::read_doubles(rec::ea, 4), (std::vector<double>{-2, -1, -3, 0}));
}

TEST_F(OrbitalSelection, AllOrNoneSelectedKeepsTheOrder) {
  const std::vector<double> C = test::read_doubles(rec::Ca, 16);
  for (int k : {0, 4}) {
    // k = 4: every function is a reference orbital.
    test::write_doubles(rec::test::C_all, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    prop_select_orbitals_by_overlap(rec::S, k == 4 ? rec::test::C_all : rec::C_core, rec::Ca,
                                    rec::ea, 4, k, 4);
    EXPECT_EQ(test::read_doubles(rec::Ca, 16), C);
    EXPECT_EQ(test::read_doubles(rec::ea, 4), (std::vector<double>{-3, -2, -1, 0}));
  }
}

TEST_F(OrbitalSelection, MoreReferenceOrbitalsThanOrbitalsStopsWithMessage) {
  const test::ChildResult r = test::run_in_child(
      [] { prop_select_orbitals_by_overlap(rec::S, rec::C_core, rec::Ca, rec::ea, 4, 2, 1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("orbital selection: 2 reference orbitals for 1 orbitals"), std::string::npos)
      << r.out;
}

} // namespace
}  // namespace orbital_selection_test
} // namespace talvero
