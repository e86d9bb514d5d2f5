// Lebedev rules: sizes, unit points, weights, exactness to the rule's order
// and not beyond, the point order inside orbits, and the order search.
#include "dft/grids/lebedev.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace lebedev_test {
namespace {

// Holds the library's rules against a hand-written table, closed formulas and sample values. The
// table kRules drives the tests that cover each rule: make_rule fills one rule, and the test then
// measures its norms, spacing or integration error and bounds the worst case. Two independent
// references are used for exactness, monomial means from sphere_mean and Legendre sums from
// legendre_sums. The later tests pin exact bits, point positions and rejected arguments, so they
// depend on the order in which orbits and signs are generated.
struct RuleInfo {
  int points, order, classes[6];
};

// Orbit counts per class of every rule.
const RuleInfo kRules[] = {
    {6, 3, {1, 0, 0, 0, 0, 0}},         {14, 5, {1, 0, 1, 0, 0, 0}},
    {26, 7, {1, 1, 1, 0, 0, 0}},        {38, 9, {1, 0, 1, 0, 1, 0}},
    {50, 11, {1, 1, 1, 1, 0, 0}},       {74, 13, {1, 1, 1, 1, 1, 0}},
    {86, 15, {1, 0, 1, 2, 1, 0}},       {110, 17, {1, 0, 1, 3, 1, 0}},
    {146, 19, {1, 1, 1, 3, 0, 1}},      {170, 21, {1, 1, 1, 3, 1, 1}},
    {194, 23, {1, 1, 1, 4, 1, 1}},      {230, 25, {1, 0, 1, 5, 2, 1}},
    {266, 27, {1, 1, 1, 5, 1, 2}},      {302, 29, {1, 0, 1, 6, 2, 2}},
    {350, 31, {1, 0, 1, 6, 2, 3}},      {434, 35, {1, 1, 1, 7, 2, 4}},
    {590, 41, {1, 0, 1, 9, 3, 6}},      {770, 47, {1, 1, 1, 10, 3, 9}},
    {974, 53, {1, 0, 1, 12, 4, 12}},    {1202, 59, {1, 1, 1, 13, 4, 16}},
    {1454, 65, {1, 0, 1, 15, 5, 20}},   {1730, 71, {1, 1, 1, 16, 5, 25}},
    {2030, 77, {1, 0, 1, 18, 6, 30}},   {2354, 83, {1, 1, 1, 19, 6, 36}},
    {2702, 89, {1, 0, 1, 21, 7, 42}},   {3074, 95, {1, 1, 1, 22, 7, 49}},
    {3470, 101, {1, 0, 1, 24, 8, 56}},  {3890, 107, {1, 1, 1, 25, 8, 64}},
    {4334, 113, {1, 0, 1, 27, 9, 72}},  {4802, 119, {1, 1, 1, 28, 9, 81}},
    {5294, 125, {1, 0, 1, 30, 10, 90}}, {5810, 131, {1, 1, 1, 31, 10, 100}},
};
// Indexed by class minus one. Multiplied by a rule's orbit counts these give its size: for 38
// points, 1*6 + 1*8 + 1*24 = 38.
constexpr int kClassPoints[6] = {6, 12, 8, 24, 24, 48};

struct Rule {
  std::vector<double> xyz, w;
};

// Both arrays are sized exactly for n points, with xyz holding consecutive triples. The count is
// checked with EXPECT because gtest's ASSERT macros need a void function, so after a mismatch the
// caller still gets a Rule and carries on.
Rule make_rule(int n) {
  Rule r{std::vector<double>(3 * static_cast<std::size_t>(n)),
         std::vector<double>(static_cast<std::size_t>(n))};
  EXPECT_EQ(grid_lebedev_points(r.xyz.data(), r.w.data(), n), n);
  return r;
}

// Neumaier's compensated sum.
double compensated_sum(const std::vector<double>& x) {
  double s = 0.0, c = 0.0;
  for (double v : x) {
    const double t = s + v;
    // The rounding error of s + v is recovered by subtracting the larger operand from t first.
    // With s = 1 and v = 1e-20, t is 1 and c gains 1e-20. The errors join the result only after
    // the loop; folding them into s earlier would round them away again.
    c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
    s = t;
  }
  return s + c;
}

// Mean of x^i y^j z^k over the unit sphere.
double sphere_mean(int i, int j, int k) {
  // The OR has its lowest bit set if at least one exponent is odd, and such a monomial cancels
  // between opposite halves of the sphere.
  if ((i | j | k) & 1) return 0.0;
  const double a = 0.5 * (i + 1), b = 0.5 * (j + 1), c = 0.5 * (k + 1);
  // The surface integral is 2 G(a) G(b) G(c) / G(a + b + c), with G the gamma function, and
  // dividing by 4 pi turns it into a mean. For x^2 the arguments are 1.5, 0.5, 0.5, the integral
  // is 4 pi / 3 and the mean 1/3.
  const double lg = std::lgamma(a) + std::lgamma(b) + std::lgamma(c) - std::lgamma(a + b + c);
  return 2.0 * std::exp(lg) / (4.0 * M_PI);
}

// Sum of w P_l(u . x) for l = 0 .. lmax.
std::vector<double> legendre_sums(const Rule& r, const double u[3], int lmax) {
  // P_l(u . x) has mean zero over the sphere for l >= 1, so those entries are the rule's errors
  // directly; entry 0 is the plain sum of weights. The vector u must have unit length, or the
  // argument could leave [-1, 1].
  std::vector<double> s(static_cast<std::size_t>(lmax + 1), 0.0);
  for (std::size_t p = 0; p < r.w.size(); ++p) {
    const double t = u[0] * r.xyz[3 * p] + u[1] * r.xyz[3 * p + 1] + u[2] * r.xyz[3 * p + 2];
    double pm = 1.0, pl = t;
    s[0] += r.w[p];
    if (lmax >= 1) s[1] += r.w[p] * t;
    for (int l = 1; l < lmax; ++l) {
      // Three-term recurrence with pm = P_(l-1) and pl = P_l. For l = 1 it gives (3 t^2 - 1) / 2,
      // which is P_2. The pair must shift in this order, pm before pl.
      const double pn = ((2 * l + 1) * t * pl - l * pm) / (l + 1);
      pm = pl;
      pl = pn;
      s[static_cast<std::size_t>(l + 1)] += r.w[p] * pl;
    }
  }
  return s;
}

TEST(Lebedev, EveryRuleIsUnitNormalisedAndDistinct) {
  for (const RuleInfo& info : kRules) {
    SCOPED_TRACE(info.points);
    int n = 0;
    for (int c = 0; c < 6; ++c) n += info.classes[c] * kClassPoints[c];
    // This checks the table itself before n is used as the bound of the loops over the rule's
    // points.
    ASSERT_EQ(n, info.points);
    const Rule r = make_rule(info.points);
    // The weights sum to 1, not 4 pi, so a rule yields a mean over the sphere.
    EXPECT_NEAR(compensated_sum(r.w), 1.0, 1e-15);
    double worst = 0.0;
    for (int p = 0; p < n; ++p) {
      const double* x = &r.xyz[3 * static_cast<std::size_t>(p)];
      worst = std::max(worst, std::fabs(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) - 1.0));
    }
    // Just above the spacing of doubles over 1 (2.2e-16), so a computed norm may be at most one
    // step above 1 or two of the half-sized steps below.
    EXPECT_LE(worst, 2.3e-16);
    // No point repeats (the closest pair of any rule is 0.0167 apart).
    double closest = 4.0;
    // Compares each unordered pair once, on squared distances; the start value 4 is the square of
    // the sphere's diameter, the largest possible distance.
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < p; ++q) {
        const double* a = &r.xyz[3 * static_cast<std::size_t>(p)];
        const double* b = &r.xyz[3 * static_cast<std::size_t>(q)];
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        closest = std::min(closest, dx * dx + dy * dy + dz * dz);
      }
    EXPECT_GT(std::sqrt(closest), 0.01);
  }
}

