// Spline tabulation on a symmetric range and the iterative-subspace summary
// of the iterates of a quadratic.
#include "numeric/kernels/iterate_reports.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace iterate_reports_test {
namespace {

TEST(IterateReports, SplineTabulationReproducesALineOnTheSymmetricRange) {
  test::init_runtime(4, 4);
  const std::vector<double> kx = {-2.0, -0.5, 0.0, 1.0, 2.5};
  std::vector<double> ky;
  for (double x : kx) ky.push_back(0.25 - 1.5 * x);
  const int n = 7;
  std::vector<double> xs(n), ys(n);
  out_tabulate_spline(xs.data(), ys.data(), kx.data(), ky.data(), n, 5, 1.5);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(xs[i], -1.5 + 0.5 * i, 1e-15);
    EXPECT_NEAR(ys[i], 0.25 - 1.5 * xs[i], 1e-13);
  }
  // Through knots of a cubic's values the spline still passes the knots.
  std::vector<double> cy;
  for (double x : kx) cy.push_back(x * x * x);
  out_tabulate_spline(xs.data(), ys.data(), kx.data(), cy.data(), 3, 5, 0.5);
  EXPECT_NEAR(ys[1], 0.0, 1e-14); // x = 0 is a knot
}

TEST(IterateReports, SubspaceOfAQuadraticProjectsItsHessian) {
  // f = x^T H x / 2 in two dimensions, three non-collinear iterates.
  const double H[2][2] = {{2.0, 0.5}, {0.5, 1.0}};
  const std::vector<double> x = {1.0, 1.0, 0.4, 0.7, 0.1, 0.1};
  std::vector<double> g(6), e(3);
  for (int i = 0; i < 3; ++i) {
    for (int a = 0; a < 2; ++a) g[2 * i + a] = H[a][0] * x[2 * i] + H[a][1] * x[2 * i + 1];
    e[i] = 0.5 * (x[2 * i] * g[2 * i] + x[2 * i + 1] * g[2 * i + 1]);
  }
  const std::string out = test::capture_stdout(
      [&] { out_print_iterative_subspace(x.data(), g.data(), e.data(), 2, 3); });
  ASSERT_EQ(out.rfind(" Iterative Subspace:\n E:  0.00000", 0), 0u) << out;
  // Two steps span the plane: two basis vectors, the gradients add none,
  // and the projected differences form S^T H S, whose trace is that of H.
  EXPECT_EQ(test::count_of(out, " d:"), 2) << out;
  EXPECT_EQ(test::count_of(out, " g:"), 2) << out;
  std::istringstream in(out.substr(out.find("H:\n") + 3));
  double h[4];
  for (double& v : h) in >> v;
  EXPECT_NEAR(h[0] + h[3], 3.0, 1e-6) << out;
  EXPECT_NEAR(h[1], h[2], 1e-6) << out;
  EXPECT_NEAR(h[0] * h[3] - h[1] * h[2], 2.0 - 0.25, 1e-5) << out;
}

} // namespace
}  // namespace iterate_reports_test
} // namespace talvero
