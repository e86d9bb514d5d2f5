// The CC2 residual over a random model system: zero amplitudes give E = 0,
// R1 = Fvo and R2 = Rvvoo; the doubles enter the doubles residual only
// through the Fock terms (no product of singles and doubles there).
#include "correlation/spin_orbital/so_cc2.hpp"

#include "dense_cc_reference.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace talvero::so_cc2_tests {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;
using test::so::p_ab;
using test::so::p_ij;

TEST(SpinOrbitalCc2, ResidualStructure) {
  test::init_runtime(16, 16);
  const so_dims d{3, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 111, 0.1);
  const so_blocks_view b{s.Foo.v.data(),   s.Fvo.v.data(),   s.Fvv.v.data(),
                         s.Roooo.v.data(), s.Rvooo.v.data(), s.Rvovo.v.data(),
                         s.Rvvoo.v.data(), s.Rvvvo.v.data(), s.Rvvvv.v.data()};
  const Tensor zero1({4, 3}), zero2({4, 4, 3, 3});
  const Tensor T1 = test::cc::scaled(0.1, test::cc::random_tensor({4, 3}, 112));
  const Tensor T2 = test::so::random_doubles(d, 113, 0.3);
  Tensor R1({4, 3}), R2({4, 4, 3, 3}), S1({4, 3}), S2({4, 4, 3, 3});
  double E = 1.0;
  so_cc2_residual(&E, R1.v.data(), R2.v.data(), zero1.v.data(), zero2.v.data(), b, d);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(max_abs_diff(R1, s.Fvo), 0.0);
  EXPECT_EQ(max_abs_diff(R2, s.Rvvoo), 0.0);
  // R2(T1, T2) - R2(T1, 0) = P(ab) Fvv T2 - P(ij) Foo T2.
  so_cc2_residual(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, d);
  so_cc2_residual(&E, S1.v.data(), S2.v.data(), T1.v.data(), zero2.v.data(), b, d);
  const Tensor fock = lin(1.0, p_ab(einsum("bc,acij->abij", s.Fvv, T2)), -1.0,
                          p_ij(einsum("jk,abik->abij", s.Foo, T2)));
  EXPECT_LT(max_abs_diff(lin(1.0, R2, -1.0, S2), fock), 1e-14);
  EXPECT_GT(max_abs(S1), 0.0);
}

} // namespace
} // namespace talvero::so_cc2_tests
