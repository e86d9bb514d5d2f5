// Population term of the atom variables against differences and its closed
// forms, and the atom blocks along a line against the block wrappers and
// differences of the blocks along the line.
#include "models/dm_pair/dm_population.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_blocks.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_population_test {
namespace {

using Vec = std::vector<double>;
constexpr int kN = test::kDmPairN;
const int* const kFlags = test::kDmPairFlags;

// Returns a shifted copy, so the base point stays intact for the next difference.
Vec plus(const Vec& x, const Vec& d, double s) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += s * d[k];
  return y;
}

TEST(DmPopulation, EnergyGradientAndHessian) {
  const int L = dm_block_length(kFlags, kN);
  const Vec V = test::random_vec(L, 71), dV = test::random_vec(L, 72);
  const double z[kN] = {3.6, 0.9, 4.1, 1.2, 3.9}, a1 = 0.35, a2 = 0.8;
  for (int e : {3, 11}) {
    auto energy = [&](const Vec& x) {
      double F = 0;
      dm_block_pop_energy(&F, nullptr, x.data(), z, kFlags, kN, a1, a2, e);
      return F;
    };
    auto grad = [&](const Vec& x) {
      double F = 0;
      Vec g(L, 0.0);
      dm_block_pop_energy(&F, g.data(), x.data(), z, kFlags, kN, a1, a2, e);
      return g;
    };
    // The closed form of the term at V.
    double ref = 0;
    // The comma operator advances o by the width of the current atom before a moves on: 10 packed
    // entries for a flagged atom, 1 for a plain one. Swapping the two would read the next atom's
    // flag.
    for (int a = 0, o = 0; a < kN; o += kFlags[a] ? 10 : 1, ++a) {
      if (!kFlags[a]) {
        ref += a2 * (V[o] - z[a]) * (V[o] - z[a]);
        continue;
      }
      // Entries 0, 2, 5 and 9 are the diagonal of a 4x4 lower triangle packed by rows.
      const double tr = V[o] + V[o + 2] + V[o + 5] + V[o + 9];
      // Bit 8 of e spreads the missing trace evenly over the four diagonal entries. With z = 3.6,
      // tr = 3.2 and V[o] = 0.7, mss is 0.8 and the a1 factor 0.9 - 0.8 = 0.1. Without the bit it
      // is 0.8 - 0.7 = 0.1 as well, so e = 3 and e = 11 share one reference value.
      const double mss = (e & 8) ? V[o] + (z[a] - tr) / 4 : V[o];
      const double trm = (e & 8) ? z[a] : tr;
      ref += a1 * (trm / 4 - mss) + a2 * (tr - z[a]) * (tr - z[a]);
    }
    EXPECT_NEAR(energy(V), ref, 1e-13) << e;
    const Vec g = grad(V);
    for (int k = 0; k < L; ++k) {
      Vec d(L, 0.0);
      d[k] = 1;
      const double fd =
          test::central_difference_vector([&](double s) { return Vec{energy(plus(V, d, s))}; })[0];
      EXPECT_NEAR(g[k], fd, 1e-10) << e << " " << k;
    }
    Vec h(L, 0.0);
    // The derivative of the gradient along dV is the Hessian times dV, so one random direction
    // mixes all columns.
    dm_block_pop_hessvec(h.data(), V.data(), dV.data(), z, kFlags, kN, a1, a2, e);
    EXPECT_LT(test::max_abs_difference(h, test::central_difference_vector(
                                              [&](double s) { return grad(plus(V, dV, s)); })),
              1e-10)
        << e;
  }
  // No atom variables: nothing is added.
  double F = 1.5;
  // F starts at a nonzero value so that overwriting it would show as well as adding to it.
  dm_block_pop_energy(&F, nullptr, V.data(), z, kFlags, kN, a1, a2, 0);
  EXPECT_EQ(F, 1.5);
}

TEST(DmPopulation, BlocksAlongALine) {
  test::init_runtime(4, 1);
  const int b = dm_count_nonzero(kFlags, kN), L = dm_block_length(kFlags, kN);
  const int P = dm_pair_count(kN, b, 0);
  const Vec R(test::kDmPairXyz, test::kDmPairXyz + 3 * kN);
  const Vec c = test::random_vec(P, 73), V = test::random_vec(L, 74);
  Vec d = test::random_vec(P, 75);
  // The line kernel receives only the part of d after the first b entries, while blocks() shifts
  // the whole vector. Nonzero angle steps would make the two follow different lines.
  for (int k = 0; k < b; ++k) d[k] = 0; // the angles stay fixed along the line
  auto line = [&](int e) {
    Vec X(3 * L, 0.0);
    dm_blocks_line(X.data(),
                   {V.data(), c.data() + b, d.data() + b, c.data(), R.data(), kFlags, kN, e});
    return X;
  };
  auto blocks = [&](double s) {
    Vec B(L);
    const Vec x = plus(c, d, s);
    dm_blocks(B.data(), x.data(), R.data(), kFlags, kN);
    return B;
  };
  const Vec X = line(0), Xv = line(11);
  const Vec B0 = blocks(0.0);
  const Vec B1 = test::central_difference_vector(blocks);
  // Nested differences lose more digits than a single one, hence the looser 1e-6 bound on the
  // curvature below.
  const Vec B2 = test::central_difference_vector([&](double s) {
    return test::central_difference_vector([&](double t) { return blocks(s + t); });
  });
  // o walks the blocks and x the line data, which is three times as wide. A flagged atom holds its
  // value at x to x + 9, its slope at x + 10 to x + 19 and its full second derivative, not half of
  // it, at x + 20 to x + 29.
  for (int a = 0, o = 0, x = 0; a < kN; ++a) {
    const int w = kFlags[a] ? 10 : 1;
    for (int m = 0; m < w; ++m) {
      EXPECT_NEAR(X[x + m], B0[o + m], 1e-14);
      EXPECT_NEAR(X[x + w + m], B1[o + m], 1e-9);
      EXPECT_NEAR(X[x + 2 * w + m], B2[o + m], 1e-6);
      // V does not move along the line, so it must leave the slope exactly unchanged.
      EXPECT_EQ(Xv[x + w + m], X[x + w + m]);
    }
    // With atom variables (V - I)^2 joins X0.
    if (!kFlags[a]) {
      EXPECT_NEAR(Xv[x] - X[x], (V[o] - 1) * (V[o] - 1), 1e-14);
    } else {
      double D[16];
      for (int i = 0, m = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j, ++m) D[4 * i + j] = D[4 * j + i] = V[o + m] - (i == j);
      for (int i = 0, m = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j, ++m) {
          double s = 0;
          for (int k = 0; k < 4; ++k) s += D[4 * i + k] * D[4 * k + j];
          EXPECT_NEAR(Xv[x + m] - X[x + m], s, 1e-14);
        }
    }
    o += w;
    x += 3 * w;
  }
}

} // namespace
}  // namespace dm_population_test
} // namespace talvero
