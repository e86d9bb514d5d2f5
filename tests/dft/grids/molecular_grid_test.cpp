// Molecular integration grid assembled from the grid pieces: per atom a
// radial rule times a Lebedev rule, each point weighted by the cell-step
// partition weight of its atom. Water and methane with model densities of
// normalised s Gaussians integrate to their electron counts, and the
// partition weights add up to 1 at every grid point.
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/partition_weights.hpp"
#include "dft/grids/radial_quadrature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace molecular_grid_test {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kStep = 3; // cell-step order of the partition

// Normalised s Gaussian (a/pi)^(3/2) exp(-a r^2) on an atom, times its
// share of the electrons.
struct Gaussian {
  int atom;
  double electrons, exponent;
};

struct Molecule {
  const char* name;
  std::vector<double> atoms; // 3 per atom, bohr
  std::vector<Gaussian> density;
  double electrons;
};

// Hydrogen: 1 electron as 0.7 at exponent 1.2 and 0.3 at 0.5.
void add_hydrogen(std::vector<Gaussian>& g, int atom) {
  g.push_back({atom, 0.7, 1.2});
  g.push_back({atom, 0.3, 0.5});
}

Molecule water() {
  Molecule m{"water", {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.0, -1.4309, -0.8867}, {}, 10.0};
  m.density = {{0, 2.0, 20.0}, {0, 3.0, 2.0}, {0, 3.0, 0.5}}; // oxygen: 8
  add_hydrogen(m.density, 1);
  add_hydrogen(m.density, 2);
  return m;
}

// Tetrahedral CH4, C-H 2.05 bohr.
Molecule methane() {
  const double c = 2.05 / std::sqrt(3.0);
  Molecule m{"methane", {0, 0, 0, c, c, c, c, -c, -c, -c, c, -c, -c, -c, c}, {}, 10.0};
  m.density = {{0, 2.0, 15.0}, {0, 2.0, 1.5}, {0, 2.0, 0.5}}; // carbon: 6
  for (int h = 1; h <= 4; ++h) add_hydrogen(m.density, h);
  return m;
}

double model_density(const Molecule& m, const double* p) {
  double f = 0.0;
  for (const Gaussian& g : m.density) {
    const double* A = &m.atoms[3 * static_cast<std::size_t>(g.atom)];
    const double dx = p[0] - A[0], dy = p[1] - A[1], dz = p[2] - A[2];
    const double a = g.exponent;
    f += g.electrons * std::pow(a / kPi, 1.5) * std::exp(-a * (dx * dx + dy * dy + dz * dz));
  }
  return f;
}

// Radial rules: radii and volume weights 4 pi r^2 dr.
struct RadialRule {
  std::vector<double> r, w;
};

// Cubic logarithmic map, scale 5 bohr.
RadialRule cubic_rule(int n) {
  RadialRule rule{std::vector<double>(n), std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    double dr;
    grid_radial_log3(&rule.r[i], &dr, n, i, 5.0);
    rule.w[i] = 4.0 * kPi * rule.r[i] * rule.r[i] * dr;
  }
  return rule;
}

// Knee rule for accuracy eps spanning exponents amin .. amax.
RadialRule knee_rule(double eps, double amin, double amax) {
  double E, P;
  grid_extent_factor(&E, eps);
  grid_points_per_octave(&P, eps);
  const double h = std::log(2.0) / P, s = 1.0 / std::sqrt(2.0 * amax);
  const double R = E / std::sqrt(2.0 * amin);
  const int n = grid_radial_rule_scales(nullptr, nullptr, s, R, h, eps);
  RadialRule rule{std::vector<double>(n), std::vector<double>(n)};
  grid_radial_rule_scales(rule.r.data(), rule.w.data(), s, R, h, eps);
  return rule;
}

struct GridResult {
  double integral = 0.0;    // of the model density
  double max_sum_dev = 0.0; // max |sum of partition weights - 1|
  double min_weight = 1.0, max_weight = 0.0;
  long points = 0;
};

