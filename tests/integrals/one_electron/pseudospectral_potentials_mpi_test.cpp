// The packed point-potential matrices assembled over the processes equal
// the potential matrices of unit point charges at the same points; the fit
// function potentials, called by every process, return on all of them with
// the master's values those of the Gaussian charge.
#include "integrals/one_electron/pseudospectral_potentials.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace pseudospectral_potentials_mpi_test {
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

TEST(PseudospectralPotentialsMpi, FitPointPotentialsCalledByEveryProcess) {
  // One s function exp(-a r^2): potential pi/a erf(sqrt(a) R)/R.
  const double a = 0.7;
  shell_input_rec in{};
  in.L = 0;
  in.n = 1;
  in.exponent[0] = a;
  in.coef[0][0] = 1.0;
  shell_set_rec* set = bas_shell_set_build(&in, 1, 0);
  double centre[3] = {0.2, -0.1, 0.3};
  const shell_set_rec* sets[1] = {set};
  const int index[1] = {0};
  basis_rec* fit = bas_build(1, index, sets, centre);
  const double pts[6] = {0.2, -0.1, 0.8, 1.9, -0.1, 0.3};
  std::vector<double> out(2, 0.0);
  int2e_fit_point_potentials(fit, out.data(), pts, 2);
  if (run_state.master) {
    const double R[2] = {0.5, 1.7};
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(out[k] / out[0], std::erf(std::sqrt(a) * R[k]) / R[k] / (std::erf(std::sqrt(a) * R[0]) / R[0]), 1e-12);
    EXPECT_GT(out[0], 0.0);
  } else {
    EXPECT_EQ(out[0], 0.0);
  }
  mem(set, 0, -1);
}

} // namespace
}  // namespace pseudospectral_potentials_mpi_test
} // namespace talvero
