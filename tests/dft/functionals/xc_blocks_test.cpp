// Layout of the XC derivative blocks: entry positions and order gating.
#include "dft/functionals/xc_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace talvero {
namespace xc_blocks_test {
namespace {

// Variables written as characters: '0' density, 'x', 'y', 'z' gradient.
int var(char c) { return c == '0' ? 0 : c == 'x' ? 1 : c == 'y' ? 2 : 3; }

// The layouts spelled out entry by entry.
const std::vector<std::string> kD2 = {"00", "0x", "0y", "0z", "xx", "xy", "yy", "xz", "yz", "zz"};
const std::vector<std::string> kD2ab = {"0;0", "0;x", "0;y", "0;z", "x;0", "y;0", "z;0", "x;x",
                                        "y;x", "z;x", "x;y", "y;y", "z;y", "x;z", "y;z", "z;z"};
const std::vector<std::string> kD3 = {"000", "00x", "00y", "00z", "0xx", "0xy", "0yy",
                                      "0xz", "0yz", "0zz", "xxx", "xxy", "xyy", "yyy",
                                      "xxz", "xyz", "yyz", "xzz", "yzz", "zzz"};
// (pair of the spin taken twice ; the other spin)
const std::vector<std::string> kD3pair = {
    "00;0", "0x;0", "0y;0", "0z;0", "00;x", "00;y", "00;z", "xx;0", "xy;0", "yy;0",
    "xz;0", "yz;0", "zz;0", "0x;x", "0y;x", "0z;x", "0x;y", "0y;y", "0z;y", "0x;z",
    "0y;z", "0z;z", "xx;x", "xy;x", "yy;x", "xz;x", "yz;x", "zz;x", "xx;y", "xy;y",
    "yy;y", "xz;y", "yz;y", "zz;y", "xx;z", "xy;z", "yy;z", "xz;z", "yz;z", "zz;z"};
// d3abb written (index of a ; pair of b)
const std::vector<std::string> kD3abb = {
    "0;00", "0;0x", "0;0y", "0;0z", "x;00", "y;00", "z;00", "0;xx", "0;xy", "0;yy",
    "0;xz", "0;yz", "0;zz", "x;0x", "x;0y", "x;0z", "y;0x", "y;0y", "y;0z", "z;0x",
    "z;0y", "z;0z", "x;xx", "x;xy", "x;yy", "x;xz", "x;yz", "x;zz", "y;xx", "y;xy",
    "y;yy", "y;xz", "y;yz", "y;zz", "z;xx", "z;xy", "z;yy", "z;xz", "z;yz", "z;zz"};

TEST(XcBlocks, PositionsFollowTheLayoutInEveryOrderOfIndices) {
  for (int i = 0; i < 10; ++i) {
    const std::string& s = kD2[i];
    EXPECT_EQ(xc_d2_index(var(s[0]), var(s[1])), i) << s;
    EXPECT_EQ(xc_d2_index(var(s[1]), var(s[0])), i) << s;
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(xc_d2ab_index(var(kD2ab[i][0]), var(kD2ab[i][2])), i);
  for (int i = 0; i < 20; ++i) {
    int v[3] = {var(kD3[i][0]), var(kD3[i][1]), var(kD3[i][2])};
    std::sort(v, v + 3);
    do {
      EXPECT_EQ(xc_d3_index(v[0], v[1], v[2]), i) << kD3[i];
    } while (std::next_permutation(v, v + 3));
  }
  for (int i = 0; i < 40; ++i) {
    const std::string& s = kD3pair[i];
    EXPECT_EQ(xc_d3aab_index(var(s[0]), var(s[1]), var(s[3])), i) << s;
    EXPECT_EQ(xc_d3aab_index(var(s[1]), var(s[0]), var(s[3])), i) << s;
    const std::string& t = kD3abb[i];
    EXPECT_EQ(xc_d3abb_index(var(t[0]), var(t[2]), var(t[3])), i) << t;
    EXPECT_EQ(xc_d3abb_index(var(t[0]), var(t[3]), var(t[2])), i) << t;
  }
}

TEST(XcBlocks, NamedEntries) {
  EXPECT_EQ(xc_d2ab_index(1, 2), 10);  // (1;2): the alpha direction runs fastest
  EXPECT_EQ(xc_d2ab_index(2, 1), 8);
  EXPECT_EQ(xc_d3_index(1, 2, 3), 15);
  EXPECT_EQ(xc_d3aab_index(1, 1, 1), 22);
  EXPECT_EQ(xc_blocks_len(1), 8);
  EXPECT_EQ(xc_blocks_len(2), 44);
  EXPECT_EQ(xc_blocks_len(3), 164);
}

TEST(XcBlocks, ClearTouchesOnlyTheRequestedOrders) {
  for (int order = 0; order <= 3; ++order) {
    xc_deriv_blocks b;
    double* p[9] = {b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb};
    const int len[9] = {4, 4, 10, 16, 10, 20, 40, 40, 20};
    for (int k = 0; k < 9; ++k) std::fill_n(p[k], len[k], 7.0);
    if (order == 1)
      xc_blocks_clear(order, b.d1a, b.d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
    else
      xc_blocks_clear(order, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, b.d3aaa, b.d3aab, b.d3abb,
                      b.d3bbb);
    const int cleared = xc_blocks_len(order);
    int i = 0;
    for (int k = 0; k < 9; ++k)
      for (int j = 0; j < len[k]; ++j, ++i)
        EXPECT_EQ(p[k][j], i < cleared ? 0.0 : 7.0) << order << " " << i;
  }
}

} // namespace
}  // namespace xc_blocks_test
} // namespace talvero
