// The one-pass CCD doubles residual against the kernels the CCD method
// assembles it from (integrals, linear terms and the quadratic term, whose
// unlinked product 1/4 <V, T2> T2 is taken off), against the factorised
// CCSD residual without singles and the unlinked CCSD kernel without
// singles; and its edge cases: no doubles, too few orbitals for a pair.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvero::so_ccd_direct_tests {
namespace so_ccd_direct_test {
namespace {

using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalDirectCcd, EqualsTheFactorisedCcdAndCcsdResiduals) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 31);
  const so_blocks_view b = test::so::blocks_view(s);
  const so_dims d = s.d;
  const Tensor T2 = test::so::exactly_antisymmetric(test::so::random_doubles(d, 32, 0.3));
  Tensor R2(T2.dims, std::numeric_limits<double>::quiet_NaN());
  so_ccd_doubles_residual(R2.v.data(), T2.v.data(), b, d);

  // The CCD method's terms.
  Tensor C(T2.dims);
  C.v = s.Rvvoo.v;
  so_t2_residual_t2_linear(C.v.data(), T2.v.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  so_t2_residual_quadratic(C.v.data(), T2.v.data(), T2.v.data(), b.V, 1.0, d);
  double e = 0.0;
  for (std::size_t p = 0; p < T2.size(); ++p) e += 0.25 * s.Rvvoo.v[p] * T2.v[p];
  for (std::size_t p = 0; p < T2.size(); ++p) C.v[p] -= e * T2.v[p];
  EXPECT_LT(max_abs_diff(R2, C), 1e-13 * max_abs(C));
  EXPECT_GT(max_abs(C), 1e-2);

  // CCSD with no singles, factorised and unlinked.
  const Tensor zero1({d.nv, d.no});
  Tensor R1(zero1.dims), S2(T2.dims), U2(T2.dims);
  double es = 0.0;
  so_ccsd_residual(&es, R1.v.data(), S2.v.data(), zero1.v.data(), T2.v.data(), b, d);
  EXPECT_LT(max_abs_diff(R2, S2), 1e-13 * max_abs(S2));
  so_ccsd_unlinked_residuals(&es, R1.v.data(), U2.v.data(), zero1.v.data(), T2.v.data(), b, d);
  EXPECT_LT(max_abs_diff(R2, U2), 1e-13 * max_abs(U2));
}

// Without doubles the residual is Rvvoo made antisymmetric from its
// canonical elements (those with a > b or i > j are not read), whatever R2
// held; with fewer than two occupied or two virtual orbitals every element
// has a repeated index and is zero; with none R2 is left as it was.
TEST(SpinOrbitalDirectCcd, EdgeCases) {
  test::init_runtime(32, 32);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    test::so::System s = test::so::random_system(3, 3, 33);
    const Tensor want = test::so::exactly_antisymmetric(s.Rvvoo);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        for (int bb = 0; bb < 3; ++bb)
          for (int a = 0; a < 3; ++a)
            if (a > bb || i > j || a == bb || i == j) s.Rvvoo(a, bb, i, j) = 1e3 + a - i;
    const Tensor T2(s.Rvvoo.dims);
    Tensor R2(T2.dims, nan);
    so_ccd_doubles_residual(R2.v.data(), T2.v.data(), test::so::blocks_view(s), s.d);
    EXPECT_EQ(max_abs_diff(R2, want), 0.0);
  }
  for (const auto& [no, nv] : {std::pair{1, 3}, std::pair{3, 1}}) {
    SCOPED_TRACE(std::to_string(no) + "," + std::to_string(nv));
    const test::so::System s = test::so::random_system(no, nv, 34);
    const Tensor T2 = test::cc::random_tensor(s.Rvvoo.dims, 35);
    Tensor R2(T2.dims, nan);
    so_ccd_doubles_residual(R2.v.data(), T2.v.data(), test::so::blocks_view(s), s.d);
    EXPECT_EQ(max_abs(R2), 0.0);
  }
  {
    const test::so::System s = test::so::random_system(2, 2, 36);
    double R2 = 4.0;
    const double T2 = 0.0;
    so_ccd_doubles_residual(&R2, &T2, test::so::blocks_view(s), so_dims{0, 2});
    EXPECT_EQ(R2, 4.0);
  }
}

} // namespace
} // namespace so_ccd_direct_test
} // namespace talvero::so_ccd_direct_tests
