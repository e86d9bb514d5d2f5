#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace symmetric_eigen_test {
namespace {

using test::pk;
using test::random_symmetric;

// Random orthogonal n x n matrix (column-major) by Gram-Schmidt, twice.
std::vector<double> random_orthogonal(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> q(static_cast<std::size_t>(n) * n);
  for (auto& x : q) x = g(rng);
  for (int j = 0; j < n; ++j) {
    double* v = q.data() + static_cast<std::size_t>(j) * n;
    for (int pass = 0; pass < 2; ++pass)
      for (int l = 0; l < j; ++l) {
        const double* u = q.data() + static_cast<std::size_t>(l) * n;
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += u[i] * v[i];
        for (int i = 0; i < n; ++i) v[i] -= t * u[i];
      }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    s = std::sqrt(s);
    for (int i = 0; i < n; ++i) v[i] /= s;
  }
  return q;
}

// Packed Q diag(lambda) Q^T.
std::vector<double> with_spectrum(const std::vector<double>& lambda, unsigned seed) {
  const int n = static_cast<int>(lambda.size());
  const auto q = random_orthogonal(n, seed);
  std::vector<double> a(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += q[i + k * n] * lambda[k] * q[j + k * n];
      a[pk(i, j)] = s;
    }
  return a;
}

struct Quality {
  double residual = 0.0; // max |A v - w v| / max |w|
  double orth = 0.0;     // max |V^T V - I|
};

// Checks ordering and the sign rule, and measures residual and orthogonality.
Quality check_pairs(const std::vector<double>& a, const std::vector<double>& V,
                    const std::vector<double>& w, int n) {
  Quality q;
  double scale = 1e-300;
  for (int k = 0; k < n; ++k) scale = std::max(scale, std::fabs(w[k]));
  for (int k = 1; k < n; ++k) EXPECT_LE(w[k - 1], w[k]) << k;
  std::vector<double> av(n);
  for (int k = 0; k < n; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    int big = 0;
    for (int i = 1; i < n; ++i)
      if (std::fabs(v[i]) > std::fabs(v[big])) big = i;
    EXPECT_GT(v[big], 0.0) << "sign rule, vector " << k;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += a[pk(i, j)] * v[j];
      q.residual = std::max(q.residual, std::fabs(s - w[k] * v[i]) / scale);
    }
    for (int l = 0; l <= k; ++l) {
      const double* u = V.data() + static_cast<std::size_t>(l) * n;
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += u[i] * v[i];
      q.orth = std::max(q.orth, std::fabs(s - (l == k ? 1.0 : 0.0)));
    }
  }
  return q;
}

constexpr double kEps = 2.220446049250313e-16;

TEST(SymmetricEigen, RandomMatrices) {
  test::init_runtime(16, 1);
  for (int n : {1, 2, 3, 10, 57, 200, 301}) {
    const auto a0 = random_symmetric(n, 100u + n);
    auto a = a0;
    std::vector<double> V(static_cast<std::size_t>(n) * n), w(n);
    eig_sym(a.data(), V.data(), w.data(), n);
    const Quality q = check_pairs(a0, V, w, n);
    EXPECT_LT(q.residual, 4 * n * kEps) << "n=" << n;
    EXPECT_LT(q.orth, 4 * n * kEps) << "n=" << n;
  }
}

