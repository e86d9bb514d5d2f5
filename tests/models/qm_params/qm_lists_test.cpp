// The index lists of the QM parameter set: the tuple counts for all bounds
// 0 to 4 and the two-bound cases listed with the lists, the tuple orders of
// three small lists, and the prefix property of the one-bound lists.
#include "models/qm_params/qm_lists.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace talvero {
namespace qm_lists_test {
namespace {

// Every generator with all its bounds equal to n.
int count_all(int family, int n) {
  switch (family) {
  case 0: return qm_list_ga(nullptr, n);
  case 1: return qm_list_g20a(nullptr, n, n);
  case 2: return qm_list_g10a(nullptr, n, n);
  case 3: return qm_list_g12a(nullptr, n, n);
  case 4: return qm_list_g11a(nullptr, n, n);
  case 5: return qm_list_ha(nullptr, n);
  case 6: return qm_list_fb(nullptr, n, n);
  case 7: return qm_list_qa(nullptr, n);
  case 8: return qm_list_q1a(nullptr, n, n);
  case 9: return qm_list_gb(nullptr, n, n);
  case 10: return qm_list_g10b(nullptr, n, n, n);
  case 11: return qm_list_g11b(nullptr, n, n, n, n);
  case 12: return qm_list_vb(nullptr, n);
  case 13: return qm_list_yb(nullptr, n, n);
  case 14: return qm_list_wb(nullptr, n, n);
  case 15: return qm_list_fc(nullptr, n, n);
  default: return qm_list_uc(nullptr, n);
  }
}

TEST(QmIndexLists, CountsForEqualBoundsZeroToFour) {
  // Families in the order ga g20a g10a g12a g11a ha fb qa q1a gb g10b g11b
  // vb yb wb fc uc; columns bounds 0 .. 4.
  const int expected[17][5] = {
      {1, 5, 17, 45, 103},     {1, 6, 24, 70, 171},     {1, 7, 32, 102, 264},
      {1, 7, 32, 102, 264},    {1, 7, 30, 94, 241},     {1, 12, 104, 622, 2887},
      {1, 5, 14, 30, 55},      {1, 4, 10, 20, 35},      {1, 5, 14, 30, 55},
      {1, 21, 179, 919, 3452}, {1, 27, 259, 1422, 5579}, {1, 35, 376, 2204, 9025},
      {1, 15, 110, 525, 1894}, {1, 27, 259, 1422, 5579}, {1, 23, 216, 1198, 4771},
      {1, 10, 45, 136, 325},   {1, 7, 25, 65, 140}};
  for (int f = 0; f < 17; ++f)
    for (int n = 0; n <= 4; ++n) EXPECT_EQ(count_all(f, n), expected[f][n]) << f << " " << n;
  for (int f = 0; f < 17; ++f) EXPECT_EQ(count_all(f, -1), 0) << f;
}

TEST(QmIndexLists, TwoBoundCounts) {
  struct Case {
    int (*gen)(qm_list_byte*, int, int);
    int x, y, count;
  };
  const Case cases[] = {
      {qm_list_g20a, 1, 0, 2}, {qm_list_g20a, 0, 1, 2}, {qm_list_g20a, 3, 2, 39},
      {qm_list_g10a, 0, 1, 3}, {qm_list_g10a, 1, 0, 1}, {qm_list_g10a, 0, 2, 8},
      {qm_list_g12a, 0, 1, 1}, {qm_list_g12a, 1, 0, 3}, {qm_list_g12a, 1, 2, 9},
      {qm_list_g11a, 0, 1, 2}, {qm_list_g11a, 1, 2, 13}, {qm_list_fb, 0, 1, 2},
      {qm_list_fb, 1, 2, 8},   {qm_list_yb, 0, 1, 10},  {qm_list_wb, 0, 1, 4},
      {qm_list_fc, 0, 1, 3},   {qm_list_fc, 2, 1, 21},  {qm_list_fc, 1, 2, 21},
  };
  for (const Case& c : cases) EXPECT_EQ(c.gen(nullptr, c.x, c.y), c.count) << c.x << "," << c.y;
  EXPECT_EQ(qm_list_g10b(nullptr, 0, -1, 2), 0);
}

TEST(QmIndexLists, TupleOrders) {
  // ga(1) as (l1, l2, l3, l4, L); bytes l4 l3 l2 l1 L.
  std::vector<qm_list_byte> b(5 * 5);
  ASSERT_EQ(qm_list_ga(b.data(), 1), 5);
  const int ga[5][5] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {1, 1, 0, 0, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 2}};
  for (int i = 0; i < 5; ++i) {
    const qm_list_byte* e = &b[5 * i];
    EXPECT_EQ((std::array<int, 5>{e[3], e[2], e[1], e[0], e[4]}),
              (std::array<int, 5>{ga[i][0], ga[i][1], ga[i][2], ga[i][3], ga[i][4]}))
        << i;
  }
  // fc(1, 1) as (l1, l2, p, q); bytes l2 l1 p q, p signed.
  std::vector<qm_list_byte> f(4 * 10);
  ASSERT_EQ(qm_list_fc(f.data(), 1, 1), 10);
  const int fc[10][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1},
                         {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 0, 1}, {1, 1, 1, 1}, {1, 1, -1, 1}};
  for (int i = 0; i < 10; ++i) {
    const qm_list_byte* e = &f[4 * i];
    EXPECT_EQ((std::array<int, 4>{e[1], e[0], static_cast<signed char>(e[2]), e[3]}),
              (std::array<int, 4>{fc[i][0], fc[i][1], fc[i][2], fc[i][3]}))
        << i;
  }
  // gb(2, 2) at (l1, l2, l3, l4) = (2, 2, 2, 2): (KA, KB) by sum, KA descending.
  const int n = qm_list_gb(nullptr, 2, 2);
  std::vector<qm_list_byte> g(7 * static_cast<std::size_t>(n));
  qm_list_gb(g.data(), 2, 2);
  std::vector<std::array<int, 2>> order;
  for (int i = 0; i < n; ++i) {
    const qm_list_byte* e = &g[7 * static_cast<std::size_t>(i)];
    if (e[0] == 2 && e[1] == 2 && e[2] == 2 && e[3] == 2 && e[6] == 0) order.push_back({e[5], e[4]});
  }
  const std::vector<std::array<int, 2>> want = {{0, 0}, {2, 0}, {0, 2}, {4, 0}, {2, 2},
                                                {0, 4}, {4, 2}, {2, 4}, {4, 4}};
  EXPECT_EQ(order, want);
}

