// Pair-hybrid atom blocks against the atom-hybrid ones (same angles on every
// pair end) and their derivatives against differences of the trace
// contraction; the refinement steps against the blocks of the other pairs;
// the developer checks of the atom-hybrid wrappers at the size of their step
// squared.
#include "models/dm_pair/dm_blocks_ph.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_pair_aux.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dm_blocks_ph_test {
namespace {

using Vec = std::vector<double>;
constexpr int kN = test::kDmPairN;
const int* const kFlags = test::kDmPairFlags;
// Trace weights of a packed lower triangle in row order: diagonal entries 0, 2, 5 and 9 count
// once, while an off-diagonal entry stands for two equal matrix elements and counts twice.
constexpr double kMu[10] = {1, 2, 1, 2, 2, 1, 2, 2, 2, 1};

// One random state held in two layouts. In c the b hybrid angles come first, one per flagged atom,
// followed by the pair entries; in cph each pair carries its own copy of the angles of its flagged
// ends. The initialisers rely on declaration order, since P and Pph use b.
struct PhFixture {
  int b = dm_count_nonzero(kFlags, kN), L = dm_block_length(kFlags, kN);
  int P = dm_pair_count(kN, b, 0), Pph = dm_pair_count(kN, b, 1);
  Vec R = Vec(test::kDmPairXyz, test::kDmPairXyz + 3 * kN);
  Vec c, cph; // the same state in both layouts
  PhFixture() {
    test::init_runtime(4, 1);
    c = test::random_vec(P, 81);
    for (int k = 0; k < b; ++k) c[k] = 0.9 + 0.4 * c[k];
    std::vector<int> rank(kN);
    // Maps a flagged atom to the index of its angle in c; plain atoms get -1, which the flag tests
    // below keep from being used as an index.
    for (int a = 0, r = 0; a < kN; ++a) rank[a] = kFlags[a] ? r++ : -1;
    int e = b;
    for (int i = 1; i < kN; ++i)
      for (int j = 0; j < i; ++j) {
        // The push order is the pair-hybrid layout: pair value, angle of j, angle of i, then the
        // three pi components. A pair takes 6, 2 or 1 entries for two, one or no flagged ends,
        // against 4 or 1 in c.
        cph.push_back(c[e]);
        if (kFlags[j]) cph.push_back(c[rank[j]]);
        if (kFlags[i]) cph.push_back(c[rank[i]]);
        if (kFlags[i] && kFlags[j]) cph.insert(cph.end(), c.begin() + e + 1, c.begin() + e + 4);
        e += kFlags[i] && kFlags[j] ? 4 : 1;
      }
  }
  Vec blocks_ph(const Vec& x) const {
    Vec B(L);
    dm_blocks_ph(B.data(), x.data(), R.data(), kFlags, kN);
    return B;
  }
};

Vec plus(const Vec& x, const Vec& d, double s) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += s * d[k];
  return y;
}

