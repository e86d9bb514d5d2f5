/*
 * Compares two builders of neighbour lists, one working through cells and one over all pairs, on
 * each process of a parallel run. Both use the same two calls: the first gets a null entry array,
 * sets the offsets and returns the total, the second fills the entries. The helpers turn offsets
 * and entries into one row per atom, so EXPECT_EQ checks order as well as membership.
 */
#include "molecule/bonds_neighbours.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvero {
namespace bonds_neighbours_mpi_test {
namespace {

using Lists = std::vector<std::vector<int>>;

Lists cell_lists(const std::vector<double>& x, const std::vector<double>& r, int self) {
  const int n = static_cast<int>(r.size());
  std::vector<int> off(n + 1, -1);
  const int total = mol_neighbour_list_cells(nullptr, off.data(), x.data(), r.data(), n, self);
  // The extra slot is a sentinel: it must still be -5 after the fill. It also keeps the array
  // non-empty when a lone atom without self entry gives total = 0, since data() of an empty vector
  // may be null, which requests counting.
  std::vector<int> entries(total + 1, -5);
  EXPECT_EQ(mol_neighbour_list_cells(entries.data(), off.data(), x.data(), r.data(), n, self),
            total);
  EXPECT_EQ(off[n], total);
  EXPECT_EQ(entries[total], -5);
  Lists l(n);
  for (int i = 0; i < n; ++i) l[i].assign(entries.begin() + off[i], entries.begin() + off[i + 1]);
  return l;
}

Lists pair_lists(const std::vector<double>& x, const std::vector<double>& r, bool self) {
  const int n = static_cast<int>(r.size());
  std::vector<int> off(n + 1, -1);
  const int total = mol_neighbour_list_pairs(nullptr, off.data(), x.data(), r.data(), n);
  std::vector<int> entries(total);
  EXPECT_EQ(mol_neighbour_list_pairs(entries.data(), off.data(), x.data(), r.data(), n), total);
  Lists l(n);
  for (int i = 0; i < n; ++i)
    for (int k = off[i]; k < off[i + 1]; ++k)
      if (self || entries[k] != i) l[i].push_back(entries[k]);
  return l;
}

// Cell lists on every process equal the all-pairs lists (no pair exactly at
// R_i + R_j here), with and without self entries.
TEST(NeighbourListCellsMpi, EqualPairListsOnEveryProcess) {
  const struct {
    int n;
    double extent, rmin, rmax;
  } cases[] = {{1, 1, 0.5, 0.5}, {7, 2, 0.3, 0.9}, {240, 9, 0.1, 1.0}, {90, 2, 1.5, 2.5}};
  // Fixed seeds give each process the same coordinates and radii.
  unsigned seed = 71;
  for (const auto& c : cases) {
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<double> ux(-c.extent, c.extent), ur(c.rmin, c.rmax);
    std::vector<double> x(3 * c.n), r(c.n);
    for (double& v : x) v = ux(gen);
    for (double& v : r) v = ur(gen);
    for (int self = 0; self < 2; ++self)
      EXPECT_EQ(cell_lists(x, r, self), pair_lists(x, r, self != 0))
          << "n=" << c.n << " self=" << self << " P=" << run_state.nproc;
  }
}

// Exactly at R_i + R_j: a neighbour pair in the pair lists only.
TEST(NeighbourListCellsMpi, StrictAtTheSumOfRadii) {
  // Atoms 0 and 1 are 1.5 apart and 0.75 + 0.75 = 1.5, all exact in binary, so rounding cannot
  // decide the outcome. Atom 2 is out of reach of both.
  const std::vector<double> x = {0, 0, 0, 0, 1.5, 0, 0, 0, 2.25};
  const std::vector<double> r = {0.75, 0.75, 0.5};
  EXPECT_EQ(cell_lists(x, r, 1), (Lists{{0}, {1}, {2}}));
  EXPECT_EQ(pair_lists(x, r, true), (Lists{{0, 1}, {0, 1}, {2}}));
  // Just inside, both builders list the pair.
  std::vector<double> y = x;
  y[4] = 1.4999999;
  EXPECT_EQ(cell_lists(y, r, 0), pair_lists(y, r, false));
}

} // namespace
}  // namespace bonds_neighbours_mpi_test
} // namespace talvero
