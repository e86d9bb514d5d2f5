// The grid walk (shell order, global offsets, radii, point placement in the
// atom frames, weights, near lists), the atom frames and the partition
// parameters, checked against formulas evaluated here.
#include "dft/grids/lebedev.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecular_grid_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace molecular_grid_walk_test {
namespace {

using test::GridFixture;

// Second moment of the other atoms, sum over B of g (d d^T - |d|^2 I), dense.
void moment(double T[9], const std::vector<double>& c, int atom) {
  for (int k = 0; k < 9; ++k) T[k] = 0.0;
  const int n = static_cast<int>(c.size() / 3);
  for (int b = 0; b < n; ++b) {
    if (b == atom) continue;
    double d[3], d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      d[k] = c[3 * atom + k] - c[3 * b + k];
      d2 += d[k] * d[k];
    }
    // The factor must equal the default exponent of grid_atom_orientation, since the frames test
    // passes 0.0 there and compares with this moment. An atom at distance 2 counts with exp(-0.5),
    // about 0.61, and one at distance 4 with about 0.14.
    const double g = std::exp(-0.125 * d2);
    // A single neighbour at d = (0, 0, 2) gives g times diag(-4, -4, 0): the direction to the
    // neighbour has the largest eigenvalue, zero, and so comes last in ascending order.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) T[3 * i + j] += g * (d[i] * d[j] - (i == j ? d2 : 0.0));
  }
}

TEST(MolecularGridWalk, ShellsOffsetsRadiiAndPlacement) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms());
  F.set_counts(302, 110);
  for (int set = 0; set < 2; ++set) {
    const int n = set == 0 ? 302 : 110;
    std::vector<double> u(3 * n), v(n);
    ASSERT_EQ(grid_lebedev_points(u.data(), v.data(), n), n);
    grid_walk_rec walk;
    grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, set);
    // Offset and index are counted here, independently of the walk, over atoms first and the
    // shells of each atom second.
    std::int64_t offset = 0;
    int index = 0;
    for (int a = 0; a < 3; ++a) {
      const int K = F.grid->nradial[a];
      for (int j = 0; j < K; ++j, ++index) {
        ASSERT_TRUE(grid_walk_next(&walk));
        EXPECT_EQ(walk.atom, a);
        EXPECT_EQ(walk.shell, j);
        EXPECT_EQ(walk.index, index);
        EXPECT_EQ(walk.offset, offset);
        ASSERT_EQ(walk.npoints, n);
        // q stays strictly between 0 and 1, which keeps the logarithm and the quotient finite.
        // With K = 3 and j = 1, q = 0.5, r = -5 ln(0.875) = 0.668 and dr = 1.25 * 0.75 / 0.875 =
        // 1.071.
        const double q = (j + 1.0) / (K + 1.0), a5 = 5.0;
        const double r = -a5 * std::log1p(-q * q * q);
        const double dr = a5 / (K + 1.0) * 3.0 * q * q / (1.0 - q * q * q);
        EXPECT_NEAR(walk.r, r, 1e-13 * r);
        EXPECT_NEAR(walk.dr, dr, 1e-13 * dr);
        EXPECT_EQ(walk.near[walk.own], a);
        // The list ends with -1 after its nnear entries, so its storage needs one place more than
        // the count.
        EXPECT_EQ(walk.near[walk.nnear], -1);
        const double* A = F.coords.data() + 3 * a;
        const double* e = F.grid->orientation + 9 * a;
        double wsum = 0.0;
        for (int k = 0; k < n; ++k) {
          // Frame coordinates of the point reproduce the rule's unit vector.
          const double* p = walk.xyz + 3 * k;
          for (int c = 0; c < 3; ++c) {
            // The rows of e are the frame vectors, so these dot products undo the turn that placed
            // the point, and dividing by r brings it back to the unit sphere.
            const double x = ((p[0] - A[0]) * e[3 * c] + (p[1] - A[1]) * e[3 * c + 1] +
                              (p[2] - A[2]) * e[3 * c + 2]) / r;
            EXPECT_NEAR(x, u[3 * k + c], 1e-12);
          }
          EXPECT_NEAR(walk.w[k], 4.0 * std::numbers::pi * v[k] * r * r * dr, 1e-13 * r * r * dr);
          wsum += walk.w[k];
        }
        // The rule's weights add up to 1 over a shell, so the sum is the shell's volume 4 pi r^2
        // dr.
        EXPECT_NEAR(wsum, 4.0 * std::numbers::pi * r * r * dr, 1e-12 * 4.0 * std::numbers::pi * r * r * dr);
        offset += n;
      }
    }
    EXPECT_FALSE(grid_walk_next(&walk));
    EXPECT_EQ(offset, F.grid->npoints[set]);
    EXPECT_EQ(grid_point_total(F.grid, set), F.grid->npoints[set]);
    grid_walk_end(&walk);
  }
}

