// Site polarisability blocks: the closed forms of the three charge laws at
// their end points, charge derivatives against finite differences, blocks
// dealt to the polarisable atoms only, the products of every mode against
// dense products written here, and a missing "qa" entry or an undefined
// law refused.
#include "models/mm_terms/mm_site_polarisability.hpp"

#include "mm_term_fixtures.hpp"
#include "runtime/memory_stack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>
#include <vector>

namespace talvero::mm_site_polarisability_test {
namespace {

// Types of every law: T0 nh = 0, T1 nh = 1, T2 nh = 2 (b = 2), T3 nh = 3
// with b = 2.5; T4 has a pa entry but no qa entry.
const char* const kParams = R"(ta
 1 T0
 2 T1
 3 T2
 4 T3
 5 T4
qa { cq } T0 1.0 T1 0.8 T2 -1.2 T3 1.5
pa { h b L1 nh } T0 3.0 0 1 0 T1 4.5 0 1 1 T2 6.0 2 1 2 T3 2.4 2.5 1 3 T4 1.0 0 1 0
)";

class MmSitePolarisability : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    for (const char* name : {"T0", "T1", "T2", "T3"}) types.push_back(test::mm_type_of(r, name));
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  // alpha, alpha', alpha'' of one atom of type t at charge q.
  std::vector<double> law(int t, double q) {
    const int L1 = 1;
    double A[6], dA[6], d2A[6];
    mm_pol_blocks(A, dA, d2A, &q, &t, &L1, r, 1);
    for (int k : {1, 3, 4}) EXPECT_EQ(A[k], 0.0);
    EXPECT_EQ(A[0], A[2]);
    EXPECT_EQ(A[0], A[5]);
    return {A[0], dA[0], d2A[0]};
  }
  mmdata_rec* r = nullptr;
  std::vector<int> types;
};

TEST_F(MmSitePolarisability, ChargeLawsAndTheirDerivatives) {
  struct Case {
    int type;
    double q, alpha, d1, d2;
  };
  // a0 = h/3; at q = cq the linear law vanishes, the quadratic law keeps
  // only alpha'' = 2 a0 / cq^2.
  const Case cases[] = {
      {0, 0.4, 1.0, 0.0, 0.0},
      {1, 0.8, 0.0, -1.5 / 0.8, 0.0},
      {1, 0.0, 1.5, -1.5 / 0.8, 0.0},
      {2, -1.2, 0.0, 0.0, 2.0 * 2.0 / 1.44},
      {3, 0.0, 0.8, -0.8 * 2.5 / 1.5, 0.8 * 2.5 * 1.5 / 2.25},
  };
  for (const Case& c : cases) {
    const std::vector<double> v = law(types[c.type], c.q);
    EXPECT_NEAR(v[0], c.alpha, 1e-14) << c.type;
    EXPECT_NEAR(v[1], c.d1, 1e-14) << c.type;
    EXPECT_NEAR(v[2], c.d2, 1e-14) << c.type;
  }
  // Charge derivatives of every law inside its range.
  for (int t = 0; t < 4; ++t)
    for (double q : {-0.3, 0.2}) {
      const double h = 1e-4;
      const std::vector<double> v = law(types[t], q), p = law(types[t], q + h),
                                m = law(types[t], q - h);
      EXPECT_NEAR(v[1], (p[0] - m[0]) / (2 * h), 1e-7) << t << " " << q;
      EXPECT_NEAR(v[2], (p[1] - m[1]) / (2 * h), 1e-7) << t << " " << q;
    }
}

