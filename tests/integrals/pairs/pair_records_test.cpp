/*
 * Tests the builders of primitive pair and one-centre record lists by walking the shell sets again
 * in the order the lists must have, recomputing which records survive, their prefactor K and where
 * their buffers begin. The fixture puts two small contracted shell sets on the runtime's memory
 * stack, and lists built from them are released through their first pointer. Buffer positions are
 * followed with a running pointer or as differences between neighbours, so a wrong length shows up
 * at the next record.
 */
#include "integrals/pairs/pair_records.hpp"

#include "../estimate_test_support.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace pair_records_test {
namespace {

using test::make_shell_set;

class PairRecords : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 4);
    // Set 1: s (two primitives), p (sharing 0.5), d. Set 2: s, p, no d.
    s1 = make_shell_set({{0, {{3.0, 0.2}, {0.5, -0.9}}}, {1, {{0.5, 0.6}, {0.2, 0.3}}}, {2, {{4.0, 1.5}}}});
    s2 = make_shell_set({{0, {{1.0, 0.7}, {0.25, 0.01}}}, {1, {{1.0, -2.0}}}});
  }
  // Passing s1 alone is enough because s2 and later sets were pushed after it; the order of
  // allocation in SetUp therefore matters.
  void TearDown() override { mem(s1, 0, -1); }
  // Reads the remaining stack space, so that equal values before and after a call show that it
  // left nothing allocated.
  static std::int64_t stack_left() {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    return left;
  }
  // Number of monomials x^i y^j z^k of total degree at most n, e.g. t(1) = 4 and t(3) = 4*5*6/6 =
  // 20. The cast comes first so that the whole product is 64-bit.
  static std::int64_t t(int n) { return static_cast<std::int64_t>(n + 1) * (n + 2) * (n + 3) / 6; }
  shell_set_rec* s1 = nullptr;
  shell_set_rec* s2 = nullptr;
  const double R1[3] = {0.0, 0.3, -0.2};
  const double R2[3] = {1.1, -0.4, 0.6};
};

// The table runs over shells fastest, with stride ns. A zero means that shell sh does not use
// exponent e.
double coef(const shell_set_rec* s, int e, int sh) { return s->c1[e * s->ns + sh]; }

// Reference prefactor 2 pi^2.5 exp(-a1 a2 d2 / p) / p^1.5 with p = a1 + a2. For R1 and R2 of the
// fixture d2 = 1.21 + 0.49 + 0.64 = 2.34; for equal centres the exponential is 1.
double expected_K(double a1, double a2, const double* R1, const double* R2) {
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (R1[k] - R2[k]) * (R1[k] - R2[k]);
  const double p = a1 + a2;
  return 2 * std::pow(M_PI, 2.5) * std::exp(-a1 * a2 * d2 / p) / std::pow(p, 1.5);
}

TEST_F(PairRecords, ByShellTableCountsAndBuffers) {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  gint_pairs_by_shell(&table, &counts, s1, s2, R1, R2, 0.0, 1, 7);
  const int ns1 = s1->ns, ns2 = s2->ns;
  double* expect_buf = table[0][0].buf;
  int total = 0;
  for (int b = 0; b < ns2; ++b)
    for (int a = 0; a < ns1; ++a) {
      // Shells of set 1 run fastest. The last slot also reads table[slot + 1], so the table needs
      // one closing pointer beyond its ns1 * ns2 slots.
      const int slot = b * ns1 + a;
      const int L1 = s1->shell_l[a], L2 = s2->shell_l[b];
      ASSERT_EQ(table[slot + 1] - table[slot], counts[slot]);
      int k = 0;
      for (int e2 = 0; e2 < s2->ne; ++e2) {
        if (coef(s2, e2, b) == 0.0) continue;
        for (int e1 = 0; e1 < s1->ne; ++e1) {
          if (coef(s1, e1, a) == 0.0) continue;
          const prim_pair_rec& r = table[slot][k++];
          EXPECT_EQ(r.ia, e1);
          EXPECT_EQ(r.ib, e2);
          EXPECT_EQ(r.Lsum, L1 + L2 + 1);
          const double K = expected_K(s1->exponent[e1], s2->exponent[e2], R1, R2);
          EXPECT_NEAR(r.K, K, 1e-14 * K);
          EXPECT_EQ(r.buf, expect_buf);
          // Room for 7 sets of angular components times t(Lsum): an s-s pair takes 1 * 1 * 4 * 7 =
          // 28 doubles. The pointer is not reset between slots, so buffers must stay contiguous
          // across them.
          expect_buf += (2 * L1 + 1) * (2 * L2 + 1) * t(L1 + L2 + 1) * 7;
        }
      }
      EXPECT_EQ(k, counts[slot]);
      total += k;
    }
  EXPECT_LE(total, s1->npairs * s2->npairs);
  EXPECT_EQ(table[0][total].buf, expect_buf); // spare record: end of the buffers
  mem(table, 0, -1);
}

