// Density matrix from the pair coordinates: its off-diagonal part squares
// to the atom blocks of the pair coordinates in both layouts, the pair
// orders are the sums of squares of the pair blocks, the pi part has the
// eigenvalues |v.u| and |v|, and the closed forms of small cases.
#include "models/dm_pair/dm_density.hpp"

#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"

#include "dm_objective_fixture.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dm_density_test {
namespace {

using Vec = std::vector<double>;
using Fixture = test::DmObjectiveFixture;
constexpr int kN = Fixture::n;

std::size_t at(int r, int c) {
  return r >= c ? static_cast<std::size_t>(r) * (r + 1) / 2 + c
                : static_cast<std::size_t>(c) * (c + 1) / 2 + r;
}

TEST(DmDensity, OffDiagonalSquareGivesTheAtomBlocks) {
  const Fixture f;
  int off[kN + 1] = {0};
  for (int a = 0; a < kN; ++a) off[a + 1] = off[a] + (f.flags[a] ? 4 : 1);
  const int nf = off[kN];
  for (int layout : {0, 1}) {
    Vec x = f.start(layout, 0, 17);
    x[layout ? 0 : f.b] = -x[layout ? 0 : f.b]; // a negative pair value counts as |a|
    Vec D(nf * (nf + 1) / 2), B(f.Lb), orders(kN * (kN - 1) / 2);
    dm_density_matrix(D.data(), x.data(), nullptr, f.R.data(), f.flags, kN, layout, 0);
    (layout ? dm_blocks_ph : dm_blocks)(B.data(), x.data(), f.R.data(), f.flags, kN);
    dm_pair_orders(orders.data(), x.data(), f.R.data(), f.flags, kN, layout);
    double worst = 0;
    for (int a = 0, o = 0; a < kN; o += f.flags[a] ? 10 : 1, ++a) {
      const int len = f.flags[a] ? 4 : 1;
      for (int r = 0, m = 0; r < len; ++r)
        for (int c = 0; c <= r; ++c, ++m) {
          double s = 0;
          for (int k = 0; k < nf; ++k) s += D[at(off[a] + r, k)] * D[at(k, off[a] + c)];
          worst = std::max(worst, std::fabs(s - B[o + m]));
        }
      for (int r = 0; r < len; ++r)
        for (int c = 0; c < len; ++c) EXPECT_EQ(D[at(off[a] + r, off[a] + c)], 0.0);
    }
    EXPECT_LT(worst, 1e-14) << layout;
    for (int i = 1; i < kN; ++i)
      for (int j = 0; j < i; ++j) {
        double s = 0;
        for (int r = off[j]; r < off[j + 1]; ++r)
          for (int c = off[i]; c < off[i + 1]; ++c) s += D[at(r, c)] * D[at(r, c)];
        EXPECT_NEAR(orders[i * (i - 1) / 2 + j], s, 1e-14) << layout << " " << i << j;
      }
  }
}

// Two flagged atoms without a sigma bond: the p-p part of the block has the
// eigenvalues 0 (along the bond), |v.u| and |v|.
TEST(DmDensity, PiBlockEigenvalues) {
  const double R1[3] = {0.3, -0.2, 0.1}, R2[3] = {1.1, 0.9, -1.3};
  double u[3] = {R1[2] - R2[2], R1[0] - R2[0], R1[1] - R2[1]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& c : u) c /= len;
  struct Case {
    double v[3];
  };
  const Case cases[] = {{{0.4, -0.7, 0.2}}, {{0, 0, 0}}, {{0.5 * u[0], 0.5 * u[1], 0.5 * u[2]}}};
  for (const Case& cs : cases) {
    const double p[6] = {0.0, 0.4, 1.2, cs.v[0], cs.v[1], cs.v[2]};
    double block[16];
    dm_pair2_offdiag(block, p, R1, R2);
    Vec pp(9);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) pp[r + 3 * c] = block[1 + r + 4 * (1 + c)];
    for (int m = 0; m < 4; ++m) EXPECT_EQ(block[m], 0.0);
    const double cu = cs.v[0] * u[0] + cs.v[1] * u[1] + cs.v[2] * u[2];
    const double vn = std::sqrt(cs.v[0] * cs.v[0] + cs.v[1] * cs.v[1] + cs.v[2] * cs.v[2]);
    Vec expect = {0.0, std::fabs(cu), vn};
    std::sort(expect.begin(), expect.end());
    const Vec w = test::jacobi_eigenvalues(pp, 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], expect[k], 1e-14);
  }
  // Angles 0 on both ends and v = 0: an s-s bond only.
  const double p[6] = {-0.8, 0, 0, 0, 0, 0};
  double block[16];
  dm_pair2_offdiag(block, p, R1, R2);
  for (int m = 0; m < 16; ++m) EXPECT_NEAR(block[m], m == 0 ? 0.8 : 0.0, 1e-16);
}

TEST(DmDensity, SmallCases) {
  test::init_runtime(4, 1);
  // One flagged atom: only its atom variables, or nothing.
  const int one[1] = {1};
  const double R[6] = {0, 0, 0, 0.3, 0.4, 1.5};
  const Vec V = test::random_vec(10, 3);
  Vec D(10);
  dm_density_matrix(D.data(), nullptr, V.data(), R, one, 1, 0, 1);
  EXPECT_EQ(D, V);
  dm_density_matrix(D.data(), nullptr, V.data(), R, one, 1, 0, 0);
  EXPECT_EQ(D, Vec(10, 0.0));
  // Two plain atoms: the block |a|, order a^2, cube |a|^3.
  const int plain[2] = {0, 0};
  const double a = -0.6;
  Vec D2(3), order(1);
  dm_density_matrix(D2.data(), &a, nullptr, R, plain, 2, 0, 0);
  EXPECT_EQ(D2, (Vec{0.0, 0.6, 0.0}));
  dm_pair_orders(order.data(), &a, R, plain, 2, 1);
  EXPECT_DOUBLE_EQ(order[0], 0.36);
  dm_density_cube(D2.data(), plain, 2);
  EXPECT_NEAR(D2[1], 0.216, 1e-16);
  EXPECT_EQ(D2[0], 0.0);
}

// The report prints its parts in both layouts.
TEST(DmDensity, ReportPrintsEveryPart) {
  const Fixture f;
  for (int layout : {0, 1}) {
    const Vec x = f.start(layout, 3);
    testing::internal::CaptureStdout();
    dm_density_print(f.z.data(), x.data(), f.R.data(), f.flags, kN + 3 * f.b, kN, layout, 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("D:\n"), std::string::npos);
    EXPECT_NE(out.find("DD:\n"), std::string::npos);
  }
}

} // namespace
}  // namespace dm_density_test
} // namespace talvero