TEST(QmIndexLists, OneBoundListsBeginWithTheSmallerLists) {
  using G = int (*)(qm_list_byte*, int);
  const struct {
    G gen;
    int width;
  } gens[] = {{qm_list_ga, 5}, {qm_list_ha, 9}, {qm_list_qa, 3}, {qm_list_vb, 7}, {qm_list_uc, 4}};
  for (const auto& g : gens) {
    std::vector<qm_list_byte> big(static_cast<std::size_t>(g.gen(nullptr, 3) * g.width));
    g.gen(big.data(), 3);
    for (int n = 0; n < 3; ++n) {
      std::vector<qm_list_byte> small(static_cast<std::size_t>(g.gen(nullptr, n) * g.width));
      g.gen(small.data(), n);
      EXPECT_EQ(0, std::memcmp(small.data(), big.data(), small.size())) << g.width << " " << n;
    }
  }
}

TEST(QmIndexLists, ListNumbersMapToTheirGeneratorAndArguments) {
  int a[4];
  qm_list_args(128 + 16 * 2 + 4 * 1 + 3, a);
  EXPECT_EQ((std::array<int, 3>{a[0], a[1], a[2]}), (std::array<int, 3>{3, 1, 2}));
  EXPECT_EQ(qm_list_run(128 + 16 * 2 + 4 * 1 + 3, nullptr), qm_list_g10b(nullptr, 3, 1, 2));
  EXPECT_EQ(qm_list_run(192 + 64 * 3 + 16 * 2 + 4 * 1 + 0, nullptr), qm_list_g11b(nullptr, 0, 1, 2, 3));
  EXPECT_EQ(qm_list_run(499, nullptr), qm_list_uc(nullptr, 3));
  EXPECT_EQ(qm_list_run(72 + 1 + 4 * 2, nullptr), qm_list_fb(nullptr, 1, 2));
}

} // namespace
}  // namespace qm_lists_test
} // namespace talvero
