#include "numeric/linear_algebra/general_eigen.hpp"

#include "dense_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace general_eigen_test {
namespace {

using Vec = std::vector<double>;
using cplx = std::complex<double>;

Vec random_matrix(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec A(std::size_t(n) * n);
  for (double& x : A) x = u(rng);
  return A;
}

// S D S^-1 for the block-diagonal D (column-major) and a random S with a
// dominant diagonal.
Vec similar(const Vec& D, int n, unsigned seed) {
  Vec S = random_matrix(n, seed);
  for (int i = 0; i < n; ++i) S[i + n * i] += 3.0;
  return test::dense_mul(test::dense_mul(S, D, n, n, n), test::dense_inverse(S, n), n, n, n);
}

struct Case {
  std::string what;
  int n;
  Vec A;
  std::vector<cplx> values; // ascending by real part; empty: not known in closed form
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    // Upper triangular: the diagonal.
    const int n = 4;
    Vec A = random_matrix(n, 3);
    const double d[4] = {3.0, -1.0, 2.0, 5.0};
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) A[i + n * j] = i == j ? d[i] : 0.0;
    out.push_back({"triangular", n, A, {-1.0, 2.0, 3.0, 5.0}});
  }
  {
    // Companion matrix of (x - 1)(x - 2)(x - 3)(x - 4)(x - 5) =
    // x^5 - 15 x^4 + 85 x^3 - 225 x^2 + 274 x - 120.
    const int n = 5;
    const double c[5] = {-120.0, 274.0, -225.0, 85.0, -15.0};
    Vec A(std::size_t(n) * n, 0.0);
    for (int i = 1; i < n; ++i) A[i + n * (i - 1)] = 1.0;
    for (int i = 0; i < n; ++i) A[i + n * (n - 1)] = -c[i];
    out.push_back({"companion", n, A, {1.0, 2.0, 3.0, 4.0, 5.0}});
  }
  {
    // A complex pair 2 +- 3i, a degenerate pair 0.5, and -1, 4, hidden by a
    // similarity transformation.
    const int n = 6;
    Vec D(std::size_t(n) * n, 0.0);
    D[0] = 2.0, D[1] = 3.0, D[n] = -3.0, D[1 + n] = 2.0;
    D[2 + 2 * n] = 0.5, D[3 + 3 * n] = 0.5, D[4 + 4 * n] = -1.0, D[5 + 5 * n] = 4.0;
    out.push_back({"pair and degenerate", n, similar(D, n, 11),
                   {-1.0, 0.5, 0.5, cplx(2.0, 3.0), cplx(2.0, -3.0), 4.0}});
  }
  {
    // The second-difference matrix: 2 - 2 cos(k pi / (n + 1)).
    const int n = 9;
    Vec A(std::size_t(n) * n, 0.0);
    std::vector<cplx> w;
    for (int i = 0; i < n; ++i) {
      A[i + n * i] = 2.0;
      if (i > 0) A[i + n * (i - 1)] = A[i - 1 + n * i] = -1.0;
      w.push_back(2.0 - 2.0 * std::cos((i + 1) * M_PI / (n + 1)));
    }
    out.push_back({"second difference", n, A, w});
  }
  {
    // Two equal 2 x 2 blocks of close eigenvalues (the degenerate pairs of a
    // linear molecule's states in an excited-state subspace), with noise of
    // rounding size: the element that couples the blocks stays at the noise,
    // which no QR sweep converges, and the window has to be split there.
    const int n = 6;
    Vec D(std::size_t(n) * n, 0.0);
    for (int o : {0, 2}) {
      D[o + n * o] = 2.2797, D[o + 1 + n * o] = 0.004;
      D[o + n * (o + 1)] = 0.0012, D[o + 1 + n * (o + 1)] = 2.285;
    }
    D[4 + 4 * n] = 1.0, D[5 + 5 * n] = 4.0;
    const Vec noise = random_matrix(n, 119);
    for (std::size_t i = 0; i < D.size(); ++i) D[i] += 1e-13 * noise[i];
    const double m = 0.5 * (2.2797 + 2.285), r = std::sqrt(0.00265 * 0.00265 + 0.004 * 0.0012);
    out.push_back({"two equal pairs with noise", n, similar(D, n, 19),
                   {1.0, m - r, m - r, m + r, m + r, 4.0}});
  }
  {
    // Two equal complex pairs 0.5 +- 0.0002^(1/2) i: they come as two
    // pairs, each with its conjugate next to it, and with independent
    // vectors.
    const int n = 6;
    Vec D(std::size_t(n) * n, 0.0);
    for (int o : {0, 2}) {
      D[o + n * o] = 0.5, D[o + 1 + n * o] = -0.01;
      D[o + n * (o + 1)] = 0.02, D[o + 1 + n * (o + 1)] = 0.5;
    }
    D[4 + 4 * n] = -1.0, D[5 + 5 * n] = 3.0;
    const cplx w(0.5, std::sqrt(0.0002));
    out.push_back({"two equal complex pairs", n, similar(D, n, 23),
                   {-1.0, w, std::conj(w), w, std::conj(w), 3.0}});
  }
  {
    // Three eigenvalues 1e-9 apart with couplings of 1e-10 (a degenerate
    // set of a subspace not yet converged): the QR iteration converges
    // them slowly and no element is small enough to split at.
    const int n = 6;
    Vec D(std::size_t(n) * n, 0.0);
    const double d[3] = {-1e-9, 0.3e-9, 0.8e-9};
    for (int i = 0; i < 3; ++i) D[i + n * i] = 0.6 + d[i];
    D[n] = 1e-10, D[2 * n] = -1e-10, D[1 + 2 * n] = 1e-10;
    D[3 + 3 * n] = 0.2, D[4 + 4 * n] = 1.5, D[5 + 5 * n] = 2.5;
    out.push_back({"a cluster of three", n, similar(D, n, 24),
                   {0.2, 0.6 + d[0], 0.6 + d[1], 0.6 + d[2], 1.5, 2.5}});
  }
  out.push_back({"random", 14, random_matrix(14, 5), {}});
  out.push_back({"random of the size of a subspace", 64, random_matrix(64, 9), {}});
  {
    // A random matrix whose spectrum spans eight orders of magnitude.
    const int n = 8;
    Vec D(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i) D[i + n * i] = std::pow(10.0, i - 4);
    std::vector<cplx> w;
    for (int i = 0; i < n; ++i) w.push_back(std::pow(10.0, i - 4));
    out.push_back({"graded", n, similar(D, n, 17), w});
  }
  return out;
}

