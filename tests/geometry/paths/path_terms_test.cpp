// Spring/tension terms and the perpendicular-gradient objective of a path:
// closed forms, invariances and central differences of the values.
#include "geometry/paths/path_terms.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace path_terms_test {
namespace {

using Vec = std::vector<double>;
using test::capture_stdout;
using test::random_values;

// Rotation about z by angle t and a shift, applied to one structure.
void move_rigidly(double* x, int N, double t, double dx) {
  for (int a = 0; a < N; ++a) {
    const double u = x[3 * a], v = x[3 * a + 1];
    x[3 * a] = std::cos(t) * u - std::sin(t) * v + dx;
    x[3 * a + 1] = std::sin(t) * u + std::cos(t) * v - 0.5 * dx;
    x[3 * a + 2] += 0.25 * dx;
  }
}

TEST(PathSpring, ClosedFormsOnStraightPaths) {
  // Two atoms; the second atom moves along x by 1 then by 2 more: the
  // superposed distances are those of the centred structures, d = |dx|/sqrt2.
  const int N = 2;
  Vec X = {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0};
  const Vec w = {1, 1};
  const double d1 = 1 / std::sqrt(2.0), d2 = 2 / std::sqrt(2.0);
  double S = 0, T = 0;
  path_spring_energy(&S, &T, nullptr, X.data(), w.data(), N, 3, 0.5, 0.0);
  EXPECT_NEAR(S, 0.25 * (d2 - d1) * (d2 - d1), 1e-12);
  EXPECT_NEAR(T, 0.0, 1e-15);
  // n = 2: S = T = kt d.
  path_spring_energy(&S, &T, nullptr, X.data(), w.data(), N, 2, 0.5, 0.3);
  EXPECT_NEAR(S, 0.3 * d1, 1e-12);
  EXPECT_NEAR(T, S, 1e-15);
  // Equal spacing: spring part zero, S = T.
  Vec Y = {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0};
  path_spring_energy(&S, &T, nullptr, Y.data(), w.data(), N, 3, 0.7, 0.2);
  EXPECT_NEAR(S, T, 1e-12);
  EXPECT_NEAR(T, 0.2 * 2 * d1, 1e-12);
}

TEST(PathSpring, GradientMatchesCentralDifferencesAndIgnoresRigidMotion) {
  const int N = 4, n = 4, M = 3 * N;
  Vec X = random_values(static_cast<std::size_t>(n) * M, 11, -1.5, 1.5);
  const Vec w = {1.0, 2.0, 0.5, 1.5};
  Vec g(X.size());
  double S = 0, T = 0;
  path_spring_energy(&S, &T, g.data(), X.data(), w.data(), N, n, 0.8, 0.3);
  double Sv = 0;
  path_spring_value(&Sv, X.data(), w.data(), N, n, 0.8, 0.3);
  EXPECT_NEAR(S, Sv, 1e-13);
  for (std::size_t i = 0; i < X.size(); ++i) {
    Vec Xp = X, Xm = X;
    Xp[i] += 1e-5, Xm[i] -= 1e-5;
    double sp = 0, sm = 0;
    path_spring_value(&sp, Xp.data(), w.data(), N, n, 0.8, 0.3);
    path_spring_value(&sm, Xm.data(), w.data(), N, n, 0.8, 0.3);
    EXPECT_NEAR(g[i], (sp - sm) / 2e-5, 1e-7) << i;
  }
  // Moving each structure rigidly leaves S unchanged.
  Vec Y = X;
  for (int k = 0; k < n; ++k) move_rigidly(Y.data() + k * M, N, 0.3 * (k + 1), 0.7 * k);
  double Sy = 0;
  path_spring_value(&Sy, Y.data(), w.data(), N, n, 0.8, 0.3);
  EXPECT_NEAR(Sy, S, 1e-10);
  // The developer check prints one line per coordinate with a small difference.
  const std::string out = capture_stdout([&] { path_spring_check(X.data(), w.data(), N, n, 0.8, 0.3); });
  EXPECT_EQ(test::count_of(out, "g:"), static_cast<int>(X.size()));
}

// Model images: quadratic surface E = x.Ax/2 + b.x, so c = Ax + b and H = A.
struct PerpCase {
  int len, n;
  Vec path, c, H, w;
  path_perp_args args() const {
    path_perp_args a;
    a.X = path.data() + len;
    a.c = c.data();
    a.H = H.data();
    a.w = w.data();
    a.len = len;
    a.n = n;
    return a;
  }
};

PerpCase perp_case(int len, int n, unsigned seed) {
  PerpCase p{len, n, random_values(static_cast<std::size_t>(n + 2) * len, seed, -1, 1), {}, {}, {}};
  const std::size_t pk = static_cast<std::size_t>(len) * (len + 1) / 2;
  const Vec A = random_values(pk, seed + 1, -1, 1), b = random_values(len, seed + 2, -1, 1);
  p.w = random_values(len, seed + 3, 0.5, 2.0);
  for (int i = 0; i < n; ++i) {
    const double* x = p.path.data() + static_cast<std::size_t>(i + 1) * len;
    for (int r = 0; r < len; ++r) {
      double s = b[r];
      for (int k = 0; k < len; ++k) s += A[r >= k ? r * (r + 1) / 2 + k : k * (k + 1) / 2 + r] * x[k];
      p.c.push_back(s);
    }
    p.H.insert(p.H.end(), A.begin(), A.end());
  }
  return p;
}

TEST(PathPerpObjective, GradientAndBlocksMatchDifferencesOnAQuadraticSurface) {
  for (int n : {1, 3}) {
    PerpCase p = perp_case(4, n, 5 + n);
    const int len = p.len;
    const std::size_t all = static_cast<std::size_t>(n) * len, pk = len * (len + 1) / 2;
    Vec g(all), D(n * pk), O(n > 1 ? (n - 1) * len * len : 1);
    double F = 0;
    capture_stdout([&] { path_perp_objective_hessian(&F, g.data(), D.data(), O.data(), p.args()); });
    EXPECT_GE(F, 0.0);
    // On an exactly quadratic surface the gradient is exact.
    auto value = [&](PerpCase& q, Vec* grad) {
      double f = 0;
      Vec gg(all);
      capture_stdout([&] { path_perp_objective(&f, gg.data(), q.args()); });
      if (grad != nullptr) *grad = gg;
      return f;
    };
    for (std::size_t k = 0; k < all; ++k) {
      const int m = static_cast<int>(k / len), j = static_cast<int>(k % len);
      auto shift = [&](double h) {
        p.path[len + k] += h;
        for (int r = 0; r < len; ++r)
          p.c[m * len + r] += h * p.H[m * pk + (r >= j ? r * (r + 1) / 2 + j : j * (j + 1) / 2 + r)];
      };
      Vec gp, gm;
      shift(1e-5);
      const double fp = value(p, &gp);
      shift(-2e-5);
      const double fm = value(p, &gm);
      shift(1e-5);
      EXPECT_NEAR(g[k], (fp - fm) / 2e-5, 1e-7) << n << " " << k;
      // Row j of the diagonal block of image m (exact on this surface: the
      // omitted couplings join images two apart only).
      for (int r = 0; r < len; ++r)
        EXPECT_NEAR(D[m * pk + (r >= j ? r * (r + 1) / 2 + j : j * (j + 1) / 2 + r)],
                    (gp[m * len + r] - gm[m * len + r]) / 2e-5, 1e-6);
      // Coupling of image m + 1 with coordinate j of image m.
      if (m + 1 < n) {
        for (int r = 0; r < len; ++r)
          EXPECT_NEAR(O[m * len * len + r * len + j],
                      (gp[(m + 1) * len + r] - gm[(m + 1) * len + r]) / 2e-5, 1e-6);
      }
    }
  }
}

TEST(PathPerpObjective, DeveloperCheckShowsSmallDifferences) {
  const PerpCase p = perp_case(3, 2, 31);
  const std::string out = capture_stdout([&] { path_perp_objective_check(p.args()); });
  EXPECT_NE(out.find("exit!"), std::string::npos);
  int lines = 0;
  for (std::size_t at = out.find("n= "); at != std::string::npos; at = out.find("n= ", at + 1)) {
    int m = 0, i = 0;
    double g = 0, d = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "n=%d, i=%d, g=%lf (%lf)", &m, &i, &g, &d), 4);
    EXPECT_LT(std::abs(d), 1e-7) << m << " " << i;
    ++lines;
  }
  EXPECT_EQ(lines, 6);
}

