#include "integrals/shells/cartesian_tables.hpp"

#include "integrals/shells/spherical_transform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace cartesian_tables_test {
namespace {

struct Tables {
  const int* const* per_L = nullptr;
  const int* lookup = nullptr;
  const int* codes = nullptr;
  Tables() { gint_cart_tables(&per_L, &lookup, &codes); }
  int at(int x, int y, int z) const { return lookup[x + 23 * y + 529 * z]; }
};

int offset(int L) { return L * (L + 1) * (L + 2) / 6; }

TEST(CartTables, NotedFacts) {
  const Tables t;
  EXPECT_EQ(t.at(0, 0, 0), 0);
  EXPECT_EQ(t.at(1, 0, 0), 1);
  EXPECT_EQ(t.at(0, 1, 0), 2);
  EXPECT_EQ(t.at(0, 0, 1), 3);
  EXPECT_EQ(t.at(1, 1, 0), 7);
  EXPECT_EQ(t.codes[t.at(1, 1, 0)], 42);
  EXPECT_EQ(t.codes[t.at(0, 0, 22)], 36982);
  EXPECT_EQ(t.at(22, 1, 0), -1);
  EXPECT_EQ(t.codes[0], 0);
  // The last triple of L = 22 is the last global position.
  const int* last = t.per_L[22] + 3 * (23 * 24 / 2 - 1);
  EXPECT_EQ(t.at(last[0], last[1], last[2]), 2299);
}

TEST(CartTables, EveryTripleOnceAndConsistentTables) {
  const Tables t;
  std::set<std::tuple<int, int, int>> seen;
  for (int L = 0; L <= 22; ++L) {
    EXPECT_EQ(t.per_L[L], t.per_L[0] + 3 * offset(L));
    for (int k = 0; k < (L + 1) * (L + 2) / 2; ++k) {
      const int* n = t.per_L[L] + 3 * k;
      EXPECT_EQ(n[0] + n[1] + n[2], L);
      EXPECT_TRUE(seen.insert({n[0], n[1], n[2]}).second);
      EXPECT_EQ(t.at(n[0], n[1], n[2]), offset(L) + k);
      EXPECT_EQ(t.codes[offset(L) + k], n[0] + 41 * n[1] + 1681 * n[2]);
    }
  }
  EXPECT_EQ(seen.size(), 2300u);
  int unused = 0;
  for (int z = 0; z < 23; ++z)
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 23; ++x)
        if (x + y + z > 22) unused += t.at(x, y, z) == -1;
  EXPECT_EQ(unused, 12167 - 2300);
  // Order within L = 2: xx, yy, zz, xy, xz, yz.
  const std::vector<int> l2(t.per_L[2], t.per_L[2] + 18);
  EXPECT_EQ(l2, (std::vector<int>{2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 1, 0, 1, 0, 1, 0, 1, 1}));
}

// The print mode needs a process in which the tables were never built: the
// test runs itself again in a child process with only this test selected.
TEST(CartTables, PrintModeOnTheBuildingCallOnly) {
  if (std::getenv("TALVERO_CART_PRINT_CHILD")) {
    gint_cart_tables(nullptr, nullptr, nullptr); // builds and prints
    std::printf("--after\n");
    const int* codes = nullptr;
    gint_cart_tables(nullptr, nullptr, &codes);  // prints nothing
    gint_cart_tables(nullptr, nullptr, nullptr); // prints nothing
    std::printf("--codes %d\n", codes ? codes[7] : -99);
    return;
  }
  const auto r = test::run_command("TALVERO_CART_PRINT_CHILD=1 /proc/" + std::to_string(getpid()) +
                                   "/exe --gtest_filter=CartTables.PrintModeOnTheBuildingCallOnly");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::string> table;
  bool after = false;
  int after_lines = 0;
  while (std::getline(in, line)) {
    if (line == "--after") {
      after = true;
    } else if (line.rfind(" L=", 0) == 0) {
      if (after) {
        ++after_lines;
      } else {
        table.push_back(line);
      }
    }
  }
  EXPECT_EQ(after_lines, 0);
  ASSERT_EQ(table.size(), 2300u);
  EXPECT_EQ(table[0], " L= 0 k=  0 n= 0, 0, 0 nnn=     0 i=   0");
  EXPECT_EQ(table[7], " L= 2 k=  3 n= 1, 1, 0 nnn=    42 i=   7");
  EXPECT_EQ(table[2299], " L=22 k=275 n= 7, 7, 8 nnn= 13742 i=2299");
  EXPECT_NE(r.out.find("--codes 42"), std::string::npos);
}

TEST(CartTables, SphericalCoefficientTables) {
  const double* const* sph = nullptr;
  gint_sph_coef_tables(&sph);
  ASSERT_NE(sph, nullptr);
  const double* const* again = nullptr;
  gint_sph_coef_tables(&again);
  EXPECT_EQ(again, sph);
  // Row m of table L is column m of the transformation: the Cartesian form
  // of the unit spherical vector m.
  for (int L = 0; L <= 9; ++L) {
    const int nc = (L + 1) * (L + 2) / 2;
    for (int m = 0; m < 2 * L + 1; ++m) {
      std::vector<double> s(2 * L + 1, 0.0), c(nc);
      s[m] = 1.0;
      gint_cart_to_sph(c.data(), s.data(), L, 1);
      for (int k = 0; k < nc; ++k) EXPECT_EQ(sph[L][m * nc + k], c[k]) << L << " " << m << " " << k;
    }
  }
  EXPECT_DOUBLE_EQ(sph[1][0 * 3 + 2], std::sqrt(3.0));      // m = 0: z
  EXPECT_DOUBLE_EQ(sph[2][0 * 6 + 0], -std::sqrt(5.0) / 2); // m = 0: xx
  EXPECT_DOUBLE_EQ(sph[2][4 * 6 + 3], std::sqrt(15.0));     // m = -2: xy
}

} // namespace
}  // namespace cartesian_tables_test
} // namespace talvero
