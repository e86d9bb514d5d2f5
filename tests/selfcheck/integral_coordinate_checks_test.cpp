// The lattice pivot pattern: before the sweep the printed lower triangle is
// the neighbour pattern of the 5 x 5 x 5 lattice (seven entries in the full
// row of an interior point, four at a corner); the sweep is a symmetric
// exchange of indices, so the count of entries and the diagonal are kept.
#include "selfcheck/integral_coordinate_checks.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace integral_coordinate_checks_test {

TEST(PivotPattern, LatticeNeighboursBeforeAndKeptEntriesAfterTheSweep) {
  test::init_runtime(16, 16);
  const std::string out = test::capture_stdout([] { test_pivot_pattern(); });
  std::vector<std::string> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line.front() == '|') rows.push_back(line.substr(1, line.size() - 2));
  constexpr int n = 125;
  ASSERT_EQ(rows.size(), 2u * n) << out;
  auto star = [&](int pass, int p, int q) {
    return rows[pass * n + (p >= q ? p : q)][p >= q ? q : p] == '*';
  };
  auto neighbours = [](int p, int q) {
    const int di = p / 25 - q / 25, dj = (p / 5) % 5 - (q / 5) % 5, dk = p % 5 - q % 5;
    return di * di + dj * dj + dk * dk <= 1;
  };
  int before = 0, after = 0;
  for (int p = 0; p < n; ++p) {
    ASSERT_EQ(int(rows[p].size()), p + 1);
    ASSERT_EQ(int(rows[n + p].size()), p + 1);
    for (int q = 0; q <= p; ++q) {
      EXPECT_EQ(star(0, p, q), neighbours(p, q)) << p << " " << q;
      before += star(0, p, q);
      after += star(1, p, q);
    }
    EXPECT_TRUE(star(1, p, p)) << p;
  }
  EXPECT_EQ(before, n + 3 * 4 * 25);
  EXPECT_EQ(after, before);
  auto full_row = [&](int p) {
    int c = 0;
    for (int q = 0; q < n; ++q) c += star(0, p, q);
    return c;
  };
  EXPECT_EQ(full_row(25 * 2 + 5 * 2 + 2), 7);
  EXPECT_EQ(full_row(0), 4);
  EXPECT_EQ(full_row(n - 1), 4);
}

} // namespace integral_coordinate_checks_test
} // namespace talvero