// Same centre, threshold above every |m1 m2 K|: the by-L builders keep every
// pair, the by-shell builder none.
TEST_F(PairRecords, SameCentreException) {
  // The same shells with tiny coefficients: every |m1 m2 K| < 1e-6 < thr.
  const shell_set_rec* t1 = make_shell_set({{0, {{3.0, 2e-5}, {0.5, -9e-5}}},
                                            {1, {{0.5, 6e-5}, {0.2, 3e-5}}},
                                            {2, {{4.0, 1.5e-4}}}});
  const shell_set_rec* t2 = make_shell_set({{0, {{1.0, 7e-5}, {0.25, 1e-6}}}, {1, {{1.0, -2e-4}}}});
  const double thr = 1e-3;
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  gint_pairs_by_shell(&table, &counts, t1, t2, R1, R1, thr, 0, 1);
  for (int k = 0; k < t1->ns * t2->ns; ++k) EXPECT_EQ(counts[k], 0);
  mem(table, 0, -1);

  // Indexed by 10 * L2 + L1, so slot 12 below means L1 = 2, L2 = 1.
  prim_pair_rec* slots[100] = {};
  int nslot[100] = {};
  gint_pairs_by_l(slots, nslot, t1, t2, R1, R1, thr, 0, 1);
  ASSERT_NE(slots[0], nullptr);
  // (L1, L2) = (1, 0): set 1 p exponents {0.5, 0.2} times set 2 s exponents {1.0, 0.25}.
  EXPECT_EQ(nslot[10 * 0 + 1], 4);
  EXPECT_EQ(nslot[10 * 1 + 2], 1); // d (4.0) with p (1.0)
  mem(slots[0], 0, -1);

  prim_pair_rec* head = nullptr;
  int n = -1;
  gint_pairs_lblock(&head, &n, t1, t2, R1, R1, thr, 2, 1, 0, 1);
  EXPECT_EQ(n, 1);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head[0].ia, 3); // exponent 4.0 is the last of set 1
  mem(head, 0, -1);
}

// A pair with u exactly at the cut-off survives; just above it, it does not.
TEST_F(PairRecords, CutoffIsInclusive) {
  const shell_set_rec* one = make_shell_set({{0, {{1.0, 1.0}}}});
  // With both exponents 1, u = a1 a2 d2 / p = 100 / 2 = 50 at distance 10, and about 50.00001 at
  // 10.000001.
  const double O[3] = {0, 0, 0}, at50[3] = {10.0, 0, 0}, beyond[3] = {10.000001, 0, 0};
  prim_pair_rec* head = nullptr;
  int n = -1;
  gint_pairs_lblock(&head, &n, one, one, O, at50, 0.0, 0, 0, 0, 1);
  EXPECT_EQ(n, 1);
  mem(head, 0, -1);
  // Taken after the first list is released, so the comparison below covers the empty result alone.
  const std::int64_t before = stack_left();
  gint_pairs_lblock(&head, &n, one, one, O, beyond, 0.0, 0, 0, 0, 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(stack_left(), before);
}

TEST_F(PairRecords, LBlockWithoutShellsOfLIsNull) {
  const std::int64_t before = stack_left();
  // A non-null start value, like n = -1, proves that the call itself writes the empty result.
  prim_pair_rec* head = reinterpret_cast<prim_pair_rec*>(1);
  int n = -1;
  gint_pairs_lblock(&head, &n, s2, s1, R1, R2, 0.0, 2, 0, 0, 1); // set 1 = s2 has no d
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(stack_left(), before);
}

// By-L groups lie back to back in slot order with contiguous buffers across
// group boundaries, and the measure test drops exactly the small pairs.
TEST_F(PairRecords, ByLGroupsAndScreening) {
  prim_pair_rec* slots[100] = {};
  int nslot[100] = {};
  const double thr = 0.05;
  gint_pairs_by_l(slots, nslot, s1, s2, R1, R2, thr, 2, 2);
  // Largest |coefficient| of exponent e over the shells of momentum L; 0 if none of them uses it,
  // which excludes the pair whatever the threshold.
  const auto measure = [](const shell_set_rec* s, int e, int L) {
    double m = 0;
    if (L > s->lmax) return 0.0;
    for (int sh = s->l_first[L]; sh < s->l_first[L + 1]; ++sh) m = std::max(m, std::fabs(coef(s, e, sh)));
    return m;
  };
  prim_pair_rec* next = slots[0];
  double* buf = slots[0][0].buf;
  for (int L2 = 0; L2 <= s2->lmax; ++L2)
    for (int L1 = 0; L1 <= s1->lmax; ++L1) {
      const int slot = 10 * L2 + L1;
      // Checked for empty groups too: their pointer must equal the start of the next group.
      EXPECT_EQ(slots[slot], next);
      int k = 0;
      for (int e2 = 0; e2 < s2->ne; ++e2)
        for (int e1 = 0; e1 < s1->ne; ++e1) {
          const double m1 = measure(s1, e1, L1), m2 = measure(s2, e2, L2);
          if (m1 == 0 || m2 == 0) continue;
          const double K = expected_K(s1->exponent[e1], s2->exponent[e2], R1, R2);
          // Strict, so a pair equal to the threshold stays. Exponents 3.0 and 0.25 in the s-s
          // group give 0.2 * 0.01 * 3.48 = 0.007 and are dropped; 3.0 and 1.0 give 0.14 * 0.756 =
          // 0.106 and stay.
          if (std::fabs(m1 * m2 * K) < thr) continue;
          ASSERT_LT(k, nslot[slot]);
          const prim_pair_rec& r = slots[slot][k++];
          EXPECT_EQ(r.ia, e1);
          EXPECT_EQ(r.ib, e2);
          EXPECT_EQ(r.buf, buf);
          buf += (2 * L1 + 1) * (2 * L2 + 1) * t(L1 + L2 + 2) * 2;
        }
      EXPECT_EQ(k, nslot[slot]);
      next += nslot[slot];
    }
  mem(slots[0], 0, -1);
}

TEST_F(PairRecords, FromArrays) {
  const double e1[3] = {1.0, 0.3, 7.0}, e2[2] = {0.5, 2.0};
  const double m1[3] = {1.0, 0.0, 1.0}, m2[2] = {1.0, 1.0};
  prim_pair_rec* head = nullptr;
  int n = -1;
  gint_pairs_from_arrays(&head, &n, R1, R2, e1, e2, 1e-12, m1, m2, 3, 2, 1, 2, 0, 1);
  ASSERT_EQ(n, 4); // the zero measure drops exponent 0.3
  // Indices refer to the input arrays, not to the surviving exponents, hence 2 rather than 1 after
  // the drop. The second array is the outer loop.
  const int order[4][2] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(head[k].ia, order[k][0]);
    EXPECT_EQ(head[k].ib, order[k][1]);
    // At k = 3 this reads the spare record behind the list, which marks the end of the last
    // buffer.
    EXPECT_EQ(head[k + 1].buf - head[k].buf, 3 * 5 * t(3));
  }
  mem(head, 0, -1);
  gint_pairs_from_arrays(&head, &n, R1, R2, e1, e2, 1e-12, m1, m2, 3, 0, 1, 2, 0, 1);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(n, 0);
}

