// Polarisable gas model: the switching function and the radial map against
// central differences and at their ends, the volumes of the box grid and
// the switching-zone shells (V1 + V2 = 4 pi rb^3 / 3), the exclusion
// filter, the three energies of a point charge against radial integrals
// written here, and the density at points of a relativistic basis, whose
// integral is the trace with the relativistic metric.
#include "properties/polarizable_gas_model.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_scalar_relativistic.hpp"
#include "dft/grids/lebedev.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace polarizable_gas_model_test {
namespace {

TEST(PolarizableGasModel, SwitchAndMapWithTheirDerivatives) {
  EXPECT_EQ(prop_pgm_switch(0.0), 1.0);
  EXPECT_EQ(prop_pgm_switch(1.0), 0.0);
  EXPECT_NEAR(prop_pgm_switch(0.5), 0.5, 1e-15);
  for (double t : {1e-300, 1e-5, 1.0 - 1e-12}) EXPECT_TRUE(std::isfinite(prop_pgm_switch(t)));
  EXPECT_EQ(prop_pgm_map(1.0), 1.0);
  EXPECT_EQ(prop_pgm_map_derivative(1.0), 0.0);
  const double h = 1e-5;
  for (double t : {0.1, 0.3, 0.62, 0.9}) {
    EXPECT_NEAR(prop_pgm_switch_derivative(t),
                (prop_pgm_switch(t + h) - prop_pgm_switch(t - h)) / (2 * h), 1e-7)
        << t;
    EXPECT_NEAR(prop_pgm_map_derivative(t), (prop_pgm_map(t + h) - prop_pgm_map(t - h)) / (2 * h),
                1e-6 * prop_pgm_map_derivative(t))
        << t;
  }
}

TEST(PolarizableGasModel, ExclusionFilter) {
  std::vector<double> rho = {0.0, 0.005, 0.01, 0.2}, w = {1, 1, 1, 1},
                      p = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  const int n = prop_pgm_exclusion_filter(rho.data(), w.data(), p.data(), 4, 1000, 0.01, 1e-20);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_NEAR(w[1], std::exp(-10.0), 1e-18);  // exp(-1000 0.01 0.005 / 0.005)
  EXPECT_EQ(p[3], 1.0);
  // A weight below the threshold goes too.
  std::vector<double> r2 = {0.009}, w2 = {1.0}, p2 = {0, 0, 0};
  EXPECT_EQ(prop_pgm_exclusion_filter(r2.data(), w2.data(), p2.data(), 1, 1000, 0.01, 1e-20), 0);
}

// -1/2 int q^2/r^4 f(r) 4 pi r^2 dr from a to b by Simpson's rule.
template <class F>
double radial(double q, double a, double b, F f) {
  const int n = 20000;
  const double h = (b - a) / n;
  double s = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double r = a + i * h;
    const double v = q * q / (r * r) * f(r);
    s += (i == 0 || i == n ? 1 : i % 2 ? 4 : 2) * v;
  }
  return -0.5 * 4 * M_PI * s * h / 3;
}

TEST(PolarizableGasModel, PointChargeVolumesAndEnergies) {
  // One "atom" at (0.3, -0.2, 0.1) with a reach of 3 bohr: ro = 3, rb = 11.
  const double c[3] = {0.3, -0.2, 0.1}, q = 0.7, rex = 2.0;
  auto rho_at = [&](double* out, const double* p, int n) {
    for (int k = 0; k < n; ++k) {
      const double d[3] = {p[3 * k] - c[0], p[3 * k + 1] - c[1], p[3 * k + 2] - c[2]};
      out[k] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < rex ? 1.0 : 0.0;
    }
  };
  auto field = [&](double* out, const double* p, int n) {
    for (int k = 0; k < n; ++k) {
      const double d[3] = {p[3 * k] - c[0], p[3 * k + 1] - c[1], p[3 * k + 2] - c[2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      for (int i = 0; i < 3; ++i) out[3 * k + i] = q * d[i] / (r2 * std::sqrt(r2));
    }
  };
  prop_pgm_result r{};
  const std::string out =
      test::capture_stdout([&] { r = prop_pgm_regions(c, 1, 3.0, rho_at, field, 1e-20); });
  EXPECT_NE(out.find("\n Polarizable Gas Model\n o="), std::string::npos) << out;
  EXPECT_EQ(out.find("Gass"), std::string::npos);
  EXPECT_EQ(r.ro, 3.0);
  EXPECT_EQ(r.rb, 11.0);
  EXPECT_EQ(r.Nb, 2);  // (23 + 15) / 16
  const double sphere = 4.0 * M_PI / 3.0 * std::pow(r.rb, 3);
  EXPECT_NEAR(r.V1 + r.V2, sphere, 2e-3 * sphere);
  // The lattice of spacing 0.5 holds the excluded ball of radius 2 to a few
  // per cent.
  EXPECT_NEAR(r.V1 - r.free_volume, 4.0 * M_PI / 3.0 * rex * rex * rex, 0.1 * 33.5);
  const double ro = r.ro, rb = r.rb;
  auto S = [&](double x) { return prop_pgm_switch((x - ro) / (rb - ro)); };
  const double e1 = radial(q, rex, rb, S);
  const double e2 = radial(q, ro, rb, [&](double x) { return 1.0 - S(x); });
  const double e3 = -2.0 * M_PI * q * q / rb;
  EXPECT_NEAR(r.E1, e1, 0.05 * std::fabs(e1));
  EXPECT_NEAR(r.E2, e2, 2e-3 * std::fabs(e2));
  EXPECT_NEAR(r.E3, e3, 2e-3 * std::fabs(e3));
}


// One atom with s, p and d shells whose small contractions are fractions
// of the large ones (large enough to count in the integral).
basis_rec* one_atom_relativistic_basis(double* centre) {
  struct Shell {
    int L;
    double ratio;
    std::vector<std::pair<double, double>> prims;
  };
  const std::vector<Shell> shells = {{0, 0.6, {{6.0, 0.4}, {1.1, 0.7}}},
                                     {0, 0.9, {{0.3, 1.0}}},
                                     {1, 0.5, {{2.2, 0.5}, {0.45, 0.8}}},
                                     {2, 0.7, {{0.9, 1.0}}}};
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].prims[p].first;
      in[k].coef[0][p] = shells[k].prims[p].second;
      in[k].coef[1][p] = shells[k].ratio * shells[k].prims[p].second;
    }
  }
  const shell_set_rec* sets[1] = {bas_shell_set_build(in.data(), static_cast<int>(in.size()), 1)};
  const int index[1] = {0};
  basis_rec* b = bas_build(1, index, sets, centre);
  b->c137 = 137.0359895;
  return b;
}