// On the unit sphere a monomial of degree d - 2m equals itself times
// (x^2 + y^2 + z^2)^m, so exactness for every monomial of the degrees L and
// L - 1 gives exactness for every degree up to L.
TEST(Lebedev, EveryRuleIntegratesAllMonomialsUpToItsOrder) {
  for (const RuleInfo& info : kRules) {
    SCOPED_TRACE(info.points);
    const int L = info.order;
    const Rule r = make_rule(info.points);
    std::vector<double> px(L + 1), py(L + 1), pz(L + 1);
    // Two square blocks of side L + 1, the first for degree L and the second for L - 1. An entry
    // is addressed by i and j alone, since k = d - i - j; entries with i + j > d stay unused.
    std::vector<double> acc(2 * static_cast<std::size_t>((L + 1) * (L + 1)), 0.0);
    for (int p = 0; p < info.points; ++p) {
      px[0] = py[0] = pz[0] = 1.0;
      for (int e = 1; e <= L; ++e) {
        px[e] = px[e - 1] * r.xyz[3 * p];
        py[e] = py[e - 1] * r.xyz[3 * p + 1];
        pz[e] = pz[e - 1] * r.xyz[3 * p + 2];
      }
      for (int s = 0; s < 2; ++s) {
        // The orders in the table are odd, so each monomial of degree L has an odd exponent and a
        // reference of zero. The nonzero references come from degree L - 1, which is why both are
        // needed.
        const int d = L - s;
        double* a = &acc[static_cast<std::size_t>(s * (L + 1) * (L + 1))];
        for (int i = 0; i <= d; ++i) {
          const double wx = r.w[p] * px[i];
          for (int j = 0; i + j <= d; ++j) a[i * (L + 1) + j] += wx * py[j] * pz[d - i - j];
        }
      }
    }
    double worst = 0.0;
    for (int s = 0; s < 2; ++s) {
      const int d = L - s;
      const double* a = &acc[static_cast<std::size_t>(s * (L + 1) * (L + 1))];
      for (int i = 0; i <= d; ++i)
        for (int j = 0; i + j <= d; ++j)
          worst = std::max(worst, std::fabs(a[i * (L + 1) + j] - sphere_mean(i, j, d - i - j)));
    }
    EXPECT_LE(worst, 1e-13);
  }
}