TEST(SymmetricEigen, PrescribedSpectra) {
  test::init_runtime(16, 1);
  struct Case {
    std::string name;
    std::vector<double> lambda;
  };
  std::vector<Case> cases;
  {
    // Pairs 0.09 % apart (one cluster each) among well separated values.
    std::vector<double> l;
    for (int k = 0; k < 60; ++k) l.push_back(1.0 + 0.01 * k + (k % 3 == 1 ? 0.0009 : 0.0));
    cases.push_back({"clustered", l});
  }
  {
    // A long chain: 150 values 0.05 % apart.
    std::vector<double> l;
    for (int k = 0; k < 150; ++k) l.push_back(2.0 * std::pow(1.0005, k));
    cases.push_back({"chained", l});
  }
  {
    // Exactly degenerate: multiplicities 1, 5, 20, 3 and 71, signs mixed.
    std::vector<double> l;
    const double vals[] = {-3.0, -1.0, 0.5, 2.0, 7.0};
    const int mult[] = {1, 5, 20, 3, 71};
    for (int g = 0; g < 5; ++g)
      for (int r = 0; r < mult[g]; ++r) l.push_back(vals[g]);
    cases.push_back({"degenerate", l});
  }
  {
    // Magnitudes from 2^-10 to 2^9 of both signs, and eight exact zeros,
    // which come out as distinct values of rounding size.
    std::vector<double> l;
    for (int k = 0; k < 40; ++k)
      l.push_back(k % 5 == 0 ? 0.0 : std::ldexp(1.0, (k - 20) / 2) * (k % 2 ? 1 : -1));
    cases.push_back({"graded", l});
  }
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.lambda.size());
    const auto a0 = with_spectrum(c.lambda, 7);
    auto a = a0;
    std::vector<double> V(static_cast<std::size_t>(n) * n), w(n);
    eig_sym(a.data(), V.data(), w.data(), n);
    const Quality q = check_pairs(a0, V, w, n);
    // Couplings below 1e-12 of their diagonal neighbours split the
    // tridiagonal matrix, which bounds the residual at that level.
    EXPECT_LT(q.residual, 2e-12) << c.name;
    EXPECT_LT(q.orth, 8 * n * kEps) << c.name;
    auto sorted = c.lambda;
    std::sort(sorted.begin(), sorted.end());
    double scale = 0.0;
    for (double x : sorted) scale = std::max(scale, std::fabs(x));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], sorted[k], 4 * n * kEps * scale) << c.name << k;
  }
}

struct LowestCase {
  std::string name;
  std::vector<double> a; // packed
  int n, k;
};

// Matrices with random, clustered, degenerate and split spectra, each with a
// count k of lowest pairs.
std::vector<LowestCase> lowest_cases() {
  std::vector<LowestCase> cases;
  auto spectrum = [&](const char* name, std::vector<double> l, int k) {
    const int n = static_cast<int>(l.size());
    cases.push_back({name, with_spectrum(l, 11), n, k});
  };
  cases.push_back({"random", random_symmetric(57, 5), 57, 11});
  cases.push_back({"random lowest", random_symmetric(10, 6), 10, 1});
  cases.push_back({"random all", random_symmetric(9, 7), 9, 9});
  cases.push_back({"random more than n", random_symmetric(6, 8), 6, 8});
  // The k-th value inside a degenerate group or a 0.09 % pair: the block's
  // cluster goes on past it.
  spectrum("degenerate", {1.0, 2.0, 2.0, 2.0, 2.0, 3.0, 5.0, -1.0}, 3);
  spectrum("pair", {0.5, 0.7, 0.7006, 0.9, 1.3, 1.7, 2.0}, 2);
  {
    // -W21+ (Wilkinson): its lowest values come in pairs that agree to
    // rounding, the third and fourth in one cluster.
    std::vector<double> t(21 * 22 / 2, 0.0);
    for (int i = 0; i < 21; ++i) {
      t[pk(i, i)] = -std::fabs(10.0 - i);
      if (i > 0) t[pk(i, i - 1)] = -1.0;
    }
    cases.push_back({"wilkinson pairs", t, 21, 3});
  }
  {
    // Diagonal with ties in mixed order (every block of order one) and two
    // equal 3 x 3 blocks (the same values in different blocks).
    std::vector<double> d(21, 0.0);
    const double diag[] = {2.0, 1.0, 2.0, 1.0, 0.0, 1.0};
    for (int i = 0; i < 6; ++i) d[pk(i, i)] = diag[i];
    cases.push_back({"diagonal ties", d, 6, 4});
    std::vector<double> b(21, 0.0);
    for (int o : {0, 3}) {
      b[pk(o, o)] = 1.0;
      b[pk(o + 1, o + 1)] = -2.0;
      b[pk(o + 2, o + 2)] = 0.5;
      b[pk(o + 1, o)] = 0.75;
      b[pk(o + 2, o + 1)] = -0.25;
      b[pk(o + 2, o)] = 0.5;
    }
    cases.push_back({"equal blocks", b, 6, 3});
  }
  return cases;
}

