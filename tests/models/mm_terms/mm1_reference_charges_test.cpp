// Theory MM_1 reference charges and point potentials: plain model and
// start values by their closed forms; integer charge levels against a
// brute-force minimum over all integer assignments, the tie rule and the
// refusals; equalised charges by their stationarity, the equal-curvature
// closed form and the refusal of a zero curvature; level pair shifts of the
// constant and peaked forms; point potentials by 1/r and the scaling and
// rotation invariance of the moment potentials.
#include "models/mm_terms/mm1_reference_charges.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

namespace talvero::mm1_reference_charges_test {
namespace {

const char *const kParams = R"(ta
  1 H
  6 C
  8 O
  7 N
fa { s r0 } H 0.8 6.0 C 3.5 7.0 O 1.7 6.5
qa { cq q uq vq c6 mq nq } H 0.9 0.2 -0.3 1.1 2.5 1 0  C 3.8 0.05 -0.1 0.6 15 2 -2
qa { cq q uq vq c6 mq nq } O 6.1 -0.4 0.4 0.9 9.0 0 -2  N 4.9 -0.1 0.3 0.9 11 1 -1
yb { u v a o k } O 1 H 0.05 -0.02 0 0 0  H 1 O 0.03 0.01 1.2 1.9 1  C 0 O 0.07 0.04 1.0 2.5 1
)";

class MmReferenceChargesMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    H = test::mm_type_of(r, "H");
    C = test::mm_type_of(r, "C");
    O = test::mm_type_of(r, "O");
    N = test::mm_type_of(r, "N");
  }
  mmdata_rec *r = nullptr;
  int H = 0, C = 0, O = 0, N = 0;
};

TEST_F(MmReferenceChargesMm1, PlainModelStartValuesAndDispersionSum) {
  const std::vector<int> type = {O, H, N}, formal = {-1, 0, 1};
  std::vector<double> qb(3), cq(3), Cn(3);
  mm_reference_charges(qb.data(), cq.data(), type.data(), formal.data(), r, 3);
  EXPECT_DOUBLE_EQ(qb[0], -1.4);
  EXPECT_DOUBLE_EQ(qb[1], 0.2);
  EXPECT_DOUBLE_EQ(qb[2], 0.9);
  EXPECT_DOUBLE_EQ(cq[0], 6.1);
  mm_coordination_start(Cn.data(), type.data(), r, 3);
  EXPECT_DOUBLE_EQ(Cn[0], -1.7);
  EXPECT_DOUBLE_EQ(Cn[1], -0.8);
  EXPECT_DOUBLE_EQ(Cn[2], 0.0); // N has no fa entry
  const std::vector<double> cp = {0.5, -2.0, 1.5};
  double d = 0.0;
  mm_dispersion_sum(&d, cp.data(), type.data(), r, 3);
  EXPECT_DOUBLE_EQ(d, -(9.0 * 0.5 - 2.5 * 2.0 + 11.0 * 1.5));
}

TEST_F(MmReferenceChargesMm1, IntegerChargesMinimiseTheLevelEnergy) {
  const std::vector<int> type = {C, O, H, N, O};
  const int n = 5;
  std::vector<double> uq(n), vq(n), cq(n);
  mm_level_parameters(cq.data(), uq.data(), vq.data(), type.data(), r, n);
  const int mq[5] = {2, 0, 1, 1, 0}, nq[5] = {-2, -2, 0, -1, -2};
  for (int Q = -7; Q <= 4; ++Q) {
    std::vector<int> q(n, 99);
    const int status = mm_integer_charges(q.data(), uq.data(), vq.data(), type.data(), r, n, Q);
    if (Q > 4 || Q < -7)
      continue;
    ASSERT_EQ(status, 0) << Q;
    EXPECT_EQ(std::accumulate(q.begin(), q.end(), 0), Q);
    // Brute force: the energy of an assignment sums its filled levels.
    auto cost = [&](const std::vector<int> &a) {
      double e = 0.0;
      for (int i = 0; i < n; ++i)
        for (int c = a[i]; c < mq[i]; ++c)
          e += -uq[i] - c * vq[i];
      return e;
    };
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> a(n);
    std::function<void(int)> walk = [&](int i) {
      if (i == n) {
        if (std::accumulate(a.begin(), a.end(), 0) == Q)
          best = std::min(best, cost(a));
        return;
      }
      for (a[i] = nq[i]; a[i] <= mq[i]; ++a[i])
        walk(i + 1);
    };
    walk(0);
    EXPECT_NEAR(cost(q), best, 1e-12) << Q;
  }
  std::vector<int> q(n, 0);
  EXPECT_EQ(mm_integer_charges(q.data(), uq.data(), vq.data(), type.data(), r, n, 5), 1);
  EXPECT_EQ(mm_integer_charges(q.data(), uq.data(), vq.data(), type.data(), r, n, -8), 1);
  // Total charge at the sum of mq: nothing filled.
  ASSERT_EQ(mm_integer_charges(q.data(), uq.data(), vq.data(), type.data(), r, n, 4), 0);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(q[i], mq[i]);
  // Two identical atoms, one level to fill: the first takes it.
  const std::vector<int> two = {H, H};
  const std::vector<double> u2 = {0.2, 0.2}, v2 = {1.0, 1.0};
  std::vector<int> q2(2);
  ASSERT_EQ(mm_integer_charges(q2.data(), u2.data(), v2.data(), two.data(), r, 2, 1), 0);
  EXPECT_EQ(q2[0], 0);
  EXPECT_EQ(q2[1], 1);
}

