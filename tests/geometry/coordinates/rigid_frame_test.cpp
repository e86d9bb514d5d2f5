// Rigid-body frame vectors: orthonormality, degenerate point sets, and the
// first and second parameter derivatives against central differences.
#include "geometry/coordinates/rigid_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace rigid_frame_test {
namespace {

constexpr int kN = 4, kn = 12, kCount = 2;

// Quadratic test curve x(p) = x0 + sum_j p_j d_j + 1/2 sum_jk p_j p_k s_jk. Its second derivatives
// s_jk do not depend on p, so d2 holds at every parameter point, whereas the first derivatives
// must be rebuilt by at(). The rows of d2 are the pairs (0,0), (1,0), (1,1).
struct Curve {
  std::vector<double> x0, d, d2;  // d: kCount x kn, d2: 3 packed pairs x kn
  Curve() {
    // The fixed seed and the draw order x0, d, d2 determine the data; reordering the loops changes
    // the geometry under test.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (int i = 0; i < kn; ++i) x0.push_back(u(rng));
    for (int i = 0; i < kCount * kn; ++i) d.push_back(u(rng));
    for (int i = 0; i < 3 * kn; ++i) d2.push_back(0.5 * u(rng));
  }
  // Coordinates and first-derivative directions at the parameters p.
  void at(const double* p, std::vector<double>& x, std::vector<double>& dx) const {
    x = x0;
    dx = d;
    for (int j = 0; j < kCount; ++j)
      for (int i = 0; i < kn; ++i) x[i] += p[j] * d[j * kn + i];
    for (int j = 0; j < kCount; ++j)
      for (int k = 0; k <= j; ++k) {
        const double* s = d2.data() + (j * (j + 1) / 2 + k) * kn;
        // An off-diagonal pair is visited once but stands for both (j,k) and (k,j), so the factor
        // 1/2 cancels there and stays only on the diagonal.
        const double f = j == k ? 0.5 * p[j] * p[j] : p[j] * p[k];
        for (int i = 0; i < kn; ++i) {
          x[i] += f * s[i];
          dx[j * kn + i] += p[k] * s[i];
          // The diagonal term 0.5 p_j^2 s has derivative p_j s, which the line above already
          // added; without the guard it would count twice.
          if (j != k) dx[k * kn + i] += p[j] * s[i];
        }
      }
  }
};

// Each block is 3 rows of kn. dR has one block per parameter, d2R one per packed pair; d2R stays
// zero when frame() is called with second false.
struct Frame {
  std::vector<double> T = std::vector<double>(3 * kn), R = std::vector<double>(3 * kn),
                      dR = std::vector<double>(kCount * 3 * kn),
                      d2R = std::vector<double>(3 * 3 * kn);
};

Frame frame(const Curve& c, const double* p, bool second) {
  std::vector<double> x, dx;
  c.at(p, x, dx);
  Frame f;
  path_rigid_frame(1e-4, f.T.data(), f.R.data(), f.dR.data(), second ? f.d2R.data() : nullptr,
                   x.data(), dx.data(), c.d2.data(), kN, kCount);
  return f;
}

TEST(RigidFrameTest, DerivativesMatchCentralDifferences) {
  const Curve c;
  const double p0[2] = {0.0, 0.0};
  const Frame f = frame(c, p0, true);
  const Frame first_only = frame(c, p0, false);
  // Exact equality: requesting second derivatives must not alter the first ones.
  EXPECT_EQ(f.dR, first_only.dR);
  const double h = 1e-4;
  for (int k = 0; k < kCount; ++k) {
    double pp[2] = {0, 0}, pm[2] = {0, 0};
    pp[k] = h;
    pm[k] = -h;
    const Frame a = frame(c, pp, false), b = frame(c, pm, false);
    for (int e = 0; e < 3 * kn; ++e)
      EXPECT_NEAR(f.dR[k * 3 * kn + e], (a.R[e] - b.R[e]) / (2 * h), 1e-7) << k << "," << e;
    for (int j = 0; j < kCount; ++j) {
      // Both orders of a mixed pair map to one block: (j,k) = (0,1) and (1,0) both give 1, so that
      // block is checked along either parameter.
      const int pair = j >= k ? j * (j + 1) / 2 + k : k * (k + 1) / 2 + j;
      for (int e = 0; e < 3 * kn; ++e)
        EXPECT_NEAR(f.d2R[pair * 3 * kn + e], (a.dR[j * 3 * kn + e] - b.dR[j * 3 * kn + e]) / (2 * h),
                    1e-6)
            << j << k << "," << e;
    }
  }
  // Six orthonormal vectors.
  std::vector<double> all = f.T;
  // Rows 0-2 are T and 3-5 are R, so the products also test translations against rotations.
  all.insert(all.end(), f.R.begin(), f.R.end());
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      double s = 0.0;
      for (int e = 0; e < kn; ++e) s += all[a * kn + e] * all[b * kn + e];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12) << a << b;
    }
}

TEST(RigidFrameTest, LinearAndSinglePointSets) {
  // Points on a tilted line: two rotations, the third row and its
  // derivatives zero.
  std::vector<double> x, d(kn);
  for (int a = 0; a < kN; ++a) x.insert(x.end(), {0.3 * a, -0.2 * a, 0.5 * a + 0.1});
  // These directions do not keep the points on the line, yet the third row's derivative must still
  // be exactly zero.
  for (int i = 0; i < kn; ++i) d[i] = std::sin(i + 1.0);
  std::vector<double> T(3 * kn), R(3 * kn), dR(3 * kn);
  path_rigid_frame(1e-4, T.data(), R.data(), dR.data(), nullptr, x.data(), d.data(), nullptr, kN,
                   1);
  for (int e = 2 * kn; e < 3 * kn; ++e) {
    EXPECT_EQ(R[e], 0.0);
    EXPECT_EQ(dR[e], 0.0);
  }
  for (int r = 0; r < 2; ++r) {
    double s = 0.0;
    for (int e = 0; e < kn; ++e) s += R[r * kn + e] * R[r * kn + e];
    EXPECT_NEAR(s, 1.0, 1e-12);
  }
  // One point: translations only.
  const double one[3] = {0.4, -0.1, 2.0}, dir[3] = {1.0, 0.0, 0.0};
  // The fill of 5.0 shows that the routine itself writes the zeros.
  std::vector<double> T1(9), R1(9, 5.0), dR1(9, 5.0);
  path_rigid_frame(1e-4, T1.data(), R1.data(), dR1.data(), nullptr, one, dir, nullptr, 1, 1);
  for (int e = 0; e < 9; ++e) {
    EXPECT_EQ(R1[e], 0.0);
    EXPECT_EQ(dR1[e], 0.0);
    // Entries 0, 4 and 8 are the diagonal, so T1 is the identity.
    EXPECT_EQ(T1[e], e % 4 == 0 ? 1.0 : 0.0);
  }
}

} // namespace
}  // namespace rigid_frame_test
} // namespace talvero
