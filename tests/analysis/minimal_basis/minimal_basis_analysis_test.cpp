// Minimal-basis and virtual-space analyses on small synthetic orbital sets
// with known answers (one process).
#include "minimal_basis_scenarios.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace minimal_basis_analysis_test {
namespace {

// Runs the shared scenarios in one process with 8 or 9 orbitals, after SetUp has started the
// runtime; each scenario writes, checks and frees its own records.
class MinimalBasis : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 32); }
};

TEST_F(MinimalBasis, FockOperatorInOrthonormalisedReferenceBasis) {
  ref::scenario_minimal_basis(9, 4, false);
}

TEST_F(MinimalBasis, FullOrbitalSetReturnsSortedEnergies) {
  ref::scenario_minimal_basis(8, 8, true);
}

// The occupied-like orbital comes first at 0.45 although the next energy, 0.3, is lower.
TEST_F(MinimalBasis, ValenceOrbitalsOccupiedLikeFirst) { ref::scenario_minimal_valence(9, true); }

// Here the order is purely by energy: about -0.004, 0.2, 0.7.
TEST_F(MinimalBasis, ValenceWithoutOccupiedValenceIsAscending) {
  ref::scenario_minimal_valence(8, false);
}

TEST_F(MinimalBasis, SplitVirtualsSeparatesOverlappingPart) {
  ref::scenario_split_virtuals(9, 2, false);
}

TEST_F(MinimalBasis, SplitVirtualsWithoutOverlapGivesCanonicalVirtuals) {
  ref::scenario_split_virtuals(8, 0, false);
}

TEST_F(MinimalBasis, BlockedSplitVirtuals) { ref::scenario_split_virtuals(9, 2, true); }

} // namespace
}  // namespace minimal_basis_analysis_test
} // namespace talvero
