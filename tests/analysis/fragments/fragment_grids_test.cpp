// Fragment grids and the fragment printers: the ladder and its refinement,
// the split of shells over processes, shell weights, and the table with its
// column order and sums.
#include "analysis/fragments/fragment_grids.hpp"
#include "analysis/fragments/fragment_report.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace fragment_grids_test {
namespace {

TEST(FragmentGrids, LadderStepsAndStopsAtItsTop) {
  std::vector<int> c(3, 7);
  EXPECT_EQ(prop_grid_refine_counts(c.data(), nullptr, 3), 0);
  EXPECT_EQ(c, std::vector<int>(3, 50));
  std::vector<int> up(3);
  for (int step = 1; step < 8; ++step) {
    EXPECT_EQ(prop_grid_refine_counts(up.data(), c.data(), 3), 0);
    EXPECT_EQ(up[0], kFragmentLadder[step]);
    c = up;
  }
  // 5810 and a count off the ladder are copied and mark the result.
  const std::vector<int> top = {5810, 50, 51};
  EXPECT_EQ(prop_grid_refine_counts(up.data(), top.data(), 3), 1);
  EXPECT_EQ(up, (std::vector<int>{5810, 110, 51}));
}

TEST(FragmentGrids, SplitIsContiguousBalancedAndLeavesTiesToTheNextRange) {
  struct Case {
    std::vector<int> w;
    int P;
    std::vector<int> first, count;
  } cases[] = {
      {{50, 50, 50, 50}, 2, {0, 2}, {2, 2}},
      // Target 75: item 1 overshoots by 25 and undershoots by 25, a tie.
      {{50, 50, 50}, 2, {0, 1}, {1, 2}},
      {{110, 50, 50, 50, 50}, 3, {0, 1, 3}, {1, 2, 2}},
      // More processes than items: a tie leaves the first process empty,
      // and the third one too.
      {{50, 50}, 4, {0, 0, 1, 1}, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    int next = 0;
    for (int p = 0; p < c.P; ++p) {
      int f = -1, n = -1;
      prop_split_shells_for(&f, &n, c.w.data(), static_cast<int>(c.w.size()), c.P, p);
      EXPECT_EQ(n, c.count[p]) << p;
      if (n > 0) {
        EXPECT_EQ(f, c.first[p]) << p;
        EXPECT_EQ(f, next);
        next = f + n;
      }
    }
    EXPECT_EQ(next, static_cast<int>(c.w.size()));
  }
}

TEST(FragmentGrids, OneAtomShellWeightsAreAngularAndRadial) {
  const double coords[3] = {0.1, 0.2, -0.3};
  const double r[2] = {0.5, 2.0}, W[2] = {0.25, 4.0};
  const fragment_grid_rec g{coords, 1, r, W, 2};
  const int counts[2] = {50, 110};
  std::vector<double> xyz(3 * 160), w(160), wb(160);
  prop_grid_shell_points(xyz.data(), w.data(), g, counts, 0, 2);
  prop_grid_shell_points_becke(xyz.data(), wb.data(), g, counts, 0, 2);
  double s[2] = {}, sb[2] = {};
  for (int p = 0; p < 160; ++p) {
    const int k = p < 50 ? 0 : 1;
    s[k] += w[p];
    sb[k] += wb[p];
    const double d = std::hypot(xyz[3 * p] - 0.1, xyz[3 * p + 1] - 0.2, xyz[3 * p + 2] + 0.3);
    EXPECT_NEAR(d, r[k], 1e-13);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(s[k], 1.0, 1e-13);
    EXPECT_NEAR(sb[k], W[k], 1e-13);
  }
}

// The change of a shell's partitioned weight under refinement: zero for one
// atom (the Becke weight is 1), for two atoms the difference of the shells'
// sums P_A omega (the Becke weights of the Becke-form points divided by
// W_k), and it shrinks as the angular grid grows; only own shells are set.
TEST(FragmentGrids, ShellWeightChangeIsTheBeckeIntegralDifference) {
  const double r[2] = {0.8, 1.6}, W[2] = {0.5, 2.0};
  const double one_atom[3] = {0.0, 0.0, 0.0};
  const fragment_grid_rec g1{one_atom, 1, r, W, 2};
  int counts[4] = {50, 110, 50, 50}, proposed[4] = {110, 194, 110, 110};
  double change[4] = {7, 7, 7, 7};
  prop_grid_shell_weight_change(change, g1, counts, proposed, 0, 2);
  EXPECT_NEAR(change[0], 0.0, 1e-14);
  EXPECT_NEAR(change[1], 0.0, 1e-14);

  const double two_atoms[6] = {0.0, 0.0, -1.2, 0.3, 0.1, 1.1};
  const fragment_grid_rec g2{two_atoms, 2, r, W, 2};
  const auto becke_sum = [&](int s, int n) {
    int c[4] = {50, 50, 50, 50};
    c[s] = n;
    std::vector<double> xyz(3 * n), w(n);
    prop_grid_shell_points_becke(xyz.data(), w.data(), g2, c, s, 1);
    double sum = 0.0;
    for (double x : w) sum += x;
    return sum / W[s % 2];
  };
  prop_grid_shell_weight_change(change, g2, counts, proposed, 1, 3);
  EXPECT_EQ(change[0], 0.0);
  for (int s = 1; s < 4; ++s) {
    EXPECT_NEAR(change[s], becke_sum(s, counts[s]) - becke_sum(s, proposed[s]), 1e-14);
    EXPECT_GT(std::fabs(change[s]), 1e-12) << s;
  }
  // The outer shell of atom 0 reaches across the bond: the refinement's
  // change falls as the counts climb the ladder.
  int c_lo[4] = {110, 110, 110, 110}, p_lo[4] = {194, 194, 194, 194};
  int c_hi[4] = {1730, 1730, 1730, 1730}, p_hi[4] = {3074, 3074, 3074, 3074};
  double lo[4], hi[4];
  prop_grid_shell_weight_change(lo, g2, c_lo, p_lo, 0, 4);
  prop_grid_shell_weight_change(hi, g2, c_hi, p_hi, 0, 4);
  EXPECT_LT(std::fabs(hi[1]), 0.1 * std::fabs(lo[1]));
}

TEST(FragmentReport, TablePrintsXYZFromComponentsTwoThreeOneAndItsSums) {
  const int z[1] = {8};
  const double R[3] = {1.0, -2.0, 0.5};
  // Charge -0.5; m1..m3 = sqrt(3) (3, 1, 2): dipole (1, 2, 3).
  const double s3 = std::sqrt(3.0), s15 = std::sqrt(15.0);
  const double m[9] = {-0.5, 3 * s3, s3, 2 * s3, 5 * s15, 3 * s15, 4 * s15, 1 * s15, 2 * s15};
  const std::string out = test::capture_stdout([&] { prop_print_atomic_multipoles(z, R, m, 2, 1); });
  char row[160], sum[160], cd[160], quad[160];
  std::snprintf(row, sizeof row, "   8  %11.8lf  %10.8lf %11.8lf %11.8lf %11.8lf\n", -0.5,
                std::sqrt(14.0), 1.0, 2.0, 3.0);
  std::snprintf(sum, sizeof sum, "  sum %11.8lf  %10.8lf %11.8lf %11.8lf %11.8lf\n", -0.5,
                std::sqrt(14.0), 1.0, 2.0, 3.0);
  std::snprintf(cd, sizeof cd, "  charges dipole = %10.8lf %11.8lf %11.8lf %11.8lf\n",
                0.5 * std::sqrt(5.25), -0.5, 1.0, -0.25);
  std::snprintf(quad, sizeof quad, "   8   %10.8lf %11.8lf %11.8lf %11.8lf %11.8lf %11.8lf\n",
                std::sqrt(55.0), 1.0, 2.0, 3.0, 4.0, 5.0);
  EXPECT_NE(out.find(row), std::string::npos) << out;
  EXPECT_NE(out.find(sum), std::string::npos) << out;
  EXPECT_NE(out.find(cd), std::string::npos) << out;
  EXPECT_NE(out.find(quad), std::string::npos) << out;
}

} // namespace
}  // namespace fragment_grids_test
} // namespace talvero
