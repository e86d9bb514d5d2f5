// Radial maps, exponent-adapted knee rules, accuracy formulas and the
// radial-grid descriptor's load and print.
#include "dft/grids/radial_quadrature.hpp"

#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace radial_quadrature_test {
namespace {

// Checks the radial part of the molecular grids, from single mapped points up to the stored
// descriptor. The maps are compared with their formulas and with known integrals; the accuracy
// formulas then supply the extent and spacing for the knee rules, which must integrate Gaussians
// to the requested accuracy. Both knee rules are called twice, first with null arrays to get the
// count and then to fill arrays of that size. The descriptor tests share one small two-atom
// example for the store, load and print routines. Shell sets and descriptors live on the memory
// stack, so the tests release them in stack order.
constexpr double kPi = std::numbers::pi;

TEST(RadialQuadrature, LogarithmicMaps) {
  double r, dr, r3, dr3;
  // With i = 0 and n = 1, q = (i + 1)/(n + 1) = 0.5 and q^3 = 0.125, so r = -ln(0.875) = 0.13353.
  // The derivative with respect to the index is 3 q^2 / ((n + 1)(1 - q^3)) = 0.75 / 1.75 =
  // 0.42857.
  grid_radial_logm(&r, &dr, 3, 0, 1, 1.0);
  EXPECT_NEAR(r, 0.1335313926245226, 1e-16);
  EXPECT_NEAR(dr, 0.4285714285714286, 1e-16);
  for (int n : {1, 7, 56}) {
    double last = 0.0;
    for (int i = 0; i < n; ++i) {
      grid_radial_logm(&r, &dr, 3, i, n, 5.0);
      // The cubic routine takes n before i, the reverse of the general one. The tolerance is
      // relative, a couple of rounding units, because the two may order their arithmetic
      // differently.
      grid_radial_log3(&r3, &dr3, n, i, 5.0);
      EXPECT_NEAR(r, r3, 4e-16 * r3);
      EXPECT_NEAR(dr, dr3, 4e-16 * dr3);
      // Radii must grow strictly with the index, starting above zero.
      EXPECT_GT(r, last);
      last = r;
      // m = 1: r = -alpha ln(1 - q), dr/di = alpha / ((n + 1)(1 - q)).
      const double q = (i + 1.0) / (n + 1.0);
      grid_radial_logm(&r, &dr, 1, i, n, 5.0);
      EXPECT_NEAR(r, -5.0 * std::log(1.0 - q), 1e-14 * r);
      EXPECT_NEAR(dr, 5.0 / ((n + 1) * (1.0 - q)), 1e-14 * dr);
    }
    // The last point is at q = n/(n + 1), not at infinity.
    grid_radial_logm(&r, &dr, 5, n - 1, n, 2.0);
    EXPECT_NEAR(r, -2.0 * std::log1p(-std::pow(n / (n + 1.0), 5)), 1e-14 * r);
  }
}

// The cubic map with the default molecular-grid shapes (scale 5 bohr, 56 to
// 112 shells) integrates hydrogen-like densities and Gaussians over space.
TEST(RadialQuadrature, CubicMapIntegratesAtomicDensities) {
  for (int n : {56, 64, 112}) {
    for (double Z : {1.0, 3.0, 10.0}) {
      double rho = 0.0, gauss = 0.0;
      for (int i = 0; i < n; ++i) {
        double r, dr;
        grid_radial_logm(&r, &dr, 3, i, n, 5.0);
        // The map returns dr per index step, so the shell volume 4 pi r^2 dr is itself the
        // quadrature weight and no separate rule weights are needed.
        const double dv = 4.0 * kPi * r * r * dr;
        // The density Z^3/pi exp(-2 Z r) holds exactly one electron for any Z.
        rho += dv * Z * Z * Z / kPi * std::exp(-2.0 * Z * r);
        gauss += dv * std::exp(-Z * r * r);
      }
      EXPECT_NEAR(rho, 1.0, 2e-12) << n << " " << Z;
      EXPECT_NEAR(gauss / std::pow(kPi / Z, 1.5), 1.0, 2e-15) << n << " " << Z;
    }
  }
}

TEST(RadialQuadrature, KneePoint) {
  double r, dr;
  grid_radial_knee_point(&r, &dr, -3, 2.0, 0.125, 0.7, 0.1);
  // The index -3 times the spacing 0.1 gives x = -0.3, and t = 0.125 exp(-0.8) = 0.0562, so r =
  // exp(-0.3562) = 0.7003. Towards small x the term t grows exponentially and drives r quickly to
  // zero; towards large x it vanishes and ln r becomes evenly spaced. The factor 1 + 2t is the
  // derivative of x - t.
  const double x = -0.3, t = 0.125 * std::exp(-2.0 * (0.7 + x));
  EXPECT_DOUBLE_EQ(r, std::exp(x - t));
  EXPECT_DOUBLE_EQ(dr, (1.0 + 2.0 * t) * r * 0.1);
}

TEST(RadialQuadrature, AccuracyFormulas) {
  struct Row {
    double eps, E, P, h, x, f;
  } rows[] = {{1e-4, 4.442725, 2.941638, 0.235633, 7.412546, 0.157002},
              {1e-6, 4.996950, 5.771509, 0.120098, 8.747783, 0.112435},
              {1e-8, 5.803975, 9.422163, 0.073566, 10.004196, 0.087576},
              {1e-10, 6.620975, 13.779905, 0.050301, 11.199055, 0.071719},
              {1e-12, 7.438166, 18.772106, 0.036924, 12.343870, 0.060724}};
  for (const Row& row : rows) {
    double E, P, x, f;
    grid_extent_factor(&E, row.eps);
    grid_points_per_octave(&P, row.eps);
    grid_partition_params(&x, &f, row.eps);
    EXPECT_NEAR(E, row.E, 1e-6);
    EXPECT_NEAR(P, row.P, 1e-6);
    // The spacing in ln r follows from the points per octave, since a doubling of r spans ln 2:
    // for 1e-8, 0.693147 / 9.422163 = 0.073566.
    EXPECT_NEAR(std::log(2.0) / P, row.h, 1e-6);
    EXPECT_NEAR(x, row.x, 1e-6);
    EXPECT_NEAR(f, row.f, 1e-6);
  }
  double P, x = -1.0, f = -1.0;
  grid_points_per_octave(&P, 0.1); // b below 4.2
  // For such a coarse accuracy the result is a fixed lower value rather than that of the general
  // formula.
  EXPECT_EQ(P, 0.91);
  // Either output may be null, so a caller can ask for one parameter alone.
  grid_partition_params(&x, nullptr, 1e-8);
  grid_partition_params(nullptr, &f, 1e-8);
  EXPECT_NEAR(x, 10.004196, 1e-6);
  EXPECT_NEAR(f, 0.087576, 1e-6);
}

TEST(RadialQuadrature, GaussValue) {
  // The arguments are the power of r, the coefficient, the exponent and r, so the exponential is
  // exp(-0.5 * 1.5^2) = exp(-1.125).
  EXPECT_DOUBLE_EQ(grid_radial_gauss_value(0, 2.0, 0.5, 1.5), 2.0 * std::exp(-1.125));
  EXPECT_DOUBLE_EQ(grid_radial_gauss_value(3, 2.0, 0.5, 1.5),
                   2.0 * std::pow(1.5, 3) * std::exp(-1.125));
  EXPECT_DOUBLE_EQ(grid_radial_gauss_value(4, 1.0, 0.5, 1.5), std::pow(1.5, 4) * std::exp(-1.125));
}

// Knee rule from two length scales with the parameters of an accuracy eps:
// Gaussians between the steepest and the most diffuse exponent integrate to
// within eps.
TEST(RadialQuadrature, ScaleRuleIntegratesGaussians) {
  const double amax = 1e4, amin = 0.1;
  for (double eps : {1e-4, 1e-6, 1e-8, 1e-10}) {
    double E, P;
    grid_extent_factor(&E, eps);
    grid_points_per_octave(&P, eps);
    // The inner length scale belongs to the steepest exponent: 1 / sqrt(2e4) = 0.00707.
    const double h = std::log(2.0) / P, s = 1.0 / std::sqrt(2.0 * amax);
    // The outer limit is the extent factor times the length scale of the most diffuse exponent.
    // For 1e-8 that is 5.804 / sqrt(0.2), about 13 bohr.
    const double R = E / std::sqrt(2.0 * amin);
    const int n = grid_radial_rule_scales(nullptr, nullptr, s, R, h, eps);
    ASSERT_GT(n, 0);
    // One spare element at the end, preset to -1, reveals a write past the reported count.
    std::vector<double> r(n + 1, -1.0), w(n + 1, -1.0);
    EXPECT_EQ(grid_radial_rule_scales(r.data(), w.data(), s, R, h, eps), n);
    EXPECT_EQ(r[n], -1.0); // nothing beyond the count
    for (int k = 1; k < n; ++k) EXPECT_GT(r[k], r[k - 1]);
    // The rule must reach past the requested radius, or the tail of the most diffuse Gaussian
    // would be cut off.
    EXPECT_GT(r[n - 1], R);
    for (double a : {amin, 1.0, 100.0, amax}) {
      double sum = 0.0;
      // The weights already contain 4 pi r^2, so the plain sum approximates the integral over
      // space, (pi/a)^1.5.
      for (int k = 0; k < n; ++k) sum += w[k] * std::exp(-a * r[k] * r[k]);
      EXPECT_NEAR(sum / std::pow(kPi / a, 1.5), 1.0, eps) << eps << " " << a;
    }
  }
}

TEST(RadialQuadrature, ScaleRuleScanLimits) {
  // A threshold never met: the first point at i0 - 127 after 128 indices.
  // The outer end is the first index from j0 on beyond R.
  const double s = 0.05, R = 30.0, h = 0.1;
  // The cast truncates towards zero. For s = 0.05, (-2.996 - 0.5)/0.1 = -34.96 gives i0 = -34, so
  // the scan ends at -161; for R = 30, (3.401 + 0.5)/0.1 = 39.01 gives j0 = 39.
  const int i0 = static_cast<int>((std::log(s) - 0.5) / h);
  const int j0 = static_cast<int>((std::log(R) + 0.5) / h);
  double r0, dr0, rj, drj;
  grid_radial_knee_point(&r0, &dr0, i0 - 127, 2.0, 0.125, -std::log(s), h);
  grid_radial_knee_point(&rj, &drj, j0, 2.0, 0.125, -std::log(s), h);
  // The index j0 must already lie beyond R, otherwise the outer end would move further out and the
  // count below would not hold.
  ASSERT_GT(rj, R);
  const int n = grid_radial_rule_scales(nullptr, nullptr, s, R, h, -1.0);
  // The outer index is not part of the rule: indices -161 to 38 make 39 + 161 = 200 points.
  EXPECT_EQ(n, j0 - (i0 - 127));
  std::vector<double> r(n), w(n);
  ASSERT_EQ(grid_radial_rule_scales(r.data(), w.data(), s, R, h, -1.0), n);
  EXPECT_EQ(r[0], r0);
  EXPECT_EQ(w[0], 4.0 * kPi * r0 * r0 * dr0);
}

shell_input_rec make_shell(int L, std::vector<double> a) {
  shell_input_rec s;
  // Clearing the whole record first leaves the fields not set below, and the unused exponents and
  // coefficients, at zero.
  std::memset(&s, 0, sizeof s);
  s.L = L;
  s.n = static_cast<int>(a.size());
  for (int p = 0; p < s.n; ++p) {
    s.exponent[p] = a[static_cast<std::size_t>(p)];
    s.coef[0][p] = 1.0;
  }
  return s;
}

// Products of two primitives of every l, r^(2l) e^(-2a r^2) over space, at
// the steepest and the most diffuse exponent integrate to within tau.
void expect_shell_rule_resolves(const shell_set_rec* set, double h, double tau) {
  const int n = grid_radial_rule_shells(nullptr, nullptr, set, 0, h, tau);
  ASSERT_GT(n, 0);
  std::vector<double> r(n), w(n);
  ASSERT_EQ(grid_radial_rule_shells(r.data(), w.data(), set, 0, h, tau), n);
  for (int l = 0; l <= set->lmax; ++l) {
    for (int e = 0; e < set->ne; ++e) {
      // An exponent counts only for the angular momenta between its lowest and highest l; the rule
      // makes no promise for others.
      if (set->exp_lmin[e] > l || set->exp_lmax[e] < l) continue;
      // The product of two equal primitives has twice the exponent, and twice the power of r.
      const double a = 2.0 * set->exponent[e];
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += w[k] * std::pow(r[k], 2 * l) * std::exp(-a * r[k] * r[k]);
      // The integral's power is 2l + 2 because it includes the r^2 of the volume element, which
      // the weights carry on the other side.
      EXPECT_NEAR(sum / int1e_radial_gauss_integral(2 * l + 2, a), 1.0, tau) << l << " " << a;
    }
  }
}

TEST(RadialQuadrature, ShellRuleResolvesEveryAngularMomentum) {
  test::init_runtime();
  const std::vector<shell_input_rec> in = {make_shell(0, {5000.0, 300.0, 20.0}),
                                           make_shell(0, {0.15}), make_shell(1, {30.0, 2.0}),
                                           make_shell(1, {0.08}), make_shell(2, {0.6})};
  shell_set_rec* set = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
  // Allocating a small block and releasing it at once records the current stack top. Getting the
  // same address later shows that the rule routine has returned its work space. The set must exist
  // before this point, because it stays allocated below the mark.
  const void* top = mem(nullptr, 8, 1);
  mem(const_cast<void*>(top), 0, -1);
  for (double eps : {1e-6, 1e-8, 1e-10}) {
    double P;
    grid_points_per_octave(&P, eps);
    expect_shell_rule_resolves(set, std::log(2.0) / P, eps);
  }
  // The counting call and the filling call agree, `extra` adds to the
  // outer end, and the work space is returned.
  const double h = 0.1;
  const int n = grid_radial_rule_shells(nullptr, nullptr, set, 0, h, 1e-8);
  std::vector<double> r(n + 3), w(n + 3);
  EXPECT_EQ(grid_radial_rule_shells(r.data(), w.data(), set, 3, h, 1e-8), n + 3);
  // Far outside the knee the correction term is negligible, so neighbouring points differ by h in
  // ln r. This confirms that the extra points continue the same spacing.
  EXPECT_NEAR(std::log(r[n + 2]) - std::log(r[n + 1]), h, 1e-6);
  EXPECT_EQ(mem(nullptr, 8, 1), top);
  mem(const_cast<void*>(top), 0, -1);

  // Every point significant: first index i0 - 127, last j0 + 127 + extra.
  const double g = 0.5 * std::log(2.0 * 5000.0), f = std::log(2.0 * 0.08);
  // The steepest exponent 5000 sets the inner start and the most diffuse, 0.08, the outer one: i0
  // = -51 and j0 = 14. With two extra points the indices run from -178 to 143, both included,
  // which makes 322 points.
  const int i0 = static_cast<int>((-0.5 - g) / h), j0 = static_cast<int>((0.5 - 0.5 * f) / h);
  EXPECT_EQ(grid_radial_rule_shells(nullptr, nullptr, set, 2, h, -1.0), j0 + 129 - (i0 - 127) + 1);
  mem(set, 0, -1);
}

// An element whose shells skip an angular momentum (s and d, no p): the
// empty l takes no part instead of putting the outer end at infinity.
TEST(RadialQuadrature, ShellRuleSkipsMissingAngularMomentum) {
  test::init_runtime();
  const std::vector<shell_input_rec> in = {make_shell(0, {800.0, 40.0, 0.2}), make_shell(2, {1.1})};
  shell_set_rec* set = bas_shell_set_build(in.data(), 2, 0);
  const int n = grid_radial_rule_shells(nullptr, nullptr, set, 0, 0.1, 1e-8);
  // The bounds are deliberately loose: they ask for a usable rule of ordinary length, not an exact
  // count.
  EXPECT_GT(n, 20);
  EXPECT_LT(n, 400);
  expect_shell_rule_resolves(set, 0.1, 1e-8);
  mem(set, 0, -1);
  // A set without shells gives no points.
  shell_set_rec* empty = bas_shell_set_build(nullptr, 0, 0);
  // With no exponents there is no length scale to start from, so the count is zero.
  EXPECT_EQ(grid_radial_rule_shells(nullptr, nullptr, empty, 0, 0.1, 1e-8), 0);
  mem(empty, 0, -1);
}

radial_grid_rec* make_descriptor() {
  radial_grid_rec* d = grid_radial_desc_alloc(2, 3);
  d->partition_exponent = 10.5;
  d->partition_scale_factor = 0.25;
  d->spacing = 0.075;
  d->accuracy = 1e-8;
  d->threshold = 1e-9;
  // Shells of atom i run from first[i] up to but not including first[i + 1]: the first atom has
  // shells 0 and 1, the second has shell 2.
  const int first[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) d->first_points[i] = first[i];
  const int counts[3] = {6, 302, 26};
  for (int k = 0; k < 3; ++k) {
    d->radii[k] = 0.5 * (k + 1);
    // Cubes are stored because the print routine shows the cube root of a weight, so the expected
    // output reads 1.5, 2.5 and 3.5.
    d->weights[k] = std::pow(1.5 + k, 3);
    d->angular_counts[k] = counts[k];
  }
  for (int i = 0; i < 2; ++i) {
    d->base_orders[i] = 4 + 4 * i;
    d->orientation_exponents[i] = 0.3 + i;
    d->partition_scales[i] = 0.075 + i;
    d->cutoff_radii[i] = 40.0 + i;
    for (int c = 0; c < 9; ++c) d->rotations[9 * i + c] = 0.1 * c - i;
  }
  // The sum of the angular counts, 6 + 302 + 26.
  d->total_points = 334;
  return d;
}

TEST(RadialQuadrature, DescriptorStoreLoadRoundTrip) {
  test::init_runtime();
  radial_grid_rec* d = make_descriptor();
  grid_radial_desc_store(rec::test::rdesc, d);
  // The loaded copy is a new block on the memory stack, above d, so the comparisons below involve
  // two separate descriptors.
  radial_grid_rec* e = grid_radial_desc_load(rec::test::rdesc);
  ASSERT_EQ(e->natom, 2);
  ASSERT_EQ(e->nradial, 3);
  EXPECT_EQ(e->total_points, 334);
  EXPECT_EQ(e->partition_exponent, 10.5);
  EXPECT_EQ(e->partition_scale_factor, 0.25);
  EXPECT_EQ(e->spacing, 0.075);
  EXPECT_EQ(e->accuracy, 1e-8);
  EXPECT_EQ(e->threshold, 1e-9);
  for (int i = 0; i <= 2; ++i) EXPECT_EQ(e->first_points[i], d->first_points[i]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(e->base_orders[i], d->base_orders[i]);
    EXPECT_EQ(e->orientation_exponents[i], d->orientation_exponents[i]);
    EXPECT_EQ(e->partition_scales[i], d->partition_scales[i]);
    EXPECT_EQ(e->cutoff_radii[i], d->cutoff_radii[i]);
  }
  for (int c = 0; c < 18; ++c) EXPECT_EQ(e->rotations[c], d->rotations[c]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e->radii[k], d->radii[k]);
    EXPECT_EQ(e->weights[k], d->weights[k]);
    EXPECT_EQ(e->angular_counts[k], d->angular_counts[k]);
  }
  // Releasing d also gives back the loaded copy above it.
  mem(d, 0, -1);

