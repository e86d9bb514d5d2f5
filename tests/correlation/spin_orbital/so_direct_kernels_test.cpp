// The direct-sum residual forms of tests/support against the factorised
// kernels of the S_ family on a random model system: the CC2 energy and
// residuals against so_cc2_residual; the connected CCD doubles residual
// against so_ccsd_residual with zero singles, and with zero doubles the
// antisymmetrised integrals.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"

#include "so_direct_kernels.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::so_direct_kernel_tests {
namespace {

using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalDirectKernels, Cc2DirectFormEqualsTheFactorisedKernel) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 21);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::random_tensor({s.d.nv, s.d.no}, 22);
  const Tensor T2 = test::so::random_doubles(s.d, 23);
  Tensor R1(T1.dims), R2(T2.dims), D1(T1.dims), D2(T2.dims);
  double e = 0.0, ed = 0.0;
  so_cc2_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  test::so::so_cc2_residual_direct(&ed, D1.v.data(), D2.v.data(), T1.v.data(), T2.v.data(), b,
                                   s.d);
  EXPECT_NEAR(ed, e, 1e-13 * std::abs(e));
  EXPECT_LT(max_abs_diff(D1, R1), 1e-13 * max_abs(R1));
  EXPECT_LT(max_abs_diff(D2, R2), 1e-13 * max_abs(R2));
}

TEST(SpinOrbitalDirectKernels, CcdDoublesResidualIsTheConnectedCcsdResidualWithoutSingles) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 31);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor zero1({s.d.nv, s.d.no});
  Tensor R2(s.Rvvoo.dims, 7.0), R1(zero1.dims), C2(s.Rvvoo.dims);
  // No doubles: the integrals, antisymmetrised.
  const Tensor zero2(s.Rvvoo.dims);
  test::so::so_ccd_doubles_residual(R2.v.data(), zero2.v.data(), b, s.d);
  EXPECT_LT(max_abs_diff(R2, test::so::exactly_antisymmetric(s.Rvvoo)), 1e-15);
  // Random doubles.
  const Tensor T2 = test::so::random_doubles(s.d, 32);
  double e = 0.0;
  test::so::so_ccd_doubles_residual(R2.v.data(), T2.v.data(), b, s.d);
  so_ccsd_residual(&e, R1.v.data(), C2.v.data(), zero1.v.data(), T2.v.data(), b, s.d);
  EXPECT_LT(max_abs_diff(R2, C2), 1e-13 * max_abs(C2));
}

} // namespace
} // namespace talvero::so_direct_kernel_tests
