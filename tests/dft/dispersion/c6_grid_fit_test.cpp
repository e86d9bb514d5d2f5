// Fit-basis values at a list of points and their weighted projection back
// onto the functions, against a plain sum over every function of every atom
// (contracted radial part times solid harmonic, no screening).
#include "dft/dispersion/c6_grid.hpp"

#include "../xc_integration_support.hpp"
#include "basis_values_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace talvero {
namespace c6_grid_fit_test {
namespace {

// Fixture with the grid points of a two-atom system plus one distant point at the end. points,
// weights and count all include that extra point, so index count - 1 addresses it in both tests.
class C6GridFit : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(32, 32);
    sys = std::make_unique<xc_test::System>(xc_test::two_atom_coords(),
                                            xc_test::two_atom_sets(), 4, 26, 6, 1.0);
    const int np = sys->grid->npoints[0];
    // One more triple than the grid has, for the distant point.
    points.resize(3 * (np + 1));
    grid_c6_points(points.data(), &sys->mol, sys->grid, 1);
    // One point far outside every cut-off sphere.
    points[3 * np] = 40.0, points[3 * np + 1] = -35.0, points[3 * np + 2] = 60.0;
    count = np + 1;
    weights = sys->W[0];
    // The weight of the distant point is not zero, so a zero contribution from it must come from
    // the function values.
    weights.push_back(0.7);
  }
  std::unique_ptr<xc_test::System> sys;
  std::vector<double> points, weights;
  int count = 0;
  // 2^-64 is about 5.4e-20, far below the 1e-13 tolerances, so screening at this level cannot show
  // up against the unscreened reference sums.
  const double threshold = std::ldexp(1.0, -64);
};

TEST_F(C6GridFit, ValuesOnPointsAreTheExpansionAtEachPoint) {
  const basis_rec* fit = sys->fit;
  const std::vector<double> c = xc_test::coefficients(fit, 3);
  // The extra last element keeps its mark -5 if nothing is written past the points.
  std::vector<double> v(count + 1, -5.0);
  grid_fit_values_on_points(v.data(), c.data(), points.data(), sys->fit, count, threshold);
  double size = 0.0;
  for (int i = 0; i < count; ++i) {
    const std::vector<double> chi = test::plain_basis_values(fit, points.data() + 3 * i);
    double ref = 0.0;
    for (int k = 0; k < fit->nf; ++k) ref += c[k] * chi[k];
    EXPECT_NEAR(v[i], ref, 1e-13 * std::max(1.0, std::fabs(ref))) << i;
    size = std::max(size, std::fabs(ref));
  }
  // Guards against agreement of two results that are both practically zero.
  EXPECT_GT(size, 0.1);
  EXPECT_EQ(v[count - 1], 0.0);  // the far point
  EXPECT_EQ(v[count], -5.0);     // nothing beyond the points
  std::vector<double> none(1, -5.0);
  grid_fit_values_on_points(none.data(), c.data(), points.data(), sys->fit, 0, threshold);
  EXPECT_EQ(none[0], -5.0);
}

TEST_F(C6GridFit, ProjectionIsTheWeightedSumOfTheFunctions) {
  const basis_rec* fit = sys->fit;
  std::vector<double> u(count);
  for (int i = 0; i < count; ++i) u[i] = std::cos(0.37 * i + 0.1);
  // Starting from 9 shows that the projection replaces the old content of the vector and does not
  // add to it.
  std::vector<double> out(fit->nf, 9.0), ref(fit->nf, 0.0);
  grid_fit_project_points(out.data(), u.data(), weights.data(), points.data(), sys->fit, count,
                          threshold);
  // The distant point is left out of the reference although it is passed to the routine; its zero
  // contribution is confirmed separately below.
  for (int i = 0; i < count - 1; ++i) {
    const std::vector<double> chi = test::plain_basis_values(fit, points.data() + 3 * i);
    for (int k = 0; k < fit->nf; ++k) ref[k] += weights[i] * u[i] * chi[k];
  }
  double size = 0.0;
  for (int k = 0; k < fit->nf; ++k) size = std::max(size, std::fabs(ref[k]));
  ASSERT_GT(size, 1e-3);
  for (int k = 0; k < fit->nf; ++k) EXPECT_NEAR(out[k], ref[k], 1e-13 * size) << k;
  // The far point alone adds nothing; no points leave a cleared vector.
  std::fill(out.begin(), out.end(), 9.0);
  // All three arrays are advanced to the last point, the coordinates by three numbers per point.
  grid_fit_project_points(out.data(), u.data() + count - 1, weights.data() + count - 1,
                          points.data() + 3 * (count - 1), sys->fit, 1, threshold);
  for (double x : out) EXPECT_EQ(x, 0.0);
  std::fill(out.begin(), out.end(), 9.0);
  grid_fit_project_points(out.data(), u.data(), weights.data(), points.data(), sys->fit, 0,
                          threshold);
  for (double x : out) EXPECT_EQ(x, 0.0);
}

} // namespace
}  // namespace c6_grid_fit_test
} // namespace talvero