// Near lists hold the atoms whose cut-off sphere reaches the shell.
TEST(MolecularGridWalk, NearListsFollowTheCutoffRadii) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms());
  F.set_counts(26, 26);
  // These are squared radii, passed in place of the basis's own and chosen far apart so that the
  // atoms are told apart. For an atom 3 away from the centre of a shell of radius 2 the gap is 1,
  // which is near for 2.0 but not for 0.5.
  std::vector<double> rc2{0.5, 2.0, 30.0};
  grid_walk_rec walk;
  grid_walk_start(&walk, F.grid, F.coords.data(), rc2.data(), 0);
  while (grid_walk_next(&walk)) {
    std::vector<int> expect;
    for (int b = 0; b < 3; ++b) {
      const double* A = F.coords.data() + 3 * walk.atom;
      const double* B = F.coords.data() + 3 * b;
      const double R = std::hypot(A[0] - B[0], A[1] - B[1], A[2] - B[2]);
      const double gap = R - walk.r;
      // The sign is tested before squaring: an atom inside the shell has a negative gap, and a gap
      // of -3 would square to 9 and wrongly miss a limit of 2.0.
      if (b == walk.atom || gap < 0.0 || gap * gap < rc2[b]) expect.push_back(b);
    }
    ASSERT_EQ(walk.nnear, static_cast<int>(expect.size()));
    // The order counts too: near atoms are expected by ascending index, with the shell's own atom
    // in its natural place.
    for (int i = 0; i < walk.nnear; ++i) EXPECT_EQ(walk.near[i], expect[i]);
  }
  grid_walk_end(&walk);
}

// With no other atom the second moment is zero and prefers no direction, so the axes themselves
// are expected, exactly.
TEST(MolecularGridFrames, SingleAtomIsIdentity) {
  const double c[3] = {0.3, -1.0, 2.0};
  double f[9];
  grid_atom_orientation(f, c, 0, 1, 0.0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f[i], i % 4 == 0 ? 1.0 : 0.0);
}

// Each frame vector is an eigenvector of the second moment, eigenvalues
// ascending, orthonormal, its largest-magnitude component positive; the
// default exponent applies at or below zero.
TEST(MolecularGridFrames, EigenvectorsOfTheSecondMoment) {
  const std::vector<double> c{0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.5309, -0.9367, 2.0, 0.4, 1.1};
  for (int a = 0; a < 4; ++a) {
    double f[9], g[9], T[9];
    grid_atom_orientation(f, c.data(), a, 4, 0.0);
    grid_atom_orientation(g, c.data(), a, 4, -3.0);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(f[k], g[k]);
    moment(T, c, a);
    double last = -1e300;
    for (int i = 0; i < 3; ++i) {
      const double* e = f + 3 * i;
      double Te[3], lam = 0.0;
      for (int r = 0; r < 3; ++r) Te[r] = T[3 * r] * e[0] + T[3 * r + 1] * e[1] + T[3 * r + 2] * e[2];
      // For a unit vector e the product e.Te is its eigenvalue; the unit length is checked further
      // down, in the pass with j == i.
      for (int r = 0; r < 3; ++r) lam += e[r] * Te[r];
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(Te[r], lam * e[r], 1e-12);
      // The margin lets equal eigenvalues pass in spite of rounding, and the start at -1e300 lets
      // the first one through.
      EXPECT_GT(lam, last - 1e-12);
      last = lam;
      int big = 0;
      for (int r = 1; r < 3; ++r)
        if (std::fabs(e[r]) > std::fabs(e[big])) big = r;
      // An eigenvector is fixed only up to its sign, and this convention settles it: (0, -0.8,
      // 0.6) has to be returned as (0, 0.8, -0.6).
      EXPECT_GT(e[big], 0.0);
      for (int j = 0; j < 3; ++j) {
        const double* d = f + 3 * j;
        EXPECT_NEAR(e[0] * d[0] + e[1] * d[1] + e[2] * d[2], i == j ? 1.0 : 0.0, 1e-13);
      }
    }
  }
  // A different exponent changes the weighting.
  double f1[9], f2[9];
  grid_atom_orientation(f1, c.data(), 0, 4, 0.125);
  grid_atom_orientation(f2, c.data(), 0, 4, 2.0);
  double diff = 0.0;
  for (int k = 0; k < 9; ++k) diff += std::fabs(f1[k] - f2[k]);
  EXPECT_GT(diff, 1e-6);
}

TEST(MolecularGridPartition, ExponentScaleAndPower) {
  const double in[3] = {0.5, 2.0, 8.0};
  double out[3], power = 0.0;
  // An accuracy of 2^-20 makes the base-2 logarithm exactly 20, so the divisor is 0.38 * 20 + 1.32
  // = 8.92 and 0.5 becomes about 0.0561. The expected power is about 8.76.
  grid_partition_exponents(std::ldexp(1.0, -20), out, in, &power, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i] / (0.38 * 20 + 1.32), 1e-15);
  EXPECT_NEAR(power, 0.748 * std::pow(32.0, 0.71), 1e-13);
  double same[2] = {1.0, 3.0};
  // Input and output share one array, so no element may depend on another that was already scaled.
  // Here the divisor is about 5.11, and 3.0 becomes about 0.587.
  grid_partition_exponents(1e-3, same, same, nullptr, 2);  // in place, no power
  const double t = std::log2(1e3);
  EXPECT_NEAR(same[1], 3.0 / (0.38 * t + 1.32), 1e-15);
}

} // namespace
}  // namespace molecular_grid_walk_test
} // namespace talvero
