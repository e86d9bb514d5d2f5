/*
 * Checks radial Gaussian integrals and averages over the unit sphere against long double
 * references, and the listing of distinct magnitudes in a table against a list written by hand.
 * For the averages, Components supplies the exponents, monomial evaluates them at the points of
 * sphere_grid, and sphere_mean sums with the weights; harmonic_matrix combines monomials into
 * harmonics. Result arrays have their first index running fastest. There is no fixture, so the
 * sphere tests start the runtime themselves.
 */
#include "integrals/one_electron/radial_integrals.hpp"

#include "../long_double_quadrature.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace radial_integrals_test {
namespace {

using LD = long double;
constexpr LD kPiL = 3.14159265358979323846264338327950288L;

constexpr int ncart(int L) { return (L + 1) * (L + 2) / 2; }

TEST(RadialGaussIntegral, GammaFunctionClosedForm) {
  for (double a : {0.37, 1.0, 4.2, 150.0})
    for (int k = 0; k <= 21; ++k) {
      // This is 4 pi times the integral of r^k exp(-a r^2) from 0 to infinity. For k = 2 it
      // becomes the whole-space integral (pi / a)^1.5, which is checked below for a = 0.8.
      const LD want = 2 * kPiL * std::tgamma((k + 1) / 2.0L) / std::pow((LD)a, (k + 1) / 2.0L);
      EXPECT_NEAR(int1e_radial_gauss_integral(k, a) / static_cast<double>(want), 1.0, 2e-15) << k << " " << a;
    }
  EXPECT_DOUBLE_EQ(int1e_radial_gauss_integral(0, 1.0), 11.136655993663416);
  EXPECT_EQ(int1e_radial_gauss_integral(21, 1.0), 22800422.842693277);
  EXPECT_NEAR(int1e_radial_gauss_integral(2, 0.8) / std::pow(3.141592653589793 / 0.8, 1.5), 1.0, 1e-15);
  EXPECT_EQ(int1e_radial_gauss_integral(-1, 0.8), 0.0);
  EXPECT_EQ(int1e_radial_gauss_integral(-3, 0.8), 0.0);
}

TEST(RadialGaussIntegral, MatchesQuadrature) {
  const test::GaussLegendre g = test::gauss_legendre(20);
  for (double a : {0.5, 2.0})
    for (int k : {0, 1, 4, 9, 21}) {
      // Ending at r = 20 loses nothing visible: for a = 0.5 the factor exp(-a r^2) is exp(-200)
      // there, about 1e-87, which even 20^21 does not bring near the tolerance.
      const LD I = 4 * kPiL * test::integrate(g, [&](LD r) { return std::pow(r, k) * std::exp(-a * r * r); }, 0, 20, 40);
      EXPECT_NEAR(int1e_radial_gauss_integral(k, a) / static_cast<double>(I), 1.0, 1e-14) << k << " " << a;
    }
}

TEST(RadialGaussIntegral, PowerAboveTheTableStops) {
  const test::ChildResult r = test::run_in_child([] { int1e_radial_gauss_integral(22, 1.0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("a radial Gaussian integral of the power r^22 is needed"), std::string::npos) << r.out;
}

// Component lists (nx, ny, nz) of each degree in the system order.
struct Components {
  std::vector<int> all;
  // Degrees 0 to 4 have 1 + 3 + 6 + 10 + 15 = 35 components, with three exponents each.
  Components() : all(3 * 35) { spf_cart_powers_list(all.data(), 4); }
  // The degrees below L take L(L+1)(L+2)/6 triples. For L = 2 the offset is 12 ints, past 1 + 3
  // triples. L must not exceed 4.
  const int* of(int L) const { return all.data() + L * (L + 1) * (L + 2) / 2; }
};

// Mean over the unit sphere of f(x, y, z): Gauss-Legendre in cos(theta),
// equally spaced phi (exact for the polynomials used here).
struct SpherePoint {
  LD x, y, z, w;
};

const std::vector<SpherePoint>& sphere_grid() {
  static const std::vector<SpherePoint> grid = [] {
    // 16 nodes in z are exact up to degree 31 and 40 angles up to degree 39, well above the
    // highest product used, 3 + 2 + 2 = 7.
    const test::GaussLegendre g = test::gauss_legendre(16);
    const int nphi = 40;
    std::vector<SpherePoint> pts;
    for (std::size_t i = 0; i < g.x.size(); ++i) {
      const LD z = g.x[i], s = std::sqrt(1 - z * z);
      for (int j = 0; j < nphi; ++j) {
        const LD phi = 2 * kPiL * j / nphi;
        // The Gauss-Legendre weights add up to 2, so dividing by 2 * nphi makes all w add up to 1,
        // and sphere_mean needs no division.
        pts.push_back({s * std::cos(phi), s * std::sin(phi), z, g.w[i] / (2 * nphi)});
      }
    }
    return pts;
  }();
  return grid;
}

template <class F>
LD sphere_mean(F f) {
  LD sum = 0;
  for (const SpherePoint& p : sphere_grid()) sum += p.w * f(p.x, p.y, p.z);
  return sum;
}

LD monomial(const int* e, LD x, LD y, LD z) {
  LD v = 1;
  for (int i = 0; i < e[0]; ++i) v *= x;
  for (int i = 0; i < e[1]; ++i) v *= y;
  for (int i = 0; i < e[2]; ++i) v *= z;
  return v;
}

TEST(SphereAverages, MonomialMeansMatchQuadrature) {
  test::init_runtime();
  const Components comp;
  for (int la = 0; la <= 3; ++la)
    for (int lb = 0; lb <= 2; ++lb)
      for (int lc = 0; lc <= 2; ++lc) {
        const int na = ncart(la), nb = ncart(lb), nc = ncart(lc);
        // The mean of such a monomial lies within [-1, 1], so an element left at -7 cannot pass.
        std::vector<double> out(na * nb * nc, -7.0);
        int1e_sphere_monomial_averages(out.data(), comp.of(la), comp.of(lb), comp.of(lc), la, lb, lc);
        for (int c = 0; c < nc; ++c)
          for (int b = 0; b < nb; ++b)
            for (int a = 0; a < na; ++a) {
              const LD want = sphere_mean([&](LD x, LD y, LD z) {
                return monomial(comp.of(la) + 3 * a, x, y, z) * monomial(comp.of(lb) + 3 * b, x, y, z) *
                       monomial(comp.of(lc) + 3 * c, x, y, z);
              });
              ASSERT_NEAR(out[a + na * (b + nb * c)], static_cast<double>(want), 1e-15)
                  << la << lb << lc << ": " << a << " " << b << " " << c;
            }
      }
  // x^2: 1/3; x^4: 1/5; x^2 y^2: 1/15.
  std::vector<double> out(36);
  int1e_sphere_monomial_averages(out.data(), comp.of(2), comp.of(2), comp.of(0), 2, 2, 0);
  EXPECT_DOUBLE_EQ(out[0], 1.0 / 5);
  EXPECT_DOUBLE_EQ(out[0 + 6 * 1], 1.0 / 15);
  int1e_sphere_monomial_averages(out.data(), comp.of(1), comp.of(1), comp.of(0), 1, 1, 0);
  EXPECT_DOUBLE_EQ(out[0], 1.0 / 3);
  EXPECT_EQ(out[1], 0.0);
}

// Cartesian-to-spherical matrices for L = 0, 1, 2 (columns m = 0, +1, -1,
// +2, -2; rows in the Cartesian order), column-major.
std::vector<double> harmonic_matrix(int L) {
  // The columns are scaled to mean square 1 over the sphere: 3 z^2 averages to 3 * 1/3 and 15 x^2
  // y^2 to 15 * 1/15. Only L = 0, 1 and 2 are valid, as any other value falls through to the
  // degree 2 matrix.
  const double s3 = std::sqrt(3.0), s5 = std::sqrt(5.0), s15 = std::sqrt(15.0);
  if (L == 0) return {1.0};
  if (L == 1) return {0, 0, s3, s3, 0, 0, 0, s3, 0};   // z, x, y
  // rows xx, yy, zz, xy, xz, yz
  return {-s5 / 2, -s5 / 2, s5, 0, 0, 0,      // m = 0
          0, 0, 0, 0, s15, 0,                 // +1: xz
          0, 0, 0, 0, 0, s15,                 // -1: yz
          s15 / 2, -s15 / 2, 0, 0, 0, 0,      // +2: xx - yy
          0, 0, 0, s15, 0, 0};                // -2: xy
}

TEST(SphereAverages, HarmonicTripleMeans) {
  test::init_runtime();
  const Components comp;
  std::vector<std::vector<double>> mats = {harmonic_matrix(0), harmonic_matrix(1), harmonic_matrix(2)};
  const double* C[3] = {mats[0].data(), mats[1].data(), mats[2].data()};
  const int* lists[3] = {comp.of(0), comp.of(1), comp.of(2)};
  auto harmonic = [&](int L, int m, LD x, LD y, LD z) {
    LD v = 0;
    // m is the column number, not the signed order: for L = 1, m = 0, 1, 2 are z, x, y.
    for (int k = 0; k < ncart(L); ++k) v += C[L][k + ncart(L) * m] * monomial(comp.of(L) + 3 * k, x, y, z);
    return v;
  };
  for (int la = 0; la <= 2; ++la)
    for (int lb = 0; lb <= 2; ++lb)
      for (int lc = 0; lc <= 2; ++lc) {
        const int sa = 2 * la + 1, sb = 2 * lb + 1, sc = 2 * lc + 1;
        std::vector<double> out(sa * sb * sc, -7.0);
        int1e_sphere_harmonic_triple_averages(out.data(), C, lists, la, lb, lc);
        for (int mc = 0; mc < sc; ++mc)
          for (int mb = 0; mb < sb; ++mb)
            for (int ma = 0; ma < sa; ++ma) {
              const LD want = sphere_mean([&](LD x, LD y, LD z) {
                return harmonic(la, ma, x, y, z) * harmonic(lb, mb, x, y, z) * harmonic(lc, mc, x, y, z);
              });
              ASSERT_NEAR(out[ma + sa * (mb + sb * mc)], static_cast<double>(want), 1e-14)
                  << la << lb << lc << ": " << ma << " " << mb << " " << mc;
              // Mean square 1: with lc = 0 the means are the identity.
              if (lc == 0) {
                ASSERT_NEAR(out[ma + sa * mb], la == lb && ma == mb ? 1.0 : 0.0, 1e-14);
              }
            }
      }
}

TEST(DistinctMagnitudes, ListsMagnitudesAndSignedReferences) {
  // 2 x 2 x 2, first index fastest.
  const double table[8] = {0.5, -0.5, 1e-12, 0.25, -1.0, 0.5 + 1e-10, 0.0, 0.25};
  double mags[8];
  int entries[32], nm = -1, ne = -1;
  int1e_distinct_magnitudes(table, mags, entries, &nm, &ne, 2, 1e-8, 2, 2);
  ASSERT_EQ(nm, 3);
  ASSERT_EQ(ne, 6);
  EXPECT_EQ(mags[0], 0.5);
  EXPECT_EQ(mags[1], 0.25);
  EXPECT_EQ(mags[2], 1.0);
  // Four ints per entry: the three indices and a signed reference into mags, counted from 1
  // because 0 could carry no sign. The element -1.0 at (0, 0, 1) gives 0, 0, 1, -3. The values
  // 1e-12 and 0.0 lie below 1e-8 and get no entry, and 0.5 + 1e-10 shares reference 1 with 0.5.
  const int want[24] = {0, 0, 0, 1, 1, 0, 0, -1, 1, 1, 0, 2, 0, 0, 1, -3, 1, 0, 1, 1, 1, 1, 1, 2};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(entries[i], want[i]) << i;
  // With the last extent zero the call has to reset both counts, which still hold 3 and 6.
  int1e_distinct_magnitudes(table, mags, entries, &nm, &ne, 2, 1e-8, 2, 0);
  EXPECT_EQ(nm, 0);
  EXPECT_EQ(ne, 0);
}

} // namespace
}  // namespace radial_integrals_test
} // namespace talvero
