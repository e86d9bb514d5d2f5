// Damped multipole blocks: the radial functions and every damping kind
// against central differences, their limits, and the site assemblers'
// placement and zero blocks.
#include "models/mm0/mm0_damped_blocks.hpp"

#include "finite_difference.hpp"
#include "models/mm0/mm0_tensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm0_damped_blocks_test {
namespace {

using test::central_difference;

// Compares analytic derivatives with differences of the next lower order, then takes the block
// routine itself as the reference for the site assemblers, so an assembler failure means little
// while the block tests fail. The two fixed centres are shared by the block tests and lie
// sqrt(1.2^2 + 1.0^2 + 1.5^2) = 2.166 apart. The cut-offs 2.5, 3.0 and 3.5 therefore keep the pair
// inside, and r - 0.1 puts it outside.
const double kA[3] = {0.4, -0.3, 0.9}, kB[3] = {-0.8, 0.7, -0.6};

TEST(Mm0DampedBlocks, RadialFunctionsAgainstDifferences) {
  for (int n : {0, 1, 3, 5})
    for (double r : {0.7, 1.9, 3.1}) {
      double f[3];
      mm0_radial_peak_power(f, n, 2, r, 1.7);
      auto at = [&](int k, double u) {
        double o[3];
        mm0_radial_peak_power(o, n, 2, u, 1.7);
        return o[k];
      };
      EXPECT_NEAR(f[1], central_difference([&](double u) { return at(0, u); }, r, 1e-4), 1e-8);
      // The second derivative is checked against differences of the analytic first one, which
      // loses fewer digits than a second difference of the value.
      EXPECT_NEAR(f[2], central_difference([&](double u) { return at(1, u); }, r, 1e-4), 1e-8);
    }
  double f[3];
  // For n = 3 and w = 1.7 the maximum lies at r = n/w = 1.765, where the value is 1 and the slope
  // 0.
  mm0_radial_peak_power(f, 3, 2, 3.0 / 1.7, 1.7);
  EXPECT_NEAR(f[0], 1.0, 1e-14);
  EXPECT_NEAR(f[1], 0.0, 1e-14);
  // The radii stay below 4.0, so no difference step straddles the cut-off.
  for (double rcut : {0.0, 4.0})
    for (double r : {0.9, 2.2, 3.5}) {
      mm0_radial_shifted_power(f, 2, 2, r, 1.5, 1.3, rcut);
      auto at = [&](int k, double u) {
        double o[3];
        mm0_radial_shifted_power(o, 2, 2, u, 1.5, 1.3, rcut);
        return o[k];
      };
      EXPECT_NEAR(f[1], central_difference([&](double u) { return at(0, u); }, r, 1e-4), 1e-8);
      EXPECT_NEAR(f[2], central_difference([&](double u) { return at(1, u); }, r, 1e-4), 1e-7);
    }
  // At r equal to the cut-off the value and both derivatives must be exactly zero, not merely
  // small.
  mm0_radial_shifted_power(f, 2, 2, 4.0, 1.5, 1.3, 4.0);
  EXPECT_EQ(f[0] + f[1] + f[2], 0.0);
}

// Each derivative block of the damped block against differences of the
// blocks one order below.
TEST(Mm0DampedBlocks, EveryKindAgreesWithDifferences) {
  struct Case {
    int kind;
    double p[3];
    double rcut;
    int lA, lB;
  } cases[] = {{0, {1.4, 0, 0}, 0.0, 1, 2}, {0, {1.4, 0, 0}, 3.0, 2, 1},
               {1, {1.1, 0, 0}, 0.0, 0, 3}, {2, {1.2, 0.3, 0}, 0.0, 1, 1},
               {3, {0.9, 0.5, -0.2}, 0.0, 3, 0}, {5, {1.3, 1.5, 0}, 3.5, 2, 0},
               {5, {1.3, 0.0, 0}, 0.0, 1, 0}};
  // Maps an axis pair to its second-derivative component; 0 is the value and 1 to 3 the gradient,
  // so xz (a = 0, b = 2) is component 7.
  const int comp[3][3] = {{4, 5, 7}, {5, 6, 8}, {7, 8, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const int nb = (2 * c.lA + 1) * (2 * c.lB + 1);
    // Second order needs 1 + 3 + 6 = 10 components and first order 4; lA = 1, lB = 2 gives nb = 3
    // * 5 = 15 elements in each.
    std::vector<double> out(10 * nb), lo(4 * nb), hi(4 * nb);
    mm0_damped_multipole_block(out.data(), kA, kB, c.p, c.kind, c.lA, c.lB, c.rcut, 2);
    double scale = 0.0;
    for (double v : out) scale = std::max(scale, std::fabs(v));
    // A block of zeros would pass every difference check below, so its largest element must be
    // appreciable.
    EXPECT_GT(scale, 1e-3);
    for (int a = 0; a < 3; ++a) {
      double P[3] = {kA[0], kA[1], kA[2]}, M[3] = {kA[0], kA[1], kA[2]};
      // Only centre A moves, so the derivatives are those with respect to A.
      P[a] += 1e-4;
      M[a] -= 1e-4;
      mm0_damped_multipole_block(hi.data(), P, kB, c.p, c.kind, c.lA, c.lB, c.rcut, 1);
      mm0_damped_multipole_block(lo.data(), M, kB, c.p, c.kind, c.lA, c.lB, c.rcut, 1);
      for (int e = 0; e < nb; ++e) {
        EXPECT_NEAR(out[(1 + a) * nb + e], (hi[e] - lo[e]) / 2e-4, 1e-7 * std::max(1.0, scale));
        for (int b = 0; b < 3; ++b)
          EXPECT_NEAR(out[comp[a][b] * nb + e], (hi[(1 + b) * nb + e] - lo[(1 + b) * nb + e]) / 2e-4,
                      1e-6 * std::max(1.0, scale));
      }
    }
  }
}

TEST(Mm0DampedBlocks, LimitsOfTheDamping) {
  // A very large exponent leaves the bare block.
  const double p[3] = {10000.0, 0.0, 0.0};
  std::vector<double> d(10 * 15), bare(10 * 15);
  mm0_damped_multipole_block(d.data(), kA, kB, p, 0, 1, 2, 0.0, 2);
  const double R[3] = {kA[0] - kB[0], kA[1] - kB[1], kA[2] - kB[2]};
  // The bare block takes the vector A - B, not the two positions.
  mm0_multipole_interaction_block(bare.data(), R, 1, 2, 2);
  for (int e = 0; e < 150; ++e) EXPECT_NEAR(d[e], bare[e], 1e-14 * std::max(1.0, std::fabs(bare[e])));
  // Kind 1 peaks at 1 where r = (2l + 1)/w.
  const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  // With l = 2 the peak condition gives w = 5/r = 2.309 for this pair.
  const double q[3] = {5.0 / r, 0.0, 0.0};
  double g[10];
  mm0_radial_damping(g, R, q, 1, 2, 1, 0.0);
  EXPECT_NEAR(g[0], 1.0, 1e-14);
  EXPECT_NEAR(std::fabs(g[1]) + std::fabs(g[2]) + std::fabs(g[3]), 0.0, 1e-13);
  // Kind 5 vanishes with its derivatives from the cut-off on.
  const double s[3] = {1.3, 1.5, 0.0};
  mm0_radial_damping(g, R, s, 5, 1, 2, r - 0.1);
  for (double v : g) EXPECT_EQ(v, 0.0);
}

TEST(Mm0DampedBlocks, SiteAssemblersPlaceTheirOrders) {
  // Atom rows (only a0..a3 and r0 are read) and a pair row (c1..c3, d1..d3).
  double tA[24] = {}, tB[24] = {}, pair[23] = {};
  tA[10] = 1.2, tA[11] = 1.5, tA[12] = 1.1, tA[13] = 0.9, tA[23] = 3.0;
  tB[10] = 1.4, tB[11] = 1.3, tB[12] = 1.0, tB[13] = 0.8, tB[23] = 2.0;
  pair[4] = 0.7, pair[7] = 1.6;  // order 1 only: order 2 has c = d = 0
  const int n2 = mm0_site_components(2);
  // The bond column starts at 1.0, so the zero checks below show that the assembler clears orders
  // without parameters.
  std::vector<double> col(10 * n2), bond(10 * n2, 1.0), blk(10 * 5);
  mm0_site_multipole_charge_column(col.data(), kA, kB, tA, tB, 2, 2);
  // The exponent is 2ab/(a + b) of a2 on A and a0 on B: 3.08/2.5 = 1.232. The cut-off 2.5 in the
  // next call is a different quantity, the mean of the r0 values 3.0 and 2.0.
  const double p2[3] = {2 * 1.1 * 1.4 / 2.5, 0, 0};
  mm0_damped_multipole_block(blk.data(), kA, kB, p2, 0, 2, 0, 2.5, 2);
  for (int k = 0; k < 10; ++k)
    for (int m = 0; m < 5; ++m) EXPECT_EQ(col[k * n2 + 3 + m], blk[k * 5 + m]);
  mm0_site_bond_multipole_column(bond.data(), kA, kB, tA, tB, pair, 2, 2);
  // Here a1 of A meets a0 of B, the second parameter is d1, and c1 = 0.7 scales the finished
  // block.
  const double p1[3] = {2 * 1.5 * 1.4 / 2.9, 1.6, 0};
  mm0_damped_multipole_block(blk.data(), kA, kB, p1, 5, 1, 0, 2.5, 2);
  for (int k = 0; k < 10; ++k) {
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(bond[k * n2 + m], 0.7 * blk[k * 3 + m], 1e-16);
    for (int m = 3; m < 8; ++m) EXPECT_EQ(bond[k * n2 + m], 0.0);
  }
  // vmm = 2: only the order-1 by order-1 block.
  std::vector<double> M(4 * n2 * n2, 1.0);
  mm0_site_pair_multipole_blocks(M.data(), kA, kB, tA, tB, 2, 2, 2, 1);
  const double p11[3] = {2 * 1.5 * 1.3 / 2.8, 0, 0};
  std::vector<double> b11(4 * 9);
  mm0_damped_multipole_block(b11.data(), kA, kB, p11, 0, 1, 1, 2.5, 1);
  for (int k = 0; k < 4; ++k)
    for (int iB = 0; iB < n2; ++iB)
      for (int iA = 0; iA < n2; ++iA) {
        // The A component runs fastest, then B, then the derivative component; order 1 fills
        // indices 0 to 2 on either side.
        const double v = M[k * n2 * n2 + iA + n2 * iB];
        if (iA < 3 && iB < 3)
          EXPECT_EQ(v, b11[k * 9 + iA + 3 * iB]);
        else
          EXPECT_EQ(v, 0.0);
      }
}

} // namespace
} // namespace talvero::mm0_damped_blocks_test
