// Atom blocks from target blocks: for X = I + Q diag(z) Q^T with a random
// rotation Q, the target S = 2X - X^2 and the trace of X give X back,
// including a shift small enough to be left free and fixed by the trace.
#include "models/dm_blocks/dm_block_reconstruction.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace {

// Orthonormal rows from a random matrix (Gram-Schmidt).
std::vector<double> random_rotation(unsigned seed) {
  std::vector<double> Q = test::random_vec(16, seed);
  for (int r = 0; r < 4; ++r) {
    for (int p = 0; p < r; ++p) {
      double d = 0;
      for (int k = 0; k < 4; ++k) d += Q[4 * r + k] * Q[4 * p + k];
      for (int k = 0; k < 4; ++k) Q[4 * r + k] -= d * Q[4 * p + k];
    }
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Q[4 * r + k] * Q[4 * r + k];
    for (int k = 0; k < 4; ++k) Q[4 * r + k] /= std::sqrt(s);
  }
  return Q;
}

TEST(DmBlockReconstruction, TargetOfABlockGivesTheBlockBack) {
  test::init_runtime(4, 1); // the printers report from the master
  struct Case {
    double z[4];
    unsigned seed;
  };
  const Case cases[] = {{{0.9, 0.6, -0.7, -0.95}, 3},
                        {{0.8, -0.45, -0.3, 0.05}, 11}, // 0.05: a free shift
                        {{-0.2, -0.5, 0.35, 0.75}, 29}};
  for (const Case& c : cases) {
    const std::vector<double> Q = random_rotation(c.seed);
    double X[16], S[10], trace = 4;
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s < 4; ++s) {
        double v = r == s ? 1.0 : 0.0;
        for (int k = 0; k < 4; ++k) v += Q[4 * k + r] * c.z[k] * Q[4 * k + s];
        X[4 * r + s] = v;
      }
    for (double zk : c.z) trace += zk;
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s <= r; ++s) {
        double xx = 0;
        for (int k = 0; k < 4; ++k) xx += X[4 * r + k] * X[4 * k + s];
        S[r * (r + 1) / 2 + s] = 2 * X[4 * r + s] - xx;
      }
    double Y[10];
    test::capture_stdout([&] { dm_atom_block_from_target(Y, S, trace); });
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s <= r; ++s)
        EXPECT_NEAR(Y[r * (r + 1) / 2 + s], X[4 * r + s], 1e-10) << c.seed << r << s;
    // A plain atom keeps its trace; a flagged one gets its block.
    const int flags[2] = {0, 1};
    const double traces[2] = {1.3, trace};
    double targets[11], out[11];
    targets[0] = 0.4;
    for (int k = 0; k < 10; ++k) targets[1 + k] = S[k];
    test::capture_stdout([&] { dm_atom_blocks_from_targets(out, targets, traces, flags, 2); });
    EXPECT_EQ(out[0], 1.3);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(out[1 + k], Y[k]);
  }
}

} // namespace
} // namespace talvero
