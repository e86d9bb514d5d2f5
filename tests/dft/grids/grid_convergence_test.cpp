// The exchange energy of a fixed density on the adaptive molecular grid
// converges to the exact integral as the accuracy tightens: the model water
// density of the grid fixtures against a slow product-grid quadrature with
// smooth Becke cells written here.
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/molecular_grid.hpp"

#include "molecular_grid_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace grid_convergence_test {
namespace {

using test::GridFixture;

// The spin density of a closed shell from a diagonal density matrix over
// the fixture's s functions: rho = sum_k d_k exp(-2 a_k r_k^2), d_k giving
// each squared function half the fixture's electrons.
struct ModelDensity {
  std::vector<double> centre, exponent, d;
  explicit ModelDensity(const GridFixture& F) {
    for (std::size_t a = 0; a < F.atoms.size(); ++a)
      for (const test::Gauss& g : F.atoms[a].density) {
        centre.insert(centre.end(), F.coords.begin() + 3 * a, F.coords.begin() + 3 * a + 3);
        exponent.push_back(g.exponent);
        d.push_back(0.5 * g.electrons * std::pow(2.0 * g.exponent / std::numbers::pi, 1.5));
      }
  }
  double at(const double* p) const {
    double rho = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k) {
      const double* c = centre.data() + 3 * k;
      const double r2 = (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                        (p[2] - c[2]) * (p[2] - c[2]);
      rho += d[k] * std::exp(-2.0 * exponent[k] * r2);
    }
    return rho;
  }
  std::vector<double> packed(int nf) const {
    std::vector<double> D(static_cast<std::size_t>(nf) * (nf + 1) / 2, 0.0);
    for (int k = 0; k < nf; ++k) D[static_cast<std::size_t>(k) * (k + 3) / 2] = d[k];
    return D;
  }
};

constexpr double kSlater = 0.7385587663820224;  // (3/4) (3/pi)^(1/3)

// -kSlater times the integral of (2 rho)^(4/3): Becke cells (three iterations
// of the polynomial step), Becke's radial map r = R (1 + x)/(1 - x) with R
// 1 bohr on Gauss-Chebyshev points of the second kind, and Lebedev rules.
double reference_exchange(const ModelDensity& rho, const std::vector<double>& xyz, int nr,
                          int nang) {
  const int natom = static_cast<int>(xyz.size() / 3);
  std::vector<double> u(3 * nang), wu(nang);
  grid_lebedev_points(u.data(), wu.data(), nang);
  auto dist = [&](const double* p, int a) {
    const double* c = xyz.data() + 3 * a;
    return std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                     (p[2] - c[2]) * (p[2] - c[2]));
  };
  std::vector<double> R(natom * natom);
  for (int b = 0; b < natom; ++b)
    for (int e = 0; e < natom; ++e) R[b * natom + e] = dist(xyz.data() + 3 * b, e);
  double sum = 0.0;
  std::vector<double> P(natom), d(natom);
  for (int a = 0; a < natom; ++a)
    for (int i = 1; i <= nr; ++i) {
      const double t = i * std::numbers::pi / (nr + 1);
      const double x = std::cos(t);
      const double r = (1.0 + x) / (1.0 - x);
      // Chebyshev weight of the second kind times dr/dx and r^2.
      const double wr = std::numbers::pi / (nr + 1) * std::pow(std::sin(t), 2) /
                        std::sqrt(1.0 - x * x) * 2.0 / ((1.0 - x) * (1.0 - x)) * r * r;
      for (int k = 0; k < nang; ++k) {
        const double* c = xyz.data() + 3 * a;
        const double p[3] = {c[0] + r * u[3 * k], c[1] + r * u[3 * k + 1], c[2] + r * u[3 * k + 2]};
        for (int b = 0; b < natom; ++b) d[b] = dist(p, b);
        double Z = 0.0;
        for (int b = 0; b < natom; ++b) {
          P[b] = 1.0;
          for (int e = 0; e < natom; ++e) {
            if (e == b) continue;
            double mu = (d[b] - d[e]) / R[b * natom + e];
            for (int it = 0; it < 3; ++it) mu = 1.5 * mu - 0.5 * mu * mu * mu;
            P[b] *= 0.5 * (1.0 - mu);
          }
          Z += P[b];
        }
        const double q = rho.at(p);
        sum += 4.0 * std::numbers::pi * wu[k] * wr * P[a] / Z * std::pow(2.0 * q, 4.0 / 3.0);
      }
    }
  return -kSlater * sum;
}

// The program's exchange energy of the model density on the grid it builds
// for the accuracy: the radial shells of the element table for oxygen and
// hydrogen as the input reader scales them, cut-offs 0.01 accuracy.
double grid_exchange(double accuracy) {
  std::vector<test::AtomModel> atoms = test::water_atoms();
  atoms[0].nradial = grid_radial_count_for_accuracy(64, accuracy);
  for (int a = 1; a < 3; ++a) atoms[a].nradial = grid_radial_count_for_accuracy(56, accuracy);
  GridFixture F(atoms, -1, accuracy, 100 * accuracy, 0.01 * accuracy);
  const ModelDensity rho(F);
  const std::vector<double> D = rho.packed(F.basis->nf);
  const functional_rec f = test::unscreened_functional("S");
  test::capture_stdout(
      [&] { grid_construct_adaptive(F.basis, F.grid, D.data(), nullptr, 1, 1, &f); });
  std::vector<double> W(F.grid->npoints[0] + 1), M(D.size());
  grid_build_points(W.data(), nullptr, nullptr, F.basis, F.grid, 1);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_matrices(&ex, &ec, M.data(), nullptr, D.data(), D.data(), F.basis, F.grid,
                          W.data(), &f, 1, 1);
  return ex;
}

// With the radial shells fixed, the error grew as the accuracy tightened
// (6e-7 at 1e-8, 1.2e-6 at 1e-10): the cell partition steepens with it.
TEST(GridConvergence, ExchangeEnergyApproachesTheExactIntegral) {
  test::init_runtime(256, 16);
  const GridFixture F(test::water_atoms());
  const double exact = reference_exchange(ModelDensity(F), F.coords, 200, 2702);
  EXPECT_NEAR(grid_exchange(1e-6), exact, 5e-6);
  EXPECT_NEAR(grid_exchange(1e-8), exact, 5e-8);
  EXPECT_NEAR(grid_exchange(1e-10), exact, 3e-8);
}

} // namespace
}  // namespace grid_convergence_test
} // namespace talvero
