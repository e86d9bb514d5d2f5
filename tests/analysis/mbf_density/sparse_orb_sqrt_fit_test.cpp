// Square-root density fit: the Lagrangian's gradient and Hessian-vector
// product against central differences, the derivative check mode, and the
// augmented-Lagrangian fit against the exact density.
#include "analysis/mbf_density/sparse_orb_sqrt_fit.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "sparse_orb_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace talvero {
namespace sparse_orb_sqrt_fit_test {

// Standard output into the death-test pipe (stderr).
void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

using test::packed_at;

// Four functions in blocks {0}, {1, 2}, {3}; the outer pair (2, 0) is cut
// off, so pattern d misses element (3, 0) and pattern u (through block 1)
// is full.
struct SqrtCase {
  int n = 4, No = 2;
  std::vector<int> off{0, 1, 3, 4};
  std::vector<double> F, mask;
  std::vector<int> dl, ul;
  SqrtCase() : F(test::random_symmetric(4, 101)), mask(10, 1.0) {
    mask[packed_at(3, 0)] = 0.0;
    for (int k = 0; k < 10; ++k) {
      if (mask[k] > 0) dl.push_back(k);
      ul.push_back(k);
    }
  }
  int Ld() const { return static_cast<int>(dl.size()); }
  int Lu() const { return static_cast<int>(ul.size()); }
  int K() const { return 2 * Ld() + Lu() + 1; }
};

struct Eval {
  double Lv = 0.0;
  std::vector<double> g;
};

// Lv and the gradient at the variable vector v (x, y, z, lambda).
Eval evaluate(const SqrtCase& sc, const std::vector<double>& v, double mu, double nu) {
  const int Ld = sc.Ld(), Lu = sc.Lu(), K = sc.K();
  Eval e;
  e.g.assign(K, 0.0);
  oos_sqrt_density_lagrangian(&e.Lv, e.g.data(), e.g.data() + Ld, e.g.data() + 2 * Ld,
                              &e.g[K - 1], sc.F.data(), mu, nu, v.data(), v.data() + Ld,
                              v.data() + 2 * Ld, v[K - 1], sc.dl.data(), sc.ul.data(), Ld, Lu,
                              sc.n, sc.No);
  return e;
}

std::vector<double> hessvec(const SqrtCase& sc, const std::vector<double>& v,
                            const std::vector<double>& d, double mu, double nu) {
  const int Ld = sc.Ld(), Lu = sc.Lu(), K = sc.K();
  std::vector<double> h(K, 0.0);
  oos_sqrt_density_hessvec(h.data(), h.data() + Ld, h.data() + 2 * Ld, &h[K - 1], sc.F.data(),
                           v.data(), mu, nu, v.data() + Ld, v.data() + 2 * Ld, v[K - 1],
                           d.data(), d.data() + Ld, d.data() + 2 * Ld, d[K - 1], sc.dl.data(),
                           sc.ul.data(), Ld, Lu, sc.n, sc.No);
  return h;
}

// The density of the two lowest eigenvectors of F, and a smeared one with
// occupations 0.9, 0.8, 0.2, 0.1 (trace 2) as the start.
void reference_densities(const std::vector<double>& F, int n, std::vector<double>& exact,
                         std::vector<double>& smeared) {
  exact = test::lowest_density(F, n, 2);
  smeared = test::occupied_density(F, n, {0.9, 0.8, 0.2, 0.1});
}

TEST(SparseOrbSqrtFit, GradientAndHessianAgainstCentralDifferences) {
  const SqrtCase sc;
  const int K = sc.K();
  const std::vector<double> v = test::random_values(K, 102, -0.6, 0.6);
  const double mu = 3.0, nu = 5.0;
  const Eval e0 = evaluate(sc, v, mu, nu);
  const std::vector<double> d = test::random_values(K, 103);
  for (int i = 0; i < K; ++i) {
    const double fd = test::central_difference(
        [&](double t) {
          std::vector<double> w = v;
          w[i] += t;
          return evaluate(sc, w, mu, nu).Lv;
        },
        0.0, 1e-3);
    EXPECT_NEAR(e0.g[i], fd, 1e-8 * (1.0 + std::fabs(fd))) << i;
  }
  const std::vector<double> hd = hessvec(sc, v, d, mu, nu);
  for (int i = 0; i < K; ++i) {
    const double fd = test::central_difference(
        [&](double t) {
          std::vector<double> w = v;
          for (int k = 0; k < K; ++k) w[k] += t * d[k];
          return evaluate(sc, w, mu, nu).g[i];
        },
        0.0, 1e-3);
    EXPECT_NEAR(hd[i], fd, 1e-8 * (1.0 + std::fabs(fd))) << i;
  }
  // The product is symmetric: u.H d = d.H u.
  const std::vector<double> u = test::random_values(K, 104);
  const std::vector<double> hu = hessvec(sc, v, u, mu, nu);
  double a = 0.0, b = 0.0;
  for (int k = 0; k < K; ++k) {
    a += u[k] * hd[k];
    b += d[k] * hu[k];
  }
  EXPECT_NEAR(a, b, 1e-12 * (1.0 + std::fabs(a)));
}

TEST(SparseOrbSqrtFit, ExactDensityStartHasNoResidualAndNoGradient) {
  SqrtCase sc;
  sc.dl = sc.ul; // full pattern, so that P = D0 and Q = I - D0 are exact
  std::vector<double> exact, smeared;
  reference_densities(sc.F, sc.n, exact, smeared);
  const int Ld = sc.Ld(), K = sc.K();
  // Start values: x = D0, y = I - D0, z = D0 F D0, lambda = 0.
  const test::DenseMat D = test::packed_to_dense(exact, sc.n);
  const test::DenseMat Fd = test::packed_to_dense(sc.F, sc.n);
  const test::DenseMat DFD = test::dense_mul(D, test::dense_mul(Fd, D, 4, 4, 4), 4, 4, 4);
  std::vector<double> v(K, 0.0);
  for (int k = 0; k < Ld; ++k) {
    const int e = sc.dl[k];
    v[k] = exact[e];
    v[Ld + k] = (e == 0 || e == 2 || e == 5 || e == 9 ? 1.0 : 0.0) - exact[e];
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) v[2 * Ld + packed_at(i, j)] = DFD[i + 4 * j];
  const Eval e = evaluate(sc, v, 16.0, 16.0);
  for (double g : e.g) EXPECT_NEAR(g, 0.0, 1e-13); // R = 0, cN = 0, stationary
  const std::vector<double> w = test::jacobi_eigenvalues(Fd, 4);
  EXPECT_NEAR(e.Lv, w[0] + w[1], 1e-13); // Tr(F D0): the band energy
}

TEST(SparseOrbSqrtFit, CheckModePrintsEveryVariableAndKeepsTheDensity) {
  test::init_runtime();
  const SqrtCase sc;
  std::vector<double> exact, smeared;
  reference_densities(sc.F, sc.n, exact, smeared);
  std::vector<double> D0 = smeared;
  testing::internal::CaptureStdout();
  oos_sqrt_density_fit(D0.data(), sc.F.data(), sc.mask.data(), sc.n, sc.No, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(D0, smeared);
  EXPECT_NE(out.find("\nNN=   10\nLd=    9\nLu=   10\n"), std::string::npos);
  std::istringstream in(out);
  int lines = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("g(", 0) != 0) continue;
    ++lines;
    int i = 0;
    double g = 0.0, dg = 0.0, ymax = 0.0;
    ASSERT_EQ(std::sscanf(l.c_str(), "g(%d)=%lf (%lf)  ymax=%lf", &i, &g, &dg, &ymax), 4) << l;
    EXPECT_EQ(i, lines);
    EXPECT_LT(std::fabs(dg), 1e-6) << l;
    EXPECT_LT(ymax, 1e-5) << l;
  }
  EXPECT_EQ(lines, sc.K());
  for (const char* label : {"H:\n", "h:\n", "g:\n", "T:\n"})
    EXPECT_NE(out.find(label), std::string::npos) << label;
}

