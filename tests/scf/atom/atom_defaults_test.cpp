// Built-in atomic shell configurations.
#include "scf/atom/atom_defaults.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace talvero {
namespace atom_defaults_test {
namespace {

// Checks the tables that scf_atom_default_shells fills for z = 0 to 105, ten ints per element
// indexed by l. Two tests compare chosen rows and the electron sums, each on its own Tables, whose
// constructor makes the call; the last passes the limits -1 and 0 directly.
struct Tables {
  // 1060 is 106 elements times ten, as z = 105 is included. No expected entry is -7, so an entry
  // left unwritten fails its comparison.
  std::vector<int> active = std::vector<int>(1060, -7);
  std::vector<int> core = std::vector<int>(1060, -7);
  std::vector<int> occupation = std::vector<int>(1060, -7);
  Tables() { scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105); }
  std::array<int, 4> row(const std::vector<int>& t, int z) const {
    return {t[10 * z], t[10 * z + 1], t[10 * z + 2], t[10 * z + 3]};
  }
};

// Active counts include the core shells: z = 6 has two s shells, one of them core. Core counts can
// drop as z grows, from (4, 3, 2, 0) at 57 to (3, 2, 1, 0) at 58.
TEST(AtomDefaults, ShellRowsAtRangeBoundaries) {
  const Tables t;
  struct {
    int z;
    std::array<int, 4> active, core;
  } cases[] = {
      {0, {0, 0, 0, 0}, {0, 0, 0, 0}},   {1, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {3, {2, 1, 0, 0}, {0, 0, 0, 0}},   {4, {2, 1, 0, 0}, {0, 0, 0, 0}},
      {6, {2, 1, 0, 0}, {1, 0, 0, 0}},   {12, {3, 2, 0, 0}, {1, 0, 0, 0}},
      {13, {3, 2, 0, 0}, {2, 1, 0, 0}},  {19, {4, 3, 0, 0}, {2, 1, 0, 0}},
      {26, {4, 3, 1, 0}, {2, 1, 0, 0}},  {31, {4, 3, 1, 0}, {3, 2, 1, 0}},
      {37, {5, 4, 1, 0}, {3, 2, 1, 0}},  {48, {5, 4, 2, 0}, {3, 2, 1, 0}},
      {54, {5, 4, 2, 0}, {4, 3, 2, 0}},  {55, {6, 5, 2, 0}, {4, 3, 2, 0}},
      {57, {6, 5, 3, 0}, {4, 3, 2, 0}},  {58, {6, 5, 3, 1}, {3, 2, 1, 0}},
      {70, {6, 5, 3, 1}, {3, 2, 1, 0}},  {71, {6, 5, 3, 1}, {4, 3, 2, 1}},
      {86, {6, 5, 3, 1}, {5, 4, 3, 1}},  {87, {7, 6, 3, 1}, {5, 4, 3, 1}},
      {89, {7, 6, 4, 1}, {5, 4, 3, 1}},  {90, {7, 6, 4, 2}, {4, 3, 2, 1}},
      {103, {7, 6, 4, 2}, {5, 4, 3, 2}}, {105, {7, 6, 4, 2}, {5, 4, 3, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.row(t.active, c.z), c.active) << c.z;
    EXPECT_EQ(t.row(t.core, c.z), c.core) << c.z;
  }
  for (int z = 0; z <= 105; ++z)
    for (int l = 4; l < 10; ++l) {
      EXPECT_EQ(t.active[10 * z + l], 0);
      EXPECT_EQ(t.core[10 * z + l], 0);
      EXPECT_EQ(t.occupation[10 * z + l], 0);
    }
}

// Each entry totals the electrons of one l over all its shells. Chromium is 8 + 12 + 4 = 24, so 4s
// stays full with four d electrons.
TEST(AtomDefaults, OccupationsFollowTheFillingOrderAndSumToZ) {
  const Tables t;
  struct {
    int z;
    std::array<int, 4> occ;
  } cases[] = {{1, {1, 0, 0, 0}},    {6, {4, 2, 0, 0}},    {24, {8, 12, 4, 0}},
               {29, {8, 12, 9, 0}},  {57, {12, 24, 21, 0}}, {58, {12, 24, 21, 1}},
               {90, {14, 30, 31, 15}}, {105, {14, 30, 33, 28}}};
  for (const auto& c : cases) EXPECT_EQ(t.row(t.occupation, c.z), c.occ) << c.z;
  for (int z = 0; z <= 105; ++z) {
    int sum = 0;
    for (int l = 0; l < 10; ++l) sum += t.occupation[10 * z + l];
    EXPECT_EQ(sum, z);
  }
}

TEST(AtomDefaults, NegativeLimitLeavesTheTablesAlone) {
  std::vector<int> a(10, 5), c(10, 5), o(10, 5);
  scf_atom_default_shells(a.data(), c.data(), o.data(), -1);
  EXPECT_EQ(a, std::vector<int>(10, 5));
  // The limit is inclusive: 0 still writes the ten entries of z = 0, turning the fives into zeros.
  scf_atom_default_shells(a.data(), c.data(), o.data(), 0);
  EXPECT_EQ(a, std::vector<int>(10, 0));
}

} // namespace
}  // namespace atom_defaults_test
} // namespace talvero
