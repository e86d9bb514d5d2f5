// DIIS over the passes of a Jacobi iteration: on a linear system of 40
// unknowns whose Jacobi steps contract three modes by only 0.99, 0.97 and
// 0.95 a pass, the steps taken from the combinations of the last eight
// reach a residual of 1e-10 in 150 passes, where plain steps are still
// above 1e-3; the parts' weights are the metric (a part stored twice with
// half the weight gives the same combinations); a reset forgets the
// history. The energy quotient of a step replaces the energy in a residual.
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

// The energy quotient of a step: with R = R0 - E C, the residual becomes
// R0 - E' C with E' = (E + <C, R0>) / (1 + <C, C>) in the parts' metric
// (the doubles part weighted 1/4), and a root (R = 0) is left as it is.
TEST(SpinOrbitalDiis, QuotientShiftReplacesTheEnergyOfTheResidual) {
  const Vec C1 = {0.3, -0.1}, C2 = {0.2, 0.5, -0.4};
  const Vec R01 = {0.7, 0.2}, R02 = {-0.3, 0.1, 0.9};
  const double E = -0.6;
  const double cr0 = C1[0] * R01[0] + C1[1] * R01[1] +
                     0.25 * (C2[0] * R02[0] + C2[1] * R02[1] + C2[2] * R02[2]);
  const double cc = C1[0] * C1[0] + C1[1] * C1[1] +
                    0.25 * (C2[0] * C2[0] + C2[1] * C2[1] + C2[2] * C2[2]);
  const double quotient = (E + cr0) / (1.0 + cc);
  Vec R1(2), R2(3);
  for (std::size_t k = 0; k < 2; ++k) R1[k] = R01[k] - E * C1[k];
  for (std::size_t k = 0; k < 3; ++k) R2[k] = R02[k] - E * C2[k];
  const double shift =
      so_quotient_shift({{C1.data(), R1.data(), 2, 1.0}, {C2.data(), R2.data(), 3, 0.25}});
  EXPECT_NEAR(shift, quotient - E, 1e-15);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(R1[k], R01[k] - quotient * C1[k], 1e-15);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(R2[k], R02[k] - quotient * C2[k], 1e-15);
  Vec Z1(2, 0.0), Z2(3, 0.0);
  EXPECT_EQ(
      so_quotient_shift({{C1.data(), Z1.data(), 2, 1.0}, {C2.data(), Z2.data(), 3, 0.25}}), 0.0);
  for (double z : Z1) EXPECT_EQ(z, 0.0);
  for (double z : Z2) EXPECT_EQ(z, 0.0);
}

} // namespace
} // namespace so_diis_test
} // namespace talvero
