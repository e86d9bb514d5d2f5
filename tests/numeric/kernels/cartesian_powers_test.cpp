/*
 * Checks the list of exponent triples grouped by total degree, the integer code that packs each
 * triple, and the table that leads from a code back to a list position. The small cases compare
 * against a written-out order and the degenerate degrees. The large case feeds one list through
 * encode and then index, so that position to code to position must close on itself.
 */
#include "numeric/kernels/cartesian_powers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace talvero {
namespace cartesian_powers_test {
namespace {

using Triple = std::array<int, 3>;

// Number of triples of non-negative integers with sum at most L, the binomial (L+3 over 3): L = 4
// gives 5*6*7/6 = 35. A product of three consecutive integers is divisible by 6, so the division
// is exact.
int list_size(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

std::vector<Triple> make_list(int L) {
  // One spare triple lies behind the list, filled with -7, which no exponent can equal; the slot
  // just past the end must still hold it after the call.
  std::vector<int> flat(3 * static_cast<std::size_t>(list_size(L)) + 3, -7);
  spf_cart_powers_list(flat.data(), L);
  EXPECT_EQ(flat[3 * list_size(L)], -7) << "wrote past the list";
  std::vector<Triple> out(list_size(L));
  for (int i = 0; i < list_size(L); ++i) out[i] = {flat[3 * i], flat[3 * i + 1], flat[3 * i + 2]};
  return out;
}

TEST(CartesianPowers, FirstDegreesInTheSystemOrder) {
  // Within a degree the largest exponent falls from block to block, and the order is not
  // lexicographic: {1, 2, 0} stands before {1, 0, 2}.
  const std::vector<Triple> want = {
      {0, 0, 0},                                                                   // 0
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1},                                             // 1
      {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},            // 2
      {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {0, 2, 1}, // 3
      {1, 0, 2}, {0, 1, 2}, {1, 1, 1},                                             //
      {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {3, 1, 0}, {3, 0, 1}, {1, 3, 0}, {0, 3, 1}, // 4
      {1, 0, 3}, {0, 1, 3}, {2, 2, 0}, {2, 0, 2}, {0, 2, 2}, {2, 1, 1}, {1, 2, 1}, //
      {1, 1, 2}};
  EXPECT_EQ(make_list(4), want);
}

TEST(CartesianPowers, DegreeZeroAndNegative) {
  const auto one = make_list(0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Triple{0, 0, 0}));
  int code = -5;
  spf_cart_powers_encode(&code, std::vector<int>{0, 0, 0}.data(), 1, 0);
  EXPECT_EQ(code, 0);
  // Base 1 is enough at degree 0: the only code is 0, and the table has 1^3 = 1 entry.
  int table[1] = {9};
  spf_cart_powers_index(table, std::vector<int>{0, 0, 0}.data(), 1, 0);
  EXPECT_EQ(table[0], 0);

  // A negative degree means an empty list, so neither call may touch the buffer.
  int untouched[3] = {4, 4, 4};
  spf_cart_powers_list(untouched, -1);
  spf_cart_powers_encode(untouched, untouched, 3, -1);
  EXPECT_EQ(untouched[0], 4);
}

TEST(CartesianPowers, FullListCodesAndIndexTable) {
  // d = L + 1 is the smallest base in which every exponent 0..22 is a single digit, which keeps
  // the codes distinct.
  const int L = 22, d = 23;
  const auto list = make_list(L);
  ASSERT_EQ(static_cast<int>(list.size()), 2300);

  // Every degree block holds exactly the (j+1)(j+2)/2 triples of degree j,
  // all distinct, pure powers first, then by non-increasing largest exponent.
  std::size_t pos = 0;
  for (int j = 0; j <= L; ++j) {
    const std::size_t count = static_cast<std::size_t>((j + 1) * (j + 2) / 2);
    std::set<Triple> seen;
    // Starts above any exponent of degree j, so the first triple of the block passes.
    int prev_max = j + 1;
    for (std::size_t t = pos; t < pos + count; ++t) {
      const Triple& x = list[t];
      EXPECT_EQ(x[0] + x[1] + x[2], j);
      EXPECT_TRUE(x[0] >= 0 && x[1] >= 0 && x[2] >= 0);
      seen.insert(x);
      const int mx = std::max({x[0], x[1], x[2]});
      EXPECT_LE(mx, prev_max);
      prev_max = mx;
      if (t < pos + 3 && j > 0) {
        EXPECT_EQ(mx, j); // pure powers first
      }
    }
    // The set drops duplicates; as many distinct valid triples as exist means none is absent.
    EXPECT_EQ(seen.size(), count) << "degree " << j;
    pos += count;
  }

  std::vector<int> flat(3 * list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    for (int c = 0; c < 3; ++c) flat[3 * i + c] = list[i][c];
  std::vector<int> code(list.size());
  spf_cart_powers_encode(code.data(), flat.data(), d, L);
  // Prefilled with 7, so every -1 counted below was written by the index call: 23^3 - 2300 = 9867
  // unused codes.
  std::vector<int> table(d * d * d, 7);
  spf_cart_powers_index(table.data(), flat.data(), d, L);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first exponent is the lowest digit: {1, 2, 0} has code 1 + 2*23 = 47.
    const double direct = list[i][0] + list[i][1] * std::pow(d, 1) + list[i][2] * std::pow(d, 2);
    EXPECT_EQ(code[i], static_cast<int>(direct));
    ASSERT_LT(code[i], d * d * d);
    EXPECT_EQ(table[code[i]], static_cast<int>(i));
  }
  EXPECT_EQ(std::count(table.begin(), table.end(), -1), d * d * d - 2300);
}

} // namespace
}  // namespace cartesian_powers_test
} // namespace talvero
