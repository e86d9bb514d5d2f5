// Basis values at points: the density formed from them equals the density
// of the grid code at the same points, a point on an atom sees only that
// atom's s functions, and a point beyond every cut-off gives a zero row.
#include "integrals/shells/basis_values.hpp"

#include "../../analysis/density_analysis_support.hpp"
#include "analysis/density/density_points.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace basis_values_test {
namespace {

TEST(BasisValues, DensityFromValuesMatchesTheGridCode) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  test::dens::Loaded in(1e-14);
  const int n = in.bas->nf;
  const std::vector<double> D = test::dens::random_density(n, 3);
  const double* O = in.mol->coords;
  const std::vector<double> pts = {0.3, -0.2, 0.5,  0.1, 1.2, -0.7, -0.8, 0.4, 1.9,
                                   O[0], O[1], O[2], 40.0, 40.0, 40.0};
  const int count = 5;
  std::vector<double> v(std::size_t(count) * n, 7.0);
  int2e_basis_values_at_points(in.bas, v.data(), pts.data(), count);
  for (int k = 0; k < 4; ++k) {
    double rho = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        rho += D[i >= j ? std::size_t(i) * (i + 1) / 2 + j : std::size_t(j) * (j + 1) / 2 + i] *
               v[std::size_t(i) * count + k] * v[std::size_t(j) * count + k];
    double ref = 0.0, g[3];
    prop_density_at_point(&ref, g, nullptr, &pts[3 * k], in.bas, D.data(), 0.0);
    EXPECT_NEAR(rho, ref, 1e-11 * std::fabs(ref)) << k;
  }
  // On the oxygen nucleus: its p and d functions vanish, its s functions do not.
  const shell_set_rec* set = in.bas->sets[0];
  for (int s = 0; s < set->ns; ++s)
    for (int m = 0; m < 2 * set->shell_l[s] + 1; ++m) {
      const double x = v[std::size_t(set->shell_first[s] + m) * count + 3];
      if (set->shell_l[s] == 0) EXPECT_NE(x, 0.0);
      else EXPECT_EQ(x, 0.0);
    }
  for (int i = 0; i < n; ++i) EXPECT_EQ(v[std::size_t(i) * count + 4], 0.0) << i;
}

} // namespace
}  // namespace basis_values_test
} // namespace talvero