// Legendre form of the exactness test, which also shows that no rule is
// exact beyond its order.
TEST(Lebedev, EveryRuleIsExactToItsOrderAndNotBeyond) {
  // Unit vectors, as legendre_sums requires; the second is (1, 2, 3) / sqrt(14). Several
  // directions are used because an error can happen to vanish along one of them.
  const double dirs[3][3] = {{0.6, 0.0, 0.8},
                             {0.2672612419124244, 0.5345224838248488, 0.8017837257372732},
                             {-0.7071067811865476, 0.4082482904638631, 0.5773502691896258}};
  for (const RuleInfo& info : kRules) {
    SCOPED_TRACE(info.points);
    const Rule r = make_rule(info.points);
    double inside = 0.0, beyond = 0.0;
    for (const auto& u : dirs) {
      const std::vector<double> s = legendre_sums(r, u, info.order + 1);
      for (int l = 1; l <= info.order; ++l) inside = std::max(inside, std::fabs(s[l]));
      // Degree order + 1 is even. An odd degree would prove nothing here, because it cancels
      // between opposite points whatever the weights are. One direction with a visible error is
      // enough.
      beyond = std::max(beyond, std::fabs(s[info.order + 1]));
    }
    EXPECT_LE(inside, 1e-14);
    EXPECT_GT(beyond, 1e-7);
  }
}