TEST(DmBlocksPh, MatchesAtomHybridAndDifferences) {
  const PhFixture f;
  // Fatal on purpose: the calls below read and write f.Pph entries, so a wrong length must stop
  // the test first.
  ASSERT_EQ(static_cast<int>(f.cph.size()), f.Pph);
  Vec B(f.L);
  dm_blocks(B.data(), f.c.data(), f.R.data(), kFlags, kN);
  EXPECT_LT(test::max_abs_difference(f.blocks_ph(f.cph), B), 1e-15);
  // Derivatives with independent angles per pair end.
  const Vec x = plus(f.cph, test::random_vec(f.Pph, 82), 0.1), dc = test::random_vec(f.Pph, 83);
  const Vec W = test::random_vec(f.L, 84);
  auto weighted = [&](const Vec& y) {
    const Vec Bx = f.blocks_ph(y);
    double s = 0;
    // The offset must advance before a does, because its stride is the width of the block just
    // finished.
    for (int a = 0, o = 0; a < kN; o += kFlags[a] ? 10 : 1, ++a)
      for (int m = 0; m < (kFlags[a] ? 10 : 1); ++m)
        s += (kFlags[a] ? kMu[m] : 1.0) * W[o + m] * Bx[o + m];
    return s;
  };
  auto grad = [&](const Vec& y) {
    Vec g(f.Pph, 0.0);
    dm_blocks_coord_grad_ph(W.data(), g.data(), y.data(), f.R.data(), kFlags, kN);
    return g;
  };
  Vec dB(f.L), hv(f.Pph, 0.0);
  dm_blocks_dcoord_ph(dB.data(), x.data(), dc.data(), f.R.data(), kFlags, kN);
  // W stays fixed, so this is the derivative along dc of the gradient that grad returns.
  dm_blocks_coord_hessvec_ph(W.data(), hv.data(), x.data(), dc.data(), f.R.data(), kFlags, kN);
  EXPECT_LT(test::max_abs_difference(dB, test::central_difference_vector([&](double s) {
                                       return f.blocks_ph(plus(x, dc, s));
                                     })),
            1e-10);
  const Vec g = grad(x);
  for (int k = 0; k < f.Pph; ++k) {
    // One unit step per coordinate, so an angle at one pair end varies without the same atom's
    // angle in other pairs.
    Vec e(f.Pph, 0.0);
    e[k] = 1;
    const double d =
        test::central_difference_vector([&](double s) { return Vec{weighted(plus(x, e, s))}; })[0];
    EXPECT_NEAR(g[k], d, 1e-10) << k;
  }
  EXPECT_LT(test::max_abs_difference(hv, test::central_difference_vector(
                                             [&](double s) { return grad(plus(x, dc, s)); })),
            1e-10);
  // Without flagged atoms the layouts coincide.
  const int plain[4] = {0, 0, 0, 0};
  // Four plain atoms have 4 * 3 / 2 = 6 pairs with one value each and no angles, so the same
  // vector is valid input for both routines.
  const Vec t = test::random_vec(6, 85);
  Vec B1(4), B2(4);
  dm_blocks(B1.data(), t.data(), f.R.data(), plain, 4);
  dm_blocks_ph(B2.data(), t.data(), f.R.data(), plain, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(B1[k], B2[k]);
}

// Refinement: pair values sqrt(S0), angles pi/3, and the pi vector of each
// flagged pair from the blocks of all other pairs (the pair's own t and q
// set to zero) with the pi order S1.
TEST(DmBlocksPh, Refinement) {
  const PhFixture f;
  // S holds one entry per pair plus a second one for each pair with both ends flagged; three atoms
  // with two flagged would need 3 + 1 = 4.
  const int T = kN * (kN - 1) / 2 + f.b * (f.b - 1) / 2;
  Vec S = test::random_vec(T, 86);
  // Raises the entries so that the square roots below have non-negative arguments; this holds for
  // random values down to -1.25.
  for (double& s : S) s = 0.5 + 0.4 * s;
  S[0] = 0.0; // a zero switch gives a zero pair value
  Vec B(f.L), y = f.c, yph = f.cph;
  dm_blocks(B.data(), f.c.data(), f.R.data(), kFlags, kN);
  dm_coord_refine_ah(B.data(), y.data(), f.c.data(), S.data(), f.R.data(), kFlags, kN);
  dm_coord_refine_ph(B.data(), yph.data(), f.cph.data(), S.data(), f.R.data(), kFlags, kN);
  // This is pi/3, where cos^2 = 1/4, a hybrid with one quarter s character.
  for (int k = 0; k < f.b; ++k) EXPECT_EQ(y[k], 1.0471975511965976);
  // Three cursors walk the same pair order: e in the atom-hybrid layout, eph in the pair-hybrid
  // one and s in S.
  int e = f.b, eph = 0, s = 0;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      const int nf = (kFlags[i] ? 1 : 0) + (kFlags[j] ? 1 : 0);
      EXPECT_EQ(y[e], std::sqrt(S[s]));
      EXPECT_EQ(yph[eph], std::sqrt(S[s]));
      for (int k = 0; k < nf; ++k) EXPECT_EQ(yph[eph + 1 + k], 1.0471975511965976);
      if (nf == 2) {
        // Only the pair's own four entries are cleared. The angles at the front of c stay, because
        // the other pairs of these atoms still need them.
        Vec x = f.c;
        for (int k = 0; k < 4; ++k) x[e + k] = 0;
        Vec Bo(f.L);
        dm_blocks(Bo.data(), x.data(), f.R.data(), kFlags, kN);
        // Block offsets of both atoms, found in one pass because j < i. With flags 1, 0, 1 and the
        // pair (2, 0), oj is 0 and oi is 10 + 1 = 11.
        int oj = 0, oi = 0;
        for (int a = 0; a < i; ++a) {
          if (a < j) oj += kFlags[a] ? 10 : 1;
          oi += kFlags[a] ? 10 : 1;
        }
        double M[10], q[3];
        for (int m = 0; m < 10; ++m) M[m] = Bo[oj + m] + Bo[oi + m];
        dm_pi_guess(M, q, &f.R[3 * j], &f.R[3 * i], S[s + 1]);
        for (int k = 0; k < 3; ++k) {
          // The pi vector follows the pair value directly in y, but in yph it also comes after the
          // two angles, hence 1 against 3.
          EXPECT_NEAR(y[e + 1 + k], q[k], 1e-13);
          EXPECT_NEAR(yph[eph + 3 + k], q[k], 1e-13);
        }
      }
      e += nf == 2 ? 4 : 1;
      eph += nf == 2 ? 6 : 1 + nf;
      s += nf == 2 ? 2 : 1;
    }
}

TEST(DmBlocksPh, DeveloperChecksOfTheAtomHybridWrappers) {
  const PhFixture f;
  const Vec d1 = test::random_vec(f.P + f.L, 87), d2 = test::random_vec(f.P + f.L, 88);
  // The square of a step of 2^-12, about 6e-8, so the bound below is about 6e-7.
  const double step2 = std::ldexp(1.0, -24);
  // The checks print their results; the capture has to span all four calls so that the text can be
  // searched afterwards.
  testing::internal::CaptureStdout();
  const double a = dm_test_blocks_dgeom(f.c.data(), f.R.data(), kFlags, kN);
  const double b = dm_test_blocks_cross(f.c.data(), f.R.data(), kFlags, kN);
  const double c =
      dm_test_blocks_coord_third(f.c.data(), d1.data(), d2.data(), f.R.data(), kFlags, kN);
  const double u = dm_test_blocks_coord_third_unit(f.c.data(), d1.data(), f.R.data(), kFlags, kN);
  const std::string out = testing::internal::GetCapturedStdout();
  for (double d : {a, b, c, u}) EXPECT_LT(d, 10 * step2);
  EXPECT_NE(out.find("  0: max="), std::string::npos);
  EXPECT_NE(out.find("   1:\n max="), std::string::npos);
}

} // namespace
}  // namespace dm_blocks_ph_test
} // namespace talvero
