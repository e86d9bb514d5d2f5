// DIIS over the passes of a Jacobi iteration: on a linear system of 40
// unknowns whose Jacobi steps contract three modes by only 0.99, 0.97 and
// 0.95 a pass, the steps taken from the combinations of the last eight
// reach a residual of 1e-10 in 150 passes, where plain steps are still
// above 1e-3; the parts' weights are the metric (a part stored twice with
// half the weight gives the same combinations); a reset forgets the
// history.
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace so_diis_test {
namespace {

using Vec = std::vector<double>;

// A x = b with A = D^(1/2) (1 - S) D^(1/2): the Jacobi iteration
// x += (b - A x) / D has the iteration matrix D^(-1/2) S D^(1/2), whose
// eigenvalues are those of S, 0.99 the slowest.
struct System {
  int n = 40;
  Vec A, D, b;
  System() : A(std::size_t(n * n), 0.0), D(std::size_t(n)), b(std::size_t(n)) {
    for (int i = 0; i < n; ++i) {
      D[std::size_t(i)] = 1.0 + 0.5 * i;
      b[std::size_t(i)] = 1.0 / (1.0 + i);
    }
    // S = Q diag(s) Q^T with Q the orthonormalised columns of a fixed
    // matrix, s three slow modes and the rest spread over (-0.9, 0.9).
    Vec s(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) s[std::size_t(k)] = k < 3 ? 0.99 - 0.02 * k : 0.9 * std::cos(0.7 * k);
    Vec Q(std::size_t(n * n));
    for (int j = 0; j < n; ++j) {
      double* q = Q.data() + n * j;
      for (int i = 0; i < n; ++i) q[i] = std::cos(1.0 + i + 2.0 * j + 0.3 * i * j);
      for (int k = 0; k < j; ++k) {
        const double* p = Q.data() + n * k;
        double d = 0.0;
        for (int i = 0; i < n; ++i) d += p[i] * q[i];
        for (int i = 0; i < n; ++i) q[i] -= d * p[i];
      }
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += q[i] * q[i];
      for (int i = 0; i < n; ++i) q[i] /= std::sqrt(d);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double Sij = 0.0;
        for (int k = 0; k < n; ++k)
          Sij += Q[std::size_t(i + n * k)] * s[std::size_t(k)] * Q[std::size_t(j + n * k)];
        A[std::size_t(i + n * j)] = std::sqrt(D[std::size_t(i)] * D[std::size_t(j)]) *
                                    ((i == j ? 1.0 : 0.0) - Sij);
      }
  }
  void residual(const double* x, double* r) const {
    for (int i = 0; i < n; ++i) {
      double s = b[std::size_t(i)];
      for (int j = 0; j < n; ++j) s -= A[std::size_t(i + n * j)] * x[j];
      r[i] = s;
    }
  }
  double norm(const double* r) const {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += r[i] * r[i];
    return std::sqrt(s);
  }
};

// The residual norm after `passes` Jacobi steps, with or without DIIS.
double after(const System& s, int passes, bool diis) {
  Vec x(std::size_t(s.n), 0.0), r(std::size_t(s.n));
  so_diis h(s.n);
  for (int p = 0; p < passes; ++p) {
    s.residual(x.data(), r.data());
    if (diis) h.extrapolate({{x.data(), r.data(), s.n, 1.0}});
    for (int i = 0; i < s.n; ++i) x[std::size_t(i)] += r[std::size_t(i)] / s.D[std::size_t(i)];
  }
  s.residual(x.data(), r.data());
  return s.norm(r.data());
}

TEST(SpinOrbitalDiis, SlowModesOfALinearIterationGo) {
  test::init_runtime(16, 16);
  const System s;
  EXPECT_LT(after(s, 150, true), 1e-10);
  EXPECT_GT(after(s, 150, false), 1e-3);
}

TEST(SpinOrbitalDiis, PartWeightsAreTheMetricAndResetForgets) {
  test::init_runtime(16, 16);
  // The same history of pairs, once with the second part (two elements)
  // stored once at weight 1, once stored twice at weight 1/2.
  so_diis once(5), twice(7);
  for (int p = 0; p < 4; ++p) {
    const double t = 1.0 + p;
    Vec x{t, 2 * t, std::sin(t), std::cos(t), t * t};
    Vec r{std::exp(-t), std::sin(3 * t) / t, 0.5 / t, std::cos(2 * t) / t, 1.0 / (t * t)};
    Vec x2{x[0], x[1], x[2], x[3], x[4], x[3], x[4]};
    Vec r2{r[0], r[1], r[2], r[3], r[4], r[3], r[4]};
    once.extrapolate({{x.data(), r.data(), 3, 1.0}, {x.data() + 3, r.data() + 3, 2, 1.0}});
    twice.extrapolate({{x2.data(), r2.data(), 3, 1.0}, {x2.data() + 3, r2.data() + 3, 4, 0.5}});
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(x[std::size_t(k)], x2[std::size_t(k)], 1e-12) << p << " " << k;
      EXPECT_NEAR(r[std::size_t(k)], r2[std::size_t(k)], 1e-12) << p << " " << k;
    }
    EXPECT_NEAR(x2[3], x2[5], 1e-14);
  }
  EXPECT_EQ(once.count(), 4);
  // After a reset the first pair is its own combination.
  once.reset();
  Vec x{1, 2, 3, 4, 5}, r{0.1, 0.2, 0.3, 0.4, 0.5};
  once.extrapolate({{x.data(), r.data(), 5, 1.0}});
  EXPECT_EQ(once.count(), 1);
  EXPECT_EQ(x, (Vec{1, 2, 3, 4, 5}));
  EXPECT_EQ(r, (Vec{0.1, 0.2, 0.3, 0.4, 0.5}));
}

} // namespace
} // namespace so_diis_test
} // namespace talvero