// Orbits are numbered from 1 across the whole rule, and a and b are read only for the classes that
// have such parameters.
TEST(Lebedev, PublishedSampleRowsAreReproduced) {
  struct Row {
    int points, orbit, cls;
    double a, b, v;
  } rows[] = {
      {6, 1, 1, 0, 0, 0.1666666666666667},
      {14, 1, 1, 0, 0, 0.06666666666666667},
      {14, 2, 3, 0, 0, 0.075},
      {26, 1, 1, 0, 0, 0.04761904761904762},
      {26, 2, 2, 0, 0, 0.0380952380952381},
      {26, 3, 3, 0, 0, 0.03214285714285714},
      {38, 1, 1, 0, 0, 0.009523809523809525},
      {38, 2, 3, 0, 0, 0.03214285714285714},
      {38, 3, 5, 0.4597008433809831, 0, 0.02857142857142857},
      {50, 1, 1, 0, 0, 0.0126984126984127},
      {50, 2, 2, 0, 0, 0.02257495590828924},
      {50, 3, 3, 0, 0, 0.02109375},
      {50, 4, 4, 0.3015113445777636, 0, 0.02017333553791887},
      {74, 1, 1, 0, 0, 0.0005130671797338464},
      {74, 2, 2, 0, 0, 0.01660406956574204},
      {74, 3, 3, 0, 0, -0.02958603896103896},
      {74, 4, 4, 0.4803844614152614, 0, 0.02657620708215946},
      {74, 5, 5, 0.3207726489807764, 0, 0.01652217099371571},
      {146, 7, 6, 0.1403553811713183, 0.4493328323269557, 0.006991087353303262},
      {5810, 144, 6, 0.6772135750395347, 0.02919946135808105, 0.0001905534498734563},
      {230, 1, 1, 0, 0, -0.05522639919727325},
      {266, 1, 1, 0, 0, -0.001313769127326952},
      {266, 2, 2, 0, 0, -0.002522728704859336},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.points << " orbit " << row.orbit);
    const RuleInfo* info = nullptr;
    for (const RuleInfo& i : kRules)
      if (i.points == row.points) info = &i;
    ASSERT_NE(info, nullptr);
    // First point of the orbit: the orbits stand in class order.
    int start = 0, seen = 0, cls = 0;
    for (int c = 0; c < 6 && cls == 0; ++c)
      for (int k = 0; k < info->classes[c]; ++k) {
        // The offset grows by each orbit passed before the wanted one. For orbit 3 of the 38-point
        // rule, 6 and 8 points are skipped, giving start = 14 and class 5.
        if (++seen == row.orbit) {
          cls = c + 1;
          break;
        }
        start += kClassPoints[c];
      }
    ASSERT_EQ(cls, row.cls);
    const Rule r = make_rule(row.points);
    for (int p = start; p < start + kClassPoints[cls - 1]; ++p) EXPECT_EQ(r.w[p], row.v);
    const double* x = &r.xyz[3 * static_cast<std::size_t>(start)];
    if (cls == 4) {
      EXPECT_EQ(x[0], row.a);
      EXPECT_EQ(x[1], row.a);
      // Compared bit for bit, so the expression must keep this grouping; an algebraically equal
      // form such as 1 - 2 a^2 computed in another order may round differently.
      EXPECT_EQ(x[2], std::sqrt(1.0 - (row.a + row.a) * row.a));
    } else if (cls == 5) {
      EXPECT_EQ(x[0], row.a);
      EXPECT_EQ(x[1], std::sqrt(1.0 - row.a * row.a));
    } else if (cls == 6) {
      EXPECT_EQ(x[0], row.a);
      EXPECT_EQ(x[1], row.b);
      EXPECT_EQ(x[2], std::sqrt((1.0 - row.a * row.a) - row.b * row.b));
    }
  }
  // The 74-point rule carries its eight negative weights in the class-3 orbit.
  const Rule r = make_rule(74);
  EXPECT_EQ(std::count_if(r.w.begin(), r.w.end(), [](double v) { return v < 0; }), 8);
  // The class-1 and class-2 orbits take the first 6 + 12 = 18 points, so class 3 covers 18 to 25.
  for (int p = 18; p < 26; ++p) EXPECT_LT(r.w[p], 0.0);
}

