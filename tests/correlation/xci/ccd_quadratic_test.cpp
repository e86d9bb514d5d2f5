// Quadratic doubles terms: the intermediates' kernels against the slow form
// through the quadruples of T^2/2 (random antisymmetric amplitudes and
// integrals), nothing at all without quadruples (no <= 3), and the worked
// single-amplitude case (E = tau^2, the ladder adds tau^3).
#include "correlation/xci/ccd_quadratic.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace ccd_quadratic_test {
namespace {

using i64 = std::int64_t;

// Checks the quadratic doubles terms built from intermediates against the projection through
// quadruples. The helper runs the ladder and then the ring kernel on one zeroed residual, so R
// holds their sum, while E comes from the ring call alone. Scratch sizes follow from the orbital
// counts, with U the number of occupied pairs i > j.
std::vector<double> both_kernels(const std::vector<double>& W, const std::vector<double>& T,
                                 int no, int nv, double* E) {
  const i64 U = i64{no} * (no - 1) / 2;
  std::vector<double> R(T.size(), 0.0), X(U * U), Y4(i64{no} * no * nv * nv), Yoo(no * no),
      Yvv(nv * nv);
  corr_ccd_quadratic_ladder(R.data(), W.data(), T.data(), X.data(), no, nv);
  corr_ccd_quadratic_ring(R.data(), W.data(), T.data(), Y4.data(), Yoo.data(), Yvv.data(), E, no,
                          nv);
  return R;
}

TEST(CcdQuadratic, KernelsEqualTheQuadruplesProjection) {
  test::init_runtime(16, 16);
  // The last two shapes have fewer than four occupied orbitals, so no quadruple exists for them.
  for (auto [no, nv] : {std::pair{4, 4}, {5, 4}, {4, 6}, {6, 5}, {3, 5}, {2, 4}}) {
    const i64 n = i64{no} * (no - 1) / 2 * (i64{nv} * (nv - 1) / 2);
    const std::vector<double> W = test::random_vec(n, 1u + no), T = test::random_vec(n, 2u + nv);
    double E = 0.0;
    const std::vector<double> R = both_kernels(W, T, no, nv, &E);
    std::vector<double> S(n, 0.0);
    xci_doubles_quadratic_oovv(S.data(), W.data(), T.data(), no, nv);
    double wt = 0.0;
    // W and T hold each pair product once, so the energy is a plain dot product without a factor
    // of 1/4.
    for (i64 x = 0; x < n; ++x) wt += W[x] * T[x];
    EXPECT_NEAR(E, wt, 1e-12);
    for (i64 x = 0; x < n; ++x) ASSERT_NEAR(R[x], S[x], 1e-12) << no << " " << nv << " " << x;
    if (no <= 3) {
      // The ladder alone need not vanish here; it is the sum with the ring part that must cancel
      // to rounding.
      for (i64 x = 0; x < n; ++x) ASSERT_NEAR(R[x], 0.0, 1e-12);
    }
  }
}

TEST(CcdQuadratic, OneAmplitude) {
  const int no = 2, nv = 2;
  const double tau = 0.3;
  std::vector<double> T{tau}, W{tau}, R(1, 0.0), X(1);
  corr_ccd_quadratic_ladder(R.data(), W.data(), T.data(), X.data(), no, nv);
  // One occupied and one virtual pair reduce each packed block to a single number: W T = 0.09, and
  // times T again 0.027.
  EXPECT_NEAR(R[0], tau * tau * tau, 1e-15);
  double E = 0.0;
  std::vector<double> Y4(16), Yoo(4), Yvv(4);
  corr_ccd_quadratic_ring(R.data(), W.data(), T.data(), Y4.data(), Yoo.data(), Yvv.data(), &E, no,
                          nv);
  EXPECT_NEAR(E, tau * tau, 1e-15);
}

} // namespace
}  // namespace ccd_quadratic_test
} // namespace talvero