TEST(SymmetricEigen, LowestPairsEqualTheFullSolution) {
  test::init_runtime(16, 1);
  const auto cases = lowest_cases();
  for (const auto& c : cases) {
    const int n = c.n, k = c.k, kk = std::min(k, n);
    auto a = c.a;
    std::vector<double> V(static_cast<std::size_t>(n) * n), w(n);
    eig_sym(a.data(), V.data(), w.data(), n);
    a = c.a;
    std::vector<double> Vk(static_cast<std::size_t>(kk) * n, 9.0), wk(kk, 9.0);
    eig_sym_lowest(a.data(), Vk.data(), wk.data(), n, k);
    for (int q = 0; q < kk; ++q) {
      EXPECT_NEAR(wk[q], w[q], 1e-12) << c.name << " value " << q;
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(Vk[q * n + i], V[q * n + i], 1e-12) << c.name << " vector " << q << "," << i;
    }
  }
}

TEST(SymmetricEigen, StridedLowestPairsAreBitwiseTheFullSolution) {
  test::init_runtime(16, 1);
  auto cases = lowest_cases();
  // One long cluster (values 0.05 % apart) and two degenerate groups next
  // to single values, so that chosen indices share clusters that run past
  // the chosen ones.
  {
    std::vector<double> l;
    for (int q = 0; q < 30; ++q) l.push_back(2.0 * std::pow(1.0005, q));
    cases.push_back({"chain", with_spectrum(l, 13), 30, 11});
    cases.push_back({"groups", with_spectrum({0.3, 1.0, 1.0, 1.0, 1.2, 2.5, 2.5, 4.0, 6.0}, 17), 9,
                     6});
  }
  cases.push_back({"order one", {-4.25}, 1, 1});
  cases.push_back({"order two", random_symmetric(2, 9), 2, 1});
  struct Pick {
    int first, stride;
  };
  const Pick picks[] = {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {1, 4}, {3, 100}};
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const auto& c : cases) {
    const int n = c.n;
    auto a = c.a;
    std::vector<double> V(static_cast<std::size_t>(n) * n), w(n);
    eig_sym(a.data(), V.data(), w.data(), n);
    for (int k : {c.k, n}) {
      const int kk = std::min(k, n);
      std::vector<Pick> all(std::begin(picks), std::end(picks));
      all.push_back({kk - 1, 1}); // the top pair alone
      for (const Pick& p : all) {
        a = c.a;
        std::vector<double> Vs(static_cast<std::size_t>(kk) * n, 9.0), ws(kk, 9.0);
        const int count =
            eig_sym_lowest_strided(a.data(), Vs.data(), ws.data(), n, k, p.first, p.stride);
        const int expected = p.first < kk ? (kk - 1 - p.first) / p.stride + 1 : 0;
        ASSERT_EQ(count, expected) << c.name;
        for (int q = 0; q < count; ++q) {
          const int s = p.first + q * p.stride;
          const std::string at = c.name + " k=" + std::to_string(k) + " pair " + std::to_string(s);
          EXPECT_EQ(bits(ws[q]), bits(w[s])) << at;
          for (int i = 0; i < n; ++i)
            EXPECT_EQ(bits(Vs[q * n + i]), bits(V[s * n + i])) << at << " component " << i;
        }
      }
    }
  }
}

TEST(SymmetricEigen, DiagonalMatrixAndOrderOne) {
  test::init_runtime(16, 1);
  double a1 = -4.25, v1 = 0.0, w1 = 0.0;
  eig_sym(&a1, &v1, &w1, 1);
  EXPECT_EQ(w1, -4.25);
  EXPECT_EQ(v1, 1.0);

  const std::vector<double> diag = {3.0, -1.0, 2.0, 0.0, -5.0};
  const int n = 5;
  std::vector<double> a(15, 0.0);
  for (int i = 0; i < n; ++i) a[pk(i, i)] = diag[i];
  std::vector<double> V(25), w(5);
  eig_sym(a.data(), V.data(), w.data(), n);
  const int order[] = {4, 1, 3, 2, 0};
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(w[k], diag[order[k]]);
    for (int i = 0; i < n; ++i) EXPECT_EQ(V[k * n + i], i == order[k] ? 1.0 : 0.0);
  }
}

