// Pair energy of two frozen hydrogen-like model atoms with one normalised s
// Gaussian each, against its closed form, its slope against a central
// difference of that closed form, and the contact distance against a
// bisection root of the closed form.
#include "models/nddo_fit/contact_distance.hpp"

#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace contact_distance_test {
namespace {

// Two unit cores with one electron each in exp(-alpha r^2) (normalised):
// core-core 1/R, each density in the other core -erf(sqrt(2 alpha) R)/R,
// density-density Coulomb erf(sqrt(alpha) R)/R, and half the exchange
// integral (ab|ab) = 2 sqrt(alpha/pi) exp(-alpha R^2) subtracted.
double closed_form(double alpha, double R) {
  const double pi = 3.14159265358979323846;
  return 1.0 / R - 2.0 * std::erf(std::sqrt(2 * alpha) * R) / R +
         std::erf(std::sqrt(alpha) * R) / R - std::sqrt(alpha / pi) * std::exp(-alpha * R * R);
}

TEST(NddoContactDistance, PairEnergyAndContactDistanceAgainstClosedForm) {
  test::init_runtime(8, 8);
  auto el = test::nddo_gauss_elements();
  const double alpha = 0.42;
  test::nddo_gauss_set_shell(*el.H, 0, 0, {alpha}, {1.0});
  const nddo_atom_type_rec* H = el.H.get();
  for (double R : {0.6, 1.4, 2.9}) {
    double e = 0, g = 0;
    const double ret = nddo_atom_pair_energy(&e, &g, H, H, R);
    EXPECT_EQ(ret, e);
    EXPECT_NEAR(e, closed_form(alpha, R), 1e-10) << R;
    const double h = 1e-5;
    EXPECT_NEAR(g, (closed_form(alpha, R + h) - closed_form(alpha, R - h)) / (2 * h), 1e-7) << R;
  }
  // The closed form is positive at short range and negative beyond one root.
  double lo = 0.2, hi = 4.0;
  ASSERT_GT(closed_form(alpha, lo), 0.0);
  ASSERT_LT(closed_form(alpha, hi), 0.0);
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (closed_form(alpha, mid) > 0 ? lo : hi) = mid;
  }
  for (double start : {-1.0, 0.0, 0.3}) {
    double r = start;
    nddo_contact_distance(&r, H, H, 0.0);
    EXPECT_NEAR(r, lo, 1e-9) << start;
  }
}

} // namespace
}  // namespace contact_distance_test
} // namespace talvero