// sum D_mn A_mn of two packed symmetric matrices of n functions.
double packed_trace(const std::vector<double>& D, const std::vector<double>& A, int n) {
  double s = 0.0;
  for (int i = 0, k = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) s += (i == j ? 1.0 : 2.0) * D[k] * A[k];
  return s;
}

// The density of a relativistic basis integrates to tr(D (S_LL + 1/2 T_SS)),
// the trace with the metric of the relativistic integrals: a radial
// Simpson rule times the 50-point Lebedev rule (exact for the angular
// degree 6 of d gradient products) about the atom. Without the small
// components the integral would be tr(D S_LL) alone.
TEST(PolarizableGasModel, RelativisticDensityIntegratesToTheRelativisticTrace) {
  test::init_runtime(64, 8);
  double centre[3] = {0.2, -0.1, 0.3};
  basis_rec* large = one_atom_relativistic_basis(centre);
  basis_rec* small = one_atom_relativistic_basis(centre);
  grid_small_component_basis(small);
  bfg_shell_cutoff_radii(large, 1e-20);
  bfg_shell_cutoff_radii(small, 1e-20);
  const int n = large->nf;
  ASSERT_EQ(n, 1 + 1 + 3 + 5);
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2);
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (double& x : D) x = u(g);
  for (int i = 0; i < n; ++i) D[static_cast<std::size_t>(i) * (i + 3) / 2] += 1.5;
  std::vector<double> S(D.size()), SL(D.size());
  int1e_overlap_rel(S.data(), large, 1, 1e-20);
  int1e_overlap(SL.data(), large, 1e-20);
  const double expect = packed_trace(D, S, n), large_only = packed_trace(D, SL, n);
  ASSERT_GT(std::fabs(expect - large_only), 1e-2 * std::fabs(expect));

  std::vector<double> dir(150), wl(50);
  ASSERT_EQ(grid_lebedev_points(dir.data(), wl.data(), 50), 50);
  const int nr = 3000;
  const double rmax = 15.0, h = rmax / nr;
  std::vector<double> pts(150), rho(50), rho_large(50);
  double total = 0.0, total_large = 0.0;
  for (int i = 1; i <= nr; ++i) {
    const double r = i * h, simpson = i == nr ? 1.0 : i % 2 ? 4.0 : 2.0;
    for (int p = 0; p < 50; ++p)
      for (int c = 0; c < 3; ++c) pts[3 * p + c] = centre[c] + r * dir[3 * p + c];
    prop_density_at_points(rho.data(), pts.data(), D.data(), large, small, 50);
    prop_density_at_points(rho_large.data(), pts.data(), D.data(), large, nullptr, 50);
    for (int p = 0; p < 50; ++p) {
      total += simpson * h / 3 * r * r * 4 * M_PI * wl[p] * rho[p];
      total_large += simpson * h / 3 * r * r * 4 * M_PI * wl[p] * rho_large[p];
    }
  }
  EXPECT_NEAR(total, expect, 1e-9 * std::fabs(expect));
  EXPECT_NEAR(total_large, large_only, 1e-9 * std::fabs(large_only));
}

} // namespace
}  // namespace polarizable_gas_model_test
} // namespace talvero