TEST(SymmetricEigen, TridiagonalSplitsIntoBlocks) {
  test::init_runtime(16, 1);
  // Blocks {0,1}, {2}, {3,4,5}: e[2] = 0, e[3] below the split threshold.
  const int m = 6;
  const std::vector<double> d = {2.0, 1.0, -3.0, 0.5, 0.25, 4.0};
  const std::vector<double> e = {99.0, 0.5, 0.0, 1e-13, 0.3, -0.7};
  std::vector<double> V(m * m, 7.0), w(m);
  eig_tridiag(d.data(), e.data(), w.data(), V.data(), m);
  EXPECT_LT(w[0], w[1]);
  EXPECT_EQ(w[2], -3.0);
  EXPECT_LT(w[3], w[4]);
  EXPECT_LT(w[4], w[5]);
  for (int k = 0; k < m; ++k) {
    const int first = k < 2 ? 0 : k == 2 ? 2 : 3;
    const int last = k < 2 ? 1 : k == 2 ? 2 : 5;
    double nrm = 0.0;
    for (int i = 0; i < m; ++i) {
      const double x = V[k * m + i];
      if (i < first || i > last) {
        EXPECT_EQ(x, 0.0) << k << "," << i;
      }
      nrm += x * x;
    }
    EXPECT_NEAR(nrm, 1.0, 1e-15);
    // Residual inside the block (e[first] is not part of it).
    for (int i = first; i <= last; ++i) {
      double s = (d[i] - w[k]) * V[k * m + i];
      if (i > first) s += e[i] * V[k * m + i - 1];
      if (i < last) s += e[i + 1] * V[k * m + i + 1];
      EXPECT_NEAR(s, 0.0, 1e-14) << k << "," << i;
    }
  }
}

TEST(SymmetricEigen, BisectionMatchesBatchedEigenvalues) {
  test::init_runtime(16, 1);
  const int m = 45;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> d(m), e(m), V(m * m), w(m);
  for (int i = 0; i < m; ++i) {
    d[i] = u(rng);
    e[i] = 0.5 + std::fabs(u(rng)); // one unreduced block
  }
  eig_tridiag(d.data(), e.data(), w.data(), V.data(), m);
  for (int k = 0; k < m; ++k) {
    const double x = eig_tridiag_bisect(d.data(), e.data(), m, k);
    EXPECT_EQ(0, std::memcmp(&x, &w[k], sizeof x)) << k << ": " << x << " vs " << w[k];
  }
  EXPECT_EQ(eig_tridiag_bisect(d.data(), e.data(), 1, 0), d[0]);
}

TEST(SymmetricEigen, SturmZeroPivotCountsNextRowNegative) {
  test::init_runtime(16, 1);
  // [[-0, 1], [1, 0]]: the first pivot at x = 0 is -0; the eigenvalues are -1
  // and 1. A division by -0 would give +inf and miss the negative one.
  const double d[] = {-0.0, 0.0};
  const double e[] = {0.0, 1.0};
  EXPECT_NEAR(eig_tridiag_bisect(d, e, 2, 0), -1.0, 1e-15);
  EXPECT_NEAR(eig_tridiag_bisect(d, e, 2, 1), 1.0, 1e-15);
}

