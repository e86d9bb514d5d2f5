// Two-centre fit kernel: s-s values against closed forms (1/r and erfc from
// the error function, the Gaussian-weighted operator by direct quadrature
// over its Laplace variable), solid-harmonic blocks up to L = 9 against the
// independent quadrature ERIs with exponent-0 partners, and the first and
// second derivative blocks against central differences of the values.
#include "integrals/coulomb_fit/fit2c_kernel.hpp"

#include "../eri_reference.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace fit2c_kernel_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One primitive S_lm(r - C) exp(-q |r - C|^2) record with its own buffer.
struct Prim {
  prim_centre_rec rec{};
  std::vector<double> buf;
  Prim(double q, int L, std::array<double, 3> C) {
    buf.assign(static_cast<std::size_t>(2 * L + 1) * gint_ncomp(L), 0.0);
    rec.p = q;
    rec.K = kTwoPi52 / std::pow(q, 1.5);
    for (int k = 0; k < 3; ++k) rec.P[k] = C[k];
    rec.Lsum = L;
    rec.buf = rec.buf2 = buf.data();
    gint_onecentre_sph(&rec, 1, nullptr, nullptr, L);
  }
  int c() const { return 2 * rec.Lsum + 1; }
};

std::vector<double> kernel(const Prim& a, const Prim& b, int mode, int nd, double w) {
  std::vector<double> out(static_cast<std::size_t>(gint_ncomp(nd)) * a.c() * b.c(), -7.0);
  int2e_fit2c_deriv_kernel(out.data(), &a.rec, &b.rec, mode, nd, a.c(), w, b.c());
  return out;
}

// (s|op|s) of two unnormalised s Gaussians, closed forms; op: 0 1/r, 1 erfc.
double ss_closed(double q1, double q2, double R, int op, double w) {
  const double rho = q1 * q2 / (q1 + q2);
  const double pref = std::pow(kPi * kPi / (q1 * q2), 1.5);
  const auto erf_over_r = [&](double a) {
    return R == 0.0 ? 2.0 * std::sqrt(a / kPi) : std::erf(std::sqrt(a) * R) / R;
  };
  const double coulomb = erf_over_r(rho);
  if (op == 0) return pref * coulomb;
  return pref * (coulomb - erf_over_r(rho * w / (rho + w)));
}

// Gaussian-weighted operator w^(n+1) n!/(r^2 + w)^(n+1) between two s
// Gaussians: its Laplace form w^(n+1) int u^n exp(-w u) exp(-u r^2) du, the
// Gaussian average of exp(-u r^2) done exactly, the u integral numerically.
double ss_gauss_weighted(double q1, double q2, double R, int n, double w) {
  const long double rho = q1 * q2 / (q1 + q2);
  const long double pref = std::pow(kPi * kPi / (q1 * q2), 1.5);
  const auto g = test::gauss_legendre(20);
  const auto f = [&](long double t) { // u = t/w
    const long double u = t / w, s = rho / (rho + u);
    return std::pow(t, static_cast<long double>(n)) * std::exp(-t) * std::pow(s, 1.5L) *
           std::exp(-s * u * R * R);
  };
  return static_cast<double>(pref * test::integrate(g, f, 0.0L, 80.0L, 400));
}

TEST(Fit2cKernel, SSValuesMatchClosedFormsForAllOperators) {
  test::init_runtime(16, 1);
  struct Case { int mode; double w; };
  const Case cases[] = {{0, 0.0}, {-1, 0.0}, {3, -1.0}, {-1, 0.7}, {-1, 3.0}, {0, 0.8}, {1, 1.5},
                        {2, 0.4}};
  for (double R : {0.0, 0.3, 1.7, 4.0})
    for (const Case& k : cases) {
      const Prim a(1.3, 0, {0.1, -0.2, 0.3}), b(0.45, 0, {0.1 + 0.6 * R, -0.2 + 0.8 * R, 0.3});
      const double v = kernel(a, b, k.mode, 0, k.w)[0];
      double ref = 0.0;
      if (k.w <= 0.0)
        ref = ss_closed(1.3, 0.45, R, 0, 0.0);
      else if (k.mode < 0)
        ref = ss_closed(1.3, 0.45, R, 1, k.w);
      else
        ref = ss_gauss_weighted(1.3, 0.45, R, k.mode, k.w);
      // erfc values are differences of two Coulomb-size terms.
      const double size = std::fabs(ss_closed(1.3, 0.45, R, 0, 0.0));
      EXPECT_NEAR(v, ref, 1e-12 * (k.mode < 0 ? size : std::fabs(ref)))
          << R << " " << k.mode << " " << k.w;
    }
}

