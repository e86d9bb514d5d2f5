// Lane tables of the Hermite auxiliary against irec_hermite_r lane by lane
// (bit for bit, every order of the lane form), and the compact index of a
// sum of two components against the sum of their codes.
#include "integrals/hermite/hermite_lanes.hpp"

#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/pairs/shell_pairs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvero {
namespace hermite_lanes_test {
namespace {

constexpr int W = HERMITE_LANES;

TEST(HermiteLanes, EveryLaneIsTheScalarTableBitForBit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> U(-2.0, 2.0);
  for (int n = 0; n <= HERMITE_LANE_MAX_ORDER; ++n) {
    // Lanes vary fastest: value m of lane l sits at seq[m * W + l], and the result table
    // interleaves its entries the same way.
    std::vector<double> seq((n + 1) * W), X(W), Y(W), Z(W);
    for (double& x : seq) x = U(rng);
    for (int l = 0; l < W; ++l) X[l] = U(rng), Y[l] = U(rng), Z[l] = U(rng);
    std::vector<double> table(HERMITE_LANE_ENTRIES * W, 0.0);
    irec_hermite_lanes(table.data(), seq.data(), X.data(), Y.data(), Z.data(), n);
    for (int l = 0; l < W; ++l) {
      std::vector<double> s(n + 1), R(HERMITE_TABLE_DOUBLES, 0.0);
      // Gathers one lane into the contiguous sequence the scalar routine expects.
      for (int m = 0; m <= n; ++m) s[m] = seq[m * W + l];
      const double P[3] = {X[l], Y[l], Z[l]};
      irec_hermite_r(R.data(), s.data(), P, n);
      for (int v = 0; v <= n; ++v)
        for (int u = 0; u + v <= n; ++u)
          for (int t = 0; t + u + v <= n; ++t)
            ASSERT_EQ(table[irec_hermite_lane_entry(t, u, v) * W + l],
                      R[t + 41 * u + 1681 * v])
                << n << " lane " << l << ": " << t << " " << u << " " << v;
    }
  }
}

TEST(HermiteLanes, SumIndexIsTheEntryOfTheSummedTriple) {
  const int* codes = gint_hermite_codes();
  const std::int16_t* sums = irec_hermite_lane_sums();
  std::vector<int> seen(HERMITE_LANE_ENTRIES, 0);
  // Together with the count of one per entry below, this shows that the compact index maps the
  // triples onto the entries without gaps or collisions.
  for (int e = 0; e < gint_ncomp(HERMITE_LANE_MAX_ORDER); ++e) {
    const int c = codes[e];
    const int entry = irec_hermite_lane_entry(c % 41, (c / 41) % 41, c / 1681);
    ASSERT_GE(entry, 0);
    ASSERT_LT(entry, HERMITE_LANE_ENTRIES);
    ++seen[entry];
  }
  for (int k : seen) EXPECT_EQ(k, 1);
  for (int i = 0; i < HERMITE_LANE_COMPONENTS; ++i)
    for (int k = 0; k < HERMITE_LANE_COMPONENTS; ++k) {
      // Codes are base-41 numbers, so adding them adds the triples as long as no digit reaches 41.
      // For (1,0,2) and (0,2,1), 3363 + 1763 = 5126, which decodes to (1,2,3).
      const int c = codes[i] + codes[k];
      EXPECT_EQ(sums[i * HERMITE_LANE_COMPONENTS + k],
                irec_hermite_lane_entry(c % 41, (c / 41) % 41, c / 1681));
    }
}

} // namespace
} // namespace hermite_lanes_test
} // namespace talvero
