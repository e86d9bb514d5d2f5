/*
 * Checks the integral screening kernels against counts worked out by hand and against brute-force
 * references. A shell quartet counts when the product of its two shell-pair estimates exceeds tau;
 * the kernels report an owner per group pair or row, plus the number of surviving blocks and
 * integrals. The pair tests go through screen_pairs, and those with a reference end in
 * expect_same; the row and full-square tests call their kernels directly. Outputs are filled
 * beforehand with odd values such as -7 and -5, so an entry the kernel fails to write shows up as
 * a mismatch.
 */
#include "integrals/pairs/integral_estimates.hpp"

#include "screening_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace integral_estimates_test {
namespace {

using test::ScreenResult;

class Screening : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

struct Out {
  std::vector<int> owner;
  std::int64_t blocks[2] = {-5, -5}, integrals[2] = {-5, -5};
};

// Both offset lists carry a closing end entry, so shell and group counts are one less than their
// sizes. Estimates and owners are packed lower triangles: G = 3 groups give 3 * 4 / 2 = 6 owners.
Out screen_pairs(const std::vector<double>& Q, const std::vector<int>& first,
                 const std::vector<int>& groups, double tau, int canonical) {
  const int S = static_cast<int>(first.size()) - 1, G = static_cast<int>(groups.size()) - 1;
  Out o;
  // -7 differs from -1, the result for a pair without work, so a skipped write cannot pass as "no
  // owner".
  o.owner.assign(G * (G + 1) / 2, -7);
  gint_screen_pairs(Q.data(), first.data(), groups.data(), o.owner.data(), o.blocks, o.integrals,
                    tau, S, G, canonical);
  return o;
}

// The reference supplies entry 0 only; entry 1 must repeat it in these runs.
void expect_same(const Out& o, const ScreenResult& r) {
  EXPECT_EQ(o.owner, r.owner);
  EXPECT_EQ(o.blocks[0], r.blocks[0]);
  EXPECT_EQ(o.integrals[0], r.integrals[0]);
  EXPECT_EQ(o.blocks[1], o.blocks[0]);
  EXPECT_EQ(o.integrals[1], o.integrals[0]);
}

TEST_F(Screening, OneShell) {
  const std::vector<int> first = {0, 3}, groups = {0, 1};
  // 0.5 * 0.5 = 0.25 exceeds 0.2, so the single quartet of a 3-function shell survives with 3^4 =
  // 81 integrals.
  Out o = screen_pairs({0.5}, first, groups, 0.2, 1);
  EXPECT_EQ(o.owner[0], 0);
  EXPECT_EQ(o.blocks[0], 1);
  EXPECT_EQ(o.integrals[0], 81);
  o = screen_pairs({0.5}, first, groups, 0.25, 1); // 0.5^2 is not above 0.25
  EXPECT_EQ(o.owner[0], -1);
  EXPECT_EQ(o.blocks[0], 0);
  EXPECT_EQ(o.integrals[1], 0);
}

TEST_F(Screening, AllZeroEstimates) {
  const std::vector<int> first = {0, 1, 4, 9}, groups = {0, 2, 3};
  // The threshold stays above zero, so a product of zero estimates can never pass.
  const Out o = screen_pairs(std::vector<double>(6, 0.0), first, groups, 1e-10, 0);
  for (int w : o.owner) EXPECT_EQ(w, -1);
  EXPECT_EQ(o.blocks[1], 0);
  EXPECT_EQ(o.integrals[1], 0);
}

// A group pair whose significant shell pair meets no significant ket gets
// owner -1 (canonical kets end at the bra itself).
TEST_F(Screening, SignificantPairWithoutQuartet) {
  // Shells 0 and 1 hold one function each and shell 2 holds three; group 0 is shells 0-1, group 1
  // is shell 2.
  const std::vector<int> first = {0, 1, 2, 5}, groups = {0, 2, 3};
  std::vector<double> Q(6, 0.0);
  // With Qmax = 1.0 the pair passes alone at 0.05 > 0.01, but (00|00) gives 0.0025 and fails. Its
  // only surviving partner, (2,2), comes later in the list, so that quartet is counted under
  // (2,2).
  Q[0] = 0.05; // (0,0): 0.05 * Qmax > tau, 0.05^2 < tau
  Q[5] = 1.0;  // (2,2), listed last
  const double tau = 0.01;
  const Out o = screen_pairs(Q, first, groups, tau, 1);
  EXPECT_EQ(o.owner[0], -1);
  EXPECT_EQ(o.owner[1], -1);
  EXPECT_EQ(o.owner[2], 0);
  EXPECT_EQ(o.blocks[0], 2);                  // (22|22) and (22|00)
  EXPECT_EQ(o.integrals[0], 81 + 9);          // 3^4 + 3*3*1*1
  expect_same(o, test::screen_pairs_reference(Q, first, groups, tau, 1, 1));
}

TEST_F(Screening, PairsMatchBruteForce) {
  const int S = 23;
  std::vector<int> first(S + 1, 0);
  // Shell sizes cycle through 1, 3 and 5, so first runs 0, 1, 4, 9, 10 and so on; uneven sizes
  // keep block and integral counts from being proportional.
  for (int s = 0; s < S; ++s) first[s + 1] = first[s] + 1 + 2 * (s % 3);
  // Groups of unequal length, including the single-shell groups 3 and 15.
  const std::vector<int> groups = {0, 3, 4, 9, 15, 16, 23};
  const auto Q = test::random_estimates(S, 11);
  for (int canonical : {0, 1})
    for (double tau : {1e-9, 1e-6, 1e-4}) {
      SCOPED_TRACE(testing::Message() << "canonical " << canonical << " tau " << tau);
      expect_same(screen_pairs(Q, first, groups, tau, canonical),
                  test::screen_pairs_reference(Q, first, groups, tau, canonical, 1));
    }
}

TEST_F(Screening, RowsMatchBruteForce) {
  const int S = 17;
  std::vector<int> first(S + 1, 0);
  for (int s = 0; s < S; ++s) first[s + 1] = first[s] + 1 + 2 * (s % 4);
  const std::vector<int> rows = {0, 5, 6, 12, 17};
  const auto Q = test::random_estimates(S, 5);
  for (double tau : {1e-5, 1e-3}) {
    std::vector<int> owner(4, -7);
    // Entry 1 starts at 99 rather than -5 because this kernel must leave it alone, which the last
    // check confirms.
    std::int64_t b[2] = {-5, 99}, v[2] = {-5, 99};
    gint_screen_rows(Q.data(), first.data(), rows.data(), owner.data(), b, v, tau, S, 4);
    const auto r = test::screen_rows_reference(Q, first, rows, tau, 1);
    EXPECT_EQ(owner, r.owner);
    EXPECT_EQ(b[0], r.blocks[0]);
    EXPECT_EQ(v[0], r.integrals[0]);
    EXPECT_EQ(b[1], 99); // entry P is not touched
  }
}

TEST_F(Screening, FullSquareMatchesBruteForceAndPrintsPairs) {
  const int S = 9;
  std::vector<int> first(S + 1, 0);
  for (int s = 0; s < S; ++s) first[s + 1] = first[s] + 1 + 2 * (s % 2);
  const std::vector<int> groups = {0, 4, 5, 9};
  const auto packed = test::random_estimates(S, 3);
  std::vector<double> Qf(S * S);
  // Expands the packed estimates into the row-by-row S x S layout that the full kernel reads.
  for (int i = 0; i < S; ++i)
    for (int j = 0; j < S; ++j) Qf[i * S + j] = test::packed_q(packed, i, j);
  const double tau = 1e-5;
  std::vector<int> owner(6, -7);
  std::int64_t b[2] = {-5, 99}, v[2] = {-5, 99};
  const std::string text = test::capture_stdout([&] {
    gint_screen_pairs_full(Qf.data(), first.data(), groups.data(), owner.data(), b, v, tau, S, 3);
  });
  std::vector<std::int64_t> per_pair;
  const auto r = test::screen_full_reference(Qf, first, groups, tau, 1, &per_pair);
  EXPECT_EQ(owner, r.owner);
  EXPECT_EQ(b[0], r.blocks[0]);
  EXPECT_EQ(v[0], r.integrals[0]);
  std::string expected;
  std::int64_t running = 0;
  int gp = 0;
  // Walks group pairs in packed order (0,0), (1,0), (1,1), (2,0), ... so gp indexes both owner and
  // per_pair; the printed line names the smaller group h first.
  for (int g = 0; g < 3; ++g)
    for (int h = 0; h <= g; ++h, ++gp) {
      // Nv is cumulative: it includes the current pair's nv before the line is formatted.
      running += per_pair[gp];
      char line[128];
      std::snprintf(line, sizeof line, " %2d,%2d: p=%2d, nv=%6lld, Nv=%10lld\n", h, g, r.owner[gp],
                    static_cast<long long>(per_pair[gp]), static_cast<long long>(running));
      expected += line;
    }
  EXPECT_EQ(text, expected);

  // All-zero estimates: no partner at all, every owner -1.
  std::vector<double> zero(S * S, 0.0);
  // The capture only keeps the printed table out of the test log; its text is dropped. The owner
  // array still holds the previous results, so each -1 below has to be written by this call.
  test::capture_stdout([&] {
    gint_screen_pairs_full(zero.data(), first.data(), groups.data(), owner.data(), b, v, tau, S, 3);
  });
  for (int w : owner) EXPECT_EQ(w, -1);
  EXPECT_EQ(v[0], 0);
}

} // namespace
}  // namespace integral_estimates_test
} // namespace talvero