TEST(Lebedev, PointOrderInsideOrbits) {
  // The last digits matter because the comparisons are exact: 0.7071067811865476 is a different
  // double from the value of s here.
  constexpr double s = 0.7071067811865475, t = 0.5773502691896258;
  const double a = 0.3015113445777636, b = 0.1403553811713183;
  double xyz[3 * 48], w[48];
  struct Pt {
    int p;
    double x, y, z;
  };
  // Fills one orbit into the shared buffers, which have room for the largest one (48 points), then
  // compares only the listed indices. A wrong count ends this call of the lambda, not the test.
  auto check = [&](int cls, double pa, double pb, int count, std::initializer_list<Pt> pts) {
    SCOPED_TRACE(cls);
    ASSERT_EQ(grid_lebedev_orbit(xyz, w, cls, pa, pb, 0.25), count);
    for (int p = 0; p < count; ++p) EXPECT_EQ(w[p], 0.25);
    for (const Pt& q : pts) {
      EXPECT_EQ(xyz[3 * q.p], q.x) << q.p;
      EXPECT_EQ(xyz[3 * q.p + 1], q.y) << q.p;
      EXPECT_EQ(xyz[3 * q.p + 2], q.z) << q.p;
    }
  };
  check(1, 0, 0, 6,
        {{0, 1, 0, 0}, {1, -1, 0, 0}, {2, 0, 1, 0}, {3, 0, -1, 0}, {4, 0, 0, 1}, {5, 0, 0, -1}});
  check(
      2, 0, 0, 12,
      {{0, 0, s, s}, {1, 0, s, -s}, {2, 0, -s, s}, {4, s, 0, s}, {7, -s, 0, -s}, {11, -s, -s, 0}});
  check(3, 0, 0, 8, {{0, t, t, t}, {1, t, t, -t}, {4, -t, t, t}, {7, -t, -t, -t}});
  const double c4 = std::sqrt(1.0 - (a + a) * a);
  // Three blocks of eight, with c in z, then y, then x. The sign of c changes fastest wherever it
  // stands: points 1, 9 and 17 have c as their only negative coordinate.
  check(4, a, 0, 24,
        {{0, a, a, c4},
         {1, a, a, -c4},
         {2, a, -a, c4},
         {4, -a, a, c4},
         {9, a, -c4, a},
         {10, a, c4, -a},
         {17, -c4, a, a},
         {20, c4, -a, a},
         {23, -c4, -a, -a}});
  const double c5 = std::sqrt(1.0 - a * a);
  check(5, a, 0, 24,
        {{0, a, c5, 0},
         {1, a, -c5, 0},
         {2, -a, c5, 0},
         {4, c5, a, 0},
         {8, a, 0, c5},
         {12, c5, 0, a},
         {16, 0, a, c5},
         {21, 0, c5, -a},
         {23, 0, -c5, -a}});
  const double c6 = std::sqrt((1.0 - a * a) - b * b);
  // Six blocks of eight, in the order abc, acb, bac, bca, cab, cba. Inside a block the signs count
  // up in binary with the last coordinate fastest, so point 3 is (a, -b, -c) and point 47 has all
  // three negative.
  check(6, a, b, 48,
        {{0, a, b, c6},
         {3, a, -b, -c6},
         {8, a, c6, b},
         {16, b, a, c6},
         {24, b, c6, a},
         {32, c6, a, b},
         {40, c6, b, a},
         {47, -c6, -b, -a}});

  // The class-5 orbit of the 38-point rule: (a, c, 0) first, (0, -c, -a) last.
  const double a38 = 0.4597008433809831, c38 = std::sqrt(1.0 - a38 * a38);
  check(5, a38, 0, 24, {{0, a38, c38, 0}, {23, 0, -c38, -a38}});

  // Unknown classes and counts write nothing.
  std::vector<double> big(3 * 5811, -7.0), bw(5811, -7.0);
  for (int cls : {0, 7, -1}) EXPECT_EQ(grid_lebedev_orbit(big.data(), bw.data(), cls, a, b, 1), 0);
  // 386 falls between two table sizes and 5811 is one past the largest. The buffers hold 5811
  // points, so a stray write for these counts would show up as a changed -7 in the checks below.
  for (int n : {0, 7, 386, 5811, -6}) EXPECT_EQ(grid_lebedev_points(big.data(), bw.data(), n), 0);
  EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](double v) { return v == -7.0; }));
  EXPECT_TRUE(std::all_of(bw.begin(), bw.end(), [](double v) { return v == -7.0; }));
}

TEST(Lebedev, NextCountByOrder) {
  // The search passes over some rules of the table: order 13 gives 86 points rather than 74, and
  // order 25 gives 302 rather than 230 or 266. Those three are the sizes with negative weights in
  // the sample rows above. Orders beyond 131 give 0.
  struct Case {
    int order, count;
  } cases[] = {{-5, 6},   {0, 6},    {3, 6},      {4, 14},     {12, 86}, {13, 86}, {24, 302},
               {25, 302}, {32, 434}, {130, 5810}, {131, 5810}, {132, 0}, {1000, 0}};
  for (const Case& c : cases) EXPECT_EQ(grid_lebedev_next_count(c.order), c.count) << c.order;
  // The result is the smallest usable rule of at least the order asked for.
  for (int o = -3; o <= 131; ++o) {
    const int n = grid_lebedev_next_count(o);
    const int got = grid_lebedev_order(n);
    ASSERT_GE(got, o);
    // Setting the lowest bit starts the scan at the first odd order not below o. For o = 24 the
    // result has order 29, so orders 25 and 27 must both report a count of zero or less.
    for (int k = std::max(3, o | 1); k < got; k += 2) EXPECT_LE(grid_lebedev_count(k), 0) << o;
  }
}

} // namespace
}  // namespace lebedev_test
} // namespace talvero
