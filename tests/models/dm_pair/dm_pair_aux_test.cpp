// Auxiliary pair kernels: unit sigma blocks against the hybrid kernels at
// 45 degrees, the pi block of the unit kernel, pi alignment (pi block kept,
// sign conventions met) and pi start vectors against the eigenvalues they
// promise.
#include "models/dm_pair/dm_pair_aux.hpp"

#include "models/dm_pair/dm_block_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace dm_pair_aux_test {
namespace {

const double kRa[3] = {0.3, -0.2, 0.4}, kRb[3] = {1.1, 0.9, -0.5};

void bond(double* ub, const double* Ra, const double* Rb) {
  const double d[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  ub[0] = d[2] / r, ub[1] = d[0] / r, ub[2] = d[1] / r;
}
void pi_block(double* Pi, const double* q, const double* Ra, const double* Rb) {
  const double cs[2] = {1, 0};
  double other[10];
  dm_pair2_blocks(Pi, other, {0.0, cs, cs, q}, Ra, Rb);
}
// Pi (p-p part) times a vector over (z, x, y).
void apply(double* out, const double* Pi, const double* v) {
  const double M[9] = {Pi[2], Pi[4], Pi[7], Pi[4], Pi[5], Pi[8], Pi[7], Pi[8], Pi[9]};
  for (int i = 0; i < 3; ++i) out[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
}

TEST(DmPairAux, UnitBlocks) {
  // Equal s and p weight is the hybrid at 45 degrees with t^2 doubled.
  const double t = 0.7, cs[2] = {std::sqrt(0.5), std::sqrt(0.5)}, q[3] = {0.2, -0.4, 0.5};
  double B[10], Ba[10], Bb[10], Pi[10], Ua[10], Ub[10], Ref[10];
  dm_pair_sigma_unit(B, t, kRa, kRb);
  dm_pair1_blocks(Ba, Bb, {t * std::sqrt(2.0), cs}, kRa, kRb);
  for (int m = 0; m < 10; ++m) EXPECT_NEAR(B[m], Bb[m], 1e-15);
  const double tq[4] = {t, q[0], q[1], q[2]};
  dm_pair2_blocks_unit(Pi, Ua, Ub, tq, kRa, kRb);
  dm_pair2_blocks(Ba, Bb, {t * std::sqrt(2.0), cs, cs, q}, kRa, kRb);
  pi_block(Ref, q, kRa, kRb);
  for (int m = 0; m < 10; ++m) {
    EXPECT_NEAR(Pi[m], Ref[m], 1e-15);
    EXPECT_NEAR(Ua[m] + Pi[m], Ba[m], 1e-15);
    EXPECT_NEAR(Ub[m] + Pi[m], Bb[m], 1e-15);
  }
}

TEST(DmPairAux, PiAlign) {
  double ub[3];
  bond(ub, kRa, kRb);
  const double q0[3] = {0.2, -0.4, 0.5};
  double Pi0[10];
  pi_block(Pi0, q0, kRa, kRb);
  double q[3] = {q0[0], q0[1], q0[2]};
  dm_pi_align(q, q0, kRa, kRb);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], q0[k]);
  const double neg[3] = {-q0[0], -q0[1], -q0[2]};
  dm_pi_align(q, neg, kRa, kRb);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], -q0[k], 1e-15);
  // A reference with the bond part reflected: the result agrees with it
  // (both products not negative) and keeps the pi block, also with the ends
  // exchanged.
  for (int swap = 0; swap < 2; ++swap) {
    const double* A = swap ? kRb : kRa;
    const double* B = swap ? kRa : kRb;
    const double g0 = q0[0] * ub[0] + q0[1] * ub[1] + q0[2] * ub[2];
    double ref[3], x[3] = {q0[0], q0[1], q0[2]}, Pi[10];
    for (int k = 0; k < 3; ++k) ref[k] = q0[k] - 2 * g0 * ub[k] + 0.1 * (k == 1);
    dm_pi_align(x, ref, A, B);
    const double gx = x[0] * ub[0] + x[1] * ub[1] + x[2] * ub[2];
    const double gr = ref[0] * ub[0] + ref[1] * ub[1] + ref[2] * ub[2];
    double perp = 0;
    for (int k = 0; k < 3; ++k) perp += (x[k] - gx * ub[k]) * (ref[k] - gr * ub[k]);
    EXPECT_GE(perp, 0.0);
    EXPECT_GE(gx * gr, 0.0);
    pi_block(Pi, x, kRa, kRb);
    for (int m = 0; m < 10; ++m) EXPECT_NEAR(Pi[m], Pi0[m], 1e-15);
  }
}

