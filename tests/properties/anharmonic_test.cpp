// The oscillator-basis levels of tabulated one-dimensional potentials
// against closed forms (harmonic and Morse), the normal modes of the scan
// against the vibrational analysis, and the character plot.
#include "properties/anharmonic.hpp"
#include "properties/vibrations.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace anharmonic_test {
namespace {

// Levels of V tabulated at np points evenly over [-c, c].
template <class Potential>
std::vector<double> levels_of(Potential V, double h, int np, double c) {
  test::init_runtime(16, 1);
  std::vector<double> x(np), v(np);
  for (int i = 0; i < np; ++i) {
    x[i] = -c + 2.0 * c * i / (np - 1);
    v[i] = V(x[i]);
  }
  double H[kAnharmonicBasis * (kAnharmonicBasis + 1) / 2];
  double xs[kAnharmonicSamples], vs[kAnharmonicSamples];
  prop_anharmonic_hamiltonian(H, xs, vs, x.data(), v.data(), np, h);
  // The samples span -8 s .. 8 s with s = 1/sqrt(omega).
  const double s = 1.0 / std::sqrt(std::sqrt(std::fabs(h)));
  EXPECT_NEAR(xs[0], -8.0 * s, 1e-12 * s);
  EXPECT_NEAR(xs[kAnharmonicSamples - 1], 8.0 * s, 1e-12 * s);
  EXPECT_NEAR(xs[25], 0.0, 1e-12 * s);
  std::vector<double> e(kAnharmonicLevels), C(kAnharmonicLevels * kAnharmonicBasis);
  prop_anharmonic_levels(e.data(), C.data(), H);
  return e;
}

TEST(AnharmonicLevels, HarmonicPotentialGivesTheOscillatorLevels) {
  // Dense points and few: a spline with natural ends bends away from the
  // parabola only near its ends, where the ground state has no weight.
  for (double omega : {0.002, 0.02}) {
    SCOPED_TRACE(omega);
    const double s = 1.0 / std::sqrt(omega);
    const std::vector<double> e =
        levels_of([&](double q) { return 0.5 * omega * omega * q * q; }, omega * omega, 99,
                  9.0 * s);
    for (int n = 0; n < kAnharmonicLevels; ++n) EXPECT_NEAR(e[n], (n + 0.5) * omega, 1e-9 * omega);
  }
}

TEST(AnharmonicLevels, MorseLevelsMatchTheClosedForm) {
  // V = D (1 - exp(-a q))^2 has the levels w (n + 1/2) - w^2 (n + 1/2)^2 / (4 D)
  // with w = a sqrt(2 D) at unit mass.
  // Eight oscillator functions: the error grows with the level and with the
  // anharmonicity w / (4 D) (here 0.0125 and 0.05); the ground level also
  // carries the spline error of the potential, about 1e-7 w.
  struct Case {
    double omega, D;
    double tol[kAnharmonicLevels];  // in units of w
  } cases[] = {{0.01, 0.2, {3e-7, 5e-5, 1.5e-3, 2e-2}}, {0.02, 0.1, {2e-5, 4e-3, 7e-2, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.D);
    const double a = c.omega / std::sqrt(2.0 * c.D);
    const double s = 1.0 / std::sqrt(c.omega);
    const std::vector<double> e = levels_of(
        [&](double q) {
          const double t = 1.0 - std::exp(-a * q);
          return c.D * t * t;
        },
        c.omega * c.omega, 99, 8.5 * s);
    for (int n = 0; n < kAnharmonicLevels; ++n) {
      const double k = n + 0.5;
      const double exact = c.omega * k - c.omega * c.omega * k * k / (4.0 * c.D);
      EXPECT_NEAR(e[n], exact, c.tol[n] * c.omega) << n;
    }
  }
}

TEST(AnharmonicModes, SameFrequenciesAsTheVibrationalAnalysis) {
  // Bent triatomic with a Hessian that is not rotation invariant.
  const double xyz[9] = {0, 0, 0.2, 0, 1.4, -0.9, 0, -1.5, -1.0};
  const double amu[3] = {16, 1, 2};
  const int n = 9;
  std::vector<double> H;
  std::uint32_t seed = 11;
  std::vector<double> B(n * n);
  for (double& b : B) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = i == j ? 0.5 : 0.0;
      for (int k = 0; k < n; ++k) v += B[i * n + k] * B[j * n + k];
      H.push_back(v);
    }
  const double D = prop_amu_to_electron_masses();
  double masses[3], w[9];
  for (int a = 0; a < 3; ++a) {
    masses[a] = amu[a] * D;
    for (int k = 0; k < 3; ++k) w[3 * a + k] = 1.0 / std::sqrt(masses[a]);
  }
  const AnharmonicModes m = prop_anharmonic_modes(xyz, H.data(), w, 3);
  const std::vector<double> g(n, 0.0);
  const VibModes ref = prop_normal_modes({xyz, masses, H.data(), g.data(), 3, 0});
  ASSERT_EQ(m.nv, 3);
  ASSERT_EQ(ref.nvib, 3);
  for (int j = 0; j < n; ++j) {
    if (j >= m.nv) {
      EXPECT_EQ(m.h[j], 1000.0);
      continue;
    }
    EXPECT_NEAR(m.h[j], ref.lambda[j], 1e-12 * std::fabs(ref.lambda[j]));
    // r = e w with e a unit mass-weighted vector: sum r^2 / w^2 = 1, and r
    // is an eigenvector of the mass-weighted problem H r = h M r after the
    // projection, so its energy r^T H r equals h.
    double norm = 0.0, big = 0.0;
    for (int c = 0; c < n; ++c) {
      const double r = m.r[j * n + c];
      norm += r * r / (w[c] * w[c]);
      if (std::fabs(r) > std::fabs(big)) big = r;
    }
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_GT(big, 0.0);
  }
}

TEST(AnharmonicPlot, PointsLandOnTheGridCorners) {
  struct Case {
    std::vector<double> x, y;
    int line, column;  // of the last point
  } cases[] = {
      {{0.0, 1.0}, {0.0, 2.0}, 0, 64},
      {{-3.0, 5.0}, {1.0, -1.0}, 32, 64},
      {{2.0, 2.0}, {1.0, 1.0}, 16, 32},  // no range: the middle
  };
  for (const Case& c : cases) {
    const std::string out = test::capture_stdout(
        [&] { prop_ascii_plot(c.x.data(), c.y.data(), static_cast<int>(c.x.size())); });
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 33u) << out;
    for (const std::string& l : lines) EXPECT_EQ(l.size(), 65u);
    EXPECT_EQ(lines[c.line][c.column], '*') << out;
    EXPECT_EQ(test::count_of(out, "*"), c.x[0] == c.x[1] ? 1 : 2) << out;
  }
}

} // namespace
}  // namespace anharmonic_test
} // namespace talvero
