// Nuclear derivatives of the XC potential matrices at fixed density
// matrices against central differences of the matrices the energy loop
// forms (grid_xc_energy_matrices with the weights of grid_build_points,
// the atoms with their functions, points and weights moved), for the three
// partition kinds, local and gradient-corrected functionals, closed and
// open shells; the derivative matrices of each direction sum to zero over
// the atoms.
#include "dft/grid_integrals/xc_matrix_d1.hpp"

#include "../xc_gradient_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talvero {
namespace xc_matrix_d1_test {
namespace {

using xc_grad_test::System;
using xc_grad_test::Vec;

struct Case {
  const char* functional;
  bool open;
  int type;
};

class XcMatrixD1 : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

TEST_P(XcMatrixD1, MatchesDifferencesOfThePotentialMatrices) {
  const Case& c = GetParam();
  System S(c.open ? xc_grad_test::kHydroxyl : xc_grad_test::kWater, 5, c.open ? 4 : 5, c.type);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, ncoord = 3 * S.natom;
  const std::size_t np = S.Da.size();
  Vec Fa1(ncoord * np, 0.0), Fb1(ncoord * np, 0.0);
  grid_xc_matrix_d1(Fa1.data(), closed ? nullptr : Fb1.data(), S.Da.data(),
                    closed ? nullptr : S.Db.data(), S.basis, S.grid, &f, closed);
  double scale = 1.0;
  for (double x : Fa1) scale = std::max(scale, std::fabs(x));
  for (int x = 0; x < ncoord; ++x) {
    const Vec N = xc_grad_test::coordinate_derivative(
        S, x, [&] { return xc_grad_test::potential_matrices(S, f, closed); });
    for (std::size_t k = 0; k < np; ++k) {
      EXPECT_NEAR(Fa1[x * np + k], N[k], 1e-8 * scale) << "alpha coordinate " << x << " " << k;
      if (!closed) {
        EXPECT_NEAR(Fb1[x * np + k], N[np + k], 1e-8 * scale) << "beta coordinate " << x << " " << k;
      }
    }
  }
  for (int d = 0; d < 3; ++d)
    for (std::size_t k = 0; k < np; ++k) {
      double sa = 0.0, sb = 0.0;
      for (int g = 0; g < S.natom; ++g) {
        sa += Fa1[(3 * g + d) * np + k];
        sb += Fb1[(3 * g + d) * np + k];
      }
      EXPECT_NEAR(sa, 0.0, 1e-12 * scale);
      EXPECT_NEAR(sb, 0.0, 1e-12 * scale);
    }
  // The matrices are added to what the arrays hold.
  Vec again(ncoord * np, 1.0);
  grid_xc_matrix_d1(again.data(), nullptr, S.Da.data(), nullptr, S.basis, S.grid, &f, 1);
  if (closed) {
    for (std::size_t k = 0; k < again.size(); k += 37) EXPECT_NEAR(again[k], 1.0 + Fa1[k], 1e-13);
  }
}

const Case kCases[] = {{"LSD", false, GRID_PARTITION_NEW}, {"PBE", false, GRID_PARTITION_B4},
                       {"PBE", true, GRID_PARTITION_OLD},  {"BLYP", true, GRID_PARTITION_NEW},
                       {"VWN", true, GRID_PARTITION_OLD}};
INSTANTIATE_TEST_SUITE_P(Functionals, XcMatrixD1, ::testing::ValuesIn(kCases));

} // namespace
}  // namespace xc_matrix_d1_test
} // namespace talvero