TEST(PathPerpObjective, ZeroForParallelGradientsAndQuadraticInScale) {
  PerpCase p = perp_case(3, 2, 21);
  const int len = p.len;
  // Gradients along W q: F = 0.
  PerpCase par = p;
  for (int i = 0; i < p.n; ++i)
    for (int k = 0; k < len; ++k)
      par.c[i * len + k] = 1.7 * p.w[k] * (p.path[(i + 2) * len + k] - p.path[i * len + k]);
  double F = 0;
  Vec g(static_cast<std::size_t>(p.n) * len);
  const std::string out = capture_stdout([&] { path_perp_objective(&F, g.data(), par.args()); });
  EXPECT_NEAR(F, 0.0, 1e-13);
  EXPECT_NE(out.find("f[ 1]="), std::string::npos);
  // Scaling every gradient by lambda scales F by lambda^2.
  double F1 = 0, F2 = 0;
  capture_stdout([&] { path_perp_objective(&F1, g.data(), p.args()); });
  for (double& x : p.c) x *= 3.0;
  capture_stdout([&] { path_perp_objective(&F2, g.data(), p.args()); });
  EXPECT_NEAR(F2, 9.0 * F1, 1e-12 * F2);
}

} // namespace
}  // namespace path_terms_test
} // namespace talvero
