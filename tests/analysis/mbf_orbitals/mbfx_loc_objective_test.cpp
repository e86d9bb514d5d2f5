// The localisation objective under pivot normalisation: its value against a
// dense evaluation written here, its gradient and Hessian-vector product
// against central differences, the closed form of the energy term alone,
// the invariances of the pivot, the linearity of the product, and the two
// developer checks' "max=" and "asymm=" lines, also with the sphere-masked
// objective in place of this one, and the full Hessian's refusal, with its
// need, when it does not fit in the memory stack.
#include "analysis/mbf_orbitals/mbfx_loc_objective.hpp"

#include "dense_reference.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_loc_objective_test {

using dvec = std::vector<double>;

// Three blocks of 1, 4 and 2 functions; four vectors near unit vectors.
struct LocCase {
  int N = 7, M = 4, nblk = 3;
  std::vector<int> r{0, 1, 5, 7};
  std::vector<int> piv{0, 2, 4, 6};
  dvec F, X;
  LocCase() {
    F = test::random_symmetric(N, 7);
    for (int i = 0; i < N; ++i) F[test::packed_at(i, i)] += -1.0 + 0.4 * i;
    X = test::random_values(static_cast<std::size_t>(N) * M, 11, -0.2, 0.2);
    for (int i = 0; i < M; ++i) X[i * N + piv[i]] = 0.9;
  }
};

// E from y formed here, by dense loops.
double dense_energy(const LocCase& c, const dvec& X, double a, double b, double cc, double h) {
  const int N = c.N, M = c.M;
  const test::DenseMat Fd = test::packed_to_dense(c.F, N);
  dvec y = X;
  for (int i = 0; i < M; ++i) {
    double s = 0.0;
    for (int k = 0; k < N; ++k)
      if (k != c.piv[i]) s += X[i * N + k] * X[i * N + k];
    y[i * N + c.piv[i]] = std::sqrt(1.0 - s);
  }
  auto phi = [&](int i, int j) {
    double s = 0.0;
    for (int k = 0; k < N; ++k)
      for (int l = 0; l < N; ++l) s += y[i * N + k] * Fd[k + l * N] * y[j * N + l];
    return s;
  };
  double E = 0.0;
  for (int i = 0; i < M; ++i) {
    E += a * phi(i, i);
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int k = 0; k < N; ++k) s += y[i * N + k] * y[j * N + k];
      E += b * phi(i, j) * phi(i, j) + cc * s * s;
    }
    for (int blk = 0; blk < c.nblk; ++blk) {
      double w = 0.0;
      for (int k = c.r[blk]; k < c.r[blk + 1]; ++k) w += y[i * N + k] * y[i * N + k];
      E -= h * w * w;
    }
  }
  return E;
}

class LocObjective : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
  LocCase c;
  double energy(const dvec& X, double a, double b, double cc, double h, dvec* G = nullptr) const {
    dvec g(X.size());
    double E = 0.0;
    mbfx_loc_energy_gradient(&E, g.data(), c.F.data(), X.data(), c.r.data(), c.piv.data(), a, b,
                             cc, h, c.N, c.M, c.nblk);
    if (G) *G = g;
    return E;
  }
  dvec hessvec(const dvec& X, const dvec& v, double a, double b, double cc, double h) const {
    dvec Hv(X.size());
    mbfx_loc_hessvec(Hv.data(), c.F.data(), X.data(), v.data(), c.r.data(), c.piv.data(), a, b,
                     cc, h, c.N, c.M, c.nblk);
    return Hv;
  }
};

struct Weights {
  double a, b, c, h;
};
const Weights kWeightCases[] = {{0.0, 1.0, 8.0, 0.0625}, {1.0, 1.0, 8.0, 0.0625}, {0.7, 0.0, 0.0, 0.0},
                                {0.0, 0.0, 0.0, 1.0}};

