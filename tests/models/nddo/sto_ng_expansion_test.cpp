// STO-nG expansions: every tabulated row is normalised, overlaps its Slater
// function at least as well as the stated accuracy of its Gaussian count,
// and is a maximum of the normalised overlap (no nearby exponents do
// better, and its coefficients are the best ones for its exponents); the
// published STO-3G and STO-6G 1s rows and the other given rows come out;
// scaling with zeta; shells without a table stop with a message.
#include "models/nddo/sto_ng_expansion.hpp"

#include "dft/grids/polar_rules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace sto_ng_expansion_test {
namespace {

using Vec = std::vector<double>;
constexpr double kPi = std::numbers::pi;

// int_0^oo f(r) dr by 60-point Gauss-Legendre rules on the panels [0, 1/32],
// [1/32, 1/16], ..., [64, 128].
template <class F>
double radial_quadrature(const F& f) {
  double x[30], w[30];
  grid_gauss_legendre_half(x, w, 30);
  double sum = 0.0, lo = 0.0, hi = 1.0 / 32;
  while (hi <= 128.0) {
    const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
    for (int k = 0; k < 30; ++k)
      sum += w[k] * half * (f(mid + half * x[k]) + f(mid - half * x[k]));
    lo = hi;
    hi *= 2.0;
  }
  return sum;
}

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// Overlaps b_k = 4 pi int r^l exp(-a_k r^2) S(r) r^2 dr with the normalised
// Slater function S = 2^(N+1/2) r^(N-1) exp(-r) / sqrt((2N)!) / sqrt(4 pi).
Vec slater_overlaps(int N, int l, const Vec& a) {
  const double norm = std::sqrt(4 * kPi) * std::pow(2.0, N + 0.5) / std::sqrt(factorial(2 * N));
  Vec b(a.size());
  for (std::size_t k = 0; k < a.size(); ++k)
    b[k] = norm * radial_quadrature([&](double r) {
             return std::pow(r, N + l + 1) * std::exp(-r - a[k] * r * r);
           });
  return b;
}

// 4 pi int r^(2l+2) exp(-s r^2) dr.
double gauss_norm(int l, double s) {
  return 4 * kPi * std::tgamma(l + 1.5) / (2 * std::pow(s, l + 1.5));
}

// The best normalised coefficients for exponents a (M c = b, scaled) and the
// overlap they reach, sqrt(b^T M^-1 b).
double best_overlap(int N, int l, const Vec& a, Vec* coefficients = nullptr) {
  const int n = static_cast<int>(a.size());
  const Vec b = slater_overlaps(N, l, a);
  std::vector<Vec> M(n, Vec(n + 1));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M[i][j] = gauss_norm(l, a[i] + a[j]);
    M[i][n] = b[i];
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
    std::swap(M[c], M[p]);
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = M[r][c] / M[c][c];
      for (int k = c; k <= n; ++k) M[r][k] -= f * M[c][k];
    }
  }
  double O = 0.0;
  Vec u(n);
  for (int i = 0; i < n; ++i) {
    u[i] = M[i][n] / M[i][i];
    O += u[i] * b[i];
  }
  if (coefficients) {
    coefficients->resize(n);
    for (int i = 0; i < n; ++i) (*coefficients)[i] = u[i] / std::sqrt(O);
  }
  return std::sqrt(O);
}

struct Row {
  Vec a, c;
};
Row row(int N, int l, int n, double zeta = 1.0) {
  Row r{Vec(n), Vec(n)};
  nddo_sto_ng_expansion(r.a.data(), r.c.data(), N, l, n, zeta);
  return r;
}

// The stated accuracy of each Gaussian count (the table's overlaps, 2 to 6).
constexpr double kLeastOverlap[7] = {0, 0, 0.998419, 0.99983, 0.99997, 0.999996, 0.999999};

TEST(StoNgExpansion, EveryRowIsANormalisedMaximumOverlapFit) {
  int rows = 0;
  for (int n = 2; n <= 6; ++n)
    for (int N = 1; N <= (n <= 4 ? 7 : 6); ++N)
      for (int l = 0; l < N; ++l) {
        ++rows;
        ASSERT_EQ(nddo_sto_ng_supported(N, l, n), 1);
        const Row r = row(N, l, n);
        double norm = 0.0;
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k) norm += r.c[j] * r.c[k] * gauss_norm(l, r.a[j] + r.a[k]);
        EXPECT_NEAR(norm, 1.0, 1e-12) << n << " " << N << " " << l;
        for (int k = 1; k < n; ++k) EXPECT_LT(r.a[k], r.a[k - 1]);
        Vec best;
        const double O = best_overlap(N, l, r.a, &best);
        EXPECT_GE(O, kLeastOverlap[n]) << n << " " << N << " " << l;
        for (int k = 0; k < n; ++k)
          EXPECT_NEAR(r.c[k], best[k], 1e-9 * std::fabs(r.c[0]) + 1e-12) << n << N << l << k;
        // No exponent moved by 0.2% does better.
        for (int k = 0; k < n; ++k)
          for (double f : {0.998, 1.002}) {
            Vec a = r.a;
            a[k] *= f;
            EXPECT_LE(best_overlap(N, l, a), O + 1e-13) << n << N << l << k << f;
          }
      }
  EXPECT_EQ(rows, 126);
}