  // No atoms: a 56-byte record that loads back.
  radial_grid_rec* z = grid_radial_desc_alloc(0, 0);
  // The array of first points has one entry more than there are atoms, so even an empty descriptor
  // has one to set.
  z->first_points[0] = 0;
  z->accuracy = 1e-6;
  grid_radial_desc_store(rec::test::rdesc0, z);
  radial_grid_rec* y = grid_radial_desc_load(rec::test::rdesc0);
  EXPECT_EQ(y->natom, 0);
  EXPECT_EQ(y->nradial, 0);
  EXPECT_EQ(y->first_points[0], 0);
  EXPECT_EQ(y->accuracy, 1e-6);
  mem(z, 0, -1);
}

TEST(RadialQuadrature, DescriptorPrint) {
  test::init_runtime();
  radial_grid_rec* d = make_descriptor();
  const std::string out = test::capture_stdout([&] { grid_radial_desc_print(d); });
  // An atom's line gives its shell count, its points and its largest angular degree: 6 + 302 = 308
  // points and degree 29 for the first. The shell lines show radius, cube root of the weight,
  // degree and angular count. The last line is the average per atom, 334 / 2 = 167.
  const std::string expect =
      "\n grid\n"
      " atom   1: nr =   2, np =   308, l =  29\n"
      "   0.5000000000    1.5000000000    3    6\n"
      "   1.0000000000    2.5000000000   29  302\n"
      " atom   2: nr =   1, np =    26, l =   7\n"
      "   1.5000000000    3.5000000000    7   26\n"
      " atom  * :           np =   167\n";
  EXPECT_EQ(out, expect);
  mem(d, 0, -1);
  // No atoms: the average line shows the (zero) total instead of dividing
  // by zero.
  radial_grid_rec* z = grid_radial_desc_alloc(0, 0);
  z->first_points[0] = 0;
  EXPECT_EQ(test::capture_stdout([&] { grid_radial_desc_print(z); }),
            "\n grid\n atom  * :           np =     0\n");
  mem(z, 0, -1);
}

} // namespace
}  // namespace radial_quadrature_test
} // namespace talvero