TEST(SymmetricEigen, ClusterBoundary) {
  test::init_runtime(16, 1);
  // 2 x 2 block with eigenvalues 1 and 1 + g, eigenvectors (c, s) and
  // (-s, c). A member of a cluster starts from (1, -1) made orthogonal to
  // the first vector, so it comes out as -(-s, c); a vector of its own
  // cluster starts from (1, 1) and comes out as +(-s, c).
  const double th = 0.3, c = std::cos(th), s = std::sin(th);
  for (const double g : {0.0009, 0.0011}) {
    const double l0 = 1.0, l1 = 1.0 + g;
    const double d[] = {c * c * l0 + s * s * l1, s * s * l0 + c * c * l1};
    const double e[] = {0.0, c * s * (l0 - l1)};
    double V[4], w[2];
    eig_tridiag(d, e, w, V, 2);
    EXPECT_NEAR(w[0], l0, 1e-15);
    EXPECT_NEAR(w[1], l1, 1e-15);
    const double sign = g < 0.001 ? -1.0 : 1.0;
    EXPECT_NEAR(V[2], sign * -s, 1e-12) << g;
    EXPECT_NEAR(V[3], sign * c, 1e-12) << g;
  }
}

TEST(SymmetricEigen, TridiagonalResidual) {
  const double d[] = {2.0, 3.0};
  const double e[] = {0.0, 1.0};
  const double x[] = {1.0, 0.0};
  // Rows: (2-2)*1 + 1*0 = 0 and 1*1 + (3-2)*0 = 1; scale max(3, 1) = 3.
  EXPECT_DOUBLE_EQ(eig_tridiag_residual(d, e, x, 2, 2.0), 1.0 / 6.0);
  const double z[] = {0.0, 0.0};
  const double dz[] = {0.0, 0.0};
  EXPECT_EQ(eig_tridiag_residual(dz, z, x, 2, 0.0), 0.0);
}

TEST(SymmetricEigen, InverseIterationOnACluster) {
  test::init_runtime(16, 1);
  // Tridiagonal block with two very close eigenvalues: the cluster's vectors
  // must come out orthonormal.
  const int m = 9;
  std::vector<double> d(m, 2.0), e(m, -1.0);
  e[5] = -1e-9; // almost splits into blocks of 5 and 4 with near-equal values
  std::vector<double> V(m * m), w(m);
  eig_tridiag(d.data(), e.data(), w.data(), V.data(), m);
  for (int k = 0; k < m; ++k)
    for (int l = 0; l <= k; ++l) {
      double sdot = 0.0;
      for (int i = 0; i < m; ++i) sdot += V[k * m + i] * V[l * m + i];
      EXPECT_NEAR(sdot, k == l ? 1.0 : 0.0, 1e-14) << k << "," << l;
    }
}

