// Rank-one and R-term fits of three-way arrays: objective derivatives
// against central differences, the R-term form of one term against the
// rank-one form, exact low-rank arrays fitted and deflated to zero, the
// start at the first largest element, and the one-element array.
#include "selfcheck/tensor_decomposition.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace tensor_decomposition_test {
namespace {

using Vec = std::vector<double>;

Vec random_vector(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// sum_r a_r x b_r x c_r, first index fastest.
Vec outer_sum(const Vec& FA, const Vec& FB, const Vec& FC, int na, int nb, int nc, int R) {
  Vec T(static_cast<std::size_t>(na) * nb * nc, 0.0);
  for (int r = 0; r < R; ++r)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i)
          T[i + na * (j + nb * k)] += FA[na * r + i] * FB[nb * r + j] * FC[nc * r + k];
  return T;
}

// Objective, gradient and the Hessian unpacked to a dense m x m matrix.
struct Eval {
  double f;
  Vec g, H;
};

Eval cp_eval(const Vec& T, const Vec& x, int na, int nb, int nc, int R) {
  const int m = R * (na + nb + nc);
  Eval e{0, Vec(m), Vec(m * m)};
  Vec Hp(m * (m + 1) / 2);
  test_tensor_cp_terms(&e.f, e.g.data(), Hp.data(), T.data(), x.data(), x.data() + na * R,
                       x.data() + (na + nb) * R, na, nb, nc, R);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) e.H[i * m + j] = e.H[j * m + i] = Hp[i * (i + 1) / 2 + j];
  return e;
}

TEST(TensorDecomposition, ObjectiveDerivativesAgainstDifferences) {
  test::init_runtime(32, 16);
  std::mt19937 rng(5);
  const int na = 3, nb = 2, nc = 4;
  const Vec T = random_vector(na * nb * nc, rng);
  for (int R : {1, 2}) {
    SCOPED_TRACE(R);
    const int m = R * (na + nb + nc);
    const Vec x = random_vector(m, rng);
    const Eval e = cp_eval(T, x, na, nb, nc, R);
    // f against its definition, then g and H by differences.
    Vec E = outer_sum(Vec(x.begin(), x.begin() + na * R), Vec(x.begin() + na * R, x.begin() + (na + nb) * R),
                      Vec(x.begin() + (na + nb) * R, x.end()), na, nb, nc, R);
    double f = 0;
    for (std::size_t p = 0; p < E.size(); ++p) f += 0.5 * (E[p] - T[p]) * (E[p] - T[p]);
    EXPECT_NEAR(e.f, f, 1e-14);
    for (int v = 0; v < m; ++v) {
      const Vec d = test::central_difference_vector([&](double s) {
        Vec y = x;
        y[v] += s;
        Eval ey = cp_eval(T, y, na, nb, nc, R);
        ey.g.insert(ey.g.begin(), ey.f);
        return ey.g;
      });
      EXPECT_NEAR(d[0], e.g[v], 1e-9) << v;
      for (int w = 0; w < m; ++w) EXPECT_NEAR(d[1 + w], e.H[w * m + v], 1e-9) << v << "," << w;
    }
    if (R == 1) {
      // The rank-one form gives the same f, g and packed H.
      double f1 = 0;
      Vec g1(m), H1(m * (m + 1) / 2);
      test_tensor_rank1_terms(&f1, g1.data(), H1.data(), T.data(), x.data(), x.data() + na,
                              x.data() + na + nb, na, nb, nc);
      EXPECT_NEAR(f1, e.f, 1e-13);
      for (int i = 0; i < m; ++i) {
        EXPECT_NEAR(g1[i], e.g[i], 1e-13);
        for (int j = 0; j <= i; ++j) EXPECT_NEAR(H1[i * (i + 1) / 2 + j], e.H[i * m + j], 1e-13);
      }
    }
  }
}

TEST(TensorDecomposition, ExactLowRankArraysAreFitted) {
  test::init_runtime(32, 16);
  std::mt19937 rng(9);
  const int na = 3, nb = 4, nc = 2;
  // Rank one: the fit reproduces it and the deflated array vanishes.
  const Vec a0 = random_vector(na, rng), b0 = random_vector(nb, rng), c0 = random_vector(nc, rng);
  Vec T = outer_sum(a0, b0, c0, na, nb, nc, 1);
  const Vec T0 = T;
  Vec a(na), b(nb), c(nc);
  const std::string out =
      test::capture_stdout([&] { test_tensor_rank1_newton(T.data(), a.data(), b.data(), c.data(), na, nb, nc); });
  const Vec fit = outer_sum(a, b, c, na, nb, nc, 1);
  for (std::size_t p = 0; p < T.size(); ++p) {
    EXPECT_NEAR(fit[p], T0[p], 1e-10);
    EXPECT_NEAR(T[p], 0.0, 1e-10);
  }
  // Converged well before the iteration limit.
  int iterations = 0;
  for (std::size_t at = out.find(" iter="); at != std::string::npos; at = out.find(" iter=", at + 1))
    ++iterations;
  EXPECT_GT(iterations, 0);
  EXPECT_LT(iterations, 40) << out;

  // Two terms from a start near them: the residual falls to rounding level.
  const int R = 2;
  const Vec FA = random_vector(na * R, rng), FB = random_vector(nb * R, rng), FC = random_vector(nc * R, rng);
  const Vec T2 = outer_sum(FA, FB, FC, na, nb, nc, R);
  Vec A = FA, B = FB, C = FC;
  for (double& v : A) v *= 1.05;
  for (double& v : C) v -= 0.03;
  const std::string out2 = test::capture_stdout(
      [&] { test_tensor_cp_newton(T2.data(), A.data(), B.data(), C.data(), na, nb, nc, R); });
  EXPECT_EQ(out2.find(" iter=255"), std::string::npos) << out2;
  const Vec fit2 = outer_sum(A, B, C, na, nb, nc, R);
  for (std::size_t p = 0; p < T2.size(); ++p) EXPECT_NEAR(fit2[p], T2[p], 1e-9);
}

TEST(TensorDecomposition, StartElementAndOneElementArray) {
  test::init_runtime(32, 16);
  // Two equal largest magnitudes: the first in storage order starts.
  Vec T{0.1, -2.0, 0.3, 2.0, 0.5, 0.2, 0.1, 0.4};
  Vec a(2), b(2), c(2);
  std::string out =
      test::capture_stdout([&] { test_tensor_rank1_newton(T.data(), a.data(), b.data(), c.data(), 2, 2, 2); });
  EXPECT_EQ(out.rfind("i,j,k=1,0,0 ijk=1(1)\n", 0), 0u) << out;

  // One element: a and b are pinned, c carries the value.
  Vec one{3.0};
  double x = 0, y = 0, z = 0;
  out = test::capture_stdout([&] { test_tensor_rank1_newton(one.data(), &x, &y, &z, 1, 1, 1); });
  EXPECT_NEAR(x * y * z, 3.0, 1e-12);
  EXPECT_NEAR(one[0], 0.0, 1e-12);
}

} // namespace
}  // namespace tensor_decomposition_test
} // namespace talvero
