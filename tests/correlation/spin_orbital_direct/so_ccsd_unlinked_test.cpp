// The unlinked CCSD kernel against the projections of H_N e^T on the
// determinants of a random spin-orbital model (a second-quantised oracle,
// with a Fock matrix that couples occupied and virtual orbitals; with one
// occupied orbital the doubles elements are those of i = j alone), against
// the factorised residual of the CCSD method, and at zero amplitudes.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital_direct/so_direct_kernels.hpp"

#include "so_triples_oracle.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvero::so_ccsd_unlinked_tests {
namespace so_ccsd_unlinked_test {
namespace {

using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

Tensor tensor_of(std::vector<int> dims, const std::vector<double>& v) {
  Tensor t(std::move(dims));
  t.v = v;
  return t;
}

TEST(SpinOrbitalUnlinkedCcsd, ResidualsAreTheProjectionsOfHTimesTheExponential) {
  test::init_runtime(32, 32);
  for (const auto& [no, nv] : {std::pair{2, 3}, std::pair{3, 3}, std::pair{1, 3}}) {
    SCOPED_TRACE(std::to_string(no) + "," + std::to_string(nv));
    const test::so::Model m = test::so::random_model(no, nv, 70 + unsigned(no), 0.1);
    const test::so::System s = m.blocks();
    const Tensor T1 = tensor_of({nv, no}, test::so::random_amplitudes(m, 1, 71, 0.2));
    const Tensor T2 = tensor_of({nv, nv, no, no}, test::so::random_amplitudes(m, 2, 72, 0.2));
    Tensor R1(T1.dims, std::numeric_limits<double>::quiet_NaN()), R2(T2.dims, 1e300);
    double E = 0.0;
    so_ccsd_unlinked_residuals(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(),
                               test::so::blocks_view(s), s.d);

    const test::so::State hpsi = test::so::apply_hamiltonian(
        m, test::so::apply_exponential(m, T1.v.data(), T2.v.data(), test::so::reference_state(m)));
    const double e = test::so::coefficient(m, hpsi, {}, {});
    Tensor P1 = tensor_of(T1.dims, test::so::amplitudes_of(m, 1, hpsi));
    Tensor P2 = tensor_of(T2.dims, test::so::amplitudes_of(m, 2, hpsi));
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) P1(a, i) -= e * T1(a, i);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            P2(a, b, i, j) -= e * (T2(a, b, i, j) + T1(a, i) * T1(b, j) - T1(a, j) * T1(b, i));
    EXPECT_NEAR(E, e, 1e-14);
    EXPECT_GT(std::abs(e), 1e-4);
    EXPECT_LT(max_abs_diff(R1, P1), 1e-13);
    EXPECT_LT(max_abs_diff(R2, P2), 1e-13);
    if (no > 1) {
      EXPECT_GT(max_abs(P2), 1e-2);
    }
  }
}

TEST(SpinOrbitalUnlinkedCcsd, EqualsTheFactorisedResidualOfTheMethod) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(3, 4, 51);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::random_tensor({s.d.nv, s.d.no}, 52);
  const Tensor T2 = test::so::random_doubles(s.d, 53, 0.3);
  Tensor R1(T1.dims), R2(T2.dims), D1(T1.dims, 5.0), D2(T2.dims, 5.0);
  double e = 0.0, ed = 0.0;
  so_ccsd_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  so_ccsd_unlinked_residuals(&ed, D1.v.data(), D2.v.data(), T1.v.data(), T2.v.data(), b, s.d);
  EXPECT_NEAR(ed, e, 1e-13 * std::abs(e));
  EXPECT_LT(max_abs_diff(D1, R1), 1e-12 * max_abs(R1));
  EXPECT_LT(max_abs_diff(D2, R2), 1e-12 * max_abs(R2));
}

// Without amplitudes the energy is zero and the residuals are Fvo and
// Rvvoo element by element, whatever their symmetry and whatever the
// outputs held.
TEST(SpinOrbitalUnlinkedCcsd, ZeroAmplitudesGiveTheIntegrals) {
  test::init_runtime(32, 32);
  test::so::System s = test::so::random_system(2, 3, 81);
  s.Rvvoo = test::cc::random_tensor(s.Rvvoo.dims, 82);
  const Tensor T1(s.Fvo.dims), T2(s.Rvvoo.dims);
  Tensor R1(T1.dims, std::numeric_limits<double>::quiet_NaN()),
      R2(T2.dims, std::numeric_limits<double>::quiet_NaN());
  double E = 7.0;
  so_ccsd_unlinked_residuals(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(),
                             test::so::blocks_view(s), s.d);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(max_abs_diff(R1, s.Fvo), 0.0);
  EXPECT_EQ(max_abs_diff(R2, s.Rvvoo), 0.0);
}

} // namespace
} // namespace so_ccsd_unlinked_test
} // namespace talvero::so_ccsd_unlinked_tests
