// Minimal-basis and virtual-space analyses on several processes, with sizes
// that reach the split matrix products and the distributed diagonaliser;
// checked on the master against the known answers of the scenarios.
#include "minimal_basis_scenarios.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace minimal_basis_analysis_mpi_test {
namespace {

constexpr int n = 136;

TEST(MinimalBasisMpi, FockOperator) { ref::scenario_minimal_basis(n, 40, false); }

TEST(MinimalBasisMpi, FullOrbitalSet) { ref::scenario_minimal_basis(n, n, true); }

TEST(MinimalBasisMpi, ValenceOrbitals) {
  ref::scenario_minimal_valence(n, true);
  ref::scenario_minimal_valence(n, false);
}

TEST(MinimalBasisMpi, SplitVirtuals) {
  ref::scenario_split_virtuals(n, 2, false);
  ref::scenario_split_virtuals(n, 0, false);
}

TEST(MinimalBasisMpi, BlockedSplitVirtuals) { ref::scenario_split_virtuals(n, 2, true); }

} // namespace
}  // namespace minimal_basis_analysis_mpi_test
} // namespace talvero
