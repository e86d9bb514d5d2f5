// Density and its derivatives at points: the gradient, Hessian and third
// derivatives agree with central differences of the next lower order, the
// kernels of different order agree on one block, and a density matrix with
// a single element gives the square of one function. The small components
// of a relativistic density agree with the block density of the fragment
// grids, with differences of the point overlaps and with differences of
// their own values.
#include "analysis/density/density_points.hpp"

#include "../density_analysis_support.hpp"
#include "analysis/fragments/fragment_grids.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "molecules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace density_points_test {
namespace {

int packed2(int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Packed index of the third derivative (a, b, c) in the order xxx, xxy, ...
int packed3(int a, int b, int c) {
  int s[3] = {a, b, c};
  std::sort(s, s + 3, [](int x, int y) { return x > y; });
  return s[0] * (s[0] + 1) * (s[0] + 2) / 6 + s[1] * (s[1] + 1) / 2 + s[2];
}

TEST(DensityPoints, DerivativesMatchCentralDifferences) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  test::dens::Loaded in;
  const std::vector<double> D = test::dens::random_density(in.bas->nf, 7);
  const double points[][3] = {{0.3, -0.2, 0.5}, {0.1, 1.2, -0.7}, {-0.8, 0.4, 1.9}};
  const double h = 1e-4;
  for (const auto& p : points) {
    double rho, g[3], H[6], T[10];
    prop_density_d3_at_point(&rho, g, H, T, p, in.bas, D.data());
    for (int c = 0; c < 3; ++c) {
      double r[2], gs[2][3], Hs[2][6];
      for (int side = 0; side < 2; ++side) {
        double q[3] = {p[0], p[1], p[2]};
        q[c] += side == 0 ? h : -h;
        prop_density_at_point(&r[side], gs[side], Hs[side], q, in.bas, D.data(), 0.0);
      }
      auto near = [](double analytic, double fd) {
        EXPECT_NEAR(analytic, fd, 5e-5 * (1.0 + std::fabs(analytic)));
      };
      near(g[c], (r[0] - r[1]) / (2 * h));
      for (int a = 0; a < 3; ++a) near(H[packed2(a, c)], (gs[0][a] - gs[1][a]) / (2 * h));
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b <= a; ++b)
          near(T[packed3(a, b, c)], (Hs[0][packed2(a, b)] - Hs[1][packed2(a, b)]) / (2 * h));
    }
  }
}

TEST(DensityPoints, ProjectedDensityMatchesTheClosedFormAndDifferences) {
  test::init_runtime(64, 64);
  // One s Gaussian N exp(-alpha r^2): S(p) = N (pi/(alpha + a))^(3/2)
  // exp(-alpha a/(alpha + a) |p - A|^2), and rho = S^2.
  const double alpha = 0.9, a = 0.4;
  const std::vector<double> at = test::store_molecule_and_basis(
      "$molecule cartesian\n 2 0.1 0.2 -0.3\n$end\n", {{test::shell_input(0, {alpha}, {1.0})}}, {0});
  {
    test::dens::Loaded in;
    const std::vector<double> D = {1.0};
    double N2, g[3];
    prop_density_at_point(&N2, g, nullptr, at.data(), in.bas, D.data(), 0.0);
    const double p[3] = {0.7, -0.4, 0.5};
    double d2 = 0;
    for (int c = 0; c < 3; ++c) d2 += (p[c] - at[c]) * (p[c] - at[c]);
    const double S = std::sqrt(N2) * std::pow(M_PI / (alpha + a), 1.5) *
                     std::exp(-alpha * a / (alpha + a) * d2);
    double rho, H[6];
    prop_density_at_point(&rho, g, H, p, in.bas, D.data(), a);
    EXPECT_NEAR(rho, S * S, 1e-12 * S * S);
  }
  // Water in cc-pVDZ with a random density: derivatives against differences.
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  test::dens::Loaded in;
  const std::vector<double> D = test::dens::random_density(in.bas->nf, 5);
  const double p[3] = {0.6, -0.8, 1.1}, h = 1e-4;
  double rho, g[3], H[6];
  prop_density_at_point(&rho, g, H, p, in.bas, D.data(), a);
  for (int c = 0; c < 3; ++c) {
    double r[2], gs[2][3];
    for (int side = 0; side < 2; ++side) {
      double q[3] = {p[0], p[1], p[2]};
      q[c] += side == 0 ? h : -h;
      prop_density_at_point(&r[side], gs[side], nullptr, q, in.bas, D.data(), a);
    }
    EXPECT_NEAR(g[c], (r[0] - r[1]) / (2 * h), 1e-7 * (1 + std::fabs(g[c])));
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(H[packed2(b, c)], (gs[0][b] - gs[1][b]) / (2 * h), 1e-7 * (1 + std::fabs(g[c])));
  }
}

