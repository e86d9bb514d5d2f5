// Plot frame of the density plot: flat directions stay single points, the
// margin of 2 bohr along the others, the coarser step of large grids, and
// the derived columns where the density vanishes.
#include "properties/density_plot.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace density_plot_test {
namespace {

TEST(DensityPlotFrame, LinePlaneAndStep) {
  // Two atoms 2 bohr apart on z: a line of half-length 1 + 2 bohr.
  const double line[6] = {0, 0, -1, 0, 0, 1};
  const prop_plot_frame a = prop_density_plot_frame(line, 2, 250000);
  EXPECT_EQ(a.step, 0.005);
  EXPECT_NEAR(a.n[0], 600, 1);
  EXPECT_EQ(a.n[1], 0);
  EXPECT_EQ(a.n[2], 0);
  EXPECT_NEAR(std::fabs(a.axes[2]), 1.0, 1e-12);
  // A planar molecule: the third count is 0, the step grows until at most
  // the allowed number of points remain.
  const double water[9] = {0, 0, 0.22, 0, 1.43, -0.89, 0, -1.43, -0.89};
  const prop_plot_frame b = prop_density_plot_frame(water, 3, 250000);
  EXPECT_EQ(b.n[2], 0);
  EXPECT_GT(b.step, 0.005);
  const long long total = (2LL * b.n[0] + 1) * (2LL * b.n[1] + 1);
  EXPECT_LE(total, 250000);
  EXPECT_GT(total * 4, 250000 / 4);
  // One atom: the x axis from the coordinate origin, 8 bohr.
  const double atom[3] = {0.5, 0, 0};
  const prop_plot_frame c = prop_density_plot_frame(atom, 1, 250000);
  EXPECT_EQ(c.n[0], 1600);
  EXPECT_EQ(c.origin[0], 0.0);
}

TEST(DensityPlotFrame, ColumnsWhereTheDensityVanishes) {
  prop_density_point p{};
  p.grad[0] = 1.0;
  double out[5];
  prop_density_columns(p, out);
  for (double v : out) EXPECT_EQ(v, 0.0);
  p.rho = -1e-12;
  prop_density_columns(p, out);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(out[k], 0.0);
}

} // namespace
}  // namespace density_plot_test
} // namespace talvero
