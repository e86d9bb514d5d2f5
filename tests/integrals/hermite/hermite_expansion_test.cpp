/*
 * Checks the one-dimensional Hermite expansion tables and their centre-derivative tables against
 * pointwise functions, a quadrature, closed forms and difference quotients. Pair1D builds the
 * table of one exponent pair and sums a row over Hermite Gaussians, so a row is judged by the
 * function it stands for. Buffers start out filled with a marker, which tells entries a kernel
 * wrote from those it left alone. deriv_cases pairs each derivative kernel with the one an order
 * lower, and deriv_function builds a plain table enlarged by the derivative orders before it
 * applies a kernel.
 */
#include "integrals/hermite/hermite_expansion.hpp"

#include "hermite_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace talvero {
namespace hermite_expansion_test {
namespace {

using test::gaussian_factor;
using test::hermite_gaussians;

// Must differ from 0.0, because the kernels write real zeros behind each row. The value is exact
// in binary, so == comparisons with it are reliable.
constexpr double kMarker = -777.25;

// Returns a reference so that &at(T, i, j, 0) can serve as the start of row (i, j), as expand and
// memcmp need.
double& at(std::vector<double>& T, int i, int j, int t) {
  return T[kHermitePlane * i + kHermiteRow * j + t];
}

// One-dimensional primitive pair: exponents a (centre A) and b (centre B).
struct Pair1D {
  double a, b, A, B;
  double p() const { return a + b; }
  double P() const { return (a * A + b * B) / p(); }
  // The tables leave this factor out (their (0,0) row starts with exactly 1), so expand and the
  // overlap test multiply it in themselves.
  double K() const { return std::exp(-a * b / p() * (A - B) * (A - B)); }
  std::vector<double> table(int imax, int jmax) const {
    std::vector<double> T(kHermiteTable, kMarker);
    // The bounds go in as jmax, imax and the offsets as B - P, A - P: second centre first in both
    // pairs. Swapping one pair alone would mix up the two factors.
    irec_hermite_e1d(T.data(), jmax, imax, B - P(), A - P(), p());
    return T;
  }
  // K sum_t row[t] Lambda_t(x): the function a table row stands for.
  double expand(const double* row, int tmax, double x) const {
    const auto lam = hermite_gaussians(tmax, x, P(), p());
    double s = 0.0;
    for (int t = 0; t <= tmax; ++t) s += row[t] * lam[t];
    return K() * s;
  }
};

// The third pair has coinciding centres, so both offsets from P are 0 and K is 1.
const Pair1D kPairs[] = {{0.8, 1.3, 0.4, -0.7}, {2.5, 0.35, -1.1, 0.9}, {1.0, 1.0, 0.3, 0.3}};

TEST(HermiteE1d, RowsExpandTheGaussianProductPointwise) {
  for (const Pair1D& pr : kPairs) {
    const int imax = 6, jmax = 5;
    auto T = pr.table(imax, jmax);
    for (int i = 0; i <= imax; ++i)
      for (int j = 0; j <= jmax; ++j)
        for (double x : {-1.3, -0.2, 0.05, 0.6, 1.7}) {
          const double want =
              gaussian_factor(i, 0, x, pr.A, pr.a) * gaussian_factor(j, 0, x, pr.B, pr.b);
          // The product of powers i and j has degree i + j, and Lambda_t is a Gaussian times a
          // polynomial of degree t, so terms t = 0 ... i + j suffice.
          const double got = pr.expand(&at(T, i, j, 0), i + j, x);
          EXPECT_NEAR(got, want, 1e-12 * (1.0 + std::fabs(want))) << i << "," << j << " x=" << x;
        }
  }
}

// Gaussian product theorem: the overlap integral of the two factors,
// computed by direct quadrature, is K E^{ij}_0 sqrt(pi/p).
TEST(HermiteE1d, OverlapByQuadratureEqualsLeadingCoefficient) {
  for (const Pair1D& pr : kPairs) {
    const int imax = 5, jmax = 5;
    auto T = pr.table(imax, jmax);
    // The smallest p in kPairs is 2.0, so 14 away from P the Gaussian has dropped to about
    // exp(-392). The end points need no half weights for that reason, and a plain sum times h is
    // the trapezoid rule.
    const double h = 1e-3, lo = pr.P() - 14.0, hi = pr.P() + 14.0;
    for (int i = 0; i <= imax; ++i)
      for (int j = 0; j <= jmax; ++j) {
        // Trapezoid rule on a wide interval: exponentially accurate here.
        double sum = 0.0;
        for (double x = lo; x <= hi; x += h)
          sum += gaussian_factor(i, 0, x, pr.A, pr.a) * gaussian_factor(j, 0, x, pr.B, pr.b);
        const double quad = sum * h;
        // For t > 0, Lambda_t is a derivative of a Gaussian and integrates to zero, so only the t
        // = 0 coefficient survives.
        const double want = pr.K() * at(T, i, j, 0) * std::sqrt(M_PI / pr.p());
        EXPECT_NEAR(quad, want, 1e-11) << i << "," << j;
      }
  }
}

TEST(HermiteE1d, ClosedFormsOfLowRows) {
  // xa and xb stand for A - P and B - P, and d is 1/(2p), about 0.294118 here. They are chosen
  // freely, as the recursion takes the offsets as plain numbers.
  const double p = 1.7, xa = 0.45, xb = -0.8, d = 0.5 / p;
  std::vector<double> T(kHermiteTable, kMarker);
  irec_hermite_e1d(T.data(), 2, 1, xb, xa, p);
  EXPECT_DOUBLE_EQ(at(T, 1, 0, 0), -xa);
  EXPECT_DOUBLE_EQ(at(T, 1, 0, 1), d);
  EXPECT_DOUBLE_EQ(at(T, 0, 1, 0), -xb);
  EXPECT_DOUBLE_EQ(at(T, 0, 1, 1), d);
  // With these numbers row (0,2) is 0.64 + 0.294118 = 0.934118, then 1.6 * 0.294118 = 0.470588,
  // then 0.294118^2 = 0.086505.
  EXPECT_DOUBLE_EQ(at(T, 0, 2, 0), xb * xb + d);
  EXPECT_DOUBLE_EQ(at(T, 0, 2, 1), -2.0 * xb * d);
  EXPECT_DOUBLE_EQ(at(T, 0, 2, 2), d * d);
  EXPECT_DOUBLE_EQ(at(T, 1, 1, 0), xa * xb + d);
  EXPECT_DOUBLE_EQ(at(T, 1, 1, 1), -(xa + xb) * d);
  EXPECT_DOUBLE_EQ(at(T, 1, 1, 2), d * d);

  // Top entries are (1/2p)^(i+j); zero tails are exact; nothing past them.
  std::vector<double> U(kHermiteTable, kMarker);
  irec_hermite_e1d(U.data(), 7, 9, xb, xa, p);
  for (int i = 0; i <= 9; ++i)
    for (int j = 0; j <= 7; ++j) {
      // The tolerance scales with the value because the top entries shrink fast: for (9,7) it is
      // d^16, about 3e-9.
      EXPECT_NEAR(at(U, i, j, i + j), std::pow(d, i + j), 1e-15 * std::pow(d, i + j));
      for (int t = i + j + 1; t <= i + j + 4; ++t) EXPECT_EQ(at(U, i, j, t), 0.0);
      // Without this bound the index could run past the end of the row and read an entry of the
      // next one, which may have been written.
      if (i + j + 5 < kHermiteRow) {
        EXPECT_EQ(at(U, i, j, i + j + 5), kMarker);
      }
    }
  EXPECT_EQ(at(U, 10, 0, 0), kMarker);
  EXPECT_EQ(at(U, 0, 8, 0), kMarker);
}

TEST(HermiteE1d, SmallestCallsWriteOnlyTheirRows) {
  std::vector<double> T(kHermiteTable, kMarker);
  irec_hermite_e1d(T.data(), 0, 0, 0.3, -0.2, 1.1);
  EXPECT_EQ(T[0], 1.0);
  for (int t = 1; t <= 4; ++t) EXPECT_EQ(T[t], 0.0);
  // Counting over the whole buffer also catches stray writes outside the row: one coefficient plus
  // four zeros gives 5.
  int written = 0;
  for (double v : T) written += v != kMarker;
  EXPECT_EQ(written, 5);

  std::vector<double> S(kHermiteTable, kMarker);
  irec_hermite_e1d(S.data(), 0, 1, 0.3, -0.2, 1.1);
  // Row (1,0) adds two coefficients and four zeros to the five entries of row (0,0), which makes
  // 11.
  written = 0;
  for (double v : S) written += v != kMarker;
  EXPECT_EQ(written, 11); // rows (0,0) and (1,0) with their tails
  EXPECT_EQ(at(S, 1, 0, 0), 0.2);
  EXPECT_EQ(at(S, 1, 0, 1), 0.5 / 1.1);
}

TEST(HermiteE1d, SameCentreParityZerosAndBitwiseCorner) {
  std::vector<double> T(kHermiteTable, kMarker);
  // With both offsets zero the product is even or odd about P, so coefficients with i + j - t odd
  // vanish exactly. In row (2,1), t = 0 and 2 are zero while t = 1 and 3 remain.
  irec_hermite_e1d(T.data(), 8, 8, 0.0, 0.0, 2.3);
  for (int i = 0; i <= 8; ++i)
    for (int j = 0; j <= 8; ++j)
      for (int t = 0; t <= i + j; ++t)
        if ((i + j - t) % 2) {
          EXPECT_EQ(at(T, i, j, t), 0.0);
        }

  // The (3,2) table is an exact corner of the (5,4) one; likewise at the
  // largest bounds the layout allows.
  const double xb = 0.37, xa = -0.91, p = 0.77;
  std::vector<double> small(kHermiteTable, kMarker), big(kHermiteTable, kMarker);
  // Comparing bytes demands that larger bounds leave the arithmetic of a row unchanged down to the
  // last bit. The length i + j + 5 takes in the coefficients and the four zeros after them.
  irec_hermite_e1d(small.data(), 2, 3, xb, xa, p);
  irec_hermite_e1d(big.data(), 4, 5, xb, xa, p);
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; j <= 2; ++j)
      EXPECT_EQ(std::memcmp(&at(small, i, j, 0), &at(big, i, j, 0), (i + j + 5) * sizeof(double)),
                0);
  std::vector<double> full(kHermiteTable, kMarker);
  irec_hermite_e1d(full.data(), 19, 22, xb, xa, p);
  for (int j = 0; j <= 19; ++j) EXPECT_EQ(at(full, 22, j, 22 + j + 4), 0.0);
}

// Derivative tables: the function a row of D^(p,q) stands for is the p-th A
// and q-th B derivative of the product. Each kernel is checked against a
// central difference, in one centre, of the function of a table one order
// lower (the plain table for the first-order kernels).
using Kernel = std::function<void(double*, const double*, int, int, double, double)>;

// p and q count derivatives in A and B. The lower kernel must have exactly one order less in the
// centre in_A selects; otherwise the difference quotient approximates another derivative.
struct DerivCase {
  const char* name;
  int p, q;
  Kernel kernel;
  Kernel lower; // null: the plain table
  bool in_A;    // difference taken in A (else in B)
};

// The single-centre kernels take only one exponent, so lambdas bring them to the common signature
// with b before a. The mixed kernels already have it and are listed by name.
std::vector<DerivCase> deriv_cases() {
  using V = std::vector<DerivCase>;
  const Kernel i = [](double* o, const double* in, int jm, int im, double b, double a) {
    irec_deriv_i(o, in, jm, im, a);
  };
  const Kernel j = [](double* o, const double* in, int jm, int im, double b, double a) {
    irec_deriv_j(o, in, jm, im, b);
  };
  const Kernel ii = [](double* o, const double* in, int jm, int im, double b, double a) {
    irec_deriv_ii(o, in, jm, im, a);
  };
  const Kernel jj = [](double* o, const double* in, int jm, int im, double b, double a) {
    irec_deriv_jj(o, in, jm, im, b);
  };
  return V{{"i", 1, 0, i, nullptr, true},
           {"j", 0, 1, j, nullptr, false},
           {"ii", 2, 0, ii, i, true},
           {"jj", 0, 2, jj, j, false},
           {"ij", 1, 1, irec_deriv_ij, i, false},
           {"iij", 2, 1, irec_deriv_iij, ii, false},
           {"ijj", 1, 2, irec_deriv_ijj, jj, true},
           {"iiij", 3, 1, irec_deriv_iiij, irec_deriv_iij, true},
           {"ijjj", 1, 3, irec_deriv_ijjj, irec_deriv_ijj, false},
           {"iijj", 2, 2, irec_deriv_iijj, irec_deriv_ijj, true}};
}

// Function of row (i, j) of a kernel's output at x, tables rebuilt for the pair.
double deriv_function(const Pair1D& pr, const Kernel& kernel, int p, int q, int i, int j,
                      double x) {
  // Each derivative can raise the power of its factor by one, so the kernel reads rows up to (i +
  // p, j + q) of the plain table.
  auto T = pr.table(i + p, j + q);
  if (!kernel) return pr.expand(&at(T, i, j, 0), i + j, x);
  std::vector<double> D(kHermiteTable, kMarker);
  kernel(D.data(), T.data(), j, i, pr.b, pr.a);
  return pr.expand(&at(D, i, j, 0), i + j + p + q, x);
}

TEST(HermiteDerivTables, MatchCentreDifferencesOfLowerOrder) {
  const Pair1D pr{0.9, 1.4, 0.25, -0.5};
  const double h = 1e-4;
  for (const DerivCase& c : deriv_cases()) {
    // For "ijj", orders (1,2) differenced in A, this gives (0,2), the orders of its lower kernel
    // jj.
    const int lp = c.p - (c.in_A ? 1 : 0), lq = c.q - (c.in_A ? 0 : 1);
    for (int i = 0; i <= 3; ++i)
      for (int j = 0; j <= 3; ++j)
        for (double x : {-0.9, 0.1, 0.8}) {
          // The shifted copies recompute P and K, so the difference includes the motion of the
          // product centre and the prefactor.
          Pair1D up = pr, dn = pr;
          (c.in_A ? up.A : up.B) += h;
          (c.in_A ? dn.A : dn.B) -= h;
          const double fd = (deriv_function(up, c.lower, lp, lq, i, j, x) -
                             deriv_function(dn, c.lower, lp, lq, i, j, x)) /
                            (2 * h);
          const double got = deriv_function(pr, c.kernel, c.p, c.q, i, j, x);
          EXPECT_NEAR(got, fd, 2e-6 * (1.0 + std::fabs(fd)))
              << c.name << " " << i << "," << j << " x=" << x;
        }
  }
}

TEST(HermiteDerivTables, AnalyticDerivativeOfTheProduct) {
  // Against the derivatives of the two factors written out directly.
  const Pair1D pr{1.6, 0.55, -0.3, 0.65};
  for (const DerivCase& c : deriv_cases())
    for (int i = 0; i <= 4; ++i)
      for (int j = 0; j <= 4; ++j)
        for (double x : {-1.0, -0.1, 0.7}) {
          // A occurs only in the first factor and B only in the second, so the mixed derivative is
          // the product of the separate ones.
          const double want =
              gaussian_factor(i, c.p, x, pr.A, pr.a) * gaussian_factor(j, c.q, x, pr.B, pr.b);
          const double got = deriv_function(pr, c.kernel, c.p, c.q, i, j, x);
          EXPECT_NEAR(got, want, 1e-11 * (1.0 + std::fabs(want))) << c.name << " " << i << "," << j;
        }
}

TEST(HermiteDerivTables, TailsTopEntriesAndUntouchedEntries) {
  const Pair1D pr{0.7, 1.9, 0.2, -0.6};
  const int imax = 5, jmax = 4;
  // No case goes beyond third order in one centre, so a margin of 3 lets one table serve them all.
  auto T = pr.table(imax + 3, jmax + 3);
  for (const DerivCase& c : deriv_cases()) {
    std::vector<double> D(kHermiteTable, kMarker);
    c.kernel(D.data(), T.data(), jmax, imax, pr.b, pr.a);
    for (int i = 0; i <= imax; ++i)
      for (int j = 0; j <= jmax; ++j) {
        const int top = i + j + c.p + c.q;
        // The highest coefficient comes only from the raising term of each derivative, which
        // contributes 2a or 2b; lowering terms end at smaller t.
        const double want =
            std::pow(2 * pr.a, c.p) * std::pow(2 * pr.b, c.q) * at(T, i + c.p, j + c.q, top);
        EXPECT_NEAR(at(D, i, j, top), want, 1e-14 * std::fabs(want)) << c.name;
        // The written length is i + j + 5 whatever the order: first-order kernels leave three
        // zeros here, fourth-order ones none.
        for (int t = top + 1; t <= i + j + 4; ++t) EXPECT_EQ(at(D, i, j, t), 0.0) << c.name;
        EXPECT_EQ(at(D, i, j, i + j + 5), kMarker) << c.name;
      }
    EXPECT_EQ(at(D, imax + 1, 0, 0), kMarker) << c.name;
    EXPECT_EQ(at(D, 0, jmax + 1, 0), kMarker) << c.name;
  }
  // Smallest box: only out[0][0][0..4].
  std::vector<double> D(kHermiteTable, kMarker);
  irec_deriv_i(D.data(), T.data(), 0, 0, pr.a);
  // Power 0 has no lowering term, so the row is just 2a times row (1,0): two coefficients,
  // followed by three zeros.
  EXPECT_EQ(D[0], 2 * pr.a * at(T, 1, 0, 0));
  EXPECT_EQ(D[1], 2 * pr.a * at(T, 1, 0, 1));
  int written = 0;
  for (double v : D) written += v != kMarker;
  EXPECT_EQ(written, 5);
}

} // namespace
}  // namespace hermite_expansion_test
} // namespace talvero