TEST_F(MmSitePolarisability, ProductsOfEveryMode) {
  // Atoms 0, 2, 3 polarisable: blocks 0, 1, 2; atom 1 owns nothing.
  const int n = 4, c = 9, ncol = 2;
  const std::vector<int> L1{1, 0, 1, 1};
  const std::vector<int> type{types[1], types[0], types[3], types[2]};
  const std::vector<double> q{0.3, 9.9, -0.4, 0.5};
  std::vector<double> A(18), dA(18);
  mm_pol_blocks(A.data(), dA.data(), nullptr, q.data(), type.data(), L1.data(), r, n);
  const int owner[3] = {0, 2, 3};
  for (int p = 0; p < 3; ++p)
    EXPECT_NEAR(A[6 * p], law(type[owner[p]], q[owner[p]])[0], 1e-15) << p;
  // General symmetric blocks for the products.
  std::vector<double> B(18);
  for (int k = 0; k < 18; ++k) B[k] = 0.3 + 0.1 * std::sin(1.9 * k);
  auto full = [&](int p, int a, int b) {
    const int i = a > b ? a : b, j = a > b ? b : a;
    return B[6 * p + i * (i + 1) / 2 + j];
  };
  std::vector<double> V(c * ncol), Wa(n * ncol), Ws(c);
  for (int k = 0; k < c * ncol; ++k) V[k] = std::cos(0.7 * k + 0.1);
  for (int k = 0; k < n * ncol; ++k) Wa[k] = 0.5 - 0.2 * k;
  for (int k = 0; k < c; ++k) Ws[k] = std::sin(1.1 * k + 0.3);
  const double x = -0.5;

  std::vector<double> out(c * ncol, 1.0), out_w(c * ncol, 1.0), out_0(n * ncol, 1.0);
  mm_pol_apply(B.data(), V.data(), nullptr, out.data(), L1.data(), n, x, ncol, 1);
  mm_pol_apply(B.data(), V.data(), Wa.data(), out_w.data(), L1.data(), n, x, ncol, 2);
  mm_pol_apply(B.data(), V.data(), Ws.data(), out_0.data(), L1.data(), n, x, ncol, 0);
  std::vector<double> untouched(c, 2.0);
  mm_pol_apply(B.data(), V.data(), nullptr, untouched.data(), L1.data(), n, x, 1, -1);
  for (double v : untouched) EXPECT_EQ(v, 2.0);
  for (int k = 0; k < ncol; ++k)
    for (int p = 0; p < 3; ++p) {
      double dot = 0.0;
      for (int a = 0; a < 3; ++a) {
        double bv = 0.0, bv0 = 0.0, bw = 0.0;
        for (int b = 0; b < 3; ++b) {
          bv += full(p, a, b) * V[k * c + 3 * p + b];
          bv0 += full(p, a, b) * V[3 * p + b];
          bw += full(p, a, b) * Ws[3 * p + b];
        }
        EXPECT_NEAR(out[k * c + 3 * p + a], 1.0 + x * bv, 1e-14);
        EXPECT_NEAR(out_w[k * c + 3 * p + a], 1.0 + x * Wa[k * n + owner[p]] * bv0, 1e-14);
        dot += V[k * c + 3 * p + a] * bw;
      }
      EXPECT_NEAR(out_0[k * n + owner[p]], 1.0 + x * dot, 1e-14);
    }
  EXPECT_EQ(out_0[1], 1.0);
  EXPECT_EQ(out_0[n + 1], 1.0);
}

TEST_F(MmSitePolarisability, MissingEntryOrUndefinedLawIsRefused) {
  // T4 has no qa entry; T3 (b = 2.5, cq = 1.5) has no real law beyond cq.
  const struct {
    const char* type;
    double q;
    const char* message;
  } cases[] = {{"T4", 0.0, "type T4 has no qa entry"},
               {"T3", 2.0, "polarisability of type T3 undefined at charge 2.000000"}};
  for (const auto& c : cases) {
    const int t = test::mm_type_of(r, c.type), L1 = 1;
    double A[6];
    EXPECT_EXIT(
        {
          dup2(2, 1); // the message goes to standard output
          mm_pol_blocks(A, nullptr, nullptr, &c.q, &t, &L1, r, 1);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

} // namespace
} // namespace talvero::mm_site_polarisability_test
