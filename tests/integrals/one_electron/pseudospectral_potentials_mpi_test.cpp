// The packed point-potential matrices assembled over the processes equal
// the potential matrices of unit point charges at the same points.
#include "integrals/one_electron/pseudospectral_potentials.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace {

TEST(PseudospectralPotentialsMpi, PointMatricesMatchPointChargeMatrices) {
  test::PotentialSystem s;
  const double pts[9] = {0.3, 0.1, -0.2, 2.0, -1.0, 0.5, -0.6, 1.3, 0.9};
  const int n = 3;
  std::vector<double> out(s.packed() * n, 0.0), V(s.packed());
  int1e_point_potential_matrices(out.data(), s.basis, pts, n, 1e-20);
  for (int k = 0; k < n; ++k) {
    const double one = 1.0, zero = 0.0;
    std::fill(V.begin(), V.end(), 0.0);
    int1e_potential_per_centre(V.data(), s.basis, pts + 3 * k, &one, &zero, 1, 0.0);
    if (!run_state.master) continue;
    double worst = 0.0;
    for (std::size_t i = 0; i < s.packed(); ++i)
      worst = std::max(worst, std::fabs(out[k * s.packed() + i] + V[i]));
    EXPECT_LT(worst, 1e-10) << k;
  }
}

} // namespace
} // namespace talvero