TEST_F(LocObjective, ValueGradientAndProductAgainstDenseValueAndDifferences) {
  const double step = 1.0 / 4096.0;
  for (const Weights& w : kWeightCases) {
    dvec G;
    const double E = energy(c.X, w.a, w.b, w.c, w.h, &G);
    EXPECT_NEAR(E, dense_energy(c, c.X, w.a, w.b, w.c, w.h), 1e-12);
    const dvec v = test::random_values(c.X.size(), 5, -1.0, 1.0);
    const dvec Hv = hessvec(c.X, v, w.a, w.b, w.c, w.h);
    // Directional derivatives along v: of E against G.v, of G against Hv.
    dvec Xp = c.X, Xm = c.X;
    for (std::size_t k = 0; k < v.size(); ++k) {
      Xp[k] += step * v[k];
      Xm[k] -= step * v[k];
    }
    dvec Gp, Gm;
    const double Ep = energy(Xp, w.a, w.b, w.c, w.h, &Gp), Em = energy(Xm, w.a, w.b, w.c, w.h, &Gm);
    double Gv = 0.0, scale = 1.0;
    for (std::size_t k = 0; k < v.size(); ++k) Gv += G[k] * v[k];
    EXPECT_NEAR((Ep - Em) / (2 * step), Gv, 2e-6 * (1 + std::fabs(Gv)));
    for (std::size_t k = 0; k < v.size(); ++k) scale = std::fmax(scale, std::fabs(Hv[k]));
    for (std::size_t k = 0; k < v.size(); ++k)
      EXPECT_NEAR((Gp[k] - Gm[k]) / (2 * step), Hv[k], 2e-6 * scale) << k;
    for (int i = 0; i < c.M; ++i) {
      EXPECT_EQ(G[i * c.N + c.piv[i]], 0.0);
      EXPECT_EQ(Hv[i * c.N + c.piv[i]], 0.0);
    }
  }
}

TEST_F(LocObjective, EnergyTermAloneHasItsClosedForm) {
  // One vector, h = c = 0: E = a y^T F y, G = 2a (F y - (F y)_p / rho y).
  c.M = 1;
  const double a = 0.7;
  dvec X(c.X.begin(), c.X.begin() + c.N), G;
  const double E = energy(X, a, 1.0, 0.0, 0.0, &G);
  const test::DenseMat Fd = test::packed_to_dense(c.F, c.N);
  dvec y = X;
  double s = 0.0;
  for (int k = 1; k < c.N; ++k) s += X[k] * X[k];
  y[0] = std::sqrt(1.0 - s);
  dvec Fy(c.N, 0.0);
  double yFy = 0.0;
  for (int k = 0; k < c.N; ++k) {
    for (int l = 0; l < c.N; ++l) Fy[k] += Fd[k + l * c.N] * y[l];
    yFy += y[k] * Fy[k];
  }
  EXPECT_NEAR(E, a * yFy, 1e-13);
  for (int k = 1; k < c.N; ++k) EXPECT_NEAR(G[k], 2 * a * (Fy[k] - Fy[0] / y[0] * y[k]), 1e-13);
  EXPECT_EQ(G[0], 0.0);
}

TEST_F(LocObjective, StoredPivotIsIgnoredAndProductIsLinear) {
  const Weights w = kWeightCases[1];
  dvec G0, G1;
  const double E0 = energy(c.X, w.a, w.b, w.c, w.h, &G0);
  dvec X1 = c.X;
  for (int i = 0; i < c.M; ++i) X1[i * c.N + c.piv[i]] = -3.0 + i;
  const double E1 = energy(X1, w.a, w.b, w.c, w.h, &G1);
  EXPECT_EQ(E0, E1);
  EXPECT_EQ(G0, G1);
  const dvec v = test::random_values(c.X.size(), 9, -1.0, 1.0);
  dvec v2 = v, v0(v.size(), 0.0);
  for (double& x : v2) x *= 2.0;
  const dvec H1 = hessvec(c.X, v, w.a, w.b, w.c, w.h), H2 = hessvec(c.X, v2, w.a, w.b, w.c, w.h);
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(H2[k], 2.0 * H1[k], 1e-13) << k;
  for (double x : hessvec(c.X, v0, w.a, w.b, w.c, w.h)) EXPECT_EQ(x, 0.0);
  // The pivot entries of the direction play no part either.
  dvec vp = v;
  for (int i = 0; i < c.M; ++i) vp[i * c.N + c.piv[i]] = 5.0;
  EXPECT_EQ(hessvec(c.X, vp, w.a, w.b, w.c, w.h), H1);
}

