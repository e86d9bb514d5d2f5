// The collective product on 1-4 processes: operands and result live on the
// master (the other processes pass null pointers). Checks on the master sit
// in helper functions or use EXPECT, so that a failure never makes the master
// skip a collective call that the other processes make.
#include "numeric/linear_algebra/matrix_multiply.hpp"

#include "runtime/run.hpp"
#include "storage_code_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace matrix_multiply_mpi_test {
namespace {

using test::bits;
using test::element;
using test::random_values;
using test::stored_length;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool master() { return run_state.master != 0; }
int nproc() { return run_state.nproc; }

// Operands of one product, held on every process; only the master hands
// them to mat_mult.
struct Product {
  int m, k, n, codeA, codeB, codeC;
  std::vector<double> A, B, C;

  Product(int m_, int k_, int n_, int a, int b, int c, unsigned seed)
      : m(m_), k(k_), n(n_), codeA(a), codeB(b), codeC(c),
        A(random_values(stored_length(a, m_, k_), seed)),
        B(random_values(stored_length(b, k_, n_), seed + 1)),
        C(random_values(stored_length(c, m_, n_), seed + 2)) {}

  // Collective call; returns the master's result (empty elsewhere).
  std::vector<double> run(double alpha, double beta) const {
    std::vector<double> out = C;
    const bool own = master();
    mat_mult(own ? A.data() : nullptr, own ? B.data() : nullptr, own ? out.data() : nullptr, m, k,
             n, alpha, beta, codeA, codeB, codeC);
    if (!own) out.clear();
    return out;
  }

  // Element (i, j) of the exact product op(A)*op(B) (long double sums) and
  // the sum of the magnitudes of its terms.
  long double exact(int i, int j, double* magnitude) const {
    long double s = 0.0L, mag = 0.0L;
    for (int x = 0; x < k; ++x) {
      const long double p =
          (long double)element(A.data(), codeA, m, k, i, x) * element(B.data(), codeB, k, n, x, j);
      s += p;
      mag += std::fabs((double)p);
    }
    *magnitude = double(mag);
    return s;
  }

  // Compares the master's result with beta*C + alpha*op(A)*op(B) over the
  // stored elements (the stored triangle for a packed C).
  void expect_close(const std::vector<double>& got, double alpha, double beta) const {
    if (!master()) return;
    const bool tri = codeC != 1 && codeC != -1;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < (tri ? j + 1 : m); ++i) {
        if (tri && i == j && codeC != 0) continue;
        double mag;
        const long double want =
            (long double)beta * element(C.data(), codeC, m, n, i, j) + alpha * exact(i, j, &mag);
        const double tol = 1e-15 * (k + 8) * (std::fabs(alpha) * mag + std::fabs(beta) + 1.0);
        ASSERT_NEAR(element(got.data(), codeC, m, n, i, j), double(want), tol)
            << "(" << i << "," << j << ")";
      }
  }
};

std::string label(const Product& p) {
  return "P=" + std::to_string(nproc()) + " m,k,n=" + std::to_string(p.m) + "," +
         std::to_string(p.k) + "," + std::to_string(p.n) + " codes " + std::to_string(p.codeA) +
         "," + std::to_string(p.codeB) + "," + std::to_string(p.codeC);
}

void expect_bitwise_equal(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t t = 0; t < a.size(); ++t) ASSERT_EQ(bits(a[t]), bits(b[t])) << "slot " << t;
}

// Below the split threshold the master runs the serial kernel alone.
TEST(MatMultMpi, ShortSummationEqualsTheSerialKernelBitForBit) {
  const int k = 32 * nproc() - 1;
  const Product cases[] = {{70, k, 45, 1, 1, 1, 10},
                           {33, k, 66, -1, -1, -1, 20},
                           {k, k, 20, 0, 1, 1, 30},
                           {65, k, 65, 1, -1, 0, 40}};
  for (const Product& p : cases) {
    SCOPED_TRACE(label(p));
    const std::vector<double> got = p.run(0.75, -1.5);
    if (!master()) continue;
    std::vector<double> want = p.C;
    mat_mult_blocked(p.A.data(), p.B.data(), want.data(), p.m, p.k, p.n, 0.75, -1.5, p.codeA,
                     p.codeB, p.codeC);
    expect_bitwise_equal(got, want);
  }
}

// k >= 32*P splits the summation over the processes: the result is the
// product within rounding, and the same on a repeated call.
TEST(MatMultMpi, SplitSummationMatchesTheProductAndRepeats) {
  const int kt = 32 * nproc(); // exactly the threshold
  Product cases[] = {{70, kt, 130, 1, 1, 1, 50},    {130, 1100, 70, -1, -1, 1, 60},
                     {kt, kt, 40, 2, -1, -1, 70},   {50, 700, 50, 1, -1, 0, 80},
                     {65, 2100, 129, 1, 1, -1, 90}, {40, kt, kt, -1, 3, 1, 100}};
  cases[3].B = cases[3].A; // X*X^T: a symmetric product for the packed C
  for (const Product& p : cases) {
    SCOPED_TRACE(label(p));
    const std::vector<double> first = p.run(1.25, 0.5);
    const std::vector<double> again = p.run(1.25, 0.5);
    p.expect_close(first, 1.25, 0.5);
    if (master()) expect_bitwise_equal(first, again);
  }
}