// Integrates the model density on the molecular grid built from one radial
// and one angular rule, the same on every atom.
GridResult integrate(const Molecule& m, const RadialRule& radial, int nang) {
  std::vector<double> dir(3 * static_cast<std::size_t>(nang)), wang(nang);
  EXPECT_EQ(grid_lebedev_points(dir.data(), wang.data(), nang), nang);
  const int natom = static_cast<int>(m.atoms.size() / 3);
  std::vector<double> part(natom);
  GridResult res;
  for (int A = 0; A < natom; ++A) {
    const double* c = &m.atoms[3 * static_cast<std::size_t>(A)];
    for (std::size_t i = 0; i < radial.r.size(); ++i) {
      for (int j = 0; j < nang; ++j) {
        const double* u = &dir[3 * static_cast<std::size_t>(j)];
        const double p[3] = {c[0] + radial.r[i] * u[0], c[1] + radial.r[i] * u[1],
                             c[2] + radial.r[i] * u[2]};
        grid_atom_partition_weights(part.data(), p, m.atoms.data(), kStep, natom);
        double sum = 0.0;
        for (double w : part) {
          sum += w;
          res.min_weight = std::min(res.min_weight, w);
          res.max_weight = std::max(res.max_weight, w);
        }
        res.max_sum_dev = std::max(res.max_sum_dev, std::abs(sum - 1.0));
        // Lebedev weights are means over the sphere; the radial weights
        // carry the 4 pi.
        res.integral += radial.w[i] * wang[j] * part[A] * model_density(m, p);
        ++res.points;
      }
    }
  }
  return res;
}

// The error is set by the angular rule: with 50 to 130 radial points both
// radial rules are converged far below it, and what remains is the
// resolution of the partition-weight cell boundaries (steep for step order
// 3) by the Lebedev points around each atom. Bounds are two to four times
// the observed errors: 302 points 1.2e-6 (water) and 1.8e-5 (methane, four
// cell boundaries around the carbon), 590 points 5e-7, 974 points 1.2e-8.
TEST(MolecularGrid, IntegratesElectronCount) {
  struct Case {
    Molecule (*molecule)();
    bool knee;
    int nang;
    double tol;
  } cases[] = {
      {water, false, 302, 3e-6},   {water, false, 590, 1e-6},   {water, false, 974, 5e-8},
      {water, true, 590, 1e-6},    {methane, false, 302, 4e-5}, {methane, false, 590, 1e-6},
      {methane, false, 974, 5e-8}, {methane, true, 590, 1e-6},
  };
  for (const Case& c : cases) {
    const Molecule m = c.molecule();
    const RadialRule radial = c.knee ? knee_rule(1e-7, 0.5, 20.0) : cubic_rule(75);
    SCOPED_TRACE(::testing::Message() << m.name << (c.knee ? " knee " : " cubic ")
                                      << radial.r.size() << " x " << c.nang);
    ASSERT_GE(radial.r.size(), 50u);
    ASSERT_LE(radial.r.size(), 130u);
    const GridResult res = integrate(m, radial, c.nang);
    EXPECT_EQ(res.points, static_cast<long>(m.atoms.size() / 3 * radial.r.size()) * c.nang);
    EXPECT_NEAR(res.integral, m.electrons, c.tol);
  }
}

// Every grid point, near the nuclei, between them and far out: the weights
// of all atoms lie in [0, 1] and add up to 1.
TEST(MolecularGrid, PartitionWeightsSumToOneAtEveryPoint) {
  for (Molecule (*molecule)() : {water, methane}) {
    const Molecule m = molecule();
    SCOPED_TRACE(m.name);
    const GridResult res = integrate(m, cubic_rule(75), 302);
    EXPECT_LT(res.max_sum_dev, 1e-14);
    EXPECT_GE(res.min_weight, 0.0);
    EXPECT_LE(res.max_weight, 1.0);
    EXPECT_NEAR(res.max_weight, 1.0, 1e-12); // the innermost shells belong to their atom
  }
}

} // namespace
}  // namespace molecular_grid_test
} // namespace talvero
