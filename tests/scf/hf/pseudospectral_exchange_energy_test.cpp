// The exchange energy with the potential integrals analytic at grid points
// and the second electron integrated on the grid converges to the exact
// sum_mnls D_mn D_ls (ml|ns) as the atom-centred grid grows.
#include "integrals/one_electron/pseudospectral_potentials.hpp"

#include "../../integrals/estimate_test_support.hpp"
#include "../../integrals/long_double_quadrature.hpp"
#include "dft/grids/lebedev.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/shells/basis_values.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace pseudospectral_exchange_energy_test {
namespace {

class PseudospectralExchangeEnergy : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

std::size_t pk(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Points and weights of one atom at the origin: nr Gauss-Legendre radial
// points mapped by r = R (1 + x)/(1 - x) times a Lebedev rule of na points.
void atom_grid(std::vector<double>& xyz, std::vector<double>& w, int nr, int na) {
  const auto gl = test::gauss_legendre(nr);
  std::vector<double> ang(3 * static_cast<std::size_t>(na)), aw(static_cast<std::size_t>(na));
  ASSERT_EQ(grid_lebedev_points(ang.data(), aw.data(), na), na);
  const double R = 1.0, four_pi = 4.0 * std::acos(-1.0);
  xyz.clear();
  w.clear();
  for (int i = 0; i < nr; ++i) {
    const double x = static_cast<double>(gl.x[static_cast<std::size_t>(i)]);
    const double r = R * (1 + x) / (1 - x), dr = 2 * R / ((1 - x) * (1 - x));
    const double wr = static_cast<double>(gl.w[static_cast<std::size_t>(i)]) * dr * r * r * four_pi;
    for (int a = 0; a < na; ++a) {
      for (int k = 0; k < 3; ++k) xyz.push_back(r * ang[3 * static_cast<std::size_t>(a) + k]);
      w.push_back(wr * aw[static_cast<std::size_t>(a)]);
    }
  }
}

TEST_F(PseudospectralExchangeEnergy, ConvergesToTheExactExchangeEnergy) {
  double coords[3] = {0.0, 0.0, 0.0};
  shell_set_rec* set = test::make_shell_set({{0, {{8.0, 0.4}, {1.5, 0.7}}},
                                             {0, {{0.35, 1.0}}},
                                             {1, {{1.2, 0.6}, {0.3, 0.5}}},
                                             {2, {{0.8, 1.0}}}});
  // No cut-off radius for the basis values.
  for (int e = 0; e < set->ne; ++e) set->exp_radius2[e] = 1e6;
  const shell_set_rec* sets[1] = {set};
  const int index[1] = {0};
  basis_rec* basis = bas_build(1, index, sets, coords);
  const int nf = basis->nf;
  const auto n = static_cast<std::size_t>(nf);
  // D = C C^T over two orbitals.
  std::vector<double> D(n * (n + 1) / 2, 0.0);
  for (std::size_t m = 0; m < n; ++m)
    for (std::size_t l = 0; l <= m; ++l)
      for (int o = 0; o < 2; ++o)
        D[pk(m, l)] += std::cos(0.9 * m + 1.7 * o) * std::cos(0.9 * l + 1.7 * o) * 0.5;
  // Exact: sum D_mn D_ls (ml|ns).
  const std::size_t F = n * (n + 1) / 2;
  std::vector<double> eri(F * (F + 1) / 2);
  int2e_eri_full_incore(basis, eri.data(), 1e-16);
  double exact = 0.0;
  for (std::size_t m = 0; m < n; ++m)
    for (std::size_t nn = 0; nn < n; ++nn)
      for (std::size_t l = 0; l < n; ++l)
        for (std::size_t s = 0; s < n; ++s)
          exact += D[pk(m, nn)] * D[pk(l, s)] * eri[pk(pk(m, l), pk(nn, s))];
  std::printf("exact exchange energy %.12f\n  radial angular   points   pseudospectral   error\n",
              exact);
  const int grids[][2] = {{10, 26}, {20, 50}, {40, 110}, {80, 194}};
  double last_error = 1e300;
  for (const auto& gsz : grids) {
    std::vector<double> xyz, w;
    atom_grid(xyz, w, gsz[0], gsz[1]);
    const int ng = static_cast<int>(w.size());
    const auto G = static_cast<std::size_t>(ng);
    std::vector<double> phi(G * n);
    int2e_basis_values_at_points(basis, phi.data(), xyz.data(), ng);
    // X[l][g] = sum_m D_lm phi_m(g).
    std::vector<double> X(n * G, 0.0), K(n * G, 0.0);
    for (std::size_t l = 0; l < n; ++l)
      for (std::size_t m = 0; m < n; ++m)
        for (std::size_t g = 0; g < G; ++g) X[l * G + g] += D[pk(l, m)] * phi[m * G + g];
    int2e_pseudospectral_exchange(K.data(), X.data(), xyz.data(), basis, ng, 1, 1e-16, 0);
    double e = 0.0;
    for (std::size_t l = 0; l < n; ++l)
      for (std::size_t g = 0; g < G; ++g) e += w[g] * X[l * G + g] * K[l * G + g];
    const double error = std::fabs(e - exact);
    std::printf("  %6d %7d %8d %16.12f %9.2e\n", gsz[0], gsz[1], ng, e, error);
    EXPECT_LT(error, last_error) << ng;
    last_error = error;
  }
  EXPECT_LT(last_error, 1e-8 * std::fabs(exact));
  mem(set, 0, -1);
}

} // namespace
}  // namespace pseudospectral_exchange_energy_test
} // namespace talvero
