// Special points of isodensity surfaces and the derivative self-test: the
// self-test's differences are at the level of the step squared; the
// squared-gradient derivatives match central differences; on a spherical
// density both searches stop on the sphere; on water the eigen-gradient
// search reaches a surface point where the gradient is an eigenvector of
// the Hessian; a field built from harmonics of degree <= L is fitted exactly.
#include "analysis/density/isodensity_search.hpp"

#include "../density_analysis_support.hpp"
#include "analysis/density/density_points.hpp"
#include "dft/grids/lebedev.hpp"
#include "molecules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace isodensity_search_test {
namespace {

TEST(IsodensitySearch, SelfTestDifferencesAreSmallOnEveryLine) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "6-31G");
  test::dens::Loaded in;
  const std::vector<double> D = test::dens::random_density(in.bas->nf, 3);
  const double x[3] = {0.4, -0.9, 1.3};
  const std::string out =
      test::capture_stdout([&] { prop_density_derivative_selftest(in.bas, D.data(), x); });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    char name[8];
    double value, diff;
    if (line.rfind("f", 0) == 0 && std::sscanf(line.c_str(), "%7[a-z]=%lf %lf", name, &value, &diff) == 3) {
      EXPECT_LT(std::fabs(diff), 1e-5 * (1 + std::fabs(value))) << line;
      ++count;
    }
  }
  EXPECT_EQ(count, 19) << out;

  // The squared-gradient derivatives against differences of f and grad f.
  double rho, g[3], H[6], f, gf[3], Hf[6];
  prop_density_gradnorm_derivs(&rho, g, H, &f, gf, Hf, x, in.bas, D.data());
  const double h = 1e-5;
  for (int c = 0; c < 3; ++c) {
    double fs[2], gs[2][3];
    for (int side = 0; side < 2; ++side) {
      double y[3] = {x[0], x[1], x[2]}, Hy[6], Hfy[6];
      y[c] += side ? -h : h;
      prop_density_gradnorm_derivs(&rho, g, Hy, &fs[side], gs[side], Hfy, y, in.bas, D.data());
    }
    EXPECT_NEAR(gf[c], (fs[0] - fs[1]) / (2 * h), 1e-6 * (1 + std::fabs(gf[c])));
    for (int a = 0; a < 3; ++a) {
      const int k = a >= c ? a * (a + 1) / 2 + c : c * (c + 1) / 2 + a;
      EXPECT_NEAR(Hf[k], (gs[0][a] - gs[1][a]) / (2 * h), 1e-5 * (1 + std::fabs(Hf[k])));
    }
  }
}

TEST(IsodensitySearch, SearchesStopOnTheSurface) {
  test::init_runtime(64, 64);
  const double alpha = 0.6, c = 0.01;
  const std::vector<double> at = test::store_molecule_and_basis(
      "$molecule cartesian\n 2 0 0 0\n$end\n", {{test::shell_input(0, {alpha}, {1.0})}}, {0});
  {
    test::dens::Loaded in;
    const std::vector<double> D = {1.0};
    double rho0, g[3];
    prop_density_at_point(&rho0, g, nullptr, at.data(), in.bas, D.data(), 0);
    const double R = std::sqrt(std::log(rho0 / c) / (2 * alpha));
    double x[3] = {0.6 * R, 0.3 * R, 0.5 * R}, y[3] = {1.1 * R, -0.2 * R, 0.4 * R};
    int ok = 0, ok2 = 0;
    test::capture_stdout([&] {
      ok = prop_isodensity_gradnorm_search(in.bas, D.data(), x, 400, c, 1e-10);
      ok2 = prop_isodensity_eigen_gradient_search(in.bas, D.data(), y, 400, 1, c, 1e-10);
    });
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), R, 1e-8);
    // Every point of a sphere has a radial gradient: the eigen-gradient
    // residuals are rounding noise there, and the search only has to end
    // on the surface.
    EXPECT_EQ(ok2, 1);
    EXPECT_NEAR(std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]), R, 1e-8);
  }
  // Water: a surface point where the gradient is an eigenvector of H.
  test::init_runtime(64, 64);
  const std::vector<double> D = test::dens::hf_density(test::hf::water(), "STO-3G", 10);
  test::dens::Loaded in;
  double x[3] = {0.5, 1.0, 3.0};
  int ok = 0;
  test::capture_stdout(
      [&] { ok = prop_isodensity_eigen_gradient_search(in.bas, D.data(), x, 400, 0, c, 1e-10); });
  ASSERT_EQ(ok, 1);
  double rho, g[3], H[6];
  prop_density_at_point(&rho, g, H, x, in.bas, D.data(), 0.0);
  EXPECT_NEAR(rho, c, 1e-12);
  const double Hg[3] = {H[0] * g[0] + H[1] * g[1] + H[3] * g[2],
                        H[1] * g[0] + H[2] * g[1] + H[4] * g[2],
                        H[3] * g[0] + H[4] * g[1] + H[5] * g[2]};
  const double cross[3] = {Hg[1] * g[2] - Hg[2] * g[1], Hg[2] * g[0] - Hg[0] * g[2],
                           Hg[0] * g[1] - Hg[1] * g[0]};
  const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  EXPECT_LT(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / gg, 1e-9);
}

TEST(IsodensitySearch, FieldOfLowDegreeIsFittedExactly) {
  const int n = 50;
  std::vector<double> u(3 * n), w(n), x(3 * n), F(3 * n);
  grid_lebedev_points(u.data(), w.data(), n);
  for (int p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c) x[3 * p + c] = 2.0 * u[3 * p + c];
    F[3 * p] = x[3 * p];
    F[3 * p + 1] = x[3 * p + 1] * x[3 * p + 2];
    F[3 * p + 2] = 1.0 + x[3 * p] * x[3 * p];
  }
  const std::string out =
      test::capture_stdout([&] { prop_solid_harmonic_field_fit(F.data(), x.data(), w.data(), n, 2); });
  const std::size_t at = out.rfind("d:\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(out.substr(at + 3));
  double v, largest = 0;
  int count = 0;
  while (in >> v) {
    largest = std::max(largest, std::fabs(v));
    ++count;
  }
  EXPECT_EQ(count, 3 * n);
  EXPECT_LT(largest, 1e-7);
}

} // namespace
}  // namespace isodensity_search_test
} // namespace talvero