TEST(SparseOrbSqrtFit, FitConvergesToTheExactDensity) {
  test::init_runtime();
  SqrtCase sc;
  std::fill(sc.mask.begin(), sc.mask.end(), 1.0);
  std::vector<double> exact, smeared;
  reference_densities(sc.F, sc.n, exact, smeared);
  // The penalty weights grow from cycle to cycle, and the error of
  // D0 = P P against the density of the two lowest orbitals falls with them
  // (by about 4 per cycle).
  struct Case {
    int outer;
    double tol;
  };
  for (const Case cs : {Case{8, 1e-4}, Case{16, 1e-6}}) {
    std::vector<double> D0 = smeared;
    testing::internal::CaptureStdout();
    oos_sqrt_density_fit(D0.data(), sc.F.data(), sc.mask.data(), sc.n, sc.No, 16, cs.outer);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("It= 0: E="), std::string::npos);
    for (int k = 0; k < 10; ++k) {
      EXPECT_NEAR(D0[k], exact[k], cs.tol) << cs.outer << " " << k;
    }
  }
}

TEST(SparseOrbSqrtFit, DiagonalBlockPatternGivesBlockDiagonalDensity) {
  test::init_runtime();
  SqrtCase sc;
  std::fill(sc.mask.begin(), sc.mask.end(), 0.0);
  for (int b = 0; b < 3; ++b)
    for (int i = sc.off[b]; i < sc.off[b + 1]; ++i)
      for (int j = sc.off[b]; j <= i; ++j) sc.mask[packed_at(i, j)] = 1.0;
  std::vector<double> exact, smeared;
  reference_densities(sc.F, sc.n, exact, smeared);
  std::vector<double> D0 = smeared;
  testing::internal::CaptureStdout();
  oos_sqrt_density_fit(D0.data(), sc.F.data(), sc.mask.data(), sc.n, sc.No, 4, 2);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j)
      if (sc.mask[packed_at(i, j)] == 0.0) { EXPECT_EQ(D0[packed_at(i, j)], 0.0) << i << j; }
  EXPECT_NE(D0[packed_at(2, 1)], 0.0);
}

TEST(SparseOrbSqrtFit, AnOccupationOutsideTheMatrixStops) {
  test::init_runtime();
  const SqrtCase sc;
  std::vector<double> D0(10, 0.0);
  EXPECT_EXIT(to_stderr();
              oos_sqrt_density_fit(D0.data(), sc.F.data(), sc.mask.data(), sc.n, 5, 1, 1),
              testing::ExitedWithCode(1), "5 occupied orbitals for a matrix of order 4");
}

} // namespace sparse_orb_sqrt_fit_test
} // namespace talvero