TEST_F(PairRecords, OneCentreLists) {
  // By shell: records per (shell, exponent with nonzero coefficient).
  prim_centre_rec** table = nullptr;
  int* counts = nullptr;
  gint_onecentre_by_shell(&table, &counts, s1, R1, 1, 3);
  int total = 0;
  for (int s = 0; s < s1->ns; ++s) {
    const int L = s1->shell_l[s];
    int k = 0;
    for (int e = 0; e < s1->ne; ++e) {
      if (coef(s1, e, s) == 0.0) continue;
      const prim_centre_rec& r = table[s][k++];
      const double a = s1->exponent[e];
      EXPECT_EQ(r.p, a);
      EXPECT_NEAR(r.K, 2 * std::pow(M_PI, 2.5) / std::pow(a, 1.5), 1e-14 * r.K);
      // Unlike in the pair records, the extra order 1 passed to the builder does not enter Lsum;
      // it only enlarges the buffer, as t(L + 1) below shows.
      EXPECT_EQ(r.Lsum, L);
      EXPECT_EQ(r.ia, e);
      EXPECT_EQ(r.P[1], R1[1]);
      EXPECT_EQ((&r)[1].buf - r.buf, (2 * L + 1) * t(L + 1) * 3);
    }
    EXPECT_EQ(k, counts[s]);
    EXPECT_EQ(table[s + 1] - table[s], k);
    total += k;
  }
  EXPECT_EQ(total, s1->npairs);
  mem(table, 0, -1);

  // By L, and the L block of an s shell with one double per record.
  prim_centre_rec* byl[4] = {};
  // One count per L = 0..2, while byl has a fourth entry for the end pointer, giving 2 + 2 + 1 = 5
  // records in all.
  int nbyl[3] = {};
  gint_onecentre_by_l(byl, nbyl, s1, R1, 1);
  EXPECT_EQ(nbyl[0], 2);
  EXPECT_EQ(nbyl[1], 2);
  EXPECT_EQ(nbyl[2], 1);
  EXPECT_EQ(byl[3] - byl[0], 5);
  mem(byl[0], 0, -1);

  prim_centre_rec* head = nullptr;
  int n = -1;
  gint_onecentre_lblock(&head, &n, s2, R2, 0, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(head[1].buf - head[0].buf, 1);
  // Again the spare record: head[2] lies one past the two real ones.
  EXPECT_EQ(head[2].buf - head[1].buf, 1);
  mem(head, 0, -1);
}

} // namespace
}  // namespace pair_records_test
} // namespace talvero