TEST_F(MmReferenceChargesMm1, EqualisedChargesAndTheirRefusal) {
  const std::vector<double> uq = {0.4, -0.3, 0.1, 0.25}, vq = {0.9, 1.4, 0.7, 1.1};
  std::vector<double> q(4);
  mm_equalised_charges(q.data(), uq.data(), vq.data(), 4, -1);
  EXPECT_NEAR(std::accumulate(q.begin(), q.end(), 0.0), -1.0, 1e-14);
  for (int i = 1; i < 4; ++i)
    EXPECT_NEAR(uq[i] + vq[i] * q[i], uq[0] + vq[0] * q[0], 1e-14) << i;
  const std::vector<double> same(4, 0.8);
  mm_equalised_charges(q.data(), uq.data(), same.data(), 4, 2);
  const double mean = std::accumulate(uq.begin(), uq.end(), 0.0) / 4;
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(q[i] - 0.5, (mean - uq[i]) / 0.8, 1e-14) << i;
  const std::vector<double> zero = {0.9, 0.0, 0.7, 1.1};
  EXPECT_EXIT(
      {
        dup2(2, 1); // the message goes to standard output
        mm_equalised_charges(q.data(), uq.data(), zero.data(), 4, 0);
      },
      ::testing::ExitedWithCode(1), "atom 2: charge curvature vq = 0");
}

TEST_F(MmReferenceChargesMm1, LevelPairShifts) {
  // O bonded to two H (constant O-side shifts; peaked H-side shifts) and a
  // C near partner beyond the C-O peak cut-off.
  test::MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.0);
  m.add(H, 1.9, 0.0, 0.0);   // at the H-O peak position o
  m.add(H, -0.3, 20.0, 0.0); // beyond the cut-off (6.25)
  m.add(C, 0.0, 0.0, 9.0);
  const int oh = mm_bond_rank(r, O, H, 1);
  m.bonds = {{0, 1, oh}, {0, 2, oh}};
  m.near = {{0, 3}};
  std::vector<double> uq(4, 0.0), vq(4, 0.0);
  mm_level_pair_shifts(uq.data(), vq.data(), m.lists(r));
  EXPECT_NEAR(uq[0], 2 * 0.05, 1e-15); // k = 0: whatever the distance
  EXPECT_NEAR(vq[0], 2 * -0.02, 1e-15);
  EXPECT_NEAR(uq[1], 0.03, 1e-14); // peak factor 1 at r = o
  EXPECT_NEAR(vq[1], 0.01, 1e-14);
  EXPECT_EQ(uq[2], 0.0);
  EXPECT_EQ(uq[3], 0.0);
}

TEST_F(MmReferenceChargesMm1, PointPotentials) {
  const std::vector<double> x = {0.0, 0.0, 0.0, 1.0, 2.0, -1.0};
  const std::vector<double> p = {3.0, 0.0, 0.0, 0.0, -2.0, 4.0};
  std::vector<double> G(4);
  mm_point_charge_potentials(G.data(), x.data(), p.data(), 2, 2);
  EXPECT_NEAR(G[0], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(G[1], 1.0 / std::sqrt(4.0 + 4.0 + 1.0), 1e-15);
  EXPECT_NEAR(G[2], 1.0 / std::sqrt(20.0), 1e-15);
  EXPECT_NEAR(G[3], 1.0 / std::sqrt(1.0 + 16.0 + 25.0), 1e-15);
  // One atom with ranks 1..3 and three points: per rank, r^(2l+2) times
  // the sum of squares is the same in every direction and at every
  // distance.
  const std::vector<double> a = {0.3, -0.2, 0.1};
  const std::vector<int> L = {3};
  const std::vector<double> pts = {2.3, -0.2, 0.1, 0.3, 4.8, 0.1, -2.0, 1.1, 3.5};
  std::vector<double> P(3 * 15);
  mm_point_moment_potentials(P.data(), a.data(), pts.data(), L.data(), 1, 3);
  for (int l = 1; l <= 3; ++l) {
    double ref = 0.0;
    for (int k = 0; k < 3; ++k) {
      double s = 0.0, r2 = 0.0;
      for (int c = 0; c < 3; ++c)
        r2 += (pts[3 * k + c] - a[c]) * (pts[3 * k + c] - a[c]);
      for (int m = 0; m < 2 * l + 1; ++m)
        s += P[15 * k + l * l - 1 + m] * P[15 * k + l * l - 1 + m];
      s *= std::pow(r2, l + 1);
      if (k == 0)
        ref = s;
      EXPECT_GT(s, 0.0);
      EXPECT_NEAR(s, ref, 1e-12 * ref) << "rank " << l << " point " << k;
    }
  }
}

} // namespace
} // namespace talvero::mm1_reference_charges_test