TEST(Fit2cKernel, SolidHarmonicBlocksMatchQuadratureReference) {
  test::init_runtime(16, 1);
  const std::array<double, 3> C1 = {0.3, -0.4, 0.2}, C2 = {-0.9, 0.5, 1.1};
  // L1 + L2 <= 15: the reference's 8-point Gauss-Hermite rule is exact there.
  const int pairs[][2] = {{0, 0}, {1, 0}, {0, 2}, {1, 1}, {2, 1}, {2, 2}, {3, 1},
                          {3, 3}, {4, 2}, {4, 4}, {5, 3}, {6, 2}, {7, 5}, {8, 7}, {9, 6}, {0, 9}};
  for (const auto& lp : pairs) {
    const int L1 = lp[0], L2 = lp[1];
    const Prim a(0.9, L1, C1), b(0.6, L2, C2);
    const auto v = kernel(a, b, 0, 0, 0.0);
    const test::RefShell ra{L1, {0.9}, {1.0}, C1}, rb{L2, {0.6}, {1.0}, C2};
    const test::RefShell za{0, {0.0}, {1.0}, C1}, zb{0, {0.0}, {1.0}, C2};
    const auto ref = test::eri_reference(ra, za, rb, zb); // [m1][m2]
    double big = 0.0;
    for (double x : ref) big = std::max(big, std::fabs(x));
    for (int j = 0; j < b.c(); ++j)
      for (int i = 0; i < a.c(); ++i)
        EXPECT_NEAR(v[j * a.c() + i], ref[i * b.c() + j], 1e-10 * big)
            << L1 << " " << L2 << " " << i << " " << j;
  }
}

// Derivative blocks (nd = 1 and 2) against central differences of the
// next-lower order, moving the first centre.
TEST(Fit2cKernel, DerivativeBlocksMatchCentralDifferences) {
  test::init_runtime(16, 1);
  struct Case { int L1, L2, mode; double w; };
  const Case cases[] = {{0, 0, 0, 0.0}, {2, 1, 0, 0.0}, {1, 3, -1, 0.9}, {1, 1, 1, 0.6}};
  const std::array<double, 3> C1 = {0.2, 0.1, -0.3}, C2 = {1.0, -0.6, 0.4};
  const double h = 1e-4;
  // Component k of order 1 or 2 as the derivative of component base[k]
  // (order one lower) along axis[k].
  const int base[10] = {0, 0, 0, 0, 1, 1, 2, 1, 2, 3};
  const int axis[10] = {0, 0, 1, 2, 0, 1, 1, 2, 2, 2};
  for (const Case& k : cases) {
    const Prim a(0.8, k.L1, C1), b(1.1, k.L2, C2);
    const int n = a.c() * b.c();
    const auto d2 = kernel(a, b, k.mode, 2, k.w);
    const auto d1 = kernel(a, b, k.mode, 1, k.w);
    for (int c = 0; c < 4 * n; ++c) EXPECT_NEAR(d1[c], d2[c], 1e-13 * (1 + std::fabs(d2[c])));
    for (int comp = 1; comp < 10; ++comp) {
      const int nd = comp < 4 ? 0 : 1;
      std::array<double, 3> Cp = C1, Cm = C1;
      Cp[axis[comp]] += h;
      Cm[axis[comp]] -= h;
      const Prim ap(0.8, k.L1, Cp), am(0.8, k.L1, Cm);
      const auto vp = kernel(ap, b, k.mode, nd, k.w), vm = kernel(am, b, k.mode, nd, k.w);
      for (int e = 0; e < n; ++e) {
        const double fd = (vp[base[comp] * n + e] - vm[base[comp] * n + e]) / (2 * h);
        EXPECT_NEAR(d2[comp * n + e], fd, 2e-7 * (1 + std::fabs(fd)))
            << k.L1 << " " << k.L2 << " " << k.mode << " comp " << comp << " e " << e;
      }
    }
  }
}

TEST(Fit2cKernel, SameCentreFirstDerivativesVanishAndErfcDecaysFarAway) {
  test::init_runtime(16, 1);
  const Prim a(0.7, 2, {0.4, 0.4, -0.1}), b(1.9, 2, {0.4, 0.4, -0.1});
  for (int mode : {0, -1}) {
    const auto v = kernel(a, b, mode, 1, mode < 0 ? 0.5 : 0.0);
    for (int c = 25; c < 100; ++c) EXPECT_EQ(v[c], 0.0) << c;
    double big = 0.0;
    for (int c = 0; c < 25; ++c) big = std::max(big, std::fabs(v[c]));
    EXPECT_GT(big, 0.1);
  }
  const Prim s1(1.0, 0, {0, 0, 0}), s2(1.0, 0, {0, 0, 12.0});
  const double plain = kernel(s1, s2, 0, 0, 0.0)[0];
  const double erfc = kernel(s1, s2, -1, 0, 1.0)[0];
  EXPECT_NEAR(plain, std::pow(kPi, 3) / 12.0, 1e-12);
  EXPECT_LT(std::fabs(erfc), 1e-12 * plain);
}

} // namespace
}  // namespace fit2c_kernel_test
} // namespace talvero
