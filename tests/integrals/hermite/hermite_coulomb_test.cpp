/*
 * Checks the recurrence that fills a Hermite Coulomb table from a sequence s and a vector P, the
 * gather sums that read such a table, the sign flip of odd orders and the fixed-length dot
 * products. References come from plain loops, closed forms or sums that can be done by hand. Many
 * comparisons are on the bits, so a reference has to add and multiply in the same order as the
 * routine it mirrors. One switch selects between two builds of the recurrence, and the tests that
 * change it end with it switched on.
 */
#include "integrals/hermite/hermite_coulomb.hpp"

#include "integrals/hermite/boys.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace hermite_coulomb_test {
namespace {

// One-to-one for indices 0 to 40, as 41 * 41 = 1681. Adding two codes adds their triples, which
// the gather tests rely on: 41 + 1681 = 1722 is (0, 1, 1).
constexpr int at(int t, int u, int v) { return t + 41 * u + 1681 * v; }
// Number of triples with t + u + v <= L: 1, 4, 10, 20 for L = 0 to 3. It is also the position of
// the first entry of order L + 1.
constexpr int ncomp(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

std::uint64_t bits(double x) {
  // Comparing bits tells 0.0 from -0.0, which == does not.
  std::uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

// An entry that still holds this value after a call counts as not written.
const double kMarker = -123456.789;

std::vector<double> marked_table() { return std::vector<double>(HERMITE_TABLE_DOUBLES, kMarker); }

// The textbook recurrence with one table per auxiliary index m, nothing in
// place: R^m_tuv from R^(m+1) along the first non-zero index.
std::vector<double> direct_recurrence(const double* s, const double* P, int n) {
  // When a pass starts, next holds R^(m+1) complete up to order n - m - 1, the highest order the
  // pass reads. After the last swap it holds m = 0; for n = 0 no pass runs and s[0] is the result.
  std::vector<double> next(HERMITE_TABLE_DOUBLES), cur(HERMITE_TABLE_DOUBLES);
  next[0] = s[n];
  for (int m = n - 1; m >= 0; --m) {
    const int top = n - m;
    for (int v = 0; v <= top; ++v)
      for (int u = 0; u + v <= top; ++u)
        for (int t = 0; t + u + v <= top; ++t) {
          // Index 1 is a case of its own because the second term would read index -1.
          double r;
          if (t > 0)
            r = t >= 2 ? P[0] * next[at(t - 1, u, v)] + (t - 1) * next[at(t - 2, u, v)]
                       : P[0] * next[at(t - 1, u, v)];
          else if (u > 0)
            r = u >= 2 ? P[1] * next[at(0, u - 1, v)] + (u - 1) * next[at(0, u - 2, v)]
                       : P[1] * next[at(0, u - 1, v)];
          else if (v > 0)
            r = v >= 2 ? P[2] * next[at(0, 0, v - 1)] + (v - 1) * next[at(0, 0, v - 2)]
                       : P[2] * next[at(0, 0, v - 1)];
          else
            r = s[m];
          cur[at(t, u, v)] = r;
        }
    std::swap(cur, next);
  }
  return next;
}

TEST(HermiteCoulomb, WorkedExampleOrderTwo) {
  // By hand, R(0,0,1) = 1.23 * -1.3 = -1.599 and R(0,0,2) = 1.23 * (1.23 * 2.9) - 1.3 = 3.08741.
  // The brackets in the expectations matter: the comparison is exact, and Z * Z * s[2] could round
  // differently.
  const double s[3] = {0.7, -1.3, 2.9};
  const double P[3] = {0.31, -0.57, 1.23};
  const double X = P[0], Y = P[1], Z = P[2];
  std::vector<double> R = marked_table();
  irec_hermite_r(R.data(), s, P, 2);
  EXPECT_EQ(R[at(0, 0, 2)], Z * (Z * s[2]) + s[1]);
  EXPECT_EQ(R[at(0, 1, 1)], Y * (Z * s[2]));
  EXPECT_EQ(R[at(1, 0, 1)], X * (Z * s[2]));
  EXPECT_EQ(R[at(0, 0, 1)], Z * s[1]);
  EXPECT_EQ(R[at(0, 2, 0)], Y * (Y * s[2]) + s[1]);
  EXPECT_EQ(R[at(1, 1, 0)], X * (Y * s[2]));
  EXPECT_EQ(R[at(0, 1, 0)], Y * s[1]);
  EXPECT_EQ(R[at(2, 0, 0)], X * (X * s[2]) + s[1]);
  EXPECT_EQ(R[at(1, 0, 0)], X * s[1]);
  EXPECT_EQ(R[at(0, 0, 0)], s[0]);
}

TEST(HermiteCoulomb, OrdersZeroAndOne) {
  const double s[2] = {1.5, -0.25};
  const double P[3] = {2.0, 3.0, 5.0};
  std::vector<double> R = marked_table();
  irec_hermite_r(R.data(), s, P, 0);
  EXPECT_EQ(R[0], 1.5);
  EXPECT_EQ(R[1], kMarker);
  R = marked_table();
  irec_hermite_r(R.data(), s, P, 1);
  EXPECT_EQ(R[0], 1.5);
  EXPECT_EQ(R[1], -0.5);
  EXPECT_EQ(R[41], -0.75);
  EXPECT_EQ(R[1681], -1.25);
  // Order 1 may touch just the value and the three first derivatives; a fifth entry without the
  // marker is a stray write.
  int written = 0;
  for (double r : R) written += r != kMarker;
  EXPECT_EQ(written, 4);
}

// Straight-line levels (plain and AVX2 builds) and loop levels against the
// direct recurrence, bit for bit; every entry beyond the order keeps its
// marker.
TEST(HermiteCoulomb, MatchesDirectRecurrenceBitForBit) {
  for (bool on : {false, true}) {
    irec_hermite_wide(on);
    // Seeded inside the loop, so both builds get the same numbers.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> U(-1.5, 1.5);
    for (int n : {3, 6, 8, 9, 17, 24, 40}) {
      std::vector<double> s(n + 1);
      for (double& x : s) x = U(rng);
      const double P[3] = {U(rng), U(rng), U(rng)};
      std::vector<double> R = marked_table();
      irec_hermite_r(R.data(), s.data(), P, n);
      const std::vector<double> D = direct_recurrence(s.data(), P, n);
      // The scan covers the whole index cube, not only the orders up to n, to find writes outside
      // the requested triples.
      for (int v = 0; v <= 40; ++v)
        for (int u = 0; u <= 40; ++u)
          for (int t = 0; t <= 40; ++t) {
            const int i = at(t, u, v);
            if (t + u + v <= n)
              ASSERT_EQ(bits(R[i]), bits(D[i]))
                  << on << " " << n << ": " << t << " " << u << " " << v;
            else
              ASSERT_EQ(R[i], kMarker) << on << " " << n << ": " << t << " " << u << " " << v;
          }
    }
  }
  // The setting outlasts the test. The last pass already leaves it on; this line keeps later tests
  // independent of the loop's order.
  irec_hermite_wide(true); // the default
}

// The kernel of a fixed order against irec_hermite_r, both builds, every
// order: the same bits, the same entries left untouched.
TEST(HermiteCoulomb, FixedOrderKernelEqualsTheGeneralTable) {
  for (bool on : {false, true}) {
    irec_hermite_wide(on);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> U(-1.5, 1.5);
    for (int n = 0; n <= HERMITE_MAX_ORDER; ++n) {
      std::vector<double> s(n + 1);
      for (double& x : s) x = U(rng);
      const double P[3] = {U(rng), U(rng), U(rng)};
      std::vector<double> R = marked_table(), G = marked_table();
      // The kernel is fetched after the switch is set. Both tables start from the marker and are
      // compared in full, so an entry written by only one of the two shows up.
      irec_hermite_kernel(n)(R.data(), s.data(), P);
      irec_hermite_r(G.data(), s.data(), P, n);
      for (int i = 0; i < HERMITE_TABLE_DOUBLES; ++i)
        ASSERT_EQ(bits(R[i]), bits(G[i])) << on << " " << n << ": entry " << i;
    }
  }
  irec_hermite_wide(true); // the default
}

TEST(HermiteCoulomb, ZeroVectorLeavesOddOrdersZero) {
  const int n = 12;
  std::vector<double> s(n + 1);
  for (int m = 0; m <= n; ++m) s[m] = 1.0 + m;
  // With P = 0 only the (t - 1) term of the recurrence survives and steps down by two, so an odd
  // index ends in a product with 0. Even ones reach s: R(2,0,0) = s[1] = 2 and R(4,0,0) = 3 * s[2]
  // = 9. The sequence is positive, so even entries cannot cancel to 0.
  const double P[3] = {0.0, 0.0, 0.0};
  std::vector<double> R = marked_table();
  irec_hermite_r(R.data(), s.data(), P, n);
  for (int v = 0; v <= n; ++v)
    for (int u = 0; u + v <= n; ++u)
      for (int t = 0; t + u + v <= n; ++t)
        if (t % 2 || u % 2 || v % 2) EXPECT_EQ(R[at(t, u, v)], 0.0) << t << " " << u << " " << v;
        else EXPECT_NE(R[at(t, u, v)], 0.0);
}

// With the sequence (-2 rho)^m exp(-rho R^2) the table holds the derivatives
// of exp(-rho (X^2 + Y^2 + Z^2)): a product of Hermite functions
// d^t/dX^t exp(-rho X^2) = (-sqrt(rho))^t H_t(sqrt(rho) X) exp(-rho X^2).
TEST(HermiteCoulomb, GaussianDerivativesInClosedForm) {
  const int n = 14;
  const long double rho = 0.8L;
  const double P[3] = {0.4, -0.9, 0.25};
  // Builds H_t upwards from H_0 = 1 and H_1 = 2y by H_(k+1) = 2y H_k - 2k H_(k-1). For t = 2 one
  // pass gives 4y^2 - 2; for t = 0 or 1 the loop does not run.
  auto hermite_fn = [&](int t, long double x) {
    const long double y = std::sqrt(rho) * x;
    long double h0 = 1, h1 = 2 * y;
    long double h = t == 0 ? h0 : h1;
    for (int k = 1; k < t; ++k) {
      h = 2 * y * h1 - 2 * k * h0;
      h0 = h1;
      h1 = h;
    }
    return std::pow(-std::sqrt(rho), t) * h * std::exp(-rho * x * x);
  };
  std::vector<double> s(n + 1);
  const long double R2 = (long double)P[0] * P[0] + (long double)P[1] * P[1] + (long double)P[2] * P[2];
  // Each m brings one more factor -2 rho, as differentiation does: X * s[1] = -2 rho X exp(-rho
  // R^2) is the x derivative. Long double is kept until the final rounding.
  for (int m = 0; m <= n; ++m) s[m] = static_cast<double>(std::pow(-2 * rho, m) * std::exp(-rho * R2));
  std::vector<double> R = marked_table();
  irec_hermite_r(R.data(), s.data(), P, n);
  // Per total order, errors measured against the largest entry of the order.
  std::vector<long double> want(HERMITE_TABLE_DOUBLES);
  std::vector<long double> largest(n + 1);
  for (int v = 0; v <= n; ++v)
    for (int u = 0; u + v <= n; ++u)
      for (int t = 0; t + u + v <= n; ++t) {
        const long double w = hermite_fn(t, P[0]) * hermite_fn(u, P[1]) * hermite_fn(v, P[2]);
        want[at(t, u, v)] = w;
        // An entry near a zero of a Hermite function is a small difference of larger terms, so its
        // own size would be too strict a scale.
        largest[t + u + v] = std::max(largest[t + u + v], std::fabs(w));
      }
  for (int v = 0; v <= n; ++v)
    for (int u = 0; u + v <= n; ++u)
      for (int t = 0; t + u + v <= n; ++t)
        EXPECT_NEAR(R[at(t, u, v)], static_cast<double>(want[at(t, u, v)]),
                    2e-14 * static_cast<double>(largest[t + u + v]))
            << t << " " << u << " " << v;
}

TEST(HermiteCoulomb, OrderBeyondTheTableStops) {
  // The call is expected to end its process, so it runs in a child and the other tests go on.
  // Order 43 uses s[0] to s[43], hence 44 entries: the sequence is complete and only the order is
  // out of range.
  const test::ChildResult r = test::run_in_child([] {
    std::vector<double> s(44, 1.0), R(HERMITE_TABLE_DOUBLES);
    const double P[3] = {1, 1, 1};
    irec_hermite_r(R.data(), s.data(), P, 43);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the integrals need Hermite Coulomb terms of order 43"), std::string::npos) << r.out;
}

// The system's index list: t + 41u + 1681v of the triples of orders 0..L.
std::vector<int> index_list(int L) {
  // The list runs by increasing order, so its first ncomp(l) codes are the triples up to order l.
  std::vector<int> triples(3 * ncomp(L)), codes(ncomp(L));
  spf_cart_powers_list(triples.data(), L);
  spf_cart_powers_encode(codes.data(), triples.data(), 41, L);
  return codes;
}

TEST(HermiteGather, EqualsThePlainDoubleSum) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> table(HERMITE_TABLE_DOUBLES);
  for (double& x : table) x = U(rng);
  const std::vector<int> idx = index_list(10);   // 286 entries
  std::vector<double> w(56);
  for (double& x : w) x = U(rng);
  // 56 terms reach order 5 and 120 rows order 7, so the summed codes stay within order 12 of the
  // table.
  for (int nterms = 1; nterms <= 56; ++nterms) {
    for (int count : {1, 2, 5, 10, 35, 56, 120}) {
      std::vector<double> out(count), want(count);
      for (int i = 0; i < count; ++i) out[i] = want[i] = U(rng);
      for (int i = 0; i < count; ++i) {
        // The sum starts from the first product and joins want in one addition. Adding each
        // product to want directly would round differently and break the bit comparison.
        double s = w[0] * table[idx[i] + idx[0]];
        for (int k = 1; k < nterms; ++k) s += w[k] * table[idx[i] + idx[k]];
        want[i] += s;
      }
      irec_gather_dot(out.data(), table.data(), w.data(), idx.data(), count, nterms);
      for (int i = 0; i < count; ++i) ASSERT_EQ(bits(out[i]), bits(want[i])) << nterms << " " << count << " " << i;
    }
  }
}

TEST(HermiteGather, SmallCases) {
  std::vector<double> table(HERMITE_TABLE_DOUBLES);
  for (int i = 0; i < HERMITE_TABLE_DOUBLES; ++i) table[i] = 0.001 * (i % 977) - 0.3;
  const std::vector<int> idx = index_list(3);
  double out[20];
  for (double& x : out) x = 2.5;
  const double w[4] = {0.5, -1.25, 2.0, 0.75};
  // A count of 0 must leave the output alone.
  irec_gather_dot(out, table.data(), w, idx.data(), 0, 4);
  for (double x : out) EXPECT_EQ(x, 2.5);
  // One term: out[i] += w0 T[idx i].
  irec_gather_dot(out, table.data(), w, idx.data(), 20, 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], 2.5 + 0.5 * table[idx[i]]);
  // The list 0, 1, 41, 1681: the value and the three first derivatives.
  for (double& x : out) x = 0.0;
  // For i = 0 the four terms are -0.15 + 0.37375 - 0.518 + 0.303 = 0.00875.
  irec_gather_dot(out, table.data(), w, idx.data(), 20, 4);
  for (int i = 0; i < 20; ++i) {
    const double* T = table.data() + idx[i];
    EXPECT_EQ(out[i], 0.5 * T[0] + -1.25 * T[1] + 2.0 * T[41] + 0.75 * T[1681]);
  }
}

TEST(HermiteNegateOdd, FlipsExactlyTheOddOrders) {
  // 2400 entries hold orders 0 to 22, which take 2300, and the first 100 of order 23. The values
  // are positive and distinct, so a changed sign or a moved entry is visible.
  std::vector<double> block(2400);
  for (int i = 0; i < 2400; ++i) block[i] = 1.0 + i;
  // Smallest order whose running count exceeds i: entry 3 is still order 1, entry 4 starts order
  // 2.
  auto order_of = [](int i) {
    int l = 0;
    while (ncomp(l) <= i) ++l;
    return l;
  };
  for (int L : {-1, 0, 1, 2, 3, 6, 21, 22, 25}) {
    std::vector<double> b = block;
    irec_negate_odd(b.data(), L);
    for (int i = 0; i < 2400; ++i) {
      const int l = order_of(i);
      // Flipping stops at order 21 whatever L asks for: L = 25 leaves order 23 as it is, and L =
      // -1 changes nothing.
      const bool flipped = l % 2 == 1 && l <= L && l <= 21;
      ASSERT_EQ(b[i], flipped ? -block[i] : block[i]) << "L=" << L << " i=" << i;
    }
    irec_negate_odd(b.data(), L);
    for (int i = 0; i < 2400; ++i) ASSERT_EQ(bits(b[i]), bits(block[i]));
  }
  // L = 3: entries 1-3 and 10-19 only.
  std::vector<double> b = block;
  irec_negate_odd(b.data(), 3);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i] < 0, (i >= 1 && i <= 3) || i >= 10) << i;
  // Zero becomes negative zero.
  std::vector<double> z(4, 0.0);
  irec_negate_odd(z.data(), 1);
  // The sign bit has to be read, because 0.0 == -0.0 holds. Entry 0 is order 0 and keeps its sign.
  EXPECT_FALSE(std::signbit(z[0]));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(std::signbit(z[i]));
}

// Two arrays that end exactly at an inaccessible page: any read beyond
// n_L - 1 faults.
struct GuardedPair {
  // Declared before bytes, which is computed from it. 8 * page bytes hold page doubles, so a and b
  // accept n up to page.
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t bytes = 8 * page;   // room for 2300 doubles before each guard page
  char* base = nullptr;
  GuardedPair() {
    base = static_cast<char*>(mmap(nullptr, 2 * (bytes + page), PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The mapping is laid out as data, guard, data, guard; these two calls close the guard pages.
    mprotect(base + bytes, page, PROT_NONE);
    mprotect(base + 2 * bytes + page, page, PROT_NONE);
  }
  ~GuardedPair() { munmap(base, 2 * (bytes + page)); }
  // Element n would lie on the first byte of the guard page, so n - 1 is the last readable index.
  // The pointer is valid only while the object lives.
  double* a(int n) { return reinterpret_cast<double*>(base + bytes) - n; }
  double* b(int n) { return reinterpret_cast<double*>(base + 2 * bytes + page) - n; }
};

TEST(HermiteDot, FixedLengthsSumExactly) {
  GuardedPair g;
  for (int L = 0; L <= 22; ++L) {
    const int n = ncomp(L);
    double* a = g.a(n);
    double* b = g.b(n);
    for (int i = 0; i < n; ++i) {
      // The products are 1 to n, with sum n(n + 1) / 2: 10 for L = 1 and 2646150 for L = 22. Every
      // partial sum is an integer far below 2^53, so the result is exact in whatever order a
      // kernel adds.
      a[i] = 1.0;
      b[i] = i + 1.0;
    }
    EXPECT_EQ(irec_dot_kernels[L](a, b), n * (n + 1.0) / 2) << L;
  }
  const double a0 = 1.75, b0 = -3.5;
  EXPECT_EQ(irec_dot_kernels[0](&a0, &b0), a0 * b0);
  EXPECT_EQ(irec_dot_kernels[5], &irec_dot_l5);
  EXPECT_EQ(irec_dot_kernels[22], &irec_dot_l22);
}

TEST(HermiteDot, RandomBlocksAgreeWithLongDoubleSum) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (int L = 0; L <= 22; ++L) {
    const int n = ncomp(L);
    std::vector<double> a(n), b(n);
    long double want = 0, mag = 0;
    for (int i = 0; i < n; ++i) {
      a[i] = U(rng);
      b[i] = U(rng);
      want += (long double)a[i] * b[i];
      mag += std::fabs((long double)a[i] * b[i]);
    }
    // A sum of n products passes each term through at most n roundings of about 1.1e-16, so this
    // bound does not depend on the order of the additions.
    EXPECT_NEAR(irec_dot_kernels[L](a.data(), b.data()), static_cast<double>(want),
                static_cast<double>(mag) * n * 1.2e-16)
        << L;
  }
}

// The four-row forms give each row's value bit for bit: the fixed lengths
// as irec_dot_kernels, the sequential ones as the plain sum in increasing
// order (any length, rows apart by more than a block).
TEST(HermiteDot, FourRowsEqualSingleDotsBitForBit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (int L = 0; L <= 22; ++L) {
    // Three spare entries between rows mean that a kernel using n as the stride would read the
    // wrong numbers.
    const int n = ncomp(L), stride = n + 3;
    std::vector<double> a(4 * stride), b(n);
    for (double& x : a) x = U(rng);
    for (double& x : b) x = U(rng);
    double four[4], seq[4], one = 0.0;
    irec_dot4_kernels[L](four, a.data(), stride, b.data());
    irec_dot4_sequential(seq, a.data(), stride, b.data(), n);
    // Row 2 on its own has to match the same plain sum as the third result of the four-row form.
    irec_dot4_sequential_one(&one, a.data() + 2 * stride, b.data(), n);
    for (int r = 0; r < 4; ++r) {
      const double* row = a.data() + r * stride;
      EXPECT_EQ(bits(four[r]), bits(irec_dot_kernels[L](row, b.data()))) << L << " " << r;
      double want = row[0] * b[0];
      for (int k = 1; k < n; ++k) want += row[k] * b[k];
      EXPECT_EQ(bits(seq[r]), bits(want)) << L << " " << r;
      if (r == 2) {
        EXPECT_EQ(bits(one), bits(want)) << L;
      }
    }
  }
}

// Coulomb use: the table from a Boys sequence differentiates
// sqrt(a) F_0(a |P|^2) with respect to P; first derivative by central
// differences.
TEST(HermiteCoulomb, CoulombTableDifferentiatesTheBoysFunction) {
  const double a = 0.9, P[3] = {0.7, -0.4, 1.1};
  double s[3];
  auto value = [&](const double* Q) {
    double v;
    gint_boys(&v, 0, Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2], a, 1.0);
    return v;
  };
  // By the chain rule the x derivative of f(|P|^2) is X * 2f', and the recurrence gives X * s[1].
  // The sequence therefore has to carry the derivative factors already, not bare Boys values.
  gint_boys(s, 2, P[0] * P[0] + P[1] * P[1] + P[2] * P[2], a, 1.0);
  std::vector<double> R = marked_table();
  irec_hermite_r(R.data(), s, P, 2);
  // Truncation goes as h squared, 1e-8 times a third-derivative term, while rounding stays near
  // 1e-16 / 1e-4 = 1e-12.
  const double h = 1e-4;
  const int unit[3] = {at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)};
  for (int k = 0; k < 3; ++k) {
    double Qp[3] = {P[0], P[1], P[2]}, Qm[3] = {P[0], P[1], P[2]};
    Qp[k] += h;
    Qm[k] -= h;
    EXPECT_NEAR(R[unit[k]], (value(Qp) - value(Qm)) / (2 * h), 1e-8) << k;
  }
  EXPECT_NEAR(R[0], value(P), 1e-15);
}

} // namespace
}  // namespace hermite_coulomb_test
} // namespace talvero