// Triangular C on the split path: X*X^T into code 0 and an antisymmetric
// product X*(J*X^T) into codes 2 and 3.
TEST(MatMultMpi, TriangularResultOnTheSplitPath) {
  const int m = 130, k = 40 * nproc() + 7;
  Product sym(m, k, m, 1, -1, 0, 110);
  sym.B = sym.A; // op(B) = X^T
  const std::vector<double> s = sym.run(-0.5, 2.0);
  sym.expect_close(s, -0.5, 2.0);

  const std::vector<double> J = random_values(k * (k + 1) / 2, 120); // antisymmetric, code 2
  for (int codeC : {2, 3}) {
    Product anti(m, k, m, 1, 1, codeC, 130);
    for (int r = 0; r < k; ++r) // B = J*X^T, k x m, exact to rounding
      for (int c = 0; c < m; ++c) {
        long double v = 0.0L;
        for (int t = 0; t < k; ++t)
          v += (long double)element(J.data(), 2, k, k, r, t) * anti.A[c + std::size_t(t) * m];
        anti.B[r + std::size_t(c) * k] = double(v);
      }
    SCOPED_TRACE(label(anti));
    const std::vector<double> a = anti.run(1.0, 1.0);
    anti.expect_close(a, 1.0, 1.0);
  }
}

TEST(MatMultMpi, BetaZeroAlphaZeroAndEmptySummation) {
  const int k = 32 * nproc() + 5;
  // beta = 0 replaces a C full of NaN, on the split path and below it.
  for (int kk : {k, 32 * nproc() - 1}) {
    Product p(20, kk, 30, 1, 1, 1, 140);
    std::fill(p.C.begin(), p.C.end(), kNaN);
    const std::vector<double> got = p.run(2.0, 0.0);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](double x) { return std::isnan(x); }), 0);
    std::fill(p.C.begin(), p.C.end(), 0.0);
    p.expect_close(got, 2.0, 0.0);
  }
  // alpha = 0 and k <= 0: C = beta*C; the operands are never read.
  for (int kk : {k, 0, -3}) {
    const std::vector<double> C0 = random_values(25 * 7, 150);
    std::vector<double> C = C0;
    mat_mult(nullptr, nullptr, master() ? C.data() : nullptr, 25, kk, 7, kk > 0 ? 0.0 : 1.0, -3.0,
             1, 1, 1);
    std::vector<double> want = C0;
    for (double& x : want) x *= -3.0;
    if (master()) expect_bitwise_equal(C, want);
  }
}

// Passes of at most 512 summation indices per process: with enough passes
// some process is left without indices in the last one and contributes
// zero tiles.
TEST(MatMultMpi, ProcessesWithoutSummationIndicesInTheLastPass) {
  const int P = nproc();
  // The first k from 260000 on whose last pass leaves a process empty (the
  // slab arithmetic of the split path); with one process any k will do.
  int k = 260000;
  for (int cand = 260000; P > 1 && cand < 400000; ++cand) {
    const long long s = (cand + P - 1) / P, c = (s + 511) / 512, t = (s + c - 1) / c;
    const long long per_pass = t * P, passes = (cand + per_pass - 1) / per_pass;
    if (cand - (passes - 1) * per_pass <= (P - 1) * t) {
      k = cand;
      break;
    }
  }
  Product p(2, k, 3, 1, -1, 1, 160);
  SCOPED_TRACE(label(p));
  const std::vector<double> first = p.run(0.5, 1.0);
  const std::vector<double> again = p.run(0.5, 1.0);
  p.expect_close(first, 0.5, 1.0);
  if (master()) expect_bitwise_equal(first, again);
}

// Checks got = beta*C + alpha*op(A)*op(B) (dense C) relative to the size of
// the two terms; stops at the first bad element.
void expect_scaled_product(const Product& p, const std::vector<double>& got, double alpha,
                           double beta) {
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.m; ++i) {
      double mag;
      const long double exact = p.exact(i, j, &mag);
      const double c = p.C[i + std::size_t(j) * p.m], g = got[i + std::size_t(j) * p.m];
      const long double want = (long double)beta * c + (long double)alpha * exact;
      const double scale = std::fabs(beta * c) + std::fabs(alpha) * mag;
      ASSERT_TRUE(std::isfinite(g)) << "(" << i << "," << j << ")";
      ASSERT_NEAR(g, double(want), 1e-13 * scale) << "(" << i << "," << j << ")";
    }
}

// The split path folds beta/alpha (1/alpha in later passes) into C before
// the reduction; for an alpha so small or large that this scaling overflows
// or underflows it must still return beta*C + alpha*op(A)*op(B).
TEST(MatMultMpi, ExtremeAlphaOnTheSplitPath) {
  const int k = 600 * nproc(); // more than one pass
  struct Case {
    double alpha, beta, cscale;
  };
  const Case cases[] = {{1e-310, 1.0, 1.0},                  // 1/alpha overflows
                        {std::ldexp(1.0, -600), 1.0, 1e300}, // C/alpha overflows
                        {std::ldexp(1.0, 600), 1.0, 1e-300}, // C/alpha underflows
                        {3.0, 0.25, 1.0}};                   // ordinary
  for (const Case& c : cases) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha));
    Product p(20, k, 20, 1, 1, 1, 170);
    for (double& x : p.C) x *= c.cscale;
    const std::vector<double> got = p.run(c.alpha, c.beta);
    if (master()) expect_scaled_product(p, got, c.alpha, c.beta);
  }
}

} // namespace
}  // namespace matrix_multiply_mpi_test
} // namespace talvero
