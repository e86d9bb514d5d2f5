// The direct-sum residual forms of tests/support against the factorised
// kernels of the S_ family on a random model system: the CC2 energy and
// residuals against so_cc2_residual; the connected CCD doubles residual
// against so_ccsd_residual with zero singles, and with zero doubles the
// antisymmetrised integrals; the matrix-free CIS2 product against the
// packed CIS2 matrix times the vector, and on the reference alone the MP2
// energy.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"

#include "so_direct_kernels.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::so_direct_kernel_tests {
namespace so_direct_kernels_test {
namespace {

using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

// Both routines get the same amplitudes and integral blocks, so a difference beyond rounding comes
// from the way one of them forms its terms.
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
  // The bound scales with the largest element of the factorised result. The comparison is strict,
  // so two all-zero residuals would fail here, 0 < 0 being false.
  EXPECT_LT(max_abs_diff(D1, R1), 1e-13 * max_abs(R1));
  EXPECT_LT(max_abs_diff(D2, R2), 1e-13 * max_abs(R2));
}

TEST(SpinOrbitalDirectKernels, CcdDoublesResidualIsTheConnectedCcsdResidualWithoutSingles) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 31);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor zero1({s.d.nv, s.d.no});
  // R2 starts at 7.0, so a residual routine that added to its output instead of overwriting it
  // would miss by 7.
  Tensor R2(s.Rvvoo.dims, 7.0), R1(zero1.dims), C2(s.Rvvoo.dims);
  // No doubles: the integrals, antisymmetrised.
  const Tensor zero2(s.Rvvoo.dims);
  test::so::so_ccd_doubles_residual(R2.v.data(), zero2.v.data(), b, s.d);
  EXPECT_LT(max_abs_diff(R2, test::so::exactly_antisymmetric(s.Rvvoo)), 1e-15);
  // Random doubles.
  const Tensor T2 = test::so::random_doubles(s.d, 32);
  double e = 0.0;
  // R2 still holds the antisymmetrised integrals from the call above, so this call too must
  // overwrite them.
  test::so::so_ccd_doubles_residual(R2.v.data(), T2.v.data(), b, s.d);
  // Only C2 is compared. The energy and R1 are just output slots here; doubles feed the singles
  // residual, so R1 need not vanish with zero singles.
  so_ccsd_residual(&e, R1.v.data(), C2.v.data(), zero1.v.data(), T2.v.data(), b, s.d);
  EXPECT_LT(max_abs_diff(R2, C2), 1e-13 * max_abs(C2));
}

TEST(SpinOrbitalDirectKernels, UnlinkedCcsdEqualsTheFactorisedKernel) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 51);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::random_tensor({s.d.nv, s.d.no}, 52);
  const Tensor T2 = test::so::random_doubles(s.d, 53, 0.3);
  // D1 and D2 start at 5.0 and R1 and R2 at zero, so the unlinked form passes only if it
  // overwrites what its outputs held.
  Tensor R1(T1.dims), R2(T2.dims), D1(T1.dims, 5.0), D2(T2.dims, 5.0);
  double e = 0.0, ed = 0.0;
  so_ccsd_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  test::so::so_ccsd_unlinked_residuals(&ed, D1.v.data(), D2.v.data(), T1.v.data(), T2.v.data(),
                                       b, s.d);
  EXPECT_NEAR(ed, e, 1e-13 * std::abs(e));
  EXPECT_LT(max_abs_diff(D1, R1), 1e-12 * max_abs(R1));
  EXPECT_LT(max_abs_diff(D2, R2), 1e-12 * max_abs(R2));
}

TEST(SpinOrbitalDirectKernels, Cis2SigmaIsTheEffectiveMatrixTimesTheVector) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 41);
  const so_blocks_view b = test::so::blocks_view(s);
  // Index 0 is the reference and 1 to K are the singles. With 3 occupied and 4 virtual orbitals K
  // = 12 and N = 13, so the packed triangle has 13 * 14 / 2 = 91 elements.
  const int K = int(s.d.vo()), N = K + 1;
  std::vector<double> H(std::size_t(N) * (N + 1) / 2);
  so_cis2_effective_hamiltonian(H.data(), b.Foo, b.Fvo, b.Fvv, b.Rvooo, b.Rvovo, b.V, b.Rvvvo,
                                s.d);
  const Tensor C1 = test::cc::random_tensor({s.d.nv, s.d.no}, 42);
  const double c_ref = 0.7;
  std::vector<double> v(static_cast<std::size_t>(N));
  v[0] = c_ref;
  for (int p = 0; p < K; ++p) v[std::size_t(p + 1)] = C1.v[std::size_t(p)];
  // H keeps only the triangle p >= q, row by row; the other half is read by swapping the indices.
  // Both h(3, 1) and h(1, 3) read element 3 * 4 / 2 + 1 = 7.
  auto h = [&](int p, int q) {
    return p >= q ? H[std::size_t(p) * (p + 1) / 2 + q] : H[std::size_t(q) * (q + 1) / 2 + p];
  };
  double s_ref = 0.0;
  Tensor S1(C1.dims, 9.0);
  // A false return ends the test here, before s_ref and S1 are read.
  ASSERT_TRUE(test::so::so_cis2_sigma(&s_ref, S1.v.data(), c_ref, C1.v.data(), b, s.d));
  double worst = 0.0, scale = 0.0;
  for (int p = 0; p < N; ++p) {
    double hv = 0.0;
    for (int q = 0; q < N; ++q) hv += h(p, q) * v[std::size_t(q)];
    const double got = p == 0 ? s_ref : S1.v[std::size_t(p - 1)];
    // One worst error is held against the largest element of the whole product, so a row that
    // nearly cancels is not judged by its own small size.
    worst = std::max(worst, std::abs(got - hv));
    scale = std::max(scale, std::abs(hv));
  }
  EXPECT_LT(worst, 1e-14 * scale);
  // The reference alone: the MP2 energy, a closed form over the tuples.
  const Tensor zero(C1.dims);
  // With a unit reference and zero singles, s_ref is the reference diagonal element of the matrix.
  ASSERT_TRUE(test::so::so_cis2_sigma(&s_ref, S1.v.data(), 1.0, zero.v.data(), b, s.d));
  double e2 = 0.0;
  // The loops meet each distinct pair a, b with each distinct pair i, j four times, once per
  // ordering; the squares are equal, and the factor 0.25 makes up for it.
  for (int j = 0; j < s.d.no; ++j)
    for (int i = 0; i < s.d.no; ++i)
      for (int bb = 0; bb < s.d.nv; ++bb)
        for (int a = 0; a < s.d.nv; ++a)
          if (a != bb && i != j)
            e2 += 0.25 * s.Rvvoo(a, bb, i, j) * s.Rvvoo(a, bb, i, j) /
                  (s.Foo(i, i) + s.Foo(j, j) - s.Fvv(a, a) - s.Fvv(bb, bb));
  // The absolute 1e-15 keeps the bound above zero should e2 be tiny.
  EXPECT_NEAR(s_ref, e2, 1e-15 + 1e-14 * std::abs(e2));
}

} // namespace
}  // namespace so_direct_kernels_test
} // namespace talvero::so_direct_kernel_tests