TEST(StoNgExpansion, GivenRowsAndTheirOverlaps) {
  struct Given {
    int n, N, l;
    std::array<double, 6> a, c;
    double overlap, digits;
  } given[] = {
      {2, 1, 0, {0.8518186635030761, 0.15162329268057764}, {0.2718120297041123, 0.1175706715989733},
       0.99842, 1e-5},
      {3, 1, 0, {2.2276605842799406, 0.4057711561990637, 0.10981751038705118},
       {0.20055999392061052, 0.19397289450619823, 0.0604528786797137}, 0.99983, 1e-5},
      {3, 2, 0, {2.581578397707616, 0.15676221043035693, 0.06018332271585387},
       {-0.08701121427698655, 0.10583162589449782, 0.03967820727251646}, 0.999966, 1e-6},
      {3, 2, 1, {0.9192379002045223, 0.23591945029558017, 0.08009805745636814},
       {0.120291967911662, 0.07660933248549492, 0.014809329651499658}, 0.999866, 1e-6},
      {6, 1, 0,
       {23.103031487957082, 4.235915534120605, 1.1850565186725703, 0.4070988981799671,
        0.1580884151151381, 0.06510953954413136},
       {0.06882207570413286, 0.10387447632978956, 0.13643098403286813, 0.13460055679381408,
        0.0744202800414837, 0.011972960913247503},
       0.9999994, 1e-7},
  };
  for (const Given& g : given) {
    const Row r = row(g.N, g.l, g.n);
    for (int k = 0; k < g.n; ++k) {
      EXPECT_NEAR(r.a[k], g.a[k], 1e-9 * g.a[k]) << g.n << g.N << g.l << k;
      EXPECT_NEAR(r.c[k], g.c[k], 1e-9 * std::fabs(g.c[k])) << g.n << g.N << g.l << k;
    }
    EXPECT_NEAR(best_overlap(g.N, g.l, r.a), g.overlap, 0.5 * g.digits) << g.n << g.N << g.l;
  }
  // The published STO-3G 1s contraction (Hehre, Stewart, Pople 1969): zeta
  // 1.24 gives hydrogen's exponents, and the coefficients are the
  // normalised primitives' 0.15432897, 0.53532814, 0.44463454.
  const Row h = row(1, 0, 3, 1.24);
  const double a[3] = {3.42525091, 0.62391373, 0.16885540};
  const double d[3] = {0.15432897, 0.53532814, 0.44463454};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(h.a[k], a[k], 1e-7);
    EXPECT_NEAR(h.c[k] / std::pow(2 * h.a[k] / kPi, 0.75), d[k], 1e-7);
  }
}

TEST(StoNgExpansion, ZetaScalesExponentsAndCoefficients) {
  for (const auto& [N, l, n] : {std::array<int, 3>{1, 0, 2}, {4, 3, 4}, {6, 5, 6}, {7, 6, 3}}) {
    const Row one = row(N, l, n, 1.3), two = row(N, l, n, 2.6);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(two.a[k], 4.0 * one.a[k], 1e-14 * two.a[k]);
      EXPECT_NEAR(two.c[k], std::pow(2.0, l + 1.5) * one.c[k], 1e-13 * std::fabs(two.c[k]));
    }
  }
  // n <= 0 writes nothing.
  double a = -1.0, c = -1.0;
  nddo_sto_ng_expansion(&a, &c, 1, 0, 0, 1.0);
  EXPECT_EQ(a, -1.0);
  EXPECT_EQ(c, -1.0);
}

TEST(StoNgExpansion, ShellsWithoutATableStop) {
  struct Case {
    int N, l, n;
  } cases[] = {{1, 0, 1}, {1, 0, 7}, {7, 0, 5}, {2, 2, 3}, {8, 0, 2}, {3, -1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(nddo_sto_ng_supported(c.N, c.l, c.n), 0);
    const auto r = test::run_in_child([&] {
      double a[8], k[8];
      nddo_sto_ng_expansion(a, k, c.N, c.l, c.n, 1.0);
    });
    EXPECT_EQ(r.status, 1) << c.N << c.l << c.n;
    EXPECT_NE(r.out.find("no table"), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace sto_ng_expansion_test
} // namespace talvero
