// Fit-basis passes of the four-quantity nonlocal C6 form: the potential pass
// is the derivative of u . q(c) with respect to the density coefficients
// (central differences of the projection pass), and a zero density has
// zero projections and no potential.
#include "dft/dispersion/c6_fit.hpp"

#include "../xc_integration_support.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace c6_fit_test {
namespace {

TEST(C6Fit, PotentialIsTheCoefficientDerivativeOfTheProjections) {
  test::init_runtime(32, 32);
  xc_test::System sys(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 10, 26, 26, 1.0);
  const int nfit = sys.nfit;
  for (const char* name : {"LPBEVV2A4", "LPBEVV2A4C"}) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    const std::vector<double> c = xc_test::coefficients(sys.fit, 1);
    std::vector<double> u(4 * nfit);
    for (int k = 0; k < 4 * nfit; ++k) u[k] = 0.3 * std::cos(0.7 * k + 0.2);
    std::vector<double> v(nfit, 0.0), q(4 * nfit, 0.0);
    grid_c6_fit_potential(&sys.mol, sys.fit, sys.grid, sys.W[0].data(), u.data(), c.data(),
                          v.data(), &f);
    const auto at = [&](const std::vector<double>& x) {
      grid_c6_fit_project(&sys.mol, sys.fit, sys.grid, sys.W[0].data(), q.data(), x.data(), &f);
      double s = 0.0;
      for (int k = 0; k < 4 * nfit; ++k) s += u[k] * q[k];
      return s;
    };
    double size = 0.0;
    for (int l = 0; l < nfit; ++l) size = std::max(size, std::fabs(v[l]));
    EXPECT_GT(size, 1e-4);
    for (int l = 0; l < nfit; l += 3) {
      const auto step = [&](double h) {
        std::vector<double> p = c, m = c;
        p[l] += h;
        m[l] -= h;
        return (at(p) - at(m)) / (2 * h);
      };
      const double h = 1e-4;
      EXPECT_NEAR(v[l], test::richardson(step(h), step(h / 2)), 1e-7 * size) << "function " << l;
    }
    // A zero density projects to zero and has no potential.
    const std::vector<double> zero(nfit, 0.0);
    grid_c6_fit_project(&sys.mol, sys.fit, sys.grid, sys.W[0].data(), q.data(), zero.data(), &f);
    grid_c6_fit_potential(&sys.mol, sys.fit, sys.grid, sys.W[0].data(), u.data(), zero.data(),
                          v.data(), &f);
    for (double x : q) EXPECT_EQ(x, 0.0);
    for (double x : v) EXPECT_EQ(x, 0.0);
  }
}

} // namespace
}  // namespace c6_fit_test
} // namespace talvero