// Eigenvalues against their closed forms, the trace against their sum, and
// every eigenpair's residual |A x - w x| against the matrix norm; the
// vectors of a degenerate value, real or complex, are independent (their
// Gram determinant is not small).
TEST(GeneralEigen, ValuesAndVectorsOfMatricesWithKnownSpectra) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    Vec wr(static_cast<std::size_t>(n)), wi(wr), V(wr.size() * wr.size());
    ASSERT_TRUE(eig_general_sorted(c.A.data(), n, wr.data(), wi.data(), V.data()));
    double norm = 0.0, trace = 0.0, sum = 0.0;
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += std::fabs(c.A[i + n * j]);
      norm = std::max(norm, s);
      trace += c.A[j + n * j];
      sum += wr[j];
    }
    EXPECT_NEAR(sum, trace, 1e-11 * norm);
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      EXPECT_NEAR(wr[k], c.values[k].real(), 1e-9 * std::max(1.0, std::abs(c.values[k]))) << k;
      EXPECT_NEAR(wi[k], c.values[k].imag(), 1e-9 * std::max(1.0, std::abs(c.values[k]))) << k;
    }
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        EXPECT_LE(wr[k - 1], wr[k]);
      }
      const double* x = V.data() + std::size_t(k) * n;
      if (wi[k] > 0.0) {
        // A (xr + i xi) = (wr + i wi)(xr + i xi), |x| = 1.
        const double* y = x + n;
        double r = 0.0, len = 0.0;
        for (int i = 0; i < n; ++i) {
          double ar = 0.0, ai = 0.0;
          for (int j = 0; j < n; ++j) ar += c.A[i + n * j] * x[j], ai += c.A[i + n * j] * y[j];
          r = std::max(r, std::fabs(ar - wr[k] * x[i] + wi[k] * y[i]));
          r = std::max(r, std::fabs(ai - wi[k] * x[i] - wr[k] * y[i]));
          len += x[i] * x[i] + y[i] * y[i];
        }
        EXPECT_LT(r, 1e-10 * norm) << k;
        EXPECT_NEAR(len, 1.0, 1e-12) << k;
        EXPECT_EQ(wi[k + 1], -wi[k]);
        if (k > 1 && wi[k - 2] > 0.0 && std::abs(cplx(wr[k] - wr[k - 2], wi[k] - wi[k - 2])) < 1e-8) {
          // |u^H x| of the unit vectors u, x of the pair before and this one.
          const double *ur = x - 2 * n, *ui = ur + n;
          cplx ux = 0.0;
          for (int i = 0; i < n; ++i) ux += std::conj(cplx(ur[i], ui[i])) * cplx(x[i], y[i]);
          EXPECT_LT(std::abs(ux), 0.7) << k;
        }
        ++k;
        continue;
      }
      EXPECT_EQ(wi[k], 0.0);
      double r = 0.0, len = 0.0;
      for (int i = 0; i < n; ++i) {
        double a = 0.0;
        for (int j = 0; j < n; ++j) a += c.A[i + n * j] * x[j];
        r = std::max(r, std::fabs(a - wr[k] * x[i]));
        len += x[i] * x[i];
      }
      EXPECT_LT(r, 1e-10 * norm) << k;
      EXPECT_NEAR(len, 1.0, 1e-12) << k;
      if (k > 0 && wi[k - 1] == 0.0 && std::fabs(wr[k] - wr[k - 1]) < 1e-8) {
        const double* u = x - n;
        double uu = 0.0, xx = 0.0, ux = 0.0;
        for (int i = 0; i < n; ++i) uu += u[i] * u[i], xx += x[i] * x[i], ux += u[i] * x[i];
        EXPECT_GT(uu * xx - ux * ux, 0.5) << k;
      }
    }
  }
}

// A matrix holding a NaN is refused, not iterated for ever.
TEST(GeneralEigen, MatrixWithANanIsRefused) {
  Vec A = random_matrix(5, 2);
  A[7] = std::nan("");
  Vec wr(5), wi(5), V(25);
  EXPECT_FALSE(eig_general_values(A.data(), 5, wr.data(), wi.data()));
  EXPECT_FALSE(eig_general_sorted(A.data(), 5, wr.data(), wi.data(), V.data()));
}

} // namespace
} // namespace general_eigen_test
} // namespace talvero