TEST(DmPairAux, PiGuess) {
  double ub[3];
  bond(ub, kRa, kRb);
  // A partner block whose p part across the bond is anisotropic.
  const double B[10] = {0.9, 0.1, 0.8, -0.2, 0.15, 0.3, 0.05, -0.1, 0.2, 0.55};
  double q[3];
  dm_pi_guess(B, q, kRa, kRb, 0.0);
  for (double x : q) EXPECT_EQ(x, 0.0);
  dm_pi_guess(B, q, kRa, kRb, 2.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], ub[k], 1e-15);
  // Across the bond, the pi block has v^2 (v <= 1) or 1 (1 <= v <= 2)
  // along the chosen direction and 0 or (v - 1)^2 in the other.
  for (double v : {0.6, 1.0, 1.5}) {
    dm_pi_guess(B, q, kRa, kRb, v);
    const double g = q[0] * ub[0] + q[1] * ub[1] + q[2] * ub[2];
    double e1[3], n = 0;
    for (int k = 0; k < 3; ++k) e1[k] = q[k] - g * ub[k], n += e1[k] * e1[k];
    n = std::sqrt(n);
    for (double& x : e1) x /= n;
    const double e2[3] = {ub[1] * e1[2] - ub[2] * e1[1], ub[2] * e1[0] - ub[0] * e1[2],
                          ub[0] * e1[1] - ub[1] * e1[0]};
    double Pi[10], o1[3], o2[3], o0[3];
    pi_block(Pi, q, kRa, kRb);
    apply(o1, Pi, e1);
    apply(o2, Pi, e2);
    apply(o0, Pi, ub);
    const double l1 = v <= 1 ? v * v : 1.0, l2 = v <= 1 ? 0.0 : (v - 1) * (v - 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(o1[k], l1 * e1[k], 1e-14) << v;
      EXPECT_NEAR(o2[k], l2 * e2[k], 1e-14) << v;
      EXPECT_NEAR(o0[k], 0.0, 1e-14) << v;
    }
    // e1 is the direction across the bond that B's p part fills least.
    const double M[9] = {B[2], B[4], B[7], B[4], B[5], B[8], B[7], B[8], B[9]};
    auto form = [&](const double* x) {
      double s = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += x[i] * M[3 * i + j] * x[j];
      return s;
    };
    EXPECT_LE(form(e1), form(e2) + 1e-14);
  }
  // A nearly isotropic part across the bond: q = v ub / 2.
  double Iso[10] = {1, 0, 0.5, 0, 0, 0.5, 0, 0, 0, 0.5};
  dm_pi_guess(Iso, q, kRa, kRb, 1.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], 0.5 * ub[k], 1e-15);
}

TEST(DmPairAux, LineKernels) {
  // Along the line the blocks are quadratic in s: value, slope and
  // curvature from blocks at s = -1, 0, 1.
  const double cs_a[2] = {std::cos(0.8), std::sin(0.8)}, cs_b[2] = {std::cos(1.2), std::sin(1.2)};
  const double tq[4] = {0.7, 0.2, -0.4, 0.5}, dtq[4] = {0.3, -0.1, 0.25, 0.4};
  double Ea[30], Eb[30], E1a[3], E1b[30];
  dm_pair2_blocks_line(Ea, Eb, tq, dtq, cs_a, cs_b, kRa, kRb);
  dm_pair1_blocks_line(E1a, E1b, tq[0], dtq[0], cs_b, kRa, kRb);
  auto at = [&](double s, double* A, double* B, double* A1, double* B1) {
    const double q[3] = {tq[1] + s * dtq[1], tq[2] + s * dtq[2], tq[3] + s * dtq[3]};
    dm_pair2_blocks(A, B, {tq[0] + s * dtq[0], cs_a, cs_b, q}, kRa, kRb);
    dm_pair1_blocks(A1, B1, {tq[0] + s * dtq[0], cs_b}, kRa, kRb);
  };
  double Am[10], Bm[10], A0[10], B0[10], Ap[10], Bp[10];
  double am[1], bm[10], a0[1], b0[10], ap[1], bp[10];
  at(-1, Am, Bm, am, bm);
  at(0, A0, B0, a0, b0);
  at(1, Ap, Bp, ap, bp);
  for (int m = 0; m < 10; ++m) {
    EXPECT_NEAR(Ea[m], A0[m], 1e-15);
    EXPECT_NEAR(Ea[10 + m], 0.5 * (Ap[m] - Am[m]), 1e-14);
    EXPECT_NEAR(Ea[20 + m], Ap[m] + Am[m] - 2 * A0[m], 1e-14);
    EXPECT_NEAR(Eb[10 + m], 0.5 * (Bp[m] - Bm[m]), 1e-14);
    EXPECT_NEAR(Eb[20 + m], Bp[m] + Bm[m] - 2 * B0[m], 1e-14);
    EXPECT_NEAR(E1b[10 + m], 0.5 * (bp[m] - bm[m]), 1e-14);
    EXPECT_NEAR(E1b[20 + m], bp[m] + bm[m] - 2 * b0[m], 1e-14);
  }
  EXPECT_NEAR(E1a[0], tq[0] * tq[0], 1e-15);
  EXPECT_NEAR(E1a[1], 2 * tq[0] * dtq[0], 1e-15);
  EXPECT_NEAR(E1a[2], 2 * dtq[0] * dtq[0], 1e-15);
}

} // namespace
}  // namespace dm_pair_aux_test
} // namespace talvero
