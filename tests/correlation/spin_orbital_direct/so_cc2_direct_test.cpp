// The direct CC2 kernel against the factorised residual of the CC2 method
// on a random model system; its energy and singles residual are those of
// CCSD (the unlinked kernel, itself checked against the projections of
// H_N e^T); and without amplitudes it gives the integrals.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvero::so_cc2_direct_tests {
namespace so_cc2_direct_test {
namespace {

using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalDirectCc2, EqualsTheFactorisedResidualOfTheMethod) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 21);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::random_tensor({s.d.nv, s.d.no}, 22);
  const Tensor T2 = test::so::exactly_antisymmetric(test::so::random_doubles(s.d, 23));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Tensor R1(T1.dims), R2(T2.dims), D1(T1.dims, nan), D2(T2.dims, nan);
  double e = 0.0, ed = 0.0;
  so_cc2_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  so_cc2_residual_direct(&ed, D1.v.data(), D2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  EXPECT_NEAR(ed, e, 1e-13 * std::abs(e));
  EXPECT_LT(max_abs_diff(D1, R1), 1e-13 * max_abs(R1));
  EXPECT_LT(max_abs_diff(D2, R2), 1e-13 * max_abs(R2));

  Tensor U1(T1.dims), U2(T2.dims);
  double eu = 0.0;
  so_ccsd_unlinked_residuals(&eu, U1.v.data(), U2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  EXPECT_NEAR(ed, eu, 1e-13 * std::abs(e));
  EXPECT_LT(max_abs_diff(D1, U1), 1e-13 * max_abs(U1));
}

TEST(SpinOrbitalDirectCc2, ZeroAmplitudesGiveTheIntegrals) {
  test::init_runtime(32, 32);
  test::so::System s = test::so::random_system(2, 3, 25);
  s.Rvvoo = test::cc::random_tensor(s.Rvvoo.dims, 26);
  const Tensor T1(s.Fvo.dims), T2(s.Rvvoo.dims);
  Tensor R1(T1.dims, 3.0), R2(T2.dims, 3.0);
  double E = 3.0;
  so_cc2_residual_direct(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(),
                         test::so::blocks_view(s), s.d);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(max_abs_diff(R1, s.Fvo), 0.0);
  EXPECT_EQ(max_abs_diff(R2, s.Rvvoo), 0.0);
}

} // namespace
} // namespace so_cc2_direct_test
} // namespace talvero::so_cc2_direct_tests
