// The matrix-free CIS2 product against the packed CIS2 matrix of the CIS2
// method times the vector, also when the Fock matrix couples occupied and
// virtual orbitals; on the reference alone the MP2 energy; and a vanishing
// doubles denominator stops both CIS2 routines with a message.
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace talvero::so_cis2_sigma_tests {
namespace so_cis2_sigma_test {
namespace {

using test::cc::Tensor;

TEST(SpinOrbitalCis2Sigma, IsTheEffectiveMatrixTimesTheVector) {
  test::init_runtime(32, 32);
  for (const double offdiag : {0.05, 0.3}) {
    SCOPED_TRACE(offdiag);
    const test::so::System s = test::so::random_system(3, 4, 41, offdiag);
    const so_blocks_view b = test::so::blocks_view(s);
    const int K = int(s.d.vo()), N = K + 1;
    std::vector<double> H(std::size_t(N) * (N + 1) / 2);
    so_cis2_effective_hamiltonian(H.data(), b.Foo, b.Fvo, b.Fvv, b.Rvooo, b.Rvovo, b.V, b.Rvvvo,
                                  s.d);
    auto h = [&](int p, int q) {
      return p >= q ? H[std::size_t(p) * (p + 1) / 2 + q] : H[std::size_t(q) * (q + 1) / 2 + p];
    };
    const Tensor C1 = test::cc::random_tensor({s.d.nv, s.d.no}, 42);
    const double c_ref = 0.7;
    std::vector<double> v(static_cast<std::size_t>(N));
    v[0] = c_ref;
    for (int p = 0; p < K; ++p) v[std::size_t(p + 1)] = C1.v[std::size_t(p)];
    double s_ref = std::numeric_limits<double>::quiet_NaN();
    Tensor S1(C1.dims, std::numeric_limits<double>::quiet_NaN());
    so_cis2_sigma(&s_ref, S1.v.data(), c_ref, C1.v.data(), b, s.d);
    double worst = 0.0, scale = 0.0;
    for (int p = 0; p < N; ++p) {
      double hv = 0.0;
      for (int q = 0; q < N; ++q) hv += h(p, q) * v[std::size_t(q)];
      const double got = p == 0 ? s_ref : S1.v[std::size_t(p - 1)];
      worst = std::max(worst, std::abs(got - hv));
      scale = std::max(scale, std::abs(hv));
    }
    EXPECT_LT(worst, 1e-14 * scale);
  }
  // The reference alone: the MP2 energy, a closed form over the tuples.
  const test::so::System s = test::so::random_system(3, 4, 43);
  const Tensor zero({s.d.nv, s.d.no});
  double s_ref = 0.0;
  Tensor S1(zero.dims);
  so_cis2_sigma(&s_ref, S1.v.data(), 1.0, zero.v.data(), test::so::blocks_view(s), s.d);
  double e2 = 0.0;
  for (int j = 0; j < s.d.no; ++j)
    for (int i = 0; i < s.d.no; ++i)
      for (int bb = 0; bb < s.d.nv; ++bb)
        for (int a = 0; a < s.d.nv; ++a)
          if (a != bb && i != j)
            e2 += 0.25 * s.Rvvoo(a, bb, i, j) * s.Rvvoo(a, bb, i, j) /
                  (s.Foo(i, i) + s.Foo(j, j) - s.Fvv(a, a) - s.Fvv(bb, bb));
  EXPECT_NEAR(s_ref, e2, 1e-15 + 1e-14 * std::abs(e2));
  EXPECT_LT(e2, -1e-3);
}

// An occupied pair degenerate with a virtual pair has no first-order
// doubles: the matrix and the product stop alike, rather than returning
// infinite or undefined elements.
TEST(SpinOrbitalCis2Sigma, ZeroDenominatorStops) {
  test::init_runtime(32, 32);
  test::so::System s = test::so::random_system(2, 2, 44);
  // Foo(0,0) + Foo(1,1) = Fvv(0,0) + Fvv(1,1) in every order of the sums.
  s.Foo(0, 0) = -1.5;
  s.Foo(1, 1) = -1.0;
  s.Fvv(0, 0) = 1.0;
  s.Fvv(1, 1) = -3.5;
  const so_blocks_view b = test::so::blocks_view(s);
  const int N = int(s.d.vo()) + 1;
  std::vector<double> H(std::size_t(N) * (N + 1) / 2), S1(std::size_t(s.d.vo()));
  const std::vector<double> C1(std::size_t(s.d.vo()), 0.1);
  double s_ref = 0.0;
  EXPECT_EXIT(so_cis2_effective_hamiltonian(H.data(), b.Foo, b.Fvo, b.Fvv, b.Rvooo, b.Rvovo, b.V,
                                            b.Rvvvo, s.d),
              testing::ExitedWithCode(1), "");
  EXPECT_EXIT(so_cis2_sigma(&s_ref, S1.data(), 1.0, C1.data(), b, s.d), testing::ExitedWithCode(1),
              "");
}

} // namespace
} // namespace so_cis2_sigma_test
} // namespace talvero::so_cis2_sigma_tests