TEST(SymmetricEigen, JacobiRotationFormulas) {
  struct Case {
    double app, aqq, apq;
  };
  for (const Case t : {Case{1.0, 2.0, 0.5}, Case{3.0, -1.0, -0.25}, Case{0.7, 0.7, 0.4},
                       Case{0.7, 0.7, -0.4}, Case{-2.0, 5.0, 1e-3}}) {
    double s = 0.0, c = 0.0, app = t.app, aqq = t.aqq;
    eig_jacobi_2x2(s, c, app, aqq, t.apq);
    EXPECT_NEAR(s * s + c * c, 1.0, 1e-15);
    // G^T A G with G = [[c, -s], [s, c]] must be diag(app, aqq).
    const double off = c * s * (t.aqq - t.app) + (c * c - s * s) * t.apq;
    EXPECT_NEAR(off, 0.0, 1e-15);
    EXPECT_NEAR(app, c * c * t.app + 2 * s * c * t.apq + s * s * t.aqq, 1e-14);
    EXPECT_NEAR(aqq, c * c * t.aqq - 2 * s * c * t.apq + s * s * t.app, 1e-14);
    EXPECT_NEAR(app + aqq, t.app + t.aqq, 1e-14);
    double s2 = 0.0, c2 = 0.0;
    eig_jacobi_rotation(s2, c2, t.apq, t.app - t.aqq);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(c2, c);
  }
  // Equal diagonal: c = sqrt(1/2), s = -sign(o) sqrt(1/2).
  double s = 0.0, c = 0.0, app = 1.0, aqq = 1.0;
  eig_jacobi_2x2(s, c, app, aqq, 0.25);
  EXPECT_DOUBLE_EQ(c, std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(s, -std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(app, 0.75);
  EXPECT_DOUBLE_EQ(aqq, 1.25);
}

TEST(SymmetricEigen, QuarterAngle) {
  double s = 0.0, c = 0.0;
  eig_rotation_quarter_angle(s, c, 0.3, 1.0, 0.0);
  EXPECT_NEAR(std::atan2(s, c), 0.2702097501352921, 1e-15);
  for (const double a : {0.5, -0.5}) {
    eig_rotation_quarter_angle(s, c, a, 0.0, 0.0);
    EXPECT_NEAR(std::atan2(s, c), -std::numbers::pi / 4, 1e-15) << a;
  }
  for (const double a : {-2.0, -0.1, 0.05, 1.5})
    for (const double b : {-3.0, -0.2, 0.4, 2.0}) {
      eig_rotation_quarter_angle(s, c, a, b, 0.0);
      EXPECT_NEAR(std::atan2(s, c), 0.5 * std::atan(2 * a / b), 1e-14) << a << "," << b;
      EXPECT_NEAR(s * s + c * c, 1.0, 1e-15);
    }
}

TEST(SymmetricEigen, AngleStepAndOffDiagonalSum) {
  // Rows: 1 | 0.5 2 | 1e-12 0 3
  std::vector<double> S = {1.0, 0.5, 2.0, 1e-12, 0.0, 3.0};
  EXPECT_DOUBLE_EQ(mat_packed_offdiag_sumsq(S.data(), 3), 0.25 + 1e-24);
  std::vector<double> w(3);
  const double x = eig_rotation_angle_step(S.data(), w.data(), 3, 1.0, 0x1p-26);
  EXPECT_EQ(w, (std::vector<double>{1.0, 2.0, 3.0}));
  double s = 0.0, c = 0.0;
  eig_rotation_quarter_angle(s, c, 0.5, 1.0 - 2.0, 1e-12 * (1.0 + 4.0));
  EXPECT_EQ(x, std::fabs(s));
  EXPECT_EQ(S[0], -std::atan2(s, c)); // pair (1, 0)
  EXPECT_EQ(S[1], 0.0);               // pair (2, 0): skipped
  EXPECT_EQ(S[2], 0.0);               // pair (2, 1): zero
  // Clamp.
  std::vector<double> T = {1.0, 0.5, 2.0};
  eig_rotation_angle_step(T.data(), w.data(), 2, 1.0 / 64, 0x1p-26);
  EXPECT_EQ(T[0], std::atan2(s, c) > 0 ? -1.0 / 64 : 1.0 / 64);
}

TEST(SymmetricEigen, DampedRotations) {
  test::init_runtime(16, 1);
  // Already diagonal: converges in iteration 0 with one line.
  const auto diag = test::run_in_child([] {
    std::vector<double> A = {2.0, 0.0, 1.0, 0.0, 0.0, -1.0};
    std::vector<double> U(9), w(3);
    eig_sym_damped_rotations(A.data(), U.data(), w.data(), 3);
    if (w != std::vector<double>{-1.0, 1.0, 2.0}) std::printf("bad w\n");
  });
  EXPECT_EQ(diag.status, 0);
  EXPECT_EQ(diag.out, " it= 0: f=0.000000000000000 x=0.000000000000000\n");

  // A small dense matrix converges to the eigenpairs of eig_sym.
  const int n = 4;
  const auto a0 = random_symmetric(n, 42);
  const auto run = test::run_in_child([&] {
    std::vector<double> wr(n), Ur(n * n);
    eig_sym_damped_rotations(a0.data(), Ur.data(), wr.data(), n);
    auto a = a0;
    std::vector<double> V(n * n), we(n);
    eig_sym(a.data(), V.data(), we.data(), n);
    for (int k = 0; k < n; ++k) {
      if (std::fabs(wr[k] - we[k]) > 1e-12) std::printf("w %d\n", k);
      for (int i = 0; i < n; ++i)
        if (std::fabs(Ur[k * n + i] - V[k * n + i]) > 1e-6) std::printf("U %d %d\n", k, i);
    }
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("w "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("U "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.rfind(" it=", 0), 0u);
}

} // namespace
}  // namespace symmetric_eigen_test
} // namespace talvero