TEST_F(LocObjective, ChecksPrintSmallDeviationsAndSymmetricHessian) {
  const Weights w = kWeightCases[1];
  const std::string fd = test::capture_stdout([&] {
    mbfx_loc_fd_check(c.F.data(), c.X.data(), nullptr, nullptr, c.r.data(), c.piv.data(), w.a,
                      w.b, w.c, w.h, 0.5, 0.0, 0.0, c.N, c.M, c.nblk, 0);
  });
  std::vector<double> maxima;
  int element_lines = 0;
  for (const std::string& line : test::lines_of(fd)) {
    if (line.rfind("max=", 0) == 0) maxima.push_back(test::value_after(line, "max="));
    if (line.size() > 8 && line[0] == ' ' && line.find('(') != std::string::npos) ++element_lines;
  }
  ASSERT_EQ(maxima.size(), 2u) << fd;
  EXPECT_EQ(element_lines, c.N * c.M);
  // Step 1e-4: central differences are good to about 1e-8 here.
  EXPECT_LT(maxima[0], 1e-6) << fd;
  EXPECT_LT(maxima[1], 1e-6) << fd;
  const dvec X0 = LocCase().X;
  EXPECT_EQ(c.X, X0); // every element restored

  const std::string hc = test::capture_stdout([&] {
    mbfx_loc_hessian_check(c.F.data(), c.X.data(), nullptr, nullptr, c.r.data(), c.piv.data(),
                           w.a, w.b, w.c, w.h, 0.5, 0.0, 0.0, c.N, c.M, c.nblk, 0);
  });
  int zero_modes = 0, pairs = 0;
  double asym = 1.0;
  for (const std::string& line : test::lines_of(hc)) {
    if (line.rfind("asymm=", 0) == 0) asym = test::value_after(line, "asymm=");
    if (line.rfind("h=", 0) == 0) {
      ++pairs;
      if (std::fabs(test::value_after(line, "h=")) < 1e-12) ++zero_modes;
    }
  }
  EXPECT_LT(asym, 1e-12) << hc;
  EXPECT_EQ(pairs, c.N * c.M);
  // The pivot entries give zero rows and columns: one null direction each.
  EXPECT_GE(zero_modes, c.M) << hc;
}

TEST_F(LocObjective, ChecksOfTheSphereVariantPrintSmallDeviations) {
  // Three atoms within the switching zones of one another (radius 2.5,
  // width 1.5); weights a, b, c and the leakage weight q.
  const dvec xyz{0.0, 0.0, 0.0, 1.3, 0.4, 0.0, -0.5, 1.6, 0.7};
  const std::string fd = test::capture_stdout([&] {
    mbfx_loc_fd_check(c.F.data(), c.X.data(), nullptr, xyz.data(), c.r.data(), c.piv.data(), 0.3,
                      1.0, 8.0, 0.0, 0.5, 2.5, 1.5, c.N, c.M, c.nblk, 1);
  });
  std::vector<double> maxima;
  for (const std::string& line : test::lines_of(fd))
    if (line.rfind("max=", 0) == 0) maxima.push_back(test::value_after(line, "max="));
  ASSERT_EQ(maxima.size(), 2u) << fd;
  EXPECT_LT(maxima[0], 1e-6) << fd;
  EXPECT_LT(maxima[1], 1e-5) << fd;
  EXPECT_EQ(c.X, LocCase().X);
}

TEST_F(LocObjective, FullHessianBeyondTheMemoryStopsWithItsNeed) {
  // 100 functions and 12 vectors: the 1200 x 1200 Hessian and its
  // eigenvectors need about 24 MiB, more than the 16 MiB stack.
  const int N = 100, M = 12, nblk = 25;
  std::vector<int> r, piv(M);
  for (int b = 0; b <= nblk; ++b) r.push_back(4 * b);
  for (int i = 0; i < M; ++i) piv[i] = 8 * i;
  const dvec F = test::random_symmetric(N, 13);
  dvec X(static_cast<std::size_t>(N) * M, 0.0);
  for (int i = 0; i < M; ++i) X[i * N + piv[i]] = 1.0;
  const test::ChildResult res = test::run_in_child([&] {
    mbfx_loc_hessian_check(F.data(), X.data(), nullptr, nullptr, r.data(), piv.data(), 0.0, 1.0,
                           8.0, 0.0, 0.5, 0.0, 0.0, N, M, nblk, 0);
  });
  EXPECT_EQ(res.status, 1) << res.out;
  EXPECT_NE(res.out.find("the full Hessian of the localisation objective needs"),
            std::string::npos)
      << res.out;
  EXPECT_EQ(res.out.find("asymm="), std::string::npos) << res.out;
}

} // namespace mbfx_loc_objective_test
} // namespace talvero
