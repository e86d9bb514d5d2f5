// Full derivatives of the block model in the eigenbasis form: the residual
// Jacobian column by column against the directional derivative along unit
// parameter vectors, the Hessian of w . r against the Hessian-vector product
// and against second differences along exponential rotations, and the
// trace-slope Jacobian against the directional and the reverse derivatives
// of the slopes.
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_model_jacobians_test {

using dvec = std::vector<double>;
using test::BlockModel;

class MbfxModelJacobians : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

double max_abs(const dvec& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

// The models: blocks of 1, 2 and 4 functions in two orders, and one block.
std::vector<BlockModel> models() {
  return {BlockModel({1, 2, 4}, 300), BlockModel({4, 1, 2}, 310), BlockModel({4}, 320)};
}

// The unit direction of parameter k split into angles and energies.
void unit_direction(dvec& dth, dvec& de, const BlockModel& m, int k) {
  dth.assign(m.nth, 0.0);
  de.assign(m.N, 0.0);
  if (k < m.nth)
    dth[k] = 1.0;
  else
    de[k - m.nth] = 1.0;
}

// U exp(s K_b) per block, K the antisymmetric matrix of the first-order
// rotation U K of the kernels.
dvec exp_rotated(const BlockModel& m, const dvec& dth, double s) {
  dvec I(m.nU, 0.0), K(m.nU), out(m.nU);
  for (int b = 0; b < m.nblk; ++b)
    for (int p = 0; p < m.size(b); ++p) I[m.uoff(b) + p * m.size(b) + p] = 1.0;
  mbfx_block_apply_antisym(K.data(), I.data(), dth.data(), m.offs.data(), m.nblk);
  for (int b = 0; b < m.nblk; ++b) {
    const int n = m.size(b), o = m.uoff(b);
    dvec Kb(K.begin() + o, K.begin() + o + n * n);
    for (double& x : Kb) x *= s;
    const dvec Ub(m.U.begin() + o, m.U.begin() + o + n * n);
    const dvec R = test::dense_mul(Ub, test::dense_exp(Kb, n), n, n, n);
    std::copy(R.begin(), R.end(), out.begin() + o);
  }
  return out;
}

TEST_F(MbfxModelJacobians, ResidualJacobianColumnsAreDirectionalDerivatives) {
  for (const BlockModel& m : models()) {
    const int d = m.nth + m.N;
    ASSERT_EQ(d, m.nr);
    dvec J(d * d + 1, 5.0), dr(m.nr), dth, de;
    oos_idem_residual_jacobian(J.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                               m.offs.data(), m.nblk);
    EXPECT_EQ(J.back(), 5.0);
    for (int k = 0; k < d; ++k) {
      unit_direction(dth, de, m, k);
      oos_idem_residual_jvp_rot(dr.data(), m.U.data(), m.eps.data(), dth.data(), de.data(),
                                m.F.data(), m.c.data(), m.offs.data(), m.nblk, 0);
      const double scale = 1.0 + max_abs(dr);
      for (int q = 0; q < d; ++q)
        EXPECT_NEAR(J[k * d + q], dr[q], 1e-13 * scale) << m.nblk << " " << k << " " << q;
    }
  }
}

// H against Hessian-vector products along every unit vector, the quadratic
// form against a second difference along exponential rotations, and H = 0
// for w = 0.
TEST_F(MbfxModelJacobians, ResidualHessianAgreesWithProductsAndDifferences) {
  for (const BlockModel& m : models()) {
    const int d = m.nth + m.N;
    const dvec w = test::random_values(m.nr, 330);
    dvec H(d * (d + 1) / 2 + 1, 5.0), Hth(m.nth), He(m.N), dth, de;
    oos_idem_residual_hessian(H.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                              m.c.data(), m.offs.data(), m.nblk);
    EXPECT_EQ(H.back(), 5.0);
    for (int k = 0; k < d; ++k) {
      unit_direction(dth, de, m, k);
      oos_idem_residual_hvp_rot(Hth.data(), He.data(), m.U.data(), m.eps.data(), dth.data(),
                                de.data(), w.data(), m.F.data(), m.c.data(), m.offs.data(),
                                m.nblk, 0);
      for (int q = 0; q < d; ++q)
        EXPECT_NEAR(H[test::packed_at(q, k)], q < m.nth ? Hth[q] : He[q - m.nth], 1e-11)
            << m.nblk << " " << k << " " << q;
    }
    // v^T H v against the second difference of f along (dtheta, deps).
    const dvec v = test::random_values(d, 331);
    const dvec vth(v.begin(), v.begin() + m.nth), ve(v.begin() + m.nth, v.end());
    auto f = [&](double s) {
      dvec eps = m.eps, r(m.nr);
      for (int k = 0; k < m.N; ++k) eps[k] += s * ve[k];
      const dvec U = exp_rotated(m, vth, s);
      oos_idem_residual(r.data(), U.data(), eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                        m.nblk, 0);
      return dot(w, r);
    };
    double quad = 0.0;
    for (int p = 0; p < d; ++p)
      for (int q = 0; q < d; ++q) quad += v[p] * H[test::packed_at(p, q)] * v[q];
    const double h = 1e-4;
    EXPECT_NEAR(quad, (f(h) - 2 * f(0) + f(-h)) / (h * h), 1e-5 * (1.0 + std::fabs(quad)));

    const dvec zero(m.nr, 0.0);
    oos_idem_residual_hessian(H.data(), m.U.data(), m.eps.data(), zero.data(), m.F.data(),
                              m.c.data(), m.offs.data(), m.nblk);
    for (int k = 0; k < d * (d + 1) / 2; ++k) EXPECT_EQ(H[k], 0.0);
  }
}

TEST_F(MbfxModelJacobians, TraceSlopeJacobianVectorsAreSlopeDerivatives) {
  for (const BlockModel& m : models()) {
    const int d = m.nth + m.N;
    const dvec w = test::random_values(m.nr, 340);
    dvec Js(m.nblk * d + 1, 5.0), s(m.nblk), dth, de;
    oos_trace_slope_jacobian(Js.data(), m.U.data(), m.eps.data(), w.data(), m.F.data(),
                             m.c.data(), m.offs.data(), m.nblk);
    EXPECT_EQ(Js.back(), 5.0);
    for (int k = 0; k < d; ++k) {
      unit_direction(dth, de, m, k);
      oos_trace_slope_jvp_rot(s.data(), m.U.data(), m.eps.data(), dth.data(), de.data(), w.data(),
                              m.F.data(), m.c.data(), m.offs.data(), m.nblk, 0);
      for (int b = 0; b < m.nblk; ++b)
        EXPECT_NEAR(Js[b * d + k], s[b], 1e-12 * (1.0 + std::fabs(s[b]))) << b << " " << k;
    }
    // Vector b is also the reverse gradient of sum_b' sigma_b' s_b' for
    // sigma = e_b.
    dvec Gth(m.nth), Ge(m.N);
    for (int b = 0; b < m.nblk; ++b) {
      dvec sigma(m.nblk, 0.0);
      sigma[b] = 1.0;
      oos_trace_slope_vjp_rot(Gth.data(), Ge.data(), m.U.data(), m.eps.data(), w.data(),
                              m.F.data(), m.c.data(), sigma.data(), m.offs.data(), m.nblk, 0);
      for (int k = 0; k < d; ++k)
        EXPECT_NEAR(Js[b * d + k], k < m.nth ? Gth[k] : Ge[k - m.nth], 1e-12) << b << " " << k;
    }
  }
}

TEST_F(MbfxModelJacobians, NoBlocksLeavesOutputsUntouched) {
  const BlockModel m;
  const int offs[1] = {0};
  dvec out(4, 2.5);
  oos_idem_residual_jacobian(out.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(), offs, 0);
  oos_idem_residual_hessian(out.data(), m.U.data(), m.eps.data(), m.F.data(), m.F.data(),
                            m.c.data(), offs, 0);
  oos_trace_slope_jacobian(out.data(), m.U.data(), m.eps.data(), m.F.data(), m.F.data(),
                           m.c.data(), offs, 0);
  for (double x : out) EXPECT_EQ(x, 2.5);
}

} // namespace mbfx_model_jacobians_test
} // namespace talvero