// Water in cc-pVDZ with small contractions and a random density, plain
// (a = 0) and projected (a = 0.4): the value against the block density
// (its total minus its large components) or against 1/4 sum_c s_c . D s_c
// with s_c central differences of the small point overlaps in p_c, and the
// gradient against central differences of the value.
TEST(DensityPoints, SmallComponentsMatchTheBlockDensityAndDifferences) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  test::make_stored_basis_relativistic();
  test::dens::Loaded in;
  const basis_rec* small = prop_small_component_basis(rec::Basis.text, in.mol, 1, 1e-20);
  const int n = in.bas->nf;
  const std::vector<double> D = test::dens::random_density(n, 11);
  const double p[3] = {0.4, -0.6, 0.9}, h = 1e-4;
  auto small_density = [&](double* g, const double* q, double a) {
    double rho = 0.0;
    for (int c = 0; c < 3; ++c) g[c] = 0.0;
    prop_small_density_at_point(&rho, g, q, small, D.data(), a);
    return rho;
  };
  for (const double a : {0.0, 0.4}) {
    SCOPED_TRACE(a);
    double g[3];
    const double rho = small_density(g, p, a);
    double expect = 0.0;
    if (a == 0.0) {
      double total = 0.0, large = 0.0;
      prop_density_on_points(&total, p, D.data(), in.bas, small, 1, -1e300);
      prop_density_on_points(&large, p, D.data(), in.bas, nullptr, 1, -1e300);
      expect = total - large;
    } else {
      std::vector<double> plus(n), minus(n), sc(n);
      const double one = 1.0;
      for (int c = 0; c < 3; ++c) {
        double q[3] = {p[0], p[1], p[2]};
        q[c] += h;
        int1e_point_overlap_vec(plus.data(), small, q, &a, &one, 1, 1e-16);
        q[c] -= 2 * h;
        int1e_point_overlap_vec(minus.data(), small, q, &a, &one, 1, 1e-16);
        for (int m = 0; m < n; ++m) sc[m] = (plus[m] - minus[m]) / (2 * h);
        for (int m = 0; m < n; ++m)
          for (int k = 0; k < n; ++k) expect += 0.25 * sc[m] * D[packed2(m, k)] * sc[k];
      }
    }
    ASSERT_GT(std::fabs(expect), 1e-3);
    EXPECT_NEAR(rho, expect, 1e-7 * std::fabs(expect));
    for (int c = 0; c < 3; ++c) {
      double q[3] = {p[0], p[1], p[2]}, unused[3];
      q[c] += h;
      const double up = small_density(unused, q, a);
      q[c] -= 2 * h;
      const double down = small_density(unused, q, a);
      EXPECT_NEAR(g[c], (up - down) / (2 * h), 1e-7 * (1 + std::fabs(g[c]))) << c;
    }
  }
}

TEST(DensityPoints, KernelsOfEveryOrderAgreeOnOneBlock) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "6-31G");
  test::dens::Loaded in;
  const int nf = in.bas->nf;
  const std::vector<double> D = test::dens::random_density(nf, 11);
  std::vector<int> list(2 * in.bas->natom + 2), idx(nf);
  for (int a = 0; a < in.bas->natom; ++a) list[a] = a;
  list[in.bas->natom] = -1;
  std::vector<double> v(20 * std::size_t(nf));
  const double p[3] = {0.4, 0.3, -0.2};
  const int n = bfg_basis_values_d3(in.bas, p, list.data(), v.data(), idx.data(),
                                    list.data() + in.bas->natom + 1);
  ASSERT_GT(n, 0);
  double r3, g3[3], H3[6], T3[10], r2, g2[3], H2[6], r1, g1[3], r0;
  prop_density_values_d3(&r3, g3, H3, T3, D.data(), v.data(), idx.data(), 20, n);
  prop_density_values_d2(&r2, g2, H2, D.data(), v.data(), idx.data(), 20, n);
  prop_density_values_d1(&r1, g1, D.data(), v.data(), idx.data(), 20, n);
  prop_density_values_d0(&r0, D.data(), v.data(), idx.data(), 20, n);
  for (double r : {r2, r1, r0}) EXPECT_DOUBLE_EQ(r, r3);
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(g2[a], g3[a]);
    EXPECT_DOUBLE_EQ(g1[a], g3[a]);
  }
  for (int a = 0; a < 6; ++a) EXPECT_DOUBLE_EQ(H2[a], H3[a]);

  // A single element D_00 = 1: rho = v_0^2, gradient 2 v_0 v_0,a.
  std::vector<double> D00(D.size(), 0.0);
  D00[0] = 1.0;
  ASSERT_EQ(idx[0], 0);
  prop_density_values_d1(&r1, g1, D00.data(), v.data(), idx.data(), 20, n);
  EXPECT_DOUBLE_EQ(r1, v[0] * v[0]);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(g1[a], 2 * v[0] * v[1 + a]);

  // No functions: zero density and derivatives.
  prop_density_values_d3(&r3, g3, H3, T3, D.data(), v.data(), idx.data(), 20, 0);
  EXPECT_EQ(r3, 0.0);
  for (double x : g3) EXPECT_EQ(x, 0.0);
  for (double x : T3) EXPECT_EQ(x, 0.0);
}

} // namespace
}  // namespace density_points_test
} // namespace talvero
